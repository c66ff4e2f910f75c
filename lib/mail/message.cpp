#include "mail/message.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "crypto/base64.hpp"

namespace mail {
namespace {

constexpr std::size_t kMaxLine = 998;
// Bytes of text per encoded word: its base64 (60 characters) and the
// "=?utf-8?B?...?=" around it stay within a 76-character line.
constexpr std::size_t kEncodedWordBytes = 45;

err::Error Invalid(std::string_view field) {
  return err::Error(err::Code::kInvalidArgument, "mail: invalid " + std::string(field));
}

bool HasControl(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool IsPrintableAscii(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// Base64 with padding, as encoded words want it.
std::string Base64(std::string_view bytes) {
  std::string out = crypto::EncodeBase64StdNoPad(bytes);
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

// The text as encoded words, each holding whole UTF-8 characters, folded
// onto lines of their own.
std::string EncodedWords(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t take = std::min(text.size(), kEncodedWordBytes);
    // Back off continuation bytes so that no character is split between words.
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    if (take == 0) take = std::min(text.size(), kEncodedWordBytes);
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?B?" + Base64(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return out;
}

// A display name as a phrase: as it is when it is plain words, quoted when it
// holds characters with a meaning in addresses, encoded beyond ASCII.
std::string Phrase(std::string_view name) {
  if (!IsPrintableAscii(name)) return EncodedWords(name);
  if (std::ranges::none_of(
          name, [](char c) { return std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos; }))
    return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string UnstructuredText(std::string_view text) {
  return IsPrintableAscii(text) ? std::string(text) : EncodedWords(text);
}

// The body with every line ending made CRLF, ending in one.
err::Result<std::string> Body(std::string_view text) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      line = 0;
      continue;
    }
    if (text[i] == '\0') return err::Fail(Invalid("body"));
    if (++line > kMaxLine) return err::Fail(Invalid("body"));
    out += text[i];
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

}  // namespace

std::string FormatDate(std::chrono::system_clock::time_point when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

err::Result<std::string> Compose(const Message& message, std::chrono::system_clock::time_point date,
                                 std::string_view message_id) {
  if (!IsAddress(message.from.address) || HasControl(message.from.display_name))
    return err::Fail(Invalid("From"));
  if (!IsAddress(message.to)) return err::Fail(Invalid("To"));
  if (HasControl(message.subject) || message.subject.size() > kMaxLine - std::string_view("Subject: ").size())
    return err::Fail(Invalid("Subject"));
  if (!IsPrintableAscii(message_id) || message_id.find_first_of("<> ") != std::string_view::npos)
    return err::Fail(Invalid("Message-ID"));
  auto body = Body(message.body);
  if (!body) return err::Fail(body.error());

  std::string from = message.from.display_name.empty()
                         ? message.from.address
                         : Phrase(message.from.display_name) + " <" + message.from.address + ">";
  std::string out;
  out += "Date: " + FormatDate(date) + "\r\n";
  out += "Message-ID: <" + std::string(message_id) + ">\r\n";
  out += "From: " + from + "\r\n";
  out += "To: " + message.to + "\r\n";
  out += "Subject: " + UnstructuredText(message.subject) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: 8bit\r\n";
  out += "\r\n";
  out += *body;
  return out;
}

}  // namespace mail
