// g++ 12 optimising with sanitizers reports moves of the values built here
// as reading an uninitialised std::string of another alternative: a false
// positive inside the inlined std::variant move.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "vorla_client/json/value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorla_client::json {
namespace {

TEST(JsonValue, NumberKinds) {
  EXPECT_EQ(Value(5).kind(), Value::Kind::Unsigned);
  EXPECT_EQ(Value(0).kind(), Value::Kind::Unsigned);
  EXPECT_EQ(Value(-5).kind(), Value::Kind::Negative);
  EXPECT_EQ(Value(-5).as_negative(), -5);
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}).as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(Value(-0.0).kind(), Value::Kind::Double);
  EXPECT_EQ(Value("x").kind(), Value::Kind::String);
  EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
  EXPECT_EQ(Value(nullptr).kind(), Value::Kind::Null);
  EXPECT_EQ(Value(-3).to_double(), -3.0);
  // An unsigned 1 and a double 1.0 are different values.
  EXPECT_NE(Value(1), Value(1.0));
}

TEST(JsonObject, MembersKeepOrderAndUniqueNames) {
  Object o;
  o.insert_or_assign("b", 1);
  o.insert_or_assign("a", 2);
  o.insert_or_assign("b", 3);  // replaces in place
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].name, "b");
  EXPECT_EQ(o[0].value, Value(3));
  EXPECT_EQ(o[1].name, "a");
  EXPECT_EQ(o.find("missing"), nullptr);
  EXPECT_EQ(o.take("b"), Value(3));
  EXPECT_EQ(o.size(), 1u);
  EXPECT_TRUE(o.take("b").is_null());
}

TEST(JsonObject, LargeObjectsStayConsistent) {
  // Past the linear-scan size the names are hashed; lookups, replacement,
  // removal and copies must agree with the member list.
  Object o;
  for (int i = 0; i < 1000; ++i) o.insert_or_assign("k" + std::to_string(i), i);
  for (int i = 0; i < 1000; i += 7) o.insert_or_assign("k" + std::to_string(i), -i - 1);
  ASSERT_EQ(o.size(), 1000u);
  EXPECT_EQ(*o.find("k14"), Value(-15));
  EXPECT_EQ(*o.find("k999"), Value(999));
  EXPECT_EQ(o.index_of("k500"), 500u);
  EXPECT_EQ(o.take("k0"), Value(-1));
  EXPECT_EQ(o.index_of("k500"), 499u);
  EXPECT_EQ(o.find("k0"), nullptr);
  const Object copy = o;
  EXPECT_EQ(*copy.find("k998"), Value(998));
  EXPECT_EQ(copy, o);
  Object shrunk;
  for (int i = 0; i < 20; ++i) shrunk.insert_or_assign(std::to_string(i), i);
  for (int i = 0; i < 19; ++i) (void)shrunk.take(std::to_string(i));
  EXPECT_EQ(*shrunk.find("19"), Value(19));
}

TEST(JsonValue, CopiesAreDeepAndIndependent) {
  Object inner;
  inner.insert_or_assign("x", Array{Value(1), Value("s")});
  Value original(Array{Value(std::move(inner)), Value(2.5)});
  Value copy = original;
  EXPECT_EQ(copy, original);
  copy.as_array()[0].as_object().find("x")->as_array()[1] = Value("changed");
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.as_array()[0].as_object().find("x")->as_array()[1], Value("s"));
}

TEST(JsonValue, AssigningAChildIntoItsParent) {
  Value v(Array{Value(Array{Value(1), Value(2)})});
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(v, Value(Array{Value(1), Value(2)}));
  Value w(Array{Value(Array{Value(3)})});
  w = w.as_array()[0];
  EXPECT_EQ(w, Value(Array{Value(3)}));
}

// Copy, comparison and destruction of values far deeper than the call
// stack could follow.
TEST(JsonValue, DeepValuesWithoutRecursion) {
  constexpr int kDepth = 1'000'000;
  Value arrays;
  Value objects;
  for (int i = 0; i < kDepth; ++i) {
    Array a;  // not Array{...}: an initializer list would copy
    a.push_back(std::move(arrays));
    arrays = Value(std::move(a));
    Object o;
    o.insert_or_assign("k", std::move(objects));
    objects = Value(std::move(o));
  }
  Value copy = arrays;
  EXPECT_EQ(copy, arrays);
  copy = objects;
  EXPECT_EQ(copy, objects);
  EXPECT_NE(copy, arrays);
}

}  // namespace
}  // namespace vorla_client::json
