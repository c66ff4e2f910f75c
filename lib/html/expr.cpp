/*
 * Turns the text of an output or tag into an Expr tree and computes such a tree against the page's
 * data. Parsing is recursive descent, one method per precedence level from or down to single
 * values, all moving one shared position and operator count. Evaluation walks the tree and returns
 * pointers into the data, the tree or shared constants, so it copies no values. The limits applied
 * while parsing bound the recursion of both.
 */
#include "html/expr.hpp"

#include <cctype>
#include <charconv>

namespace html {
namespace {

// A malformed expression: the template must change.
std::unexpected<err::Error> Bad(std::string text) {
  return err::Fail(err::Code::kInvalidArgument, std::move(text));
}

// Evaluate returns pointers, so a missing value needs an object that outlives the call. Bool below
// keeps two such objects for operator results.
const Value& Null() {
  static const Value v;
  return v;
}
const Value& Bool(bool b) {
  static const Value t = true, f = false;
  return b ? t : f;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class ExprParser {
 public:
  explicit ExprParser(std::string_view s) : s_(s) {}

  err::Result<Expr> Parse() {
    auto e = Or(0);
    if (!e) return e;
    // Evaluation recurses once per operator.
    if (operators_ > kMaxExprOperators) return Bad(std::string("expression has too many operators"));
    Skip();
    if (pos_ != s_.size()) {
      // Skip stopped at a character that is not white space, so rest holds at least that one and
      // the trimming loop ends before it is empty.
      std::string_view rest = s_.substr(pos_);
      while (std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
      return Bad("unexpected \"" + std::string(rest) + "\" in expression");
    }
    return e;
  }

 private:
  using Result = err::Result<Expr>;

  void Skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // Consumes the keyword when it stands next as a whole word.
  bool Word(std::string_view w) {
    Skip();
    // The character after the keyword decides: "or x" matches or, while "order" does not and stays
    // a path name.
    if (s_.substr(pos_).starts_with(w) && (pos_ + w.size() == s_.size() || !IsIdent(s_[pos_ + w.size()]))) {
      pos_ += w.size();
      return true;
    }
    return false;
  }
  bool Symbol(std::string_view sym) {
    Skip();
    if (s_.substr(pos_).starts_with(sym)) {
      pos_ += sym.size();
      return true;
    }
    return false;
  }
  Expr Binary(Expr::Op op, Expr a, Expr b) {
    ++operators_;
    Expr e;
    e.op = op;
    e.args.push_back(std::move(a));
    e.args.push_back(std::move(b));
    return e;
  }

  // Lowest precedence. Each further operand wraps what came before, so a or b or c becomes (a or
  // b) or c. depth counts the enclosing parentheses and nots; with the limit at 32, a 33rd nested
  // parenthesis calls Or(33) and fails.
  Result Or(int depth) {
    if (depth > kMaxExprDepth) return Bad("expression is nested too deeply");
    auto left = And(depth);
    // The chain stops growing once the count has passed the limit, so an overlong expression is
    // not read to its end before it is rejected.
    while (left && operators_ <= kMaxExprOperators && Word("or")) {
      auto right = And(depth);
      if (!right) return right;
      left = Binary(Expr::Op::Or, std::move(*left), std::move(*right));
    }
    return left;
  }
  Result And(int depth) {
    auto left = Not(depth);
    while (left && operators_ <= kMaxExprOperators && Word("and")) {
      auto right = Not(depth);
      if (!right) return right;
      left = Binary(Expr::Op::And, std::move(*left), std::move(*right));
    }
    return left;
  }
  // Binds looser than a comparison: not a == b means not (a == b). Each not recurses, so it shares
  // the depth limit with parentheses.
  Result Not(int depth) {
    if (Word("not")) {
      if (depth > kMaxExprDepth) return Bad("expression is nested too deeply");
      auto inner = Not(depth + 1);
      if (!inner) return inner;
      ++operators_;
      Expr e;
      e.op = Expr::Op::Not;
      e.args.push_back(std::move(*inner));
      return e;
    }
    return Compare(depth);
  }
  // Takes at most one comparison. In a == b == c the second == is left unread, which fails the
  // parse, and a == not b fails because Primary refuses the word not.
  Result Compare(int depth) {
    auto left = Primary(depth);
    if (!left) return left;
    if (Symbol("==")) {
      auto right = Primary(depth);
      if (!right) return right;
      return Binary(Expr::Op::Eq, std::move(*left), std::move(*right));
    }
    if (Symbol("!=")) {
      auto right = Primary(depth);
      if (!right) return right;
      return Binary(Expr::Op::Ne, std::move(*left), std::move(*right));
    }
    return left;
  }
  Result Primary(int depth) {
    Skip();
    if (pos_ == s_.size()) return Bad(std::string("missing value in expression"));
    const char c = s_[pos_];
    if (c == '(') {
      ++pos_;
      auto inner = Or(depth + 1);
      if (!inner) return inner;
      if (!Symbol(")")) return Bad(std::string("missing ) in expression"));
      return inner;
    }
    Expr e;
    if (c == '"' || c == '\'') return String(c);
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '-' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))))
      return Number();
    // Keywords are tried before paths and only as whole words, so trueish is still a path. none
    // leaves e as it was built, a null literal.
    if (Word("true") || Word("True")) return e.literal = true, e;
    if (Word("false") || Word("False")) return e.literal = false, e;
    if (Word("none") || Word("None") || Word("null")) return e;
    if (!IsIdentStart(c)) return Bad("unexpected \"" + std::string(1, c) + "\" in expression");
    e.op = Expr::Op::Path;
    for (;;) {
      // Later segments may begin with a digit, as in items.0, since only the first character of
      // the path was checked. White space around the dots is not accepted.
      const std::size_t start = pos_;
      while (pos_ < s_.size() && IsIdent(s_[pos_])) ++pos_;
      if (start == pos_) return Bad(std::string("missing name after . in expression"));
      e.path.emplace_back(s_.substr(start, pos_ - start));
      if (pos_ < s_.size() && s_[pos_] == '.')
        ++pos_;
      else
        break;
    }
    static constexpr std::string_view reserved[] = {"and", "or", "not", "in"};
    for (auto w : reserved)
      if (e.path.front() == w) return Bad("unexpected \"" + std::string(w) + "\" in expression");
    return e;
  }
  Result String(char quote) {
    Expr e;
    std::string value;
    for (++pos_; pos_ < s_.size(); ++pos_) {
      char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        e.literal = std::move(value);
        return e;
      }
      // After a backslash, n and t become a newline and a tab; another character stands for
      // itself, so an escaped quote does not end the string.
      if (c == '\\' && pos_ + 1 < s_.size()) {
        c = s_[++pos_];
        if (c == 'n')
          c = '\n';
        else if (c == 't')
          c = '\t';
      }
      value += c;
    }
    return Bad(std::string("unterminated string in expression"));
  }
  Result Number() {
    const std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    // Takes digits and dots greedily and lets from_chars judge: 1.2.3 is read whole, converts only
    // as far as 1.2 and is rejected. An integer too large for long long fails too instead of
    // wrapping.
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.'))
      ++pos_;
    const std::string_view text = s_.substr(start, pos_ - start);
    Expr e;
    if (text.find('.') == std::string_view::npos) {
      long long v = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return Bad("bad number \"" + std::string(text) + "\"");
      e.literal = v;
    } else {
      double v = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return Bad("bad number \"" + std::string(text) + "\"");
      e.literal = v;
    }
    return e;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int operators_ = 0;
};

const Value* Member(const Value* v, const std::string& key) {
  if (v->is_object()) {
    const auto it = v->find(key);
    return it == v->end() ? &Null() : &*it;
  }
  // An array takes a whole-number key below its size: with two items, key 1 finds the second,
  // while 2 and 1x give null.
  if (v->is_array() && !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
    std::size_t index = 0;
    const auto r = std::from_chars(key.data(), key.data() + key.size(), index);
    if (r.ec == std::errc() && r.ptr == key.data() + key.size() && index < v->size()) return &(*v)[index];
  }
  return &Null();
}

}  // namespace

err::Result<Expr> ParseExpr(std::string_view text) { return ExprParser(text).Parse(); }

bool Truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      return v.get<double>() != 0.0;
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
    case Value::value_t::binary:
      return !v.empty();
    default:
      return false;
  }
}

const Value* Evaluate(const Expr& e, const Value& data, const Scopes& scopes) {
  switch (e.op) {
    case Expr::Op::Literal:
      return &e.literal;
    case Expr::Op::Path: {
      const Value* v = nullptr;
      // Searched from the innermost loop outwards. A loop variable hides a data key of the same
      // name even when the rest of the path then leads to null.
      for (auto it = scopes.rbegin(); it != scopes.rend() && !v; ++it)
        if (it->first == e.path.front()) v = it->second;
      if (!v) v = Member(&data, e.path.front());
      for (std::size_t i = 1; i < e.path.size(); ++i) v = Member(v, e.path[i]);
      return v;
    }
    case Expr::Op::Not:
      return &Bool(!Truthy(*Evaluate(e.args[0], data, scopes)));
    // and and or give a boolean, not one of their operands, and leave the right side unevaluated
    // when the left decides.
    case Expr::Op::And:
      return &Bool(Truthy(*Evaluate(e.args[0], data, scopes)) && Truthy(*Evaluate(e.args[1], data, scopes)));
    case Expr::Op::Or:
      return &Bool(Truthy(*Evaluate(e.args[0], data, scopes)) || Truthy(*Evaluate(e.args[1], data, scopes)));
    case Expr::Op::Eq:
      return &Bool(*Evaluate(e.args[0], data, scopes) == *Evaluate(e.args[1], data, scopes));
    case Expr::Op::Ne:
      return &Bool(*Evaluate(e.args[0], data, scopes) != *Evaluate(e.args[1], data, scopes));
  }
  return &Null();
}

}  // namespace html
