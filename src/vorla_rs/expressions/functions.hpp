// Module functions that start an expression: column references, literals,
// the row index and the row count; and the literal readers the rule
// builders share.
#pragma once

#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/expressions/expression_tree.hpp"

namespace vorla_rs {

extern const bind::FunctionDef kCol;
extern const bind::FunctionDef kLeftCol;
extern const bind::FunctionDef kRightCol;
extern const bind::FunctionDef kLitStr;
extern const bind::FunctionDef kLitInt;
extern const bind::FunctionDef kLitFloat;
extern const bind::FunctionDef kLitBool;
extern const bind::FunctionDef kLitDate;
extern const bind::FunctionDef kLitDatetime;
extern const bind::FunctionDef kLitValue;
extern const bind::FunctionDef kRowIndex;
extern const bind::FunctionDef kLen;

// The node of a literal for a bool (or numpy bool), a str, an int that fits
// 64 bits, or anything that converts to a float, tried in that order; null
// (and no pending error) for anything else.
ExprRef scalar_literal(PyObject* value);

}  // namespace vorla_rs
