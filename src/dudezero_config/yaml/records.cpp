/*
 * Turns YAML text into configuration and credentials records, and credentials back into YAML. A
 * read parses the whole text first, then a RecordReader walks the node tree from its root:
 * mapping() checks a node's kind and wraps its merged entries in Fields, from which the read_*
 * functions pick values by key. The path of keys is passed down with each node so that an error
 * can name the value at fault. Faults travel as thrown Failure and become a returned YamlError in
 * read_document. Keys that no reader asks for are ignored.
 */
#include "dudezero_config/yaml/records.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "dudezero_config/yaml/document.hpp"
#include "dudezero_config/yaml/utf8.hpp"
#include "vorla_base/ascii.hpp"

namespace dudezero_config::yaml {

namespace ascii = vorla_base::ascii;

namespace {

using NodeId = Document::NodeId;
using Kind = Document::Kind;

// Reads records off a parsed document; throws Failure with the path of the
// value at fault ("contexts.prod.oidc.issuer: …").
class RecordReader {
 public:
  explicit RecordReader(const Document& doc) : doc_(doc) {}

  // The entries of a mapping, by key text. Null gives no entries when
  // `null_is_empty`; any other kind fails.
  class Fields {
   public:
    Fields(const RecordReader& reader, NodeId node, std::string path)
        : reader_(reader), node_(node), path_(std::move(path)) {
      // Document::entries applies the merge keys and can throw Failure when a limit is exceeded.
      // For a node that is not a mapping the entries stay empty, which is how a permitted null
      // reads as a mapping without keys.
      if (reader.doc_.kind(node) == Kind::Mapping) entries_ = reader.doc_.entries(node);
    }

    // The value of `key`, or nothing when the key is not written.
    std::optional<NodeId> find(std::string_view key) const {
      // The first match is the only one: parsing refuses a key written twice in a mapping, and
      // merging skips keys already present.
      for (const auto& [k, v] : entries_)
        if (reader_.doc_.node(k).text == key) return v;
      return std::nullopt;
    }
    std::string child_path(std::string_view key) const {
      return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }
    // A missing key and a null value both give nothing, while a quoted empty string gives an empty
    // text.
    std::optional<std::string> optional_text(std::string_view key) const {
      const auto value = find(key);
      if (!value || reader_.doc_.kind(*value) == Kind::Null) return std::nullopt;
      return reader_.text(*value, child_path(key));
    }
    // Unlike optional_text, this refuses null: `accessToken: ~` fails in text() with "accessToken:
    // expected a text, found null", placed at the value. An absent key has no node of its own, so
    // missing() places that error at the enclosing mapping.
    std::string required_text(std::string_view key) const {
      const auto value = find(key);
      if (!value) throw missing(key);
      return reader_.text(*value, child_path(key));
    }
    Failure missing(std::string_view key) const {
      return reader_.doc_.failure_at(node_,
                                     prefix() + "missing field \"" + std::string(key) + "\"");
    }
    const std::vector<Document::Entry>& entries() const { return entries_; }
    std::string prefix() const { return path_.empty() ? std::string() : path_ + ": "; }

   private:
    const RecordReader& reader_;
    NodeId node_;
    std::string path_;
    // Kept from construction on, because each call of Document::entries walks the merges again and
    // adds to the document's running count, which is held against max_merged_entries.
    std::vector<Document::Entry> entries_;
  };

  // A mapping (or null, read as no entries when allowed).
  Fields mapping(NodeId node, const std::string& path, bool null_allowed) const {
    const Kind kind = doc_.kind(node);
    if (kind != Kind::Mapping && !(null_allowed && kind == Kind::Null))
      throw wrong(node, path, "a mapping");
    return Fields(*this, node, path);
  }

  // Any non-null scalar counts as text, whatever it looks like: `server: 8080` gives "8080" and
  // `token: true` gives "true".
  std::string text(NodeId node, const std::string& path) const {
    if (doc_.kind(node) != Kind::Scalar) throw wrong(node, path, "a text");
    return doc_.node(node).text;
  }

  // An empty sequence gives an empty list, distinct from nothing for an absent or null key. Items
  // must be texts; a null second item under `scopes` of context `prod` fails at
  // "contexts.prod.oidc.scopes[1]".
  std::optional<std::vector<std::string>> optional_texts(const Fields& fields,
                                                         std::string_view key) const {
    const auto value = fields.find(key);
    if (!value || doc_.kind(*value) == Kind::Null) return std::nullopt;
    const std::string path = fields.child_path(key);
    if (doc_.kind(*value) != Kind::Sequence) throw wrong(*value, path, "a sequence of texts");
    std::vector<std::string> out;
    const auto& items = doc_.node(*value).children;
    for (std::size_t i = 0; i < items.size(); ++i)
      out.push_back(text(items[i], path + "[" + std::to_string(i) + "]"));
    return out;
  }

  Failure wrong(NodeId node, const std::string& path, std::string_view expected) const {
    std::string message = path.empty() ? std::string() : path + ": ";
    message += "expected " + std::string(expected) + ", found " +
               std::string(Document::describe(doc_.kind(node)));
    return doc_.failure_at(node, std::move(message));
  }

  const Document& doc() const { return doc_; }

 private:
  // Borrowed: the document must outlive the reader, and the reader must outlive the Fields made
  // from it.
  const Document& doc_;
};

OidcConfig read_oidc(const RecordReader& reader, const RecordReader::Fields& fields) {
  OidcConfig oidc;
  oidc.issuer = fields.required_text("issuer");
  oidc.client_id = fields.required_text("clientId");
  oidc.scopes = reader.optional_texts(fields, "scopes");
  oidc.client_secret = fields.optional_text("clientSecret");
  return oidc;
}

ContextConfig read_context(const RecordReader& reader, NodeId node, const std::string& path) {
  const auto fields = reader.mapping(node, path, true);
  ContextConfig context;
  context.server = fields.optional_text("server");
  context.default_tenant = fields.optional_text("defaultTenant");
  // Null is sorted out here as if the key were absent, so mapping() is told not to accept it. An
  // empty mapping is different: `oidc: {}` fails for its missing `issuer`, while `auth: {}` gives
  // an AuthConfig with neither setting.
  if (const auto oidc = fields.find("oidc"); oidc && reader.doc().kind(*oidc) != Kind::Null)
    context.oidc = read_oidc(reader, reader.mapping(*oidc, fields.child_path("oidc"), false));
  if (const auto auth = fields.find("auth"); auth && reader.doc().kind(*auth) != Kind::Null) {
    const auto auth_fields = reader.mapping(*auth, fields.child_path("auth"), false);
    context.auth = AuthConfig{auth_fields.optional_text("token"),
                              auth_fields.optional_text("tokenCommand")};
  }
  return context;
}

// A null node is let through as a mapping without keys, so an empty file fails with `missing field
// "accessToken"` and not with a complaint about its kind. Such an error has no line or column,
// since the root of an empty stream has no place.
Credentials read_credentials_at(const RecordReader& reader, NodeId node, const std::string& path) {
  const auto fields = reader.mapping(node, path, true);
  Credentials credentials;
  credentials.access_token = fields.required_text("accessToken");
  credentials.refresh_token = fields.optional_text("refreshToken");
  credentials.expires_at = fields.optional_text("expiresAt");
  return credentials;
}

// Reads the named contexts of a `contexts` mapping (null: none).
template <class Value, class ReadOne>
std::map<std::string, Value> read_contexts(const RecordReader& reader,
                                           const RecordReader::Fields& top, ReadOne read_one) {
  std::map<std::string, Value> out;
  const auto contexts = top.find("contexts");
  if (!contexts) return out;
  const auto fields = reader.mapping(*contexts, "contexts", true);
  // Entries merged into `contexts` count as contexts too. A null entry is left to `read_one`: it
  // gives a default ContextConfig but fails for Credentials, which need an access token.
  for (const auto& [key, value] : fields.entries()) {
    const std::string& name = reader.doc().node(key).text;
    out.emplace(name, read_one(reader, value, "contexts." + name));
  }
  return out;
}

// `read` must return a value that owns its data, since the parsed document dies with this call.
// The try block is needed although parsing succeeded: kinds, required fields and the limits on
// merged entries are checked only while the records are read.
template <class T, class Read>
Result<T, YamlError> read_document(std::string_view text, Read read) {
  auto parsed = parse_document(text);
  if (!parsed) return std::move(parsed).error();
  try {
    const RecordReader reader(*parsed);
    return read(reader, parsed->root());
  } catch (Failure& failure) {
    return std::move(failure.error);
  }
}

bool is_plain_safe(std::string_view text) {
  // Plain only where no YAML reader could take the text for anything else:
  // a letter first, then letters, digits and a few marks; never a word that
  // some readers resolve to null or a boolean.
  if (text.empty()) return false;
  if (!ascii::is_alpha(text.front())) return false;
  for (const char c : text) {
    const bool ok = ascii::is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '+' ||
                    c == '=' || c == '~';
    if (!ok) return false;
  }
  // Compared as a whole and in any letter case: "No" gets quotes, "nope" does not.
  for (const std::string_view word : {"null", "true", "false", "yes", "no", "on", "off", "y", "n"})
    if (ascii::equals_ignoring_case(text, word)) return false;
  return true;
}

// A double-quoted scalar: YAML's escapes for everything outside its
// printable set and for the quote and backslash.
void append_scalar(std::string& out, std::string_view text) {
  // `text` must be valid UTF-8, which write_credentials checks beforehand: an invalid byte decodes
  // with length 0, and the loop below would never move past it. Empty text is not plain and comes
  // out as `""`, which reads back as text and not as null.
  if (is_plain_safe(text)) {
    out += text;
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    const std::uint32_t cp = d.code_point;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      out += "\\x";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF || cp == 0x2028 || cp == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    } else {
      out += text.substr(pos, d.length);
    }
    pos += d.length;
  }
  out += '"';
}

}  // namespace

Result<DudezEroConfig, YamlError> read_config(std::string_view text) {
  return read_document<DudezEroConfig>(text, [](const RecordReader& reader, NodeId root) {
    const auto top = reader.mapping(root, "", true);
    DudezEroConfig config;
    config.current_context = top.optional_text("currentContext");
    config.contexts = read_contexts<ContextConfig>(reader, top, read_context);
    return config;
  });
}

Result<Credentials, YamlError> read_credentials(std::string_view text) {
  return read_document<Credentials>(text, [](const RecordReader& reader, NodeId root) {
    return read_credentials_at(reader, root, "");
  });
}

Result<CredentialsStore, YamlError> read_credentials_store(std::string_view text) {
  return read_document<CredentialsStore>(text, [](const RecordReader& reader, NodeId root) {
    const auto top = reader.mapping(root, "", true);
    return CredentialsStore{read_contexts<Credentials>(reader, top, read_credentials_at)};
  });
}

Result<std::string, YamlError> write_credentials(const Credentials& credentials) {
  // Takes the optional by reference because the pointer returned leads into `credentials`; a copy
  // would be gone before the loop uses it.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? &*text : nullptr;
  };
  const std::pair<std::string_view, const std::string*> lines[] = {
      {"accessToken", &credentials.access_token},
      {"refreshToken", text_or_null(credentials.refresh_token)},
      {"expiresAt", text_or_null(credentials.expires_at)}};
  std::string out;
  for (const auto& [key, value] : lines) {
    // Checked before append_scalar, which relies on it. The message names the key only, so no
    // token text ends up in an error.
    if (value && find_invalid_utf8(*value) != std::string_view::npos)
      return YamlError("the value of " + std::string(key) + " is not valid UTF-8");
    out += key;
    out += ": ";
    if (value) {
      append_scalar(out, *value);
    } else {
      // An absent value is written as a bare null, which optional_text reads back as absent. A
      // token whose text is "null" is quoted by append_scalar and so stays a text.
      out += "null";
    }
    out += '\n';
  }
  return out;
}

}  // namespace dudezero_config::yaml
