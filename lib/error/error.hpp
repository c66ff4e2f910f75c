#pragma once
// An error is a value: empty means "no error", otherwise it carries a text.
// Copies of one error share its identity, so a fixed error declared once
// (`inline const Error ErrX{"..."}`) is recognised with == wherever it travels,
// while two errors made separately never compare equal, whatever their texts.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace err {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

  // True when an error is present.
  explicit operator bool() const { return text_ != nullptr; }
  const std::string& text() const {
    static const std::string empty;
    return text_ ? *text_ : empty;
  }

  // Identity, not text: the same error value, or both absent.
  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace err
