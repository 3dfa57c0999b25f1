// Runs every case of tests/data/model_json_cases.txt through the
// `model_json` tool: the examples of the JSON forms must come back byte for
// byte, and refused inputs must give their messages word for word.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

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
    // Files of their own for each run: under Wine, a finished child's
    // handles can outlive it for a moment, and reopening the same file for
    // writing then fails with a sharing violation.
    const std::string n = std::to_string(runs_++);
    const auto in_path = dir_ / ("in" + n + ".json");
    const auto out_path = dir_ / ("out" + n + ".txt");
    {
      std::ofstream in(in_path, std::ios::binary);
      in << input;
    }
    // A tool that could not be started is started again, twice at most: a
    // busy emulator sometimes fails to start a process, which says nothing
    // of the tool.
    int status = kNotStarted;
    for (int attempt = 0; attempt < 3 && status == kNotStarted; ++attempt)
      status = run_tool(kind, in_path, out_path);
    Outcome outcome{status, read_file(out_path)};
    if (!outcome.out.empty() && outcome.out.back() == '\n') outcome.out.pop_back();
    return outcome;
  }

 private:
  static constexpr int kNotStarted = -1;

#if defined(_WIN32)
  // Started directly with its standard streams on the two files: no command
  // shell in between, whose start-up under a busy emulator is one more thing
  // that can fail, and half the processes per case.
  static int run_tool(const std::string& kind, const std::filesystem::path& in_path,
                      const std::filesystem::path& out_path) {
    struct CloseHandleDeleter {
      void operator()(HANDLE h) const { CloseHandle(h); }
    };
    using Handle = std::unique_ptr<void, CloseHandleDeleter>;
    auto open = [](const std::filesystem::path& path, DWORD access, DWORD disposition) {
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ, &inherit, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
    };
    // A failure to start is reported with the system's code, so that a
    // failed case tells the emulator's trouble from the tool's answer.
    auto failed = [](const char* step) {
      std::fprintf(stderr, "%s failed: Windows error %lu\n", step, GetLastError());
      return kNotStarted;
    };
    const Handle in = open(in_path, GENERIC_READ, OPEN_EXISTING);
    if (!in) return failed("opening the input");
    const Handle out = open(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    if (!out) return failed("opening the output");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring tool = std::filesystem::path(MODEL_JSON_TOOL).wstring();
    std::wstring command_line = L"\"" + tool + L"\" " +
                                std::filesystem::path(kind).wstring() + L" --compact";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(tool.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return failed("CreateProcessW");
    }
    const Handle process_handle(process.hProcess), thread_handle(process.hThread);
    DWORD status = 1;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
      return failed("waiting for the tool");
    }
    return static_cast<int>(status);
  }
#else
  static int run_tool(const std::string& kind, const std::filesystem::path& in_path,
                      const std::filesystem::path& out_path) {
    const std::string command = std::string("\"") + MODEL_JSON_TOOL + "\" " + kind +
                                " --compact < \"" + in_path.string() + "\" > \"" +
                                out_path.string() + "\"";
    return std::system(command.c_str());
  }
#endif

  std::filesystem::path dir_;
  mutable unsigned runs_ = 0;
};

TEST(ModelJsonTool, CasesRoundTripOrFailWithTheirMessage) {
  const auto cases = load_cases();
  ASSERT_GT(cases.size(), 100u);
  const ToolRun tool;
  for (const Case& c : cases) {
    const auto [status, out] = tool.run(c.kind, c.input);
    EXPECT_EQ(out, c.expected) << "line " << c.line << ": " << c.kind << " " << c.input
                               << " (exit status " << status << ")";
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
