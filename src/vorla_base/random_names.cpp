#include "vorla_base/random_names.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "vorla_base/platform/os_random.hpp"

namespace vorla_base {
namespace {

// Rekey after this much output, so a key never serves long.
constexpr std::uint64_t kRekeyAfterBytes = std::uint64_t{1} << 20;

// 248 = 4 * 62: bytes below it map onto the alphabet evenly; the rest are
// drawn again, so no character is favoured.
constexpr unsigned kAcceptBelow = 256 - 256 % kRandomNameAlphabet.size();

ChaChaKey fresh_key() {
  ChaChaKey key{};
  if (platform::fill_from_os_random(key)) return key;
  // No system source answered (very old kernel, sandbox). Names must still
  // be made; fall back to what the standard library offers, then the clock.
  try {
    std::random_device rd;
    for (std::size_t i = 0; i < key.size(); i += 4) {
      const unsigned v = rd();
      for (std::size_t b = 0; b < 4; ++b) key[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    return key;
  } catch (...) {
  }
  const std::uint64_t mix[] = {
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      std::hash<std::thread::id>{}(std::this_thread::get_id()), platform::current_process_id()};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(mix[i / 8] >> (8 * (i % 8)));
  return key;
}

struct ThreadGenerator {
  std::optional<ChaCha20Stream> stream;
  std::uint64_t owner_pid = 0;

  ChaCha20Stream& ready() {
    // A child of fork() starts with a copy of this state: seeing another
    // process id, it rekeys so parent and child never draw alike.
    const std::uint64_t pid = platform::current_process_id();
    if (!stream || pid != owner_pid || stream->bytes_drawn() >= kRekeyAfterBytes) {
      stream.emplace(fresh_key());
      owner_pid = pid;
    }
    return *stream;
  }
};

ThreadGenerator& this_thread_generator() {
  thread_local ThreadGenerator generator;
  return generator;
}

}  // namespace

std::string gen_rand_id(std::string_view prefix) {
  std::string out;
  out.reserve(prefix.size() + 1 + kRandomNameLength);
  out.append(prefix);
  out.push_back('@');
  ChaCha20Stream& stream = this_thread_generator().ready();
  for (std::size_t i = 0; i < kRandomNameLength;) {
    const unsigned byte = stream.next_byte();
    if (byte >= kAcceptBelow) continue;
    out.push_back(kRandomNameAlphabet[byte % kRandomNameAlphabet.size()]);
    ++i;
  }
  return out;
}

namespace testing {
void seed_this_thread_for_tests(const ChaChaKey& key) {
  ThreadGenerator& generator = this_thread_generator();
  generator.stream.emplace(key);
  generator.owner_pid = platform::current_process_id();
}
}  // namespace testing

}  // namespace vorla_base
