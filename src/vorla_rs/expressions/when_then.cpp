/*
 * Implements the when/then builders behind when_condition(): each step returns a new builder
 * object, and otherwise() turns the collected rules into one expression node. Finished rules form
 * a linked list from the newest back to the first, and a builder holds a reference to its newest
 * link. The steps only read the builder they are called on, so a builder can be continued more
 * than once and the resulting chains share their earlier links. Arguments become tree nodes at
 * each step, while the model's rule set is put together only by the function that otherwise()
 * attaches to its node.
 */
#include "vorla_rs/expressions/when_then.hpp"

#include "vorla_rs/expressions/expressions.hpp"
#include "vorla_rs/expressions/functions.hpp"
#include "vorla_rs/expressions/model_make.hpp"

namespace vorla_rs {

using bind::Args;
using bind::Borrow;
using bind::Class;
using bind::Ref;
using bind::Self;

// The count reads this->before because the parameter of that name has been moved from by then; the
// member must therefore be declared ahead of count. The first rule counts 1, the next 2.
RuleLink::RuleLink(ExprRef condition, ExprRef value, CountedRef<const RuleLink> before)
    : condition(std::move(condition)),
      value(std::move(value)),
      before(std::move(before)),
      count(this->before ? this->before->count + 1 : 1) {}

// Frees a chain from its newest link backwards. Left to the destructors, a chain of 100,000 rules
// would nest as many calls and could exhaust the stack.
void RuleLink::release_last(std::unique_ptr<RuleLink> link) noexcept {
  // One link at a time instead of each destructor running the next.
  while (link) {
    // Must come before the assignment below, which destroys the link that holds the reference. The
    // result is null at the start of the chain or when another holder still needs the earlier
    // link, and the loop then ends.
    std::unique_ptr<RuleLink> next = link->before.release_if_last();
    link = std::move(next);  // frees the link's condition and value, not `before`
  }
}

namespace {

// A Condition object, or an Expression read as a condition.
ExprRef condition_arg(PyObject* o) {
  // An Expression's node is returned unconverted; otherwise() applies condition_of() to each
  // condition, which leaves a wrapped condition as it is.
  if (Class<PyCondition>::cast(o) != nullptr) return condition_node(o);
  if (ExprRef e = expression_node_or_null(o)) return e;
  throw bind::TypeError("when() requires a Condition or boolean Expression");
}

// An Expression, or a bool, str, int or float made a literal.
ExprRef value_arg(PyObject* o, const char* refusal) {
  if (ExprRef e = expression_node_or_null(o)) return e;
  // A null result leaves no Python error pending, so the TypeError below is the one the caller
  // sees, with the text of its own method.
  if (ExprRef literal = scalar_literal(o)) return literal;
  throw bind::TypeError(refusal);
}

constexpr const char* kThenRefusal = "then() value must be Expression, str, int, float, or bool";

Ref when_condition(Args& a) {
  return Class<PyWhenBuilder>::create({condition_arg(a[0])});
}

// The null third argument starts the chain: this link has no earlier rule and counts 1.
Ref when_then(Self<PyWhenBuilder> self, Args& a) {
  ExprRef value = value_arg(a[0], kThenRefusal);
  return Class<PyThenBuilder>::create(
      {make_counted<RuleLink>(self->condition, std::move(value), nullptr)});
}

// Takes another reference to the rules instead of copying them, so the cost of a step does not
// grow with the chain. The new condition waits beside them and becomes a rule only at then().
Ref then_when(Self<PyThenBuilder> self, Args& a) {
  ExprRef condition = condition_arg(a[0]);
  return Class<PyChainedWhenBuilder>::create({self->rules, std::move(condition)});
}

// The new link points back to the earlier rules and leaves them untouched. Two then() calls on one
// builder give two chains that differ in the last rule.
Ref chained_then(Self<PyChainedWhenBuilder> self, Args& a) {
  ExprRef value = value_arg(a[0], kThenRefusal);
  return Class<PyThenBuilder>::create(
      {make_counted<RuleLink>(self->condition, std::move(value), self->rules)});
}

Ref otherwise(Self<PyThenBuilder> self, Args& a) {
  ExprRef fallback =
      value_arg(a[0], "otherwise() value must be Expression, str, int, float, or bool");
  // Rule i's condition and value at 2i and 2i + 1, the fallback last; the
  // chain is walked from its last rule.
  std::vector<ExprRef> kids(2 * self->rules->count + 1);
  // Counts down, since the walk starts at the newest rule. With two rules kids has 5 places: the
  // second rule fills 2 and 3, the first 0 and 1, and the fallback takes 4.
  std::size_t i = self->rules->count;
  for (const RuleLink* r = self->rules.get(); r != nullptr; r = r->before.get()) {
    --i;
    kids[2 * i] = r->condition;
    kids[2 * i + 1] = r->value;
  }
  kids.back() = std::move(fallback);
  return wrap_expression(op(std::move(kids), [](Kids k) {
    // Integer division leaves the fallback out: 5 children give 2 rules.
    std::size_t n = k.size() / 2;
    std::vector<std::pair<mk::Condition, Expression>> rules;
    rules.reserve(n);
    // The two take() calls use different children, so the order in which the compiler evaluates
    // the arguments does not matter.
    for (std::size_t i = 0; i < n; ++i)
      rules.emplace_back(mk::condition_of(k.take(2 * i)), k.take(2 * i + 1));
    return mk::rule_set(std::move(rules), k.take(2 * n));
  }));
}

}  // namespace

bind::ClassDef<PyWhenBuilder> PyWhenBuilder::describe() {
  static const bind::MethodDef methods[] = {
      bind::method<&when_then>("then",
                               "then($self, value)\n--\n\nSpecifies the value to return when the "
                               "condition is true\nAccepts Expression, str, int, float, or bool",
                               Borrow::Shared),
  };
  return {"WhenBuilder", "The first step of a when/then chain: a condition waiting for then().",
          nullptr, methods};
}

// The one builder with otherwise(), so a chain can't be finished while a condition still waits for
// its value.
bind::ClassDef<PyThenBuilder> PyThenBuilder::describe() {
  static const bind::MethodDef methods[] = {
      bind::method<&then_when>(
          "when", "when($self, condition)\n--\n\nAdds another conditional clause to the chain",
          Borrow::Shared),
      bind::method<&otherwise>("otherwise",
                               "otherwise($self, value)\n--\n\nSets a default value and "
                               "constructs the finished rule set\nAccepts Expression, str, int, "
                               "float, or bool",
                               Borrow::Shared),
  };
  return {"ThenBuilder", "A when/then chain after then(): continue with when() or otherwise().",
          nullptr, methods};
}

// Kept apart from WhenBuilder because its then() must also carry the earlier rules on.
bind::ClassDef<PyChainedWhenBuilder> PyChainedWhenBuilder::describe() {
  static const bind::MethodDef methods[] = {
      bind::method<&chained_then>("then",
                                  "then($self, value)\n--\n\nSpecifies the value to return when "
                                  "the current condition is true\nAccepts Expression, str, int, "
                                  "float, or bool",
                                  Borrow::Shared),
  };
  return {"ChainedWhenBuilder", "A when/then chain after a further when(): waiting for then().",
          nullptr, methods};
}

const bind::FunctionDef kWhenCondition = bind::function<&when_condition>(
    "when_condition",
    "when_condition(condition)\n--\n\nCreate a new conditional expression builder, starting with "
    "a when clause.\n\nExample:\n\n    when_condition(col(\"age\") >= lit_int(18)).then(\"adult\")"
    "\n        .when(col(\"age\") >= lit_int(13)).then(\"teen\")\n        .otherwise(\"child\")");

}  // namespace vorla_rs
