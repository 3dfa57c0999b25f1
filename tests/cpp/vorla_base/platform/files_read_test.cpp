// Whole-file reads under a size limit.
#include "vorla_base/platform/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#endif

#include "support/temp_dir.hpp"
#include "vorla_base/wait.hpp"

namespace vorla_base::platform {
namespace {

using vorla_test::TempDir;

// Sizes around each limit, and around the read's chunk (64 KiB).
TEST(ReadFile, UpToTheLimitWholeOnePastItRefused) {
  struct Case {
    std::size_t size;
    std::size_t limit;
  };
  constexpr std::size_t kChunk = 64 * 1024;
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {0, 10},
      {10, 10},
      {11, 10},
      {kChunk - 1, kChunk - 1},
      {kChunk, kChunk - 1},
      {kChunk, kChunk},
      {kChunk + 1, kChunk},
      {3 * kChunk + 5, 3 * kChunk + 5},
      {3 * kChunk + 6, 3 * kChunk + 5},
      {5 * kChunk, 3 * kChunk + 5},
  };
  const TempDir dir;
  const std::filesystem::path path = dir.path() / "file";
  for (const Case& c : cases) {
    std::string text(c.size, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    vorla_test::write_file(path, text);
    auto read = read_file(path, c.limit);
    if (c.size <= c.limit) {
      ASSERT_TRUE(read.ok()) << c.size << " " << c.limit << ": " << read.error().message();
      EXPECT_EQ(*read, text) << c.size << " " << c.limit;
    } else {
      ASSERT_FALSE(read.ok()) << c.size << " " << c.limit;
      EXPECT_EQ(read.error(), std::errc::file_too_large) << c.size << " " << c.limit;
    }
  }
}

TEST(ReadFile, OtherFailuresAreNotTheLimit) {
  const TempDir dir;
  for (const auto& path : {dir.path(), dir.path() / "missing"}) {
    auto read = read_file(path, kSettingsFileLimit);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_NE(read.error(), std::errc::file_too_large) << path;
  }
}

// Neither the size a device reports (0) nor its endless content makes the
// read go on: it stops one byte past the limit.
TEST(ReadFile, EndlessDeviceStopsAtTheLimit) {
#if defined(_WIN32)
  GTEST_SKIP() << "no endless device on Windows";
#else
  for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, kTrustFileLimit}) {
    auto read = read_file("/dev/zero", limit);
    ASSERT_FALSE(read.ok()) << limit;
    EXPECT_EQ(read.error(), std::errc::file_too_large) << limit;
  }
#endif
}

#if !defined(_WIN32)

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A writer whose reader has gone gets EPIPE instead of ending the test.
class SigpipeIgnored {
 public:
  SigpipeIgnored() : old_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~SigpipeIgnored() { std::signal(SIGPIPE, old_); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  void (*old_)(int);
};

enum class PipeKind {
  Named,      // a FIFO (mkfifo, a named pipe of a shell)
  Anonymous,  // a shell's <(...): /dev/fd/N of a pipe
};

struct Piece {
  milliseconds pause;  // before it is written
  std::string text;
};

// What the pipe's writer does.
struct Writer {
  bool present;
  milliseconds opens_after;  // of a named pipe, after the read has begun
  std::vector<Piece> pieces;
  bool stays_silent;      // keeps its end open after the pieces until the read ends
  bool done_before_read;  // of an anonymous pipe: wrote and closed before the read
};

// Writes the pieces and closes its end.
Writer writes(std::vector<Piece> pieces, milliseconds opens_after = 0ms) {
  return {true, opens_after, std::move(pieces), false, false};
}
Writer silent_after(std::vector<Piece> pieces) {
  return {true, 0ms, std::move(pieces), true, false};
}
Writer wrote_before_read(std::vector<Piece> pieces) {
  return {true, 0ms, std::move(pieces), false, true};
}
const Writer kNoWriter{false, 0ms, {}, false, false};

struct Expected {
  std::string text;
  std::optional<std::errc> failure;
};
Expected reads(std::string text) { return {std::move(text), std::nullopt}; }
Expected fails(std::errc failure) { return {{}, failure}; }

constexpr std::size_t kPipeLimit = 100;

struct PipeCase {
  const char* name;
  PipeKind kind;
  Writer writer;
  Expected expected;
  milliseconds deadline;  // the call's deadline for the read
};

void write_pieces(int fd, const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    std::this_thread::sleep_for(piece.pause);
    (void)!::write(fd, piece.text.data(), piece.text.size());  // fits the pipe's buffer
  }
}

Result<std::string, std::error_code> read_within(const std::filesystem::path& path,
                                                 const PipeCase& c) {
  const CallDeadline deadline(WaitClock::now() + c.deadline);
  return read_file(path, kPipeLimit);
}

// Runs the case's writer on a thread beside the read; returns the read.
Result<std::string, std::error_code> read_named_pipe(const PipeCase& c,
                                                     const std::filesystem::path& dir) {
  const std::filesystem::path pipe = dir / "pipe";
  std::filesystem::remove(pipe);
  if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category());
  std::promise<void> read_ended;
  std::shared_future<void> ended = read_ended.get_future().share();
  std::thread writer;
  if (c.writer.present) {
    writer = std::thread([&, ended] {
      std::this_thread::sleep_for(c.writer.opens_after);
      // Waits for a reader: the read's, or the one below once the read ended.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      write_pieces(fd, c.writer.pieces);
      if (c.writer.stays_silent) ended.wait();
      ::close(fd);
    });
  }
  auto read = read_within(pipe, c);
  read_ended.set_value();
  if (writer.joinable()) {
    const int release = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (release >= 0) ::close(release);
  }
  return read;
}

Result<std::string, std::error_code> read_anonymous_pipe(const PipeCase& c) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category());
  const int read_end = ends[0];
  const int write_end = ends[1];
  std::promise<void> read_ended;
  std::shared_future<void> ended = read_ended.get_future().share();
  const auto run_writer = [&c, write_end, ended] {
    write_pieces(write_end, c.writer.pieces);
    if (c.writer.stays_silent) ended.wait();
    ::close(write_end);
  };
  std::thread writer;
  if (c.writer.done_before_read) {
    run_writer();
  } else {
    writer = std::thread(run_writer);
  }
  auto read = read_within("/dev/fd/" + std::to_string(read_end), c);
  read_ended.set_value();
  if (writer.joinable()) writer.join();
  ::close(read_end);
  return read;
}

void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.name; }

class ReadPipe : public ::testing::TestWithParam<PipeCase> {};

// A pipe is read as slowly as its writer writes, up to its end: the writer
// may come late, write in pieces or not at all; a silent one ends the read
// at its deadline, and the limit holds as for files.
TEST_P(ReadPipe, AsItsWriterWrites) {
  const PipeCase& c = GetParam();
  const SigpipeIgnored sigpipe_ignored;
  const TempDir dir;
  auto read = c.kind == PipeKind::Named ? read_named_pipe(c, dir.path()) : read_anonymous_pipe(c);
  if (!c.expected.failure) {
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, c.expected.text);
    return;
  }
  ASSERT_FALSE(read.ok()) << *read;
  EXPECT_EQ(read.error(), *c.expected.failure) << read.error().message();
  if (*c.expected.failure == std::errc::timed_out) {
    // The clear text, not the system's "Connection timed out".
    EXPECT_EQ(read.error().category(), no_end_of_file_within(0ms).category());
  }
}

const std::string kWhole = "accessToken: TOK1\n";

// Far beyond any writer's pause below: these end at the writer's end.
constexpr milliseconds kAmple = 20s;
// Silent writers are waited for this long.
constexpr milliseconds kShort = 300ms;

INSTANTIATE_TEST_SUITE_P(
    Pipes, ReadPipe,
    ::testing::Values(
        PipeCase{"WriterAtOnce", PipeKind::Named, writes({{0ms, kWhole}}), reads(kWhole), kAmple},
        PipeCase{"Writer50msLate", PipeKind::Named, writes({{0ms, kWhole}}, 50ms), reads(kWhole),
                 kAmple},
        PipeCase{"Writer300msLate", PipeKind::Named, writes({{0ms, kWhole}}, 300ms),
                 reads(kWhole), kAmple},
        PipeCase{"WriterSilentAtFirst", PipeKind::Named, writes({{150ms, kWhole}}), reads(kWhole),
                 kAmple},
        PipeCase{"WriterInPiecesWithPauses", PipeKind::Named,
                 writes({{0ms, "access"}, {100ms, "Token: "}, {100ms, "TOK1\n"}}, 50ms),
                 reads(kWhole), kAmple},
        PipeCase{"WriterClosesWithoutWriting", PipeKind::Named, writes({}, 50ms), reads(""),
                 kAmple},
        PipeCase{"UpToTheLimit", PipeKind::Named,
                 writes({{0ms, std::string(60, 'x')}, {50ms, std::string(40, 'y')}}),
                 reads(std::string(60, 'x') + std::string(40, 'y')), kAmple},
        PipeCase{"PastTheLimit", PipeKind::Named,
                 writes({{0ms, std::string(60, 'x')}, {50ms, std::string(41, 'y')}}),
                 fails(std::errc::file_too_large), kAmple},
        PipeCase{"NoWriter", PipeKind::Named, kNoWriter, fails(std::errc::timed_out), kShort},
        PipeCase{"SilentWriter", PipeKind::Named, silent_after({}), fails(std::errc::timed_out),
                 kShort},
        PipeCase{"WriterSilentAfterAPiece", PipeKind::Named, silent_after({{0ms, "accessToken"}}),
                 fails(std::errc::timed_out), kShort},
        PipeCase{"SubstitutionDoneBeforeTheRead", PipeKind::Anonymous,
                 wrote_before_read({{0ms, kWhole}}), reads(kWhole), kAmple},
        PipeCase{"SubstitutionLate", PipeKind::Anonymous, writes({{50ms, kWhole}}), reads(kWhole),
                 kAmple},
        PipeCase{"SubstitutionInPieces", PipeKind::Anonymous,
                 writes({{0ms, "accessToken: "}, {100ms, "TOK1\n"}}), reads(kWhole), kAmple},
        PipeCase{"SubstitutionSilent", PipeKind::Anonymous, silent_after({}),
                 fails(std::errc::timed_out), kShort}),
    [](const auto& info) { return std::string(info.param.name); });

// The thread's interrupt test ends the wait long before the deadline; it is
// asked between slices, so the third answer ends it.
TEST(ReadFile, InterruptEndsThePipeWait) {
  for (const bool writer_open : {false, true}) {
    const TempDir dir;
    const std::filesystem::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int writer = writer_open ? ::open(pipe.c_str(), O_RDWR | O_CLOEXEC) : -1;
    int asked = 0;
    const InterruptCheck check([&] { return ++asked == 3; });
    const CallDeadline deadline(WaitClock::now() + 20s);
    auto read = read_file(pipe, 100);
    if (writer >= 0) ::close(writer);
    ASSERT_FALSE(read.ok()) << writer_open;
    EXPECT_EQ(read.error(), std::errc::interrupted) << writer_open << read.error().message();
    EXPECT_EQ(asked, 3) << writer_open;
  }
}

// Outside a call, the read's own bound holds, and says so.
TEST(ReadFile, PipeWaitTextSaysHowLong) {
  struct Case {
    milliseconds waited;
    const char* text;
  };
  const Case cases[] = {
      {milliseconds(kPipeWaitSeconds * 1000), "no end of file from its writer within 30 s"},
      {300ms, "no end of file from its writer within 0.3 s"},
      {1249ms, "no end of file from its writer within 1.2 s"},
      {1250ms, "no end of file from its writer within 1.3 s"},
      {0ms, "no end of file from its writer within 0 s"},
  };
  for (const Case& c : cases) {
    const std::error_code code = no_end_of_file_within(c.waited);
    EXPECT_EQ(code.message(), c.text);
    EXPECT_EQ(code, std::errc::timed_out) << c.text;
  }
}

#else

// A named pipe's server that waits for its client, writes its pieces with
// a pause before each and then closes its end, or stays silent until told.
class PipeServer {
 public:
  PipeServer(std::wstring name, std::vector<std::string> pieces, bool stays_silent)
      : name_(std::move(name)),
        pipe_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               4096, 4096, 0, nullptr)) {
    if (pipe_ == INVALID_HANDLE_VALUE) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    }
    server_ = std::thread([this, pieces = std::move(pieces), stays_silent] {
      ConnectNamedPipe(pipe_, nullptr);
      for (const std::string& piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DWORD written = 0;
        WriteFile(pipe_, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
      }
      if (stays_silent) done_.get_future().wait();
      FlushFileBuffers(pipe_);
      DisconnectNamedPipe(pipe_);
    });
  }
  ~PipeServer() {
    done_.set_value();
    // A server still waiting for its client (the read never came) is let go.
    const HANDLE release = CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    server_.join();
    if (release != INVALID_HANDLE_VALUE) CloseHandle(release);
    CloseHandle(pipe_);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

 private:
  std::wstring name_;
  HANDLE pipe_;
  std::promise<void> done_;
  std::thread server_;
};

// A named pipe is read as its server writes, up to its end; a silent one
// ends at the deadline, an interrupt ends the wait, the limit holds.
TEST(ReadFile, NamedPipeAsItsServerWrites) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool stays_silent;
    bool interrupt;
    std::optional<std::errc> failure;  // else: the pieces, whole
  };
  const Case cases[] = {
      {"pieces", {"access", "Token: ", "TOK1\n"}, false, false, std::nullopt},
      {"nothing", {}, false, false, std::nullopt},
      {"past-the-limit", {std::string(60, 'x'), std::string(41, 'y')}, false, false,
       std::errc::file_too_large},
      {"silent", {"access"}, true, false, std::errc::timed_out},
      {"interrupted", {}, true, true, std::errc::interrupted},
  };
  for (const Case& c : cases) {
    const std::wstring name = L"\\\\.\\pipe\\vorla_read_test_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::wstring(c.name, c.name + std::strlen(c.name));
    Result<std::string, std::error_code> read = std::string();
    {  // the server ends before the read is checked
      const PipeServer server(name, c.pieces, c.stays_silent);
      int asked = 0;
      const InterruptCheck check([&] { return c.interrupt && ++asked == 3; });
      const auto wait = c.stays_silent && !c.interrupt ? std::chrono::milliseconds(300) : 20s;
      const CallDeadline deadline(WaitClock::now() + wait);
      read = read_file(name, 100);
    }
    if (!c.failure) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message();
      std::string whole;
      for (const std::string& piece : c.pieces) whole += piece;
      EXPECT_EQ(*read, whole) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), *c.failure) << c.name << ": " << read.error().message();
    }
  }
}

#endif

TEST(ReadFile, CharacterDeviceWithoutDataIsEmpty) {
#if defined(_WIN32)
  GTEST_SKIP() << "no /dev/null on Windows";
#else
  auto read = read_file("/dev/null", 100);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, "");
#endif
}

// Windows: a console or serial device is refused at once, since nothing
// could end its read; NUL reads as an empty file. Devices the system here
// lacks (no console, no serial port) cannot be opened and are left out.
TEST(ReadFile, WindowsConsoleAndSerialDevicesAreRefused) {
#if !defined(_WIN32)
  GTEST_SKIP() << "Windows devices";
#else
  auto nul = read_file("NUL", 100);
  ASSERT_TRUE(nul.ok()) << nul.error().message();
  EXPECT_EQ(*nul, "");
  int refused = 0;
  for (const char* device : {"CONIN$", "CON", "COM1", "\\\\.\\COM1"}) {
    // Without the refusal a read of typed input would hang here, until
    // ctest's limit ends the test.
    const auto read = read_file(device, 100);
    ASSERT_FALSE(read.ok()) << device;
    const HANDLE probe = CreateFileA(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) continue;  // no such device here
    CloseHandle(probe);
    EXPECT_EQ(read.error(), std::errc::operation_not_supported) << device;
    EXPECT_EQ(read.error().message(),
              "a console or serial device is not read: its read could not be ended by Ctrl-C or "
              "a time limit")
        << device;
    ++refused;
  }
  if (refused == 0) GTEST_SKIP() << "neither a console nor a serial port can be opened here";
#endif
}

TEST(ReadFile, TooLargeTextNamesTheLimit) {
  EXPECT_EQ(too_large_text(kSettingsFileLimit), "the file is larger than the limit of 4 MiB");
  EXPECT_EQ(too_large_text(kTrustFileLimit), "the file is larger than the limit of 64 MiB");
  EXPECT_EQ(too_large_text(1000), "the file is larger than the limit of 1000 bytes");
  EXPECT_EQ(too_large_text(0), "the file is larger than the limit of 0 bytes");
}

}  // namespace
}  // namespace vorla_base::platform
