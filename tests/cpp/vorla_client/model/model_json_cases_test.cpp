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

TEST(ModelJsonTool, CasesRoundTripOrFailWithTheirMessage) {
  const auto cases = load_cases();
  ASSERT_GT(cases.size(), 100u);
  std::random_device seed;
  const auto dir =
      std::filesystem::temp_directory_path() / ("model_json_cases_" + std::to_string(seed()));
  std::filesystem::create_directories(dir);
  const auto in_path = dir / "in.json";
  const auto out_path = dir / "out.txt";
  for (const Case& c : cases) {
    {
      std::ofstream in(in_path, std::ios::binary);
      in << c.input;
    }
    const std::string command = std::string("\"") + MODEL_JSON_TOOL + "\" " + c.kind +
                                " --compact < \"" + in_path.string() + "\" > \"" +
                                out_path.string() + "\"";
    const int status = std::system(command.c_str());
    std::string out = read_file(out_path);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, c.expected) << "line " << c.line << ": " << c.kind << " " << c.input;
    const bool refused = c.expected.rfind("error: ", 0) == 0;
    EXPECT_EQ(status != 0, refused) << "line " << c.line;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
