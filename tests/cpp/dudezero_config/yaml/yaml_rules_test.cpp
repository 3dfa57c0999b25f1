// The YAML reading rules of the tool's files, through the configuration
// document (the richest of them) and the credentials documents.
#include <gtest/gtest.h>

#include <string>

#include "dudezero_config/yaml/document.hpp"
#include "dudezero_config/yaml/records.hpp"
#include "vorla_base/platform/files.hpp"

namespace dudezero_config {
namespace {

// A context with nothing but a server, for the cases where one field is enough to show a rule.
ContextConfig with_server(std::string server) {
  ContextConfig context;
  context.server = std::move(server);
  return context;
}

// The name becomes part of the test's name, so it must be unique in its suite and made of letters,
// digits and underscores only.
struct ConfigCase {
  const char* name;
  std::string text;
  DudezEroConfig expected;
};

// Only the current context is set. The contexts stay empty, so a comparison also fails if the
// reader makes up an entry.
DudezEroConfig current(std::string name) {
  DudezEroConfig config;
  config.current_context = std::move(name);
  return config;
}

// The counterpart of current(): only the contexts are set and no current one is named.
DudezEroConfig contexts(std::map<std::string, ContextConfig> entries) {
  DudezEroConfig config;
  config.contexts = std::move(entries);
  return config;
}

class ConfigReads : public ::testing::TestWithParam<ConfigCase> {};

// The whole document is compared, not single fields, so a value read from a key that should be
// ignored fails as well.
TEST_P(ConfigReads, GivesTheDocument) {
  const auto& c = GetParam();
  auto read = yaml::read_config(c.text);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  EXPECT_EQ(*read, c.expected);
}

// Sets the two fields a section cannot do without; scopes and secret stay absent until a caller
// adds them.
OidcConfig oidc(std::string issuer, std::string client_id) {
  OidcConfig out;
  out.issuer = std::move(issuer);
  out.client_id = std::move(client_id);
  return out;
}

// What the "EveryField" document must give for its context "prod". The text there and the values
// here have to change together.
ContextConfig full_context() {
  ContextConfig context;
  context.server = "https://engine.example";
  context.default_tenant = "t1";
  context.oidc = oidc("https://id.example", "cli");
  // The optional section must be filled by the line above before its fields can be reached through
  // it.
  context.oidc->scopes = std::vector<std::string>{"openid", "offline_access"};
  context.oidc->client_secret = "s3";
  context.auth = AuthConfig{"tok", "get-token --x"};
  return context;
}

// The result of the merge case whose context merges [*f, *s]: "own" is written in the context
// itself and beats the server of *f, the tenant comes from *f because it stands earlier in the
// list than *s, and the oidc section exists only in *s.
ContextConfig merged_context() {
  ContextConfig context;
  context.server = "own";
  context.default_tenant = "from-first";
  context.oidc = oidc("i2", "c2");
  return context;
}

// A section that is present with no field set, which must not compare equal to a context without
// the section.
ContextConfig with_empty_auth() {
  ContextConfig context;
  context.auth = AuthConfig{};
  return context;
}

// The first cases give an empty document in several spellings, which reads as a default
// configuration and not as an error. Scalars stay as written: "yes" is no boolean and 0x1F no
// number. An unquoted null in any case is absent, while 'null' in quotes is text. Under the lone
// "!" tag that turns round: quotes no longer matter, "null", "Null" and ~ are absent, but "nUlL"
// stays text.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigReads,
    ::testing::Values(
        ConfigCase{"Empty", "", {}}, ConfigCase{"OnlyComments", "# a\n   # b\n\n", {}},
        ConfigCase{"OnlyDocumentStart", "---\n", {}}, ConfigCase{"Tilde", "~\n", {}},
        ConfigCase{"NullInCapitals", "NULL", {}}, ConfigCase{"NullInMixedCase", "nUlL\n", {}},
        ConfigCase{"TaggedNull", "!!null\n", {}},
        ConfigCase{"DocumentEndMarker", "currentContext: a\n...\n", current("a")},
        ConfigCase{"ByteOrderMark", "\xEF\xBB\xBF" "currentContext: a\n", current("a")},
        ConfigCase{"CurrentContextYesIsText", "currentContext: yes", current("yes")},
        ConfigCase{"NumberKeepsItsWrittenForm",
                   "contexts:\n  a:\n    server: 8080\n  b:\n    server: 0x1F\n",
                   contexts({{"a", with_server("8080")}, {"b", with_server("0x1F")}})},
        ConfigCase{"QuotedEmptyIsPresent", "contexts:\n  a:\n    server: ''\n  b:\n    server: \"\"",
                   contexts({{"a", with_server("")}, {"b", with_server("")}})},
        ConfigCase{"NullSpellingsAreAbsent",
                   "contexts:\n  a:\n    server: ~\n  b:\n    server:\n  c:\n    server: NuLL\n"
                   "  d:\n    server: !!null ''\n",
                   contexts({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}})},
        ConfigCase{"QuotedNullIsText", "contexts:\n  a:\n    server: 'null'\n",
                   contexts({{"a", with_server("null")}})},
        ConfigCase{"NonSpecificTagKnowsOnlyTheToolsNullWords",
                   "contexts:\n  a: {server: ! \"nUlL\"}\n  b: {server: ! nUlL}\n"
                   "  c:\n    server: ! |\n      nUlL\n"
                   "  d: {server: ! \"null\", defaultTenant: ! ~}\n"
                   "  e:\n    server: ! |\n      Null\n",
                   contexts({{"a", with_server("nUlL")},
                             {"b", with_server("nUlL")},
                             {"c", with_server("nUlL\n")},
                             {"d", {}},
                             {"e", {}}})},
        ConfigCase{"NullContextAndNullContexts", "contexts:\n  a:\n", contexts({{"a", {}}})},
        ConfigCase{"NullContextsMapping", "contexts: ~\ncurrentContext: x\n", current("x")},
        ConfigCase{"EveryField",
                   "currentContext: prod\n"
                   "contexts:\n"
                   "  prod:\n"
                   "    server: https://engine.example\n"
                   "    defaultTenant: t1\n"
                   "    oidc:\n"
                   "      issuer: https://id.example\n"
                   "      clientId: cli\n"
                   "      scopes: [openid, offline_access]\n"
                   "      clientSecret: s3\n"
                   "    auth:\n"
                   "      token: tok\n"
                   "      tokenCommand: get-token --x\n",
                   [] {
                     // Built in a lambda called on the spot, since neither helper sets both the
                     // contexts and the current name.
                     auto config = contexts({{"prod", full_context()}});
                     config.current_context = "prod";
                     return config;
                   }()},
        ConfigCase{"BlockScopesAndUnknownKeysEverywhere",
                   "extra: {deep: [1, {x: y}]}\n"
                   "contexts:\n"
                   "  a:\n"
                   "    Server: ignored-by-case\n"
                   "    default_tenant: ignored-by-spelling\n"
                   "    more: [a, b]\n"
                   "    oidc:\n"
                   "      issuer: i\n"
                   "      clientId: c\n"
                   "      other: {k: v}\n"
                   "      scopes:\n"
                   "        - one\n"
                   "        - 2\n"
                   "    auth:\n"
                   "      what: ever\n",
                   [] {
                     // "Server" and "default_tenant" do not match the known keys exactly, so
                     // server and tenant stay unset. The unquoted 2 in the scopes is read as the
                     // text "2". The auth section holds only an unknown key, which still makes it
                     // present, though empty.
                     ContextConfig context;
                     context.oidc = oidc("i", "c");
                     context.oidc->scopes = std::vector<std::string>{"one", "2"};
                     context.auth = AuthConfig{};
                     return contexts({{"a", context}});
                   }()},
        ConfigCase{"NullSectionsAreAbsent",
                   "contexts:\n  a:\n    oidc: ~\n    auth:\n  b:\n    oidc: {issuer: i, clientId: "
                   "c, scopes: null}\n",
                   [] {
                     // Context "a" equals a default one, since both of its sections are null. In
                     // "b" the null scopes must be absent, not an empty list.
                     ContextConfig b;
                     b.oidc = oidc("i", "c");
                     return contexts({{"a", {}}, {"b", b}});
                   }()},
        ConfigCase{"EmptyAuthIsPresent", "contexts:\n  a:\n    auth: {}\n",
                   contexts({{"a", with_empty_auth()}})},
        ConfigCase{"AnchorsAndAliases",
                   "shared: &id {issuer: i2, clientId: c2}\n"
                   "contexts:\n  a: {oidc: *id}\n",
                   [] {
                     // The anchor stands under a key the configuration does not know. The key is
                     // ignored, yet its node can still be used through the alias.
                     ContextConfig a;
                     a.oidc = oidc("i2", "c2");
                     return contexts({{"a", a}});
                   }()},
        ConfigCase{"MergeKeysWrittenWinsEarlierWins",
                   "first: &f {server: from-first, defaultTenant: from-first}\n"
                   "second: &s {defaultTenant: from-second, oidc: {issuer: i2, clientId: c2}}\n"
                   "contexts:\n"
                   "  a:\n"
                   "    <<: [*f, *s]\n"
                   "    server: own\n",
                   contexts({{"a", merged_context()}})},
        ConfigCase{"MergeOfOneMappingAndChains",
                   "base: &b {server: deep}\n"
                   "mid: &m {<<: *b}\n"
                   "contexts:\n  a: {<<: *m}\n",
                   contexts({{"a", with_server("deep")}})},
        ConfigCase{"MergeTagMakesAMergeKeyAndTheLaterMergeKeyWins",
                   "base: &b {server: x, defaultTenant: t}\n"
                   "contexts:\n"
                   "  a: {!!merge <<: *b}\n"
                   "  b: {!!merge \"<<\": *b, server: own}\n"
                   "  c: {<<: {server: m1, defaultTenant: t1},\n"
                   "      !<tag:yaml.org,2002:merge> m: {server: m2}}\n",
                   [] {
                     // The tag makes a merge key even of the quoted "<<" in "b", which without it
                     // would be an ordinary key, as the next case shows.
                     ContextConfig a = with_server("x");
                     a.default_tenant = "t";
                     ContextConfig b = with_server("own");
                     b.default_tenant = "t";
                     // With two merge keys in one mapping the later wins: the server is m2, not
                     // m1, and the tenant t1 remains because only the first one gives it. Inside
                     // the list of a single merge key the order is the other way round and the
                     // earlier mapping wins.
                     ContextConfig c = with_server("m2");
                     c.default_tenant = "t1";
                     return contexts({{"a", a}, {"b", b}, {"c", c}});
                   }()},
        ConfigCase{"QuotedMergeKeyIsAnOrdinaryKey",
                   "contexts:\n  a: {'<<': {server: x}}\n", contexts({{"a", {}}})},
        ConfigCase{"ContextsInByteOrder", "contexts:\n  b: {}\n  B: {}\n  a: {}\n",
                   contexts({{"B", {}}, {"a", {}}, {"b", {}}})}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::string text;
  const char* message;  // part of the error's text
  std::uint32_t line;   // 0: no place expected
  // 0: the column is not compared, only the line.
  std::uint32_t column;
};

class ConfigRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ConfigRefuses, WithAPlacedMessage) {
  const auto& c = GetParam();
  auto read = yaml::read_config(c.text);
  ASSERT_FALSE(read.ok());
  const YamlError& error = read.error();
  // A part of the message is enough, so a case can leave out wording it does not care about. The
  // texts that start with a path such as "contexts.a.server" also pin how the place in the
  // document is told.
  EXPECT_NE(error.message.find(c.message), std::string::npos) << error.to_string();
  EXPECT_EQ(error.line, c.line) << error.to_string();
  // The line is compared even when it is 0, but a column of 0 turns this check off.
  if (c.column != 0) {
    EXPECT_EQ(error.column, c.column) << error.to_string();
  }
  // An error with a place must also bring an excerpt whose caret points at it.
  if (c.line != 0) {
    EXPECT_NE(error.excerpt.find('^'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigRefuses,
    ::testing::Values(
        RefusedCase{"SecondDocument", "currentContext: a\n---\ncurrentContext: b\n",
                    "more than one document", 2, 1},
        RefusedCase{"SecondEmptyDocument", "---\n---\n", "more than one document", 2, 1},
        RefusedCase{"SameContextTwice", "contexts:\n  a: {}\n  a: {}\n", "duplicate key \"a\"", 3,
                    3},
        RefusedCase{"SameFieldTwice", "contexts:\n  a:\n    server: x\n    server: y\n",
                    "duplicate key \"server\"", 4, 5},
        RefusedCase{"DuplicateInsideAnUnknownValue", "extra:\n  k: 1\n  k: 2\n",
                    "duplicate key \"k\"", 3, 3},
        RefusedCase{"DuplicateAcrossQuoting", "currentContext: a\n'currentContext': b\n",
                    "duplicate key \"currentContext\"", 2, 1},
        RefusedCase{"TopLevelSequence", "- a\n- b\n", "expected a mapping, found a sequence", 1, 1},
        RefusedCase{"TopLevelScalar", "hello\n", "expected a mapping, found a text", 1, 1},
        RefusedCase{"NullKey", "~: 1\n", "mapping key is null", 1, 1},
        RefusedCase{"EmptyKey", "? \n: 1\n", "mapping key is null", 1, 2},
        RefusedCase{"KeyIndicatorMissing", ": 1\n", "did not find expected key", 1, 1},
        RefusedCase{"SequenceKey", "? [a]\n: 1\n", "not a scalar", 1, 3},
        RefusedCase{"ContextsSequence", "contexts: [a]\n",
                    "contexts: expected a mapping, found a sequence", 1, 11},
        RefusedCase{"ServerSequence", "contexts:\n  a:\n    server: [x]\n",
                    "contexts.a.server: expected a text, found a sequence", 3, 13},
        RefusedCase{"CurrentContextMapping", "currentContext: {a: b}\n",
                    "currentContext: expected a text, found a mapping", 1, 17},
        RefusedCase{"EmptyOidc", "contexts:\n  a:\n    oidc: {}\n",
                    "contexts.a.oidc: missing field \"issuer\"", 3, 11},
        RefusedCase{"OidcWithoutClientIdInAnotherContext",
                    "currentContext: a\ncontexts:\n  a: {server: s}\n  b:\n    oidc:\n      issuer: i\n",
                    "contexts.b.oidc: missing field \"clientId\"", 6, 7},
        RefusedCase{"NullIssuer", "contexts:\n  a:\n    oidc: {issuer: ~, clientId: c}\n",
                    "contexts.a.oidc.issuer: expected a text, found null", 3, 20},
        RefusedCase{"OidcScalar", "contexts:\n  a:\n    oidc: x\n",
                    "contexts.a.oidc: expected a mapping, found a text", 3, 11},
        RefusedCase{"SingleScope", "contexts:\n  a:\n    oidc: {issuer: i, clientId: c, scopes: openid}\n",
                    "contexts.a.oidc.scopes: expected a sequence of texts, found a text", 3, 44},
        RefusedCase{"NullScopeItem", "contexts:\n  a:\n    oidc: {issuer: i, clientId: c, scopes: [a, ~]}\n",
                    "contexts.a.oidc.scopes[1]: expected a text, found null", 3, 0},
        RefusedCase{"AuthSequence", "contexts:\n  a:\n    auth: [x]\n",
                    "contexts.a.auth: expected a mapping, found a sequence", 3, 11},
        RefusedCase{"MergeOfAScalar", "contexts:\n  a: {<<: x}\n",
                    "merge key value must be a mapping or a sequence of mappings", 2, 11},
        RefusedCase{"MergeOfASequenceOfScalars", "contexts:\n  a:\n    <<: [x]\n",
                    "merge key value must be a mapping or a sequence of mappings", 3, 9},
        RefusedCase{"SyntaxError", "contexts:\n  a: [1, 2\n", "", 3, 0},
        RefusedCase{"UnclosedQuoteTakesNoKeysIn",
                    "contexts:\n  a:\n    oidc:\n      issuer: i\n      clientId: c\n"
                    "      clientSecret: 'S\n    server: http://x\n",
                    "unterminated quoted scalar", 6, 21},
        RefusedCase{"ControlCharacter", "currentContext: a\x01\n", "character not allowed", 1, 18},
        RefusedCase{"Nul", std::string("currentContext: a\0b\n", 20), "character not allowed", 1, 18},
        RefusedCase{"InvalidUtf8", "contexts:\n  caf\xC3: {}\n", "invalid UTF-8", 2, 6},
        RefusedCase{"DeepNesting", std::string(300, '['), "nested more than", 1, 0},
        RefusedCase{"AliasInsideItsOwnNode", "a: &x [1, *x]\n", "alias", 1, 0},
        RefusedCase{"AnchorDefinedTwice", "a: &x 1\nb: &x 2\n", "duplicate anchor \"x\"", 2, 4},
        RefusedCase{"AliasBeforeItsAnchor", "a: *x\nb: &x 1\n",
                    "alias to an undefined anchor \"x\"", 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole rendering is fixed here. The second "server" is reported and not the first; four
// spaces stand before it, so the caret goes under column 5. The bars line up behind the line
// number.
TEST(YamlErrors, ShowTheLineWithACaret) {
  auto read = yaml::read_config("contexts:\n  a:\n    server: x\n    server: y\n");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().to_string(),
            "duplicate key \"server\" at line 4 column 5\n"
            "  |\n"
            "4 |     server: y\n"
            "  |     ^");
}

TEST(YamlErrors, LongLinesShowAWindowAroundTheColumn) {
  // A sequence where a text is expected, so the error lies at the bracket in column 17. The line
  // is 318 characters long, and an excerpt under 260 shows that it was cut while the caret stayed
  // in view.
  const std::string text = "currentContext: [" + std::string(300, 'x') + "]\n";
  auto read = yaml::read_config(text);
  ASSERT_FALSE(read.ok());
  const std::string& excerpt = read.error().excerpt;
  EXPECT_LT(excerpt.size(), 260u) << excerpt;
  EXPECT_NE(excerpt.find('^'), std::string::npos);
}

// Aliases share nodes, so a doubling chain costs little to parse; merges
// that multiply entries hit the limit instead of running away.
TEST(YamlLimits, ExponentialMergesAreRefused) {
  std::string text = "a0: &a0 {k0: 1, k1: 2}\n";
  // Each mapping merges the one before it twice, so the entries to go through at least double with
  // every step: 2 in a0, 5 in a1, over 2^40 in a39. The text grows by one line a step and a39 has
  // only 41 different keys, so neither the input's size nor the size of the result would reveal
  // the cost.
  for (int i = 1; i < 40; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [*a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "], x" + std::to_string(i) +
            ": 1}\n";
  }
  // Brings the last mapping of the chain into a context, where its entries are wanted.
  text += "contexts: {c: {<<: *a39}}\n";
  auto read = yaml::read_config(text);
  ASSERT_FALSE(read.ok());
  // Tells this limit apart from others, such as those on aliases or nesting, which would also
  // refuse the text.
  EXPECT_NE(read.error().message.find("merge keys"), std::string::npos)
      << read.error().to_string();
}

// The list has 1001 items and is used 1001 times. Copying it for each alias would make about a
// million nodes from a few kilobytes of text; with shared nodes the read must pass, and the
// default alias limit must leave room for it. Both keys are unknown to the configuration, so
// nothing else is asked of them.
TEST(YamlLimits, ManyAliasesOfALargeNodeStayCheap) {
  std::string text = "big: &big [" ;
  for (int i = 0; i < 1000; ++i) text += "x,";
  text += "x]\nuses: [";
  for (int i = 0; i < 1000; ++i) text += "*big,";
  text += "*big]\n";
  auto read = yaml::read_config(text);
  EXPECT_TRUE(read.ok()) << read.error().to_string();
}

TEST(YamlLimits, InputSizeIsBounded) {
  yaml::Limits limits;
  // The text below has 20 bytes, twice what is allowed here.
  limits.max_input_bytes = 10;
  auto parsed = yaml::parse_document("currentContext: abc\n", limits);
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().message.find("larger than"), std::string::npos);
}

// The reader takes whatever the files' read takes: one limit.
TEST(YamlLimits, TheInputLimitIsTheFilesReadLimit) {
  const std::size_t limit = vorla_base::platform::kSettingsFileLimit;
  std::string text = "currentContext: abc\n#";
  // The padding goes into a comment, so the document stays valid and gains no nodes. With the
  // newline added below it has exactly the limit's size, which must still be accepted.
  text.resize(limit - 1, 'x');
  text += '\n';
  EXPECT_TRUE(yaml::parse_document(text).ok());
  // One byte more, and the same document is refused.
  text += '\n';
  auto parsed = yaml::parse_document(text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().to_string(), "input larger than " + std::to_string(limit) + " bytes");
}

TEST(YamlLimits, AnchorsAndAliasesAreCounted) {
  yaml::Limits limits;
  limits.max_anchors = 2;
  limits.max_aliases = 2;
  // Two anchors and two aliases: a count equal to its limit still passes, and the third is
  // refused.
  EXPECT_TRUE(yaml::parse_document("[&a 1, &b 2, *a, *b]", limits).ok());
  auto anchors = yaml::parse_document("[&a 1, &b 2, &c 3]", limits);
  ASSERT_FALSE(anchors.ok());
  EXPECT_NE(anchors.error().message.find("anchors"), std::string::npos);
  // Only one anchor here, so the alias count is the one limit that can be passed.
  auto aliases = yaml::parse_document("[&a 1, *a, *a, *a]", limits);
  ASSERT_FALSE(aliases.ok());
  EXPECT_NE(aliases.error().message.find("aliases"), std::string::npos);
}

// --- credentials documents ---

struct CredentialsCase {
  const char* name;
  std::string text;
  // Listed as access token, refresh token and expiry; {} means absent, which differs from an empty
  // text.
  Credentials expected;
};

class CredentialsReads : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsReads, GivesTheCredentials) {
  auto read = yaml::read_credentials(GetParam().text);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  EXPECT_EQ(*read, GetParam().expected);
}

// Values are kept as text: 0123 keeps its zero and the expiry is not parsed into a time. An empty
// access token in quotes counts as present. In the escapes, \x85 names a character and not a byte,
// so it gives the two bytes C2 85, just like \N. The zero at the end is appended on its own,
// because a C string would end there. For block scalars "|-" drops the last line break and gives
// "TOK", while ">" keeps it and gives "R\n".
INSTANTIATE_TEST_SUITE_P(
    Documents, CredentialsReads,
    ::testing::Values(
        CredentialsCase{"AccessTokenOnly", "accessToken: abc\n", {"abc", {}, {}}},
        CredentialsCase{"AllThree",
                        "accessToken: a\nrefreshToken: r\nexpiresAt: 2030-01-31T08:15:00+00:00\n",
                        {"a", "r", "2030-01-31T08:15:00+00:00"}},
        CredentialsCase{"NullOptionals", "accessToken: a\nrefreshToken: ~\nexpiresAt: null\n",
                        {"a", {}, {}}},
        CredentialsCase{"QuotedEmpty", "accessToken: ''\nexpiresAt: \"\"\n", {"", {}, ""}},
        CredentialsCase{"NumberToken", "accessToken: 0123\n", {"0123", {}, {}}},
        CredentialsCase{"EscapesGiveUtf8",
                        "accessToken: \"\\N\\_\\x85\\L\\u00e9\\U0001F600\\0\"\n",
                        {"\xC2\x85\xC2\xA0\xC2\x85\xE2\x80\xA8\xC3\xA9\xF0\x9F\x98\x80" +
                             std::string(1, '\0'),
                         {},
                         {}}},
        CredentialsCase{"UnknownKeysIgnored", "accessToken: a\nscope: [x]\nidToken: {a: b}\n",
                        {"a", {}, {}}},
        CredentialsCase{"ExplicitTaggedKey", "? !!str accessToken\n: TOK1", {"TOK1", {}, {}}},
        CredentialsCase{"ExplicitAnchoredKey", "? &k accessToken\n: TOK1", {"TOK1", {}, {}}},
        CredentialsCase{"ExplicitKeyAfterAComment", "? # note\n  accessToken\n: TOK1",
                        {"TOK1", {}, {}}},
        CredentialsCase{"ExplicitKeyAfterATaggedKey", "!!str x: v\n? accessToken\n: TOK",
                        {"TOK", {}, {}}},
        CredentialsCase{"ExplicitKeyAfterAnAnchoredKey", "&a x: v\n? accessToken\n: TOK",
                        {"TOK", {}, {}}},
        CredentialsCase{"ExplicitKeyWithATaggedBlockScalar",
                        "? accessToken\n: !!str |-\n  TOK\n? refreshToken\n: &r >\n  R\n",
                        {"TOK", "R\n", {}}},
        CredentialsCase{"QuotedLinesAtAnyIndent", "accessToken: \"ACCESS\nrefreshToken: x\"\n",
                        {"ACCESS refreshToken: x", {}, {}}},
        CredentialsCase{"NonSpecificTagIsResolved", "accessToken: a\nrefreshToken: ! null\n",
                        {"a", {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the configuration, an empty or null document is refused here, since credentials without
// an access token are of no use. A null token, another spelling of the key, a repeated key or a
// second document is refused too.
TEST(CredentialsRefused, WithoutAUsableAccessToken) {
  for (const char* text :
       {"", "~\n", "refreshToken: r\n", "accessToken: ~\n", "AccessToken: a\n",
        "accessToken: a\n---\naccessToken: b\n", "accessToken: [a]\n", "- a\n",
        "accessToken: a\naccessToken: b\n"}) {
    auto read = yaml::read_credentials(text);
    EXPECT_FALSE(read.ok()) << text;
  }
  // Compared whole: at the top level the message has no path before it, unlike those for the
  // sections of a context.
  auto missing = yaml::read_credentials("refreshToken: r\n");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing field \"accessToken\"");
}

TEST(CredentialsStoreReads, ContextsByName) {
  // The unknown "version" key is ignored, and flow and block entries may be mixed.
  auto read = yaml::read_credentials_store(
      "version: 2\ncontexts:\n  b: {accessToken: tb}\n  a:\n    accessToken: ta\n    "
      "refreshToken: ra\n");
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  ASSERT_EQ(read->contexts.size(), 2u);
  // The contexts are sorted by name, so "a" comes first although "b" is written first.
  EXPECT_EQ(read->contexts.begin()->first, "a");
  EXPECT_EQ(read->contexts.at("a"), (Credentials{"ta", "ra", {}}));
  EXPECT_EQ(read->contexts.at("b"), (Credentials{"tb", {}, {}}));

  // A store without contexts is valid and empty, whether the key is missing, null or holds an
  // empty mapping.
  for (const char* empty : {"", "other: 1\n", "contexts: ~\n", "contexts: {}\n"}) {
    auto none = yaml::read_credentials_store(empty);
    ASSERT_TRUE(none.ok()) << empty;
    EXPECT_TRUE(none->contexts.empty()) << empty;
  }
  // A context that is there needs its access token. The null entry "a: ~" is refused here, while
  // the configuration reads the same form as an empty context.
  for (const char* bad : {"contexts: {}\ncontexts: {}\n", "contexts: {a: {}}\n",
                          "contexts: {a: ~}\n", "contexts: [a]\n"}) {
    EXPECT_FALSE(yaml::read_credentials_store(bad).ok()) << bad;
  }
}

// --- writing ---

TEST(CredentialsWriter, ThreeLinesInOrderWithNulls) {
  // Absent fields are written as null and not left out, so the file has the same three keys
  // whatever is known. The reader takes null as absent again.
  auto text = yaml::write_credentials({"abc", {}, {}});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "accessToken: abc\nrefreshToken: null\nexpiresAt: null\n");
  auto full = yaml::write_credentials({"eyJ.a-b_c", "r/1+2=", "2030-01-31T08:15:00.123+00:00"});
  ASSERT_TRUE(full.ok());
  // The tokens with dots, dashes, slashes, plus and equals signs stay plain; the time is put in
  // quotes.
  EXPECT_EQ(*full,
            "accessToken: eyJ.a-b_c\nrefreshToken: r/1+2=\n"
            "expiresAt: \"2030-01-31T08:15:00.123+00:00\"\n");
}

TEST(CredentialsWriter, AnyTextReadsBackAsItself) {
  // Many of these would change if written plain: the null words would read back as absent, "a: b"
  // as a mapping, "x #y" would lose its end as a comment, and outer spaces would be dropped.
  // Control characters such as \x01 are refused by the reader in raw form, so they have to be
  // written as escapes. The text that starts with a zero byte needs its length given.
  for (const std::string& text :
       {std::string(), std::string("null"), std::string("NULL"), std::string("~"),
        std::string("yes"), std::string("123"), std::string("a: b"), std::string("-x"),
        std::string("- x"), std::string("#x"), std::string("x #y"), std::string("trail:"),
        std::string(" lead"), std::string("trail "), std::string("line\nbreak"),
        std::string("tab\there"), std::string("q\"b\\"), std::string("'single'"),
        std::string("caf\xC3\xA9 \xE2\x9C\x93"), std::string("\x01\x7F"),
        std::string("\xC2\x85\xC2\xA0"), std::string("\xE2\x80\xA8\xEF\xBB\xBF"),
        std::string("\0nul", 4), std::string("&a *b !c |d >e %f @g `h"), std::string("<<")}) {
    // The same text goes into the required field and both optional ones, so a "null" that came
    // back as absent would show.
    const Credentials credentials{text, text, text};
    auto written = yaml::write_credentials(credentials);
    ASSERT_TRUE(written.ok()) << text;
    auto read = yaml::read_credentials(*written);
    ASSERT_TRUE(read.ok()) << *written << read.error().to_string();
    // On a failure the written document is shown, as the quoting chosen there is what has to be
    // looked at.
    EXPECT_EQ(*read, credentials) << *written;
  }
}

// YAML text is Unicode, so a byte such as \xFF cannot be written as itself; the writer returns an
// error instead of changing the token. The message must name the field at fault, here the second,
// as the access token before it is fine.
TEST(CredentialsWriter, RefusesTextThatIsNotUtf8) {
  auto written = yaml::write_credentials({"ok", "bad\xFF", {}});
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message.find("refreshToken"), std::string::npos);
}

}  // namespace
}  // namespace dudezero_config
