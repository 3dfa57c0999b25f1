// The ChaCha20 block function and a keyed byte stream built on it: the
// generator behind generated names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorla_base {

using ChaChaKey = std::array<std::uint8_t, 32>;
using ChaChaBlock = std::array<std::uint8_t, 64>;

// One 64-byte block for the key, 32-bit block counter and 96-bit nonce.
ChaChaBlock chacha20_block(const ChaChaKey& key, std::uint32_t counter,
                           const std::array<std::uint8_t, 12>& nonce);

// Key stream of ChaCha20 with a 64-bit block counter and a zero nonce. One
// key gives 2^70 bytes, far beyond any rekeying interval.
class ChaCha20Stream {
 public:
  explicit ChaCha20Stream(const ChaChaKey& key) noexcept;

  std::uint8_t next_byte() noexcept;
  // Bytes handed out since construction.
  std::uint64_t bytes_drawn() const noexcept { return drawn_; }

 private:
  void refill() noexcept;

  std::array<std::uint32_t, 16> input_{};
  ChaChaBlock block_{};
  std::size_t pos_ = 64;
  std::uint64_t drawn_ = 0;
};

}  // namespace vorla_base
