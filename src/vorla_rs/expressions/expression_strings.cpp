// Expression methods for strings, text tests and conditions.
#include <optional>
#include <string>

#include "vorla_rs/expressions/expression_methods.hpp"
#include "vorla_rs/expressions/model_make.hpp"

namespace vorla_rs {
namespace {

// The receiver becomes kid 0 and the argument kid 1, so the text to strip or the width to pad to
// is itself an Expression and may differ per row. Kind is a template argument, which leaves the
// lambda with nothing to capture.
template <mk::StringOp Kind>
Ref string_op(ExprSelf self, Args& a) {
  ExprRef operand = a.get<ExprRef>(0);
  return derive(
      self, [](Kids k) { return mk::string_op(Kind, k.take(0), k.take(1)); }, std::move(operand));
}

// `n` is the count of replace_n's fourth parameter when `n_given`, else the
// fixed count; it is read last, as the parameter order says.
Ref replace_with(ExprSelf self, Args& a, std::optional<std::int64_t> n, bool n_given) {
  ExprRef pattern = a.get<ExprRef>(0);
  ExprRef value = a.get<ExprRef>(1);
  bool literal = a.get<bool>(2);
  // An empty optional read here is the same value replace_all passes, while a count of 1 builds
  // the same node as replace.
  if (n_given) n = a.get<std::optional<std::int64_t>>(3);
  // Kid 0 is the receiver, kid 1 the pattern and kid 2 the replacement value. `literal` and `n`
  // are plain settings rather than nodes, so the lambda carries them by value.
  return derive(
      self,
      [literal, n](Kids k) { return mk::replace_n(k.take(0), k.take(1), k.take(2), literal, n); },
      {std::move(pattern), std::move(value)});
}

// Unlike string_op, the argument here is fixed text and not an Expression, so it adds no kid to
// the node.
template <mk::TextTest Kind>
Ref text_test(ExprSelf self, Args& a) {
  // An owned copy is needed: the lambda runs only when the tree is materialized, possibly long
  // after the call's arguments are gone, and a view could dangle by then.
  std::string text = a.get<std::string>(0);
  return derive(self, [text](Kids k) { return mk::wrap(mk::text_test(Kind, k.take(0), text)); });
}

// Returns the bare node, not a Python object, so that is_null and is_null_condition can wrap the
// same tree as an Expression or as a Condition.
ExprRef empty_test(ExprSelf self) {
  return op({self->inner}, [](Kids k) { return mk::wrap(mk::is_empty(k.take(0))); });
}

// Builds the same comparison as op_compare but wraps it as a Condition, and has no NotImplemented
// path for a wrong operand.
template <mk::Compare Kind>
Ref compare_condition(ExprSelf self, Args& a) {
  ExprRef other = a.get<ExprRef>(0);
  return wrap_condition(op({self->inner, std::move(other)}, [](Kids k) {
    // A node's build must return an Expression, so the condition is wrapped as one here;
    // From<Condition> takes it out again with condition_of.
    return mk::wrap(mk::compare(Kind, k.take(0), k.take(1)));
  }));
}

}  // namespace

Ref zfill(ExprSelf self, Args& a) {
  return string_op<mk::StringOp::Zfill>(self, a);
}
Ref uppercase(ExprSelf self, Args&) {
  return derive(self, [](Kids k) { return mk::unary(mk::Unary::Uppercase, k.take(0)); });
}
Ref lowercase(ExprSelf self, Args&) {
  return derive(self, [](Kids k) { return mk::unary(mk::Unary::Lowercase, k.take(0)); });
}
Ref replace(ExprSelf self, Args& a) {
  // The count is fixed at 1, so only the first match is replaced; replace_all passes an empty
  // optional instead, which stands for no limit.
  return replace_with(self, a, 1, false);
}
Ref replace_all(ExprSelf self, Args& a) {
  return replace_with(self, a, std::nullopt, false);
}
Ref replace_n(ExprSelf self, Args& a) {
  return replace_with(self, a, std::nullopt, true);
}
Ref strip_chars(ExprSelf self, Args& a) {
  return string_op<mk::StringOp::StripChars>(self, a);
}
Ref strip_chars_start(ExprSelf self, Args& a) {
  return string_op<mk::StringOp::StripCharsStart>(self, a);
}
Ref strip_chars_end(ExprSelf self, Args& a) {
  return string_op<mk::StringOp::StripCharsEnd>(self, a);
}
Ref strip_prefix(ExprSelf self, Args& a) {
  return string_op<mk::StringOp::StripPrefix>(self, a);
}
Ref strip_suffix(ExprSelf self, Args& a) {
  return string_op<mk::StringOp::StripSuffix>(self, a);
}

Ref contains(ExprSelf self, Args& a) {
  return text_test<mk::TextTest::Contains>(self, a);
}
Ref starts_with(ExprSelf self, Args& a) {
  return text_test<mk::TextTest::StartsWith>(self, a);
}
Ref ends_with(ExprSelf self, Args& a) {
  return text_test<mk::TextTest::EndsWith>(self, a);
}
Ref is_null(ExprSelf self, Args&) {
  return wrap_expression(empty_test(self));
}

Ref eq_condition(ExprSelf self, Args& a) {
  return compare_condition<mk::Compare::Equals>(self, a);
}
Ref lt_condition(ExprSelf self, Args& a) {
  return compare_condition<mk::Compare::Less>(self, a);
}
Ref le_condition(ExprSelf self, Args& a) {
  return compare_condition<mk::Compare::LessOrEqual>(self, a);
}
Ref gt_condition(ExprSelf self, Args& a) {
  return compare_condition<mk::Compare::Greater>(self, a);
}
Ref ge_condition(ExprSelf self, Args& a) {
  return compare_condition<mk::Compare::GreaterOrEqual>(self, a);
}
Ref is_null_condition(ExprSelf self, Args&) {
  return wrap_condition(empty_test(self));
}

}  // namespace vorla_rs
