// The one platform file for seeding: everything system-specific about the
// random source lives here.
#include "vorla_base/platform/os_random.hpp"

#include <cstddef>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#if defined(_MSC_VER)
// MSVC builds outside CMake still link bcrypt; other compilers get it from CMake.
#pragma comment(lib, "bcrypt")
#endif
#else
#include <unistd.h>

#include <cerrno>
#if defined(__linux__)
#include <sys/random.h>
#endif
#endif

namespace vorla_base::platform {

bool fill_from_os_random(std::span<std::uint8_t> out) noexcept {
#if defined(_WIN32)
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t left = out.size() - done;
    const ULONG chunk = static_cast<ULONG>(left < (1u << 20) ? left : (1u << 20));
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += chunk;
  }
  return true;
#elif defined(__linux__)
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
#else
  // getentropy hands out at most 256 bytes per call.
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = out.size() - done < 256 ? out.size() - done : 256;
    if (getentropy(out.data() + done, chunk) != 0) return false;
    done += chunk;
  }
  return true;
#endif
}

std::uint64_t current_process_id() noexcept {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(getpid());
#endif
}

}  // namespace vorla_base::platform
