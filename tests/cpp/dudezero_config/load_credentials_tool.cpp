// Loads contexts of a tool store in a process of its own, for the tests that
// kill a load or start several at once:
//   load_credentials_tool [--together COUNT FOLDER] DIR CONTEXT...
// prints "CONTEXT=ACCESS-TOKEN" (or "CONTEXT absent") per context and exits
// 0, or prints the error and exits 1. With --together, the process first
// leaves a file in FOLDER and waits until COUNT files are there, so that
// that many processes start their loads at the same moment.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "dudezero_config/credentials.hpp"

namespace fs = std::filesystem;

namespace {

bool wait_for_the_others(const fs::path& folder, long count) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ofstream(folder / ("ready-" + std::to_string(now) + "-" + std::to_string(std::rand())));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code ec;
    const fs::directory_iterator entries(folder, ec);
    if (!ec && std::distance(entries, fs::directory_iterator()) >= count) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (argc > 3 && std::string(argv[1]) == "--together") {
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (!wait_for_the_others(argv[3], std::atol(argv[2]))) {
      std::puts("the other processes did not start");
      return 2;
    }
    arg = 4;
  }
  if (argc - arg < 2) {
    std::puts("usage: load_credentials_tool [--together COUNT FOLDER] DIR CONTEXT...");
    return 2;
  }
  const fs::path dir = argv[arg++];
  for (; arg < argc; ++arg) {
    auto loaded = dudezero_config::load_credentials_from(dir, argv[arg]);
    if (!loaded) {
      std::printf("%s\n", loaded.error().to_string().c_str());
      return 1;
    }
    if (*loaded)
      std::printf("%s=%s\n", argv[arg], (*loaded)->access_token.c_str());
    else
      std::printf("%s absent\n", argv[arg]);
  }
  return 0;
}
