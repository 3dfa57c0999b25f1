// Generated node and column names: a prefix, "@", and 7 random characters.
#pragma once

#include <string>
#include <string_view>

#include "vorla_base/chacha20.hpp"

namespace vorla_base {

// The characters of the random part, each drawn with equal chance.
inline constexpr std::string_view kRandomNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kRandomNameLength = 7;

// `prefix` + "@" + 7 characters from the calling thread's generator. Never
// fails; no check against names in use.
std::string gen_rand_id(std::string_view prefix);

namespace testing {
// Test-only: re-key the calling thread's generator with a fixed key so that
// draws repeat. The next fork or rekeying interval returns to OS seeding.
void seed_this_thread_for_tests(const ChaChaKey& key);
}  // namespace testing

}  // namespace vorla_base
