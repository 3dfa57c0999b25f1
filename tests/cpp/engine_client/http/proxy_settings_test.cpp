// The proxy chosen for an address.
#include <gtest/gtest.h>

#include "engine_client/http/proxy_settings.hpp"

namespace engine_client {
namespace {

TEST(ProxySettings, ChoosesBySchemeWithAllProxyAsFallback) {
  http::ProxySettings s{"http://p1:3128", std::nullopt, "", {}};
  EXPECT_EQ(s.proxy_for("http://engine/x"), "http://p1:3128");
  EXPECT_EQ(s.proxy_for("https://engine/x"), "");
  s.https = "http://p2:3128";
  EXPECT_EQ(s.proxy_for("HTTPS://engine/x"), "http://p2:3128");
}

}  // namespace
}  // namespace engine_client
