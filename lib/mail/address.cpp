/*
 * Checks plain addresses, splits mailbox texts into name and address, and shortens addresses for
 * display. ParseMailbox cuts off a display name and leaves the verdict on the rest to IsAddress,
 * which applies IsDotted to both sides of the "@" with a different character set for each.
 * MaskedAddress does no checking and accepts any text.
 */
#include "mail/address.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace mail {
namespace {

constexpr std::size_t kMaxAddress = 254;
constexpr std::size_t kMaxLocalPart = 64;

bool IsAtext(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Non-empty runs of allowed characters separated by single dots.
template <class Allowed>
bool IsDotted(std::string_view text, Allowed allowed) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // Reading i + 1 stays in range, since the text is known not to end in a dot.
      if (text[i + 1] == '.') return false;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// With a signed char the bytes of UTF-8 text would be negative and count as control characters.
bool HasControl(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

bool IsAddress(std::string_view text) {
  if (text.size() > kMaxAddress) return false;
  // Neither character set contains "@", so a second one lands in the host and is refused there:
  // "a@b@c" gives the host "b@c".
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at), host = text.substr(at + 1);
  if (local.size() > kMaxLocalPart) return false;
  const bool host_ok = IsDotted(host, IsHostChar) && host.front() != '-' && host.back() != '-';
  return IsDotted(local, IsAtext) && host_ok;
}

err::Result<Mailbox> ParseMailbox(std::string_view text) {
  const auto invalid = [] { return err::Fail(err::Code::kInvalidArgument, "mail: not a mailbox"); };
  text = Trim(text);
  Mailbox box;
  if (text.ends_with('>')) {
    const std::size_t open = text.rfind('<');
    if (open == std::string_view::npos) return invalid();
    std::string_view name = Trim(text.substr(0, open));
    // Removes one enclosing pair of quotes; the size check keeps a lone quote from counting as
    // both. Any quote still inside is refused below, even an escaped one.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (HasControl(name) || name.find('"') != std::string_view::npos) return invalid();
    box.display_name = name;
    text = text.substr(open + 1, text.size() - open - 2);
  }
  if (!IsAddress(text)) return invalid();
  box.address = text;
  return box;
}

std::string MaskedAddress(std::string_view address) {
  const std::size_t at = address.rfind('@');
  const std::string_view local = address.substr(0, at == std::string_view::npos ? address.size() : at);
  // The length comes from the UTF-8 decoder so that a first character of several bytes is not cut.
  // An empty local part skips it.
  std::string out(local.empty() ? std::string_view() : local.substr(0, text::utf8::Decode(local, 0).size));
  out += "…";
  if (at != std::string_view::npos) out += address.substr(at);
  return out;
}

}  // namespace mail
