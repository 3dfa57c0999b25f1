#include "vorla_base/random_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vorla_base/chacha20.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>
#define VORLA_HAVE_FORK 1
#endif

namespace vorla_base {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> bytes_from_hex(const char* hex) {
  std::array<std::uint8_t, N> out{};
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < N; ++i) out[i] = nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]);
  return out;
}

ChaChaKey counting_key() {
  ChaChaKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

TEST(ChaCha20, PublishedBlockVectors) {
  // Block function vector: key 00..1f, counter 1, nonce 000000090000004a00000000.
  EXPECT_EQ(chacha20_block(counting_key(), 1, bytes_from_hex<12>("000000090000004a00000000")),
            bytes_from_hex<64>("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                               "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
  // All-zero key, counter and nonce.
  EXPECT_EQ(chacha20_block(ChaChaKey{}, 0, {}),
            bytes_from_hex<64>("76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
                               "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"));
}

TEST(ChaCha20, StreamIsConsecutiveBlocks) {
  ChaCha20Stream stream(counting_key());
  for (std::uint32_t counter = 0; counter < 3; ++counter) {
    const ChaChaBlock block = chacha20_block(counting_key(), counter, {});
    for (std::uint8_t expected : block) ASSERT_EQ(stream.next_byte(), expected) << counter;
  }
  EXPECT_EQ(stream.bytes_drawn(), 192u);
}

TEST(RandomNames, Pattern) {
  const std::regex random_part("@[A-Za-z0-9]{7}");
  for (const char* prefix : {"", "fork_", "join_t1_t2", "a@b"}) {
    const std::string name = gen_rand_id(prefix);
    ASSERT_EQ(name.size(), std::string(prefix).size() + 8) << name;
    EXPECT_EQ(name.substr(0, name.size() - 8), prefix);
    EXPECT_TRUE(std::regex_match(name.substr(name.size() - 8), random_part)) << name;
  }
}

TEST(RandomNames, FixedSeedRepeats) {
  testing::seed_this_thread_for_tests(counting_key());
  const std::string a = gen_rand_id("x");
  testing::seed_this_thread_for_tests(counting_key());
  EXPECT_EQ(gen_rand_id("x"), a);
  EXPECT_NE(gen_rand_id("x"), a);
}

TEST(RandomNames, CharactersAreUniform) {
  // Fixed key: the statistic is the same on every run, so this cannot flake;
  // a modulo-biased draw (byte % 62) lifts the first 8 characters by a
  // quarter and pushes the statistic into the thousands.
  testing::seed_this_thread_for_tests(counting_key());
  constexpr std::size_t kNames = 20000;
  std::array<std::size_t, 128> counts{};
  for (std::size_t i = 0; i < kNames; ++i) {
    const std::string name = gen_rand_id("");
    for (std::size_t j = 1; j < name.size(); ++j) ++counts[static_cast<unsigned char>(name[j])];
  }
  const double expected = double(kNames * kRandomNameLength) / kRandomNameAlphabet.size();
  double chi_square = 0;
  for (char c : kRandomNameAlphabet) {
    const double d = double(counts[static_cast<unsigned char>(c)]) - expected;
    chi_square += d * d / expected;
  }
  // 61 degrees of freedom: mean 61; 120 is far in the tail (p < 1e-5).
  EXPECT_LT(chi_square, 120.0);
  std::size_t total = 0;
  for (std::size_t n : counts) total += n;
  EXPECT_EQ(total, kNames * kRandomNameLength);  // nothing outside the alphabet
}

TEST(RandomNames, ThreadsDrawDifferentNames) {
  // Each thread seeds its own generator from the OS; shared or copied state
  // would make the two lists equal.
  std::vector<std::string> a, b;
  auto draw = [](std::vector<std::string>& out) {
    for (int i = 0; i < 200; ++i) out.push_back(gen_rand_id(""));
  };
  std::thread ta(draw, std::ref(a)), tb(draw, std::ref(b));
  ta.join();
  tb.join();
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), a.size() + b.size());
}

#ifdef VORLA_HAVE_FORK
TEST(RandomNames, ForkedChildDrawsOtherNamesThanParent) {
  // With a fixed key the parent's next names are known; a child that kept
  // the copied state would draw exactly these.
  testing::seed_this_thread_for_tests(counting_key());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string names;
    for (int i = 0; i < 4; ++i) names += gen_rand_id("");
    const ssize_t written = write(fds[1], names.data(), names.size());
    _exit(written == static_cast<ssize_t>(names.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string child;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) child.append(buf, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::string parent;
  for (int i = 0; i < 4; ++i) parent += gen_rand_id("");
  ASSERT_EQ(child.size(), parent.size());
  EXPECT_NE(child, parent);
  // The parent kept its fixed-key stream.
  testing::seed_this_thread_for_tests(counting_key());
  std::string again;
  for (int i = 0; i < 4; ++i) again += gen_rand_id("");
  EXPECT_EQ(again, parent);
}
#endif

}  // namespace
}  // namespace vorla_base
