// Reading the merged `engine` value into the settings record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine_client/config/client_config.hpp"
#include "support/print_client_config.hpp"
#include "vorla_client/json/text_reader.hpp"

namespace engine_client {
namespace {

// Gives nothing when the reader refuses the value. The text itself must be valid JSON; the check
// on the parse keeps a typing slip in a test from passing as a refusal.
std::optional<VorlaClientConfig> read(std::string_view json_text) {
  auto doc = vorla_client::json::parse(json_text);
  EXPECT_TRUE(doc.ok()) << json_text;
  return read_engine_value(std::move(*doc));
}

TEST(EngineValue, DefaultsNameTheBuiltInHttpsServer) {
  VorlaClientConfig d;
  EXPECT_EQ(d.url, "https://api.vorla.dev");
  EXPECT_EQ(d.timeout_seconds, 120u);
  // A single optional field with a value would make the whole chain true, so this checks that all
  // eight are unset.
  EXPECT_FALSE(d.auth_token || d.tenant || d.oauth_issuer || d.oauth_authorize_endpoint ||
               d.oauth_token_endpoint || d.oauth_client_id || d.oauth_client_secret ||
               d.oauth_scopes);
}

TEST(EngineValue, TableFillsKnownKeysAndDefaultsTheRest) {
  // A timeout of 0 is kept rather than replaced by 120, and an empty scope list stays distinct
  // from no list at all. The unknown key `other` is passed over whatever its shape.
  auto c = read(R"({"tenant":"t1","timeout_seconds":0,"other":[1,{}],"oauth_scopes":[]})");
  ASSERT_TRUE(c);
  VorlaClientConfig want;
  want.tenant = "t1";
  want.timeout_seconds = 0;
  want.oauth_scopes = std::vector<std::string>{};
  EXPECT_EQ(*c, want);
}

TEST(EngineValue, EveryField) {
  // The timeout is the largest unsigned 64-bit integer, which a detour through a signed integer or
  // a double would change.
  auto c = read(R"({"url":"http://h","timeout_seconds":18446744073709551615,"auth_token":"a",
    "tenant":"t","oauth_issuer":"i","oauth_authorize_endpoint":"ae","oauth_token_endpoint":"te",
    "oauth_client_id":"ci","oauth_client_secret":"cs","oauth_scopes":["x","y"]})");
  ASSERT_TRUE(c);
  VorlaClientConfig want{"http://h", 18446744073709551615u, "a", "t", "i", "ae", "te",
                         "ci", "cs", std::vector<std::string>{"x", "y"}};
  EXPECT_EQ(*c, want);
}

TEST(EngineValue, ArrayOfExactlyTenFieldsInDeclaredOrder) {
  // In array form a value is known only by its position, so the order of the fields in the record
  // is part of the accepted input.
  auto c = read(R"(["u",5,"a","t","i","ae","te","ci","cs",["s"]])");
  ASSERT_TRUE(c);
  VorlaClientConfig want{"u", 5, "a", "t", "i", "ae", "te", "ci", "cs",
                         std::vector<std::string>{"s"}};
  EXPECT_EQ(*c, want);
}

TEST(EngineValue, AnyUnusableValueRefusesTheWholeValue) {
  // No field is salvaged: a good tenant is lost along with a boolean client id. Numbers are not
  // converted either, so 30.0 and "30" are both refused as a timeout. Arrays of nine or eleven
  // elements fail, as does a list of scopes with one element that is not a string.
  const char* cases[] = {
      R"({"url":1})",
      R"({"url":true})",
      R"({"url":{}})",
      R"({"timeout_seconds":-1})",
      R"({"timeout_seconds":30.0})",
      R"({"timeout_seconds":"30"})",
      R"({"tenant":12345})",
      R"({"auth_token":["a"]})",
      R"({"oauth_scopes":"a"})",
      R"({"oauth_scopes":["a",1]})",
      R"({"tenant":"ok","oauth_client_id":false})",
      R"(["u",5,"a","t","i","ae","te","ci","cs"])",
      R"(["u",5,"a","t","i","ae","te","ci","cs",["s"],"extra"])",
      R"("https://h")",
      R"(7)",
  };
  for (const char* text : cases) EXPECT_FALSE(read(text)) << text;
}

}  // namespace
}  // namespace engine_client
