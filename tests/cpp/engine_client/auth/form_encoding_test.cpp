// Form bodies and Basic credentials of token requests.
#include <gtest/gtest.h>

#include "engine_client/auth/form_encoding.hpp"

namespace engine_client {
namespace {

TEST(FormEncoding, EncodesLikeHtmlForms) {
  EXPECT_EQ(auth::form_body({{"grant_type", "client_credentials"}, {"scope", "read write"},
                             {"client_id", "a&b=c/d~é"}}),
            "grant_type=client_credentials&scope=read+write&client_id=a%26b%3Dc%2Fd%7E%C3%A9");
}

TEST(FormEncoding, Base64AndBasicCredentials) {
  EXPECT_EQ(auth::base64(""), "");
  EXPECT_EQ(auth::base64("f"), "Zg==");
  EXPECT_EQ(auth::base64("fo"), "Zm8=");
  EXPECT_EQ(auth::base64("foo"), "Zm9v");
  EXPECT_EQ(auth::base64("foobar"), "Zm9vYmFy");
  // RFC 6749, 2.3.1: id and secret are form-encoded before Base64.
  EXPECT_EQ(auth::basic_authorization("my client", "s:cr&t"), "Basic " + auth::base64("my+client:s%3Acr%26t"));
}

}  // namespace
}  // namespace engine_client
