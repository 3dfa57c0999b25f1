// JSON forms of the expression and condition family: `Expression` and its
// options, `MathFn`, `StringFn`, `AggExpression`, `Aggregation`,
// `PredicateValue`, `DataType`, `Condition`, `Rule` and `RuleSet`.
// Writers are compiled for each `json::Writer` type (trees of any depth
// are written without recursion); readers take a view of a document's
// value and give the value or the first fault's message. `json::write(w, x)` and `json::read<T>(v)`
// find these by argument-dependent lookup.
#pragma once

#include "vorla_client/json/read.hpp"
#include "vorla_client/json/writer.hpp"
#include "vorla_client/model/aggregation.hpp"
#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/identifiers_json.hpp"

namespace vorla_client {

// A boxed child is written and read as the child.
template <json::Writer W, class T>
void write_json(W& w, const Box<T>& child) {
  json::write(w, *child);
}
template <class T>
Result<Box<T>> read_json(json::ValueRef v, json::Is<Box<T>>) {
  auto r = json::read<T>(v);
  if (!r) return std::move(r).error();
  return Box<T>(std::move(*r));
}

template <json::Writer W>
void write_json(W& w, DataType t);
Result<DataType> read_json(json::ValueRef v, json::Is<DataType>);

template <json::Writer W>
void write_json(W& w, const PredicateValue& p);
Result<PredicateValue> read_json(json::ValueRef v, json::Is<PredicateValue>);

template <json::Writer W>
void write_json(W& w, BinaryOperator op);
Result<BinaryOperator> read_json(json::ValueRef v, json::Is<BinaryOperator>);
template <json::Writer W>
void write_json(W& w, RoundMode mode);
Result<RoundMode> read_json(json::ValueRef v, json::Is<RoundMode>);
template <json::Writer W>
void write_json(W& w, WindowMapping mapping);
Result<WindowMapping> read_json(json::ValueRef v, json::Is<WindowMapping>);
template <json::Writer W>
void write_json(W& w, const SortOptions& o);
Result<SortOptions> read_json(json::ValueRef v, json::Is<SortOptions>);

template <json::Writer W>
void write_json(W& w, RankMethod method);
Result<RankMethod> read_json(json::ValueRef v, json::Is<RankMethod>);
template <json::Writer W>
void write_json(W& w, const RankOptions& o);
Result<RankOptions> read_json(json::ValueRef v, json::Is<RankOptions>);
template <json::Writer W>
void write_json(W& w, const MathFn& f);
Result<MathFn> read_json(json::ValueRef v, json::Is<MathFn>);

template <json::Writer W>
void write_json(W& w, const StringFn& f);
Result<StringFn> read_json(json::ValueRef v, json::Is<StringFn>);

template <json::Writer W>
void write_json(W& w, const AggExpression& a);
Result<AggExpression> read_json(json::ValueRef v, json::Is<AggExpression>);
template <json::Writer W>
void write_json(W& w, const Aggregation& a);
Result<Aggregation> read_json(json::ValueRef v, json::Is<Aggregation>);

template <json::Writer W>
void write_json(W& w, const Expression& e);
Result<Expression> read_json(json::ValueRef v, json::Is<Expression>);

template <json::Writer W>
void write_json(W& w, const Condition& c);
Result<Condition> read_json(json::ValueRef v, json::Is<Condition>);
template <json::Writer W>
void write_json(W& w, const Rule& r);
Result<Rule> read_json(json::ValueRef v, json::Is<Rule>);
template <json::Writer W>
void write_json(W& w, const RuleSet& r);
Result<RuleSet> read_json(json::ValueRef v, json::Is<RuleSet>);

}  // namespace vorla_client
