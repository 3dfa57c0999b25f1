/*
 * Expands a 256-bit key into ChaCha20 output, as one block for a given counter and nonce or as a
 * running stream of bytes. Both ways lay out sixteen input words with `keyed_input` and mix them
 * in `run_block`. The stream keeps its words between refills and moves only the counter, so equal
 * keys give equal bytes.
 */
#include "vorla_base/chacha20.hpp"

namespace vorla_base {
namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) {
  // `n` must lie in 1 to 31, since a shift by 32 is undefined; the callers pass 16, 12, 8 and 7.
  return (v << n) | (v >> (32 - n));
}

constexpr void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 7);
}

std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// "expand 32-byte k" followed by the key; counter and nonce words are left
// to the caller.
std::array<std::uint32_t, 16> keyed_input(const ChaChaKey& key) {
  std::array<std::uint32_t, 16> in{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) in[4 + i] = load_le(key.data() + 4 * i);
  return in;
}

void run_block(const std::array<std::uint32_t, 16>& in, ChaChaBlock& out) {
  std::array<std::uint32_t, 16> x = in;
  for (int round = 0; round < 10; ++round) {
    // Four columns, then four diagonals: two rounds a pass, twenty in all.
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) {
    // Without adding the input back, the rounds could be run backwards from the output to the key.
    const std::uint32_t v = x[i] + in[i];
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
}

}  // namespace

ChaChaBlock chacha20_block(const ChaChaKey& key, std::uint32_t counter,
                           const std::array<std::uint8_t, 12>& nonce) {
  std::array<std::uint32_t, 16> in = keyed_input(key);
  in[12] = counter;
  for (int i = 0; i < 3; ++i) in[13 + i] = load_le(nonce.data() + 4 * i);
  ChaChaBlock out;
  run_block(in, out);
  return out;
}

ChaCha20Stream::ChaCha20Stream(const ChaChaKey& key) noexcept : input_(keyed_input(key)) {}

void ChaCha20Stream::refill() noexcept {
  // Made before the counter moves, so the first block has counter 0.
  run_block(input_, block_);
  // 64-bit counter in words 12 and 13.
  if (++input_[12] == 0) ++input_[13];
  pos_ = 0;
}

std::uint8_t ChaCha20Stream::next_byte() noexcept {
  // `pos_` starts at 64, so the first call refills before reading.
  if (pos_ == block_.size()) refill();
  ++drawn_;
  return block_[pos_++];
}

}  // namespace vorla_base
