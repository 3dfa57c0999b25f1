// Texts from the operating system in UTF-8.
#include "vorla_base/platform/system_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace vorla_base::platform {
namespace {

// The wide message call keeps letters outside the ANSI code page; the narrow
// one turned them into bytes that are not UTF-8.
TEST(SystemText, ErrorMessagesAreUtf8InEveryLanguage) {
  const std::string french =
      system_message(ERROR_ACCESS_DENIED, MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH));
  if (french.empty()) GTEST_SKIP() << "no French system messages here";
  EXPECT_NE(french.find("\xC3\xA8"), std::string::npos) << french;  // "è" of "Accès"
  const std::string text =
      error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
}

}  // namespace
}  // namespace vorla_base::platform
#endif
