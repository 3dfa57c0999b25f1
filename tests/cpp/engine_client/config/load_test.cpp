// Layered loading of the connection settings: which file is read, how the
// environment lays over it, and when the tool's server stands in for url.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine_client/config/client_config.hpp"
#include "support/print_client_config.hpp"
#include "vorla_base/platform/files.hpp"

namespace engine_client {
namespace {

namespace fs = std::filesystem;
using vorla_base::platform::kSettingsFileLimit;

// A fresh folder, removed with the object.
class TempDir {
 public:
  // Must run inside a test, since the folder name includes the current test's name. The counter
  // keeps apart the folders that one test makes for its cases, and removing first clears what an
  // earlier run may have left under the same name.
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("vorla_load_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(counter++) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal without throwing; an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const fs::path& relative, std::string_view text) const {
    const fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    // Binary mode keeps line ends as given, so the file has exactly as many bytes as the text. The
    // stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

using Env = std::vector<std::pair<std::string, std::string>>;

struct LayerCase {
  const char* name;
  std::optional<std::string_view> toml;  // the file's content, when there is a file
  Env env;
  std::optional<std::string> tool;  // the tool's current-context server
  // Receives a record holding the defaults and changes just the fields the case expects to differ.
  std::function<void(VorlaClientConfig&)> expect;  // changes from the defaults
};

// Expects the plain defaults. In a case that also has a tool server, this shows that the server
// was not used.
void nothing(VorlaClientConfig&) {}

TEST(LoadLayers, EnvironmentOverFileOverToolOverDefaults) {
  const std::string kTool = "https://tool.example";
  // Two rules act separately. One unusable value drops the whole record to the defaults, and the
  // tool's server is used only if no layer gave a url of a usable type. So a timeout of `thirty`
  // beside a url variable ends at the built-in url, while a tenant of 12345 without a url ends at
  // the tool's. Invalid TOML also discards the variables. In the Kelvin sign case the literal is
  // split because a hex escape would otherwise take in the `E` that follows.
  const LayerCase cases[] = {
      {"nothing anywhere", std::nullopt, {}, std::nullopt, nothing},
      {"file only", "[engine]\nurl = \"https://file\"\ntimeout_seconds = 30\ntenant = \"t\"\n", {},
       kTool,
       [](auto& c) {
         c.url = "https://file";
         c.timeout_seconds = 30;
         c.tenant = "t";
       }},
      {"variable over file, file keeps the rest",
       "[engine]\nurl = \"https://file\"\ntimeout_seconds = 30\n",
       {{"VORLA_API_URL", "https://env"}}, kTool,
       [](auto& c) {
         // The layers are merged key by key: the variable replaces the url alone and the file's
         // timeout survives.
         c.url = "https://env";
         c.timeout_seconds = 30;
       }},
      {"prefix in any case, name lower-cased", std::nullopt,
       {{"vorla_api_tenant", "a"}, {"Vorla_Api_AUTH_TOKEN", "tok"}}, std::nullopt,
       [](auto& c) {
         // The prefix matches in any case and the rest of the name is lower-cased to give the key,
         // so `Vorla_Api_AUTH_TOKEN` sets `auth_token`.
         c.tenant = "a";
         c.auth_token = "tok";
       }},
      {"blanks around the name", std::nullopt, {{" VORLA_API_TENANT\t", "a"}}, std::nullopt,
       [](auto& c) { c.tenant = "a"; }},
      {"the bare prefix, empty segments and other names ignored", std::nullopt,
       {{"VORLA_API_", "x"}, {"VORLA_API_TENANT.", "x"}, {"VORLA_API_.TENANT", "x"},
        {"VORLA_APITENANT", "x"}, {"", "x"}, {"XVORLA_API_TENANT", "x"}},
       std::nullopt, nothing},
      {"Kelvin sign lower-cases to k", std::nullopt,
       {{"VORLA_API_OAUTH_TO\xE2\x84\xAA" "EN_ENDPOINT", "https://t"}}, std::nullopt,
       [](auto& c) { c.oauth_token_endpoint = "https://t"; }},
      {"later variable wins", std::nullopt,
       {{"VORLA_API_TENANT", "first"}, {"vorla_api_tenant", "second"}}, std::nullopt,
       [](auto& c) { c.tenant = "second"; }},
      {"typed values", std::nullopt,
       {{"VORLA_API_TIMEOUT_SECONDS", "0"}, {"VORLA_API_OAUTH_SCOPES", "[read, \"write\"]"},
        {"VORLA_API_URL", "\"https://quoted\""}},
       std::nullopt,
       [](auto& c) {
         // Values pass through the variable syntax first: `0` becomes an integer, the brackets a
         // list, and the quotes around the url are removed.
         c.timeout_seconds = 0;
         c.oauth_scopes = std::vector<std::string>{"read", "write"};
         c.url = "https://quoted";
       }},
      {"a word for the timeout spoils everything, the url too", std::nullopt,
       {{"VORLA_API_TIMEOUT_SECONDS", "thirty"}, {"VORLA_API_URL", "https://env"}}, kTool,
       nothing},
      {"an integer tenant spoils everything; no url so the tool's", std::nullopt,
       {{"VORLA_API_TENANT", "12345"}}, kTool, [&](auto& c) { c.url = kTool; }},
      {"a negative timeout from the file spoils the file's url", "[engine]\nurl = \"https://file\"\n",
       {{"VORLA_API_TIMEOUT_SECONDS", "-1"}}, kTool, nothing},
      {"a file without url takes the tool's server", "[engine]\ntimeout_seconds = 5\n", {}, kTool,
       [&](auto& c) {
         // A missing url does not spoil the record, so the tool's server fills that one field and
         // the file's timeout stays.
         c.url = kTool;
         c.timeout_seconds = 5;
       }},
      {"a numeric url is no url: defaults, then the tool's", "[engine]\nurl = 1\n", {}, kTool,
       [&](auto& c) { c.url = kTool; }},
      {"a date for the url is no url either", "[engine]\nurl = 1979-05-27T07:32:00Z\n", {}, kTool,
       [&](auto& c) { c.url = kTool; }},
      {"a url table from a dotted name", std::nullopt, {{"VORLA_API_URL.X", "1"}}, kTool,
       [&](auto& c) { c.url = kTool; }},
      {"unknown keys and other tables ignored",
       "top = 1\n[other]\nurl = \"https://other\"\n[engine]\nextra = [1, 2]\ntenant = \"t\"\n",
       {{"VORLA_API_SOMETHING", "{a = 1}"}}, std::nullopt, [](auto& c) { c.tenant = "t"; }},
      {"engine given as an array of the ten fields",
       "engine = [\"https://arr\", 7, \"a\", \"t\", \"i\", \"ae\", \"te\", \"ci\", \"cs\", [\"s\"]]\n",
       {}, std::nullopt,
       [](auto& c) {
         // The array is read by position, in the same order as this initializer.
         c = VorlaClientConfig{"https://arr", 7, "a", "t", "i", "ae", "te", "ci", "cs",
                               std::vector<std::string>{"s"}};
       }},
      {"an array names no engine.url: the tool's server still stands in",
       "engine = [\"https://arr\", 7, \"a\", \"t\", \"i\", \"ae\", \"te\", \"ci\", \"cs\", []]\n",
       {}, kTool,
       [&](auto& c) {
         // Although the first element was read as a url, no key named `url` exists, so the tool's
         // server replaces it while the other nine fields keep the array's values.
         c = VorlaClientConfig{kTool, 7, "a", "t", "i", "ae", "te", "ci", "cs",
                               std::vector<std::string>{}};
       }},
      {"engine neither table nor array", "engine = \"https://x\"\n", {}, std::nullopt, nothing},
      {"variables merge into file tables", "[engine]\noauth_client_id = \"id\"\n",
       {{"VORLA_API_OAUTH_CLIENT_SECRET", "secret"}}, std::nullopt,
       [](auto& c) {
         c.oauth_client_id = "id";
         c.oauth_client_secret = "secret";
       }},
      {"an engine table from one variable", "[engine]\ntenant = \"file\"\n",
       {{"VORLA_API_", "x"}, {"VORLA_API_TENANT", "{}"}}, std::nullopt, nothing},
      {"invalid TOML: defaults, and no url was read so the tool's",
       "[engine\nurl = \"https://file\"\n", {{"VORLA_API_URL", "https://env"}}, kTool,
       [&](auto& c) { c.url = kTool; }},
      {"the tool knows no server", std::nullopt, {}, std::nullopt, nothing},
  };
  for (const LayerCase& c : cases) {
    TempDir dir;
    ConfigSources sources;
    // Without a file the path stays unset and the lookup starts in the case's own empty folder, so
    // settings lying around on the machine's working folder play no part.
    if (c.toml) sources.config_path = dir.write("settings.toml", *c.toml).string();
    sources.working_dir = dir.path();
    sources.environment = c.env;
    sources.tool_server = [&] { return c.tool; };
    // Starting from the defaults and comparing whole records also catches a field that changed
    // without being expected to.
    VorlaClientConfig want;
    c.expect(want);
    EXPECT_EQ(load_client_config(sources).value(), want) << c.name;
  }
}

TEST(LoadLayers, ToolAskedOnlyWhenNoLayerNamesAUrl) {
  int asked = 0;
  ConfigSources sources;
  // Counts the calls and answers that no server is known, which is a success with an empty value
  // and not an error.
  sources.tool_server = [&] {
    ++asked;
    return std::optional<std::string>();
  };
  sources.environment = {{"VORLA_API_URL", "https://env"}};
  // A url from the environment settles the matter, so the tool is not asked at all. It may be
  // costly or fail, and this load must not depend on it.
  EXPECT_EQ(load_client_config(sources)->url, "https://env");
  EXPECT_EQ(asked, 0);
  // The counter carries over from the first load, so the total of 1 below comes from this one. The
  // empty answer then leads to the built-in url.
  sources.environment = {};
  EXPECT_EQ(load_client_config(sources)->url, kDefaultServerUrl);
  EXPECT_EQ(asked, 1);
}

// The tool's configuration was asked for and not read in time: the load
// fails with its text rather than fall back to the built-in server.
TEST(LoadLayers, AToolServerThatCouldNotBeReadFailsTheLoad) {
  const std::string why = "failed to read /h/.dudezero/config: no end of file from its writer";
  ConfigSources sources;
  sources.tool_server = [&]() -> vorla_base::Result<std::optional<std::string>> {
    return vorla_base::Error{why};
  };
  const auto failed = load_client_config(sources);
  ASSERT_FALSE(failed.ok());
  // The text arrives unchanged, with no prefix added.
  EXPECT_EQ(failed.message(), why);
  // The source still fails if called, but with a url at hand it is not called, so the load
  // succeeds.
  sources.environment = {{"VORLA_API_URL", "https://env"}};
  EXPECT_EQ(load_client_config(sources)->url, "https://env");
}

// Which file is read: each layout puts `[engine] tenant = "<where>"` in
// some places and names the tenant that must win (empty: no file).
struct FileCase {
  const char* name;
  // Left unset, it selects the default lookup through `vorla.toml` and the profile file.
  std::optional<std::string> config_path;  // "ABS:" + path below the temp folder for absolute
  std::vector<std::pair<std::string, std::string_view>> files;  // path below the folder, tenant
  // Used to place a folder where a settings file would be looked for.
  std::vector<std::string> folders;
  std::string_view want_tenant;
};

TEST(LoadFile, WhichFileIsRead) {
  // A path that was given is never swapped for the default files: if it is missing, the defaults
  // apply even with a `vorla.toml` at hand. A relative path is searched from the working folder
  // upwards, nearest file first, passing over folders of that name. For `vorla.toml` the working
  // folder must hold an entry of that name before parents are searched; a folder there is enough
  // to lead to the parent's file, while no entry at all leads to the profile file.
  const FileCase cases[] = {
      {"absolute path", "ABS:x/conf.toml", {{"x/conf.toml", "abs"}}, {}, "abs"},
      {"absolute path missing", "ABS:x/none.toml", {{"work/vorla.toml", "cwd"}}, {}, ""},
      {"absolute path to a folder", "ABS:x", {}, {"x"}, ""},
      {"relative path found in a parent", "conf.toml", {{"conf.toml", "root"}}, {}, "root"},
      {"relative path nearest first", "conf.toml",
       {{"conf.toml", "root"}, {"work/conf.toml", "cwd"}}, {}, "cwd"},
      {"relative path nowhere", "nowhere.toml", {{"work/vorla.toml", "cwd"}}, {}, ""},
      {"relative path skips a folder of that name", "conf.toml", {{"conf.toml", "root"}},
       {"work/conf.toml"}, "root"},
      {"vorla.toml in the working folder", std::nullopt,
       {{"work/vorla.toml", "cwd"}, {"home/.vorla/config.toml", "home"}}, {}, "cwd"},
      {"vorla.toml folder here, file in a parent", std::nullopt,
       {{"vorla.toml", "root"}, {"home/.vorla/config.toml", "home"}}, {"work/vorla.toml"}, "root"},
      {"vorla.toml only in a parent: the profile file instead", std::nullopt,
       {{"vorla.toml", "root"}, {"home/.vorla/config.toml", "home"}}, {}, "home"},
      {"no profile file", std::nullopt, {{"vorla.toml", "root"}}, {}, ""},
      {"profile entry not a file", std::nullopt, {}, {"home/.vorla/config.toml"}, ""},
  };
  for (const FileCase& c : cases) {
    TempDir dir;
    // The search starts in `work`, so a file placed directly in the temporary folder lies in a
    // parent of the start.
    fs::create_directories(dir.path() / "work");
    fs::create_directories(dir.path() / "home");
    for (const auto& folder : c.folders) fs::create_directories(dir.path() / folder);
    for (const auto& [path, tenant] : c.files)
      dir.write(path, "[engine]\ntenant = \"" + std::string(tenant) + "\"\n");
    // No variables and no tool server are set, so a tenant in the result can only have come from a
    // file.
    ConfigSources sources;
    if (c.config_path) {
      // The marker is four characters long: `ABS:x/conf.toml` becomes `x/conf.toml` below the
      // temporary folder. Other paths are handed over as they are, to stay relative.
      sources.config_path = c.config_path->starts_with("ABS:")
                                ? (dir.path() / c.config_path->substr(4)).string()
                                : *c.config_path;
    }
    sources.working_dir = dir.path() / "work";
    sources.profile_folder = dir.path() / "home";
    const VorlaClientConfig got = load_client_config(sources).value();
    // Comparing the whole record with the defaults shows that no file was used, not merely that
    // the tenant is missing.
    if (c.want_tenant.empty()) {
      EXPECT_EQ(got, VorlaClientConfig{}) << c.name;
    } else {
      EXPECT_EQ(got.tenant, std::string(c.want_tenant)) << c.name;
    }
  }
}

// A file past the size limit is not read, as if it were unreadable: valid
// settings in it are not used.
TEST(LoadFile, AFilePastTheSizeLimitGivesTheDefaults) {
  const std::string settings = "[engine]\ntenant = \"t\"\n";
  // The three sizes straddle the bound: a file of exactly the limit is still read, and one byte
  // more is not.
  for (const std::size_t size :
       {kSettingsFileLimit - 1, kSettingsFileLimit, kSettingsFileLimit + 1}) {
    TempDir dir;
    // The `#` opens a TOML comment that takes up the padding, so the text stays valid at every
    // size and length is the only difference between the cases. Filling to `size - 1` leaves room
    // for the closing line end.
    std::string text = settings + "#";
    text.resize(size - 1, 'x');
    text += '\n';
    ConfigSources sources;
    sources.config_path = dir.write("conf.toml", text).string();
    const VorlaClientConfig got = load_client_config(sources).value();
    if (size <= kSettingsFileLimit) {
      EXPECT_EQ(got.tenant, "t") << size;
    } else {
      EXPECT_EQ(got, VorlaClientConfig{}) << size;
    }
  }
}

}  // namespace
}  // namespace engine_client
