#pragma once
// Expressions of outputs and tags: dotted paths into the data, string,
// number and boolean literals, not/and/or, == and !=, parentheses.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "html/value.hpp"

namespace html {

inline constexpr int kMaxExprDepth = 32;
inline constexpr int kMaxExprOperators = 256;

struct Expr {
  enum class Op { Literal, Path, Not, And, Or, Eq, Ne };
  Op op = Op::Literal;
  Value literal;                  // Literal
  std::vector<std::string> path;  // Path: segments of a.b.c
  std::vector<Expr> args;         // operands
};

// Fails with kInvalidArgument when the text is not an expression.
err::Result<Expr> ParseExpr(std::string_view text);

// Loop variables, innermost last; they shadow the data's top-level keys.
using Scopes = std::vector<std::pair<std::string_view, const Value*>>;

// The value of e; a missing value is null. The pointer stays valid as long
// as the data, the expression and the scopes do.
const Value* Evaluate(const Expr& e, const Value& data, const Scopes& scopes);

// null, false, 0, "" and empty arrays and objects are false.
bool Truthy(const Value& v);

}  // namespace html
