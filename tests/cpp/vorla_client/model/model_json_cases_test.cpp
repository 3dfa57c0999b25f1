// Runs every case of tests/data/model_json_cases.txt through the
// `model_json` tool: the examples of the JSON forms must come back byte for
// byte, and refused inputs must give their messages word for word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Case {
  int line;
  std::string kind;
  std::string input;
  std::string expected;
};

std::vector<Case> load_cases() {
  std::ifstream in(std::string(VORLA_SOURCE_DIR) + "/tests/data/model_json_cases.txt");
  std::vector<Case> cases;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.empty() || text[0] == '#') continue;
    const auto space = text.find(' ');
    Case c{line, text.substr(0, space), text.substr(space + 1), {}};
    const auto arrow = c.input.find("  =>  ");
    if (arrow == std::string::npos) {
      c.expected = c.input;
    } else {
      c.expected = c.input.substr(arrow + 6);
      c.input.resize(arrow);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs the tool on `input` in a scratch folder of its own.
class ToolRun {
 public:
  ToolRun() {
    std::random_device seed;
    dir_ = std::filesystem::temp_directory_path() / ("model_json_cases_" + std::to_string(seed()));
    std::filesystem::create_directories(dir_);
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
  ~ToolRun() { std::filesystem::remove_all(dir_); }

  struct Outcome {
    int status;
    std::string out;  // without the final newline
  };

  Outcome run(const std::string& kind, const std::string& input) const {
    const auto in_path = dir_ / "in.json";
    const auto out_path = dir_ / "out.txt";
    {
      std::ofstream in(in_path, std::ios::binary);
      in << input;
    }
    std::string command = std::string("\"") + MODEL_JSON_TOOL + "\" " + kind + " --compact < \"" +
                          in_path.string() + "\" > \"" + out_path.string() + "\"";
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of a line that starts with
    // one: give it an outer pair to drop.
    command = '"' + command + '"';
#endif
    Outcome outcome{std::system(command.c_str()), read_file(out_path)};
    if (!outcome.out.empty() && outcome.out.back() == '\n') outcome.out.pop_back();
    return outcome;
  }

 private:
  std::filesystem::path dir_;
};

TEST(ModelJsonTool, CasesRoundTripOrFailWithTheirMessage) {
  const auto cases = load_cases();
  ASSERT_GT(cases.size(), 100u);
  const ToolRun tool;
  for (const Case& c : cases) {
    const auto [status, out] = tool.run(c.kind, c.input);
    EXPECT_EQ(out, c.expected) << "line " << c.line << ": " << c.kind << " " << c.input;
    const bool refused = c.expected.rfind("error: ", 0) == 0;
    EXPECT_EQ(status != 0, refused) << "line " << c.line;
  }
}

// Standard input and output carry bytes unchanged on every system: no line-end
// translation and no end-of-file byte, so positions in messages stay right.
TEST(ModelJsonTool, StandardStreamsAreBinary) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"[1,\r\n2]", "[1,2]"},
      {"[1,\r\n2,]", "error: trailing comma at line 2 column 3"},
      {std::string("\"a\x1a\""), "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  const ToolRun tool;
  for (const auto& c : cases) {
    EXPECT_EQ(tool.run("value", c.input).out, c.expected) << c.input;
  }
}

}  // namespace
