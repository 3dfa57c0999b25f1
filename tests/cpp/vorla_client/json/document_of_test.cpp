// Documents of values built in code: the same views a text gives, and
// values no text can carry (NaN, nesting beyond the text limit) kept whole.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vorla_client/json/document.hpp"
#include "vorla_client/json/text_reader.hpp"

namespace vorla_client::json {
namespace {

TEST(JsonDocumentOf, CopiesEveryKindLikeTheText) {
  for (std::string_view text : {
           R"(null)",
           R"("")",
           R"([])",
           R"({})",
           R"(-0.0)",
           R"({"u":18446744073709551615,"neg":-9223372036854775808,"d":2.5,"b":[true,false,null]})",
           R"({"":"","nested":{"a":[[],[{}],{"x":"\u00e9\n"}],"long name past sixteen bytes":1}})",
       }) {
    auto value = parse(text);
    ASSERT_TRUE(value.ok()) << text;
    Document from_text;
    ASSERT_TRUE(from_text.parse(text).ok());
    const Document built = document_of(*value);
    EXPECT_EQ(to_compact_text(built.root()), to_compact_text(from_text.root())) << text;
    EXPECT_EQ(to_value(built.root()), *value) << text;
    EXPECT_EQ(built.root().span(), from_text.root().span()) << text;
  }
}

TEST(JsonDocumentOf, KeepsWhatNoTextCarries) {
  const Document nan = document_of(Value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan.root().is_double());
  EXPECT_TRUE(std::isnan(nan.root().as_double()));

  // Far deeper than a text may nest, built and walked without recursion.
  constexpr int kDepth = 100'000;
  Value deep = "leaf";
  for (int i = 0; i < kDepth; ++i) {
    Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = Value(std::move(wrapper));
  }
  const Document doc = document_of(deep);
  ValueRef v = doc.root();
  int depth = 0;
  while (v.is_array()) {
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v.span(), static_cast<std::size_t>(kDepth - depth + 1));
    v = *v.elements().begin();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(v.as_string(), "leaf");
}

}  // namespace
}  // namespace vorla_client::json
