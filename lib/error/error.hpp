#pragma once
// The one error type of the system and the result type that carries it.
//
// An error is a code from a small closed set, decided where the failure is
// first seen (a SQLSTATE, an HTTP status, a transport failure), and a text for
// the log. Decisions read the code, never the text. Copies of one error share
// its identity, so a fixed error declared once
// (`inline const Error ErrX{Code::kNotFound, "..."}`) is recognised with ==
// wherever it travels, while two errors made separately never compare equal,
// whatever their codes and texts.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace err {

enum class Code {
  kInvalidArgument,    // the input is malformed or breaks a rule; repeating it fails again
  kNotFound,           // what was asked for does not exist
  kAlreadyExists,      // a uniqueness rule refused the write
  kPermissionDenied,   // the caller may not do this
  kResourceExhausted,  // a size or capacity limit was reached
  kDeadlineExceeded,   // the operation ran out of time; it may have taken effect
  kUnavailable,        // a peer could not be reached or is overloaded; a retry may heal it
  kInternal,           // anything else: a bug, or a peer's answer that makes no sense
  kCancelled,          // whoever asked for it has gone; it stopped part-way and may have taken effect
};

// The code's name as the log and tests print it ("unavailable").
std::string_view CodeName(Code code);

class [[nodiscard]] Error {
 public:
  Error(Code code, std::string text) : rep_(std::make_shared<const Rep>(code, std::move(text))) {}

  Code code() const { return rep_->code; }
  const std::string& text() const { return rep_->text; }

  // Identity, not content: the same error value, or a copy of it.
  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    Rep(Code c, std::string t) : code(c), text(std::move(t)) {}
    Code code;
    std::string text;
  };
  std::shared_ptr<const Rep> rep_;
};

// A value or the error that prevented it. Unlike a bare std::expected, a
// result cannot be dropped silently: a caller that means to ignore one says
// so with (void) and a reason.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(Base base) : Base(std::move(base)) {}
};

// The failing side of a result: `return err::Fail(Code::kNotFound, "...")`.
inline std::unexpected<Error> Fail(Code code, std::string text) {
  return std::unexpected(Error(code, std::move(text)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// A success without a value, for Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace err
