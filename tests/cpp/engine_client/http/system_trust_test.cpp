// SSL_CERT_FILE adds to the system's trust; it never replaces it.
#include "engine_client/http/system_trust.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine_client/http/curl_transport.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vorla_base/platform/files.hpp"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace engine_client::http {
namespace {

using vorla_test::ScopedEnv;
using vorla_test::TempDir;
using vorla_test::write_file;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

#if defined(_WIN32)
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
#endif

TEST(ExtraTrust, SystemTrustStaysAndTheFileIsAdded) {
  const TempDir dir;
  const std::string added = std::string(kBegin) + "\nQUREREQ=\n" + std::string(kEnd) + "\n";
  const std::string path = (dir.path() / "extra.pem").string();
  write_file(path, added);
  const ScopedEnv env("SSL_CERT_FILE", path.c_str());

  const TransportSettings settings = TransportSettings::from_environment().value();
#if defined(_WIN32)
  // Schannel has no certificate folder: one text, the system's roots first.
  EXPECT_EQ(settings.extra_trust_file, "");
  const std::string& pem = settings.extra_trust_pem;
  ASSERT_GT(pem.size(), added.size());
  EXPECT_EQ(pem.substr(pem.size() - added.size()), added);
  const std::string_view system(pem.data(), pem.size() - added.size());
  EXPECT_GT(count(system, kBegin), 10u);
  EXPECT_EQ(count(system, kBegin), count(system, kEnd));
#else
  // OpenSSL reads the system's folder beside the added file, by their paths.
  EXPECT_EQ(settings.extra_trust_file, path);
  EXPECT_TRUE(std::filesystem::is_directory(settings.system_trust_folder))
      << settings.system_trust_folder;
  EXPECT_EQ(settings.extra_trust_pem, "");
#endif
}

#if defined(__linux__)
// A pipe, as a shell's <(...) gives, can be read once only: its text is
// handed on, and nothing names it. The pipe is reached through /dev/fd, as
// a shell names it, with its writer done.
TEST(ExtraTrust, APipeIsHandedOnAsItsText) {
  const std::string added = std::string(kBegin) + "\nQUREREQ=\n" + std::string(kEnd) + "\n";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], added.data(), added.size()), static_cast<ssize_t>(added.size()));
  close(ends[1]);
  const std::string path = "/dev/fd/" + std::to_string(ends[0]);
  const ScopedEnv env("SSL_CERT_FILE", path.c_str());
  const TransportSettings settings = TransportSettings::from_environment().value();
  close(ends[0]);
  EXPECT_EQ(settings.extra_trust_pem, added);
  EXPECT_EQ(settings.extra_trust_file, "");
  EXPECT_TRUE(std::filesystem::is_directory(settings.system_trust_folder))
      << settings.system_trust_folder;
}
#endif

TEST(ExtraTrust, NoFileOrAnEmptyOneAddsNothing) {
  const TempDir dir;
  write_file(dir.path() / "empty.pem", "");
  for (const std::string& path : {(dir.path() / "empty.pem").string(),
                                  (dir.path() / "missing.pem").string(), std::string()}) {
    const ScopedEnv env("SSL_CERT_FILE", path.c_str());
    const TransportSettings settings = TransportSettings::from_environment().value();
    EXPECT_EQ(settings.extra_trust_pem, "") << path;
    EXPECT_EQ(settings.extra_trust_file, "") << path;
    EXPECT_EQ(settings.system_trust_folder, "") << path;
  }
}

// A huge or endless file is refused once the read passes the limit, and
// the client is not built: the error names the file and the limit.
TEST(ExtraTrust, AFilePastTheSizeLimitFailsNamingIt) {
  const TempDir dir;
  const std::string huge = (dir.path() / "huge.pem").string();
  write_file(huge, std::string(kBegin) + "\n");
  std::filesystem::resize_file(huge, vorla_base::platform::kTrustFileLimit + 1);  // sparse
  std::vector<std::string> paths = {huge};
#if !defined(_WIN32)
  paths.emplace_back("/dev/zero");
#endif
  for (const std::string& path : paths) {
    const ScopedEnv env("SSL_CERT_FILE", path.c_str());
    const auto settings = TransportSettings::from_environment();
    ASSERT_FALSE(settings.ok()) << path;
    EXPECT_EQ(settings.message(), "failed to read SSL_CERT_FILE " + path +
                                      ": the file is larger than the limit of 64 MiB");
  }
}

#if defined(_WIN32)
TEST(ExtraTrust, WindowsRootStoreAsPemBlocks) {
  const std::string pem = system_root_certificates_pem();
  EXPECT_GT(count(pem, kBegin), 10u);
  EXPECT_EQ(count(pem, kBegin), count(pem, kEnd));
  EXPECT_EQ(pem.find('\r'), std::string::npos);
}
#else
TEST(ExtraTrust, ElsewhereTheBundleFileIsTheSystemTrust) {
  EXPECT_EQ(system_root_certificates_pem(), "");
}
#endif

}  // namespace
}  // namespace engine_client::http
