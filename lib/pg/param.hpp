#pragma once
// One statement parameter in PostgreSQL's text format, or NULL.
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pg {

class Param {
 public:
  Param(std::nullopt_t) {}
  Param(const char* s) : text_(std::string(s)) {}
  Param(std::string_view s) : text_(std::string(s)) {}
  Param(const std::string& s) : text_(s) {}
  Param(std::string&& s) : text_(std::move(s)) {}
  Param(bool b) : text_(b ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<std::remove_cv_t<T>, bool> && !std::same_as<std::remove_cv_t<T>, char>) Param(T v)
      : text_(std::to_string(v)) {}
  template <class T>
  Param(const std::optional<T>& v) {
    if (v) text_ = Param(*v).text_;
  }

  bool IsNull() const { return !text_.has_value(); }
  // The text form; empty for NULL.
  const std::string& Text() const {
    static const std::string empty;
    return text_ ? *text_ : empty;
  }

 private:
  std::optional<std::string> text_;
};

// The parameters of one statement, in order: pg::Params(id, name). Calls made
// inside a coroutine take these instead of a braced list: g++ 12 cannot keep
// a braced list's array alive across co_await ("array used as initializer").
template <class... A>
std::array<Param, sizeof...(A)> Params(A&&... args) {
  return {Param(std::forward<A>(args))...};
}

}  // namespace pg
