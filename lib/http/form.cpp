/*
 * Turns a request's body and query string into one ordered list of name and value pairs. The first
 * FormValue call on a request reads the body, parses it by its media type and stores the list in
 * the request's local storage; later calls only search it. The order of appending is the order of
 * precedence, because the search stops at the first match. Malformed pieces are skipped or end the
 * parse, and the pairs found before them are kept.
 */
#include "http/form.hpp"

#include <cctype>
#include <optional>

#include "http/headers.hpp"
#include "http/url.hpp"

namespace http {
namespace {

// Limits the pairs that one parse returns; what follows is ignored.
constexpr size_t kMaxFields = 10000;

// Form encoding: '+' stands for a space, then percent escapes.
std::optional<std::string> Unescape(std::string_view s) {
  std::string plus(s);
  // Plus signs go first so that an escaped one survives: "a%2Bb+c" becomes "a+b c".
  for (char& c : plus)
    if (c == '+') c = ' ';
  return PercentDecode(plus);
}

// The media type (lower case, no parameters) and one parameter of a header value.
std::string MediaType(std::string_view v) {
  std::string t(TrimSpace(v.substr(0, v.find(';'))));
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::string Param(std::string_view v, std::string_view name) {
  size_t pos = v.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = v.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view item = rest.substr(0, next);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && EqualsIgnoreCase(item.substr(0, eq), name)) {
      std::string_view value = item.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      // The size check keeps a single quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // next counts from pos + 1. In "a;b=1;c=2", pos 1 and next 3 give 5, the second semicolon.
    pos = next == std::string_view::npos ? std::string_view::npos : pos + 1 + next;
  }
  return {};
}

struct ParsedForm {
  // Tells a form that was parsed and found empty from one not parsed yet.
  bool done = false;
  FormValues values;  // body fields, then query, then multipart
};

// Only its address is used, as the key of the request-local slot; the value is irrelevant.
const int kFormKey = 0;

}  // namespace

FormValues ParseQuery(std::string_view query) {
  FormValues out;
  while (!query.empty() && out.size() < kMaxFields) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // Without '=', the whole pair is the key and the value is empty, so "b" gives ("b", "").
    auto key = Unescape(pair.substr(0, eq));
    auto value = Unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

FormValues ParseMultipart(std::string_view body, std::string_view boundary) {
  FormValues out;
  // An empty boundary would make any "--" in the body a delimiter.
  if (boundary.empty() || boundary.size() > 200) return out;
  const std::string delimiter = "--" + std::string(boundary);
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos && out.size() < kMaxFields) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") break;
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) break;
    std::string_view head = body.substr(pos, head_end - pos);
    size_t content = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, so the content ends ahead of it.
    size_t next = body.find("\r\n" + delimiter, content);
    // A part with no delimiter after it is incomplete and is dropped.
    if (next == std::string_view::npos) break;
    std::string disposition;
    size_t line = 0;
    while (line <= head.size()) {
      size_t end = head.find("\r\n", line);
      std::string_view h =
          head.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
      size_t colon = h.find(':');
      if (colon != std::string_view::npos && EqualsIgnoreCase(h.substr(0, colon), "Content-Disposition"))
        disposition = std::string(h.substr(colon + 1));
      if (end == std::string_view::npos) break;
      line = end + 2;
    }
    std::string name = Param(disposition, "name");
    bool is_file = disposition.find("filename") != std::string::npos;
    if (!name.empty() && !is_file) out.emplace_back(name, std::string(body.substr(content, next - content)));
    // Steps over the line break to stand on the next delimiter, where the top of the loop expects
    // pos.
    pos = next + 2;
  }
  return out;
}

std::string FormValue(Request& r, std::string_view name) {
  ParsedForm& form = r.Local<ParsedForm>(&kFormKey);
  if (!form.done) {
    // Set before any work, so that a body that could not be read is not tried again.
    form.done = true;
    const std::string type = r.headers.Get("Content-Type");
    const std::string media = MediaType(type);
    const bool body_allowed = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    auto body = r.ReadBody(static_cast<size_t>(-1));
    if (body_allowed && body && media == "application/x-www-form-urlencoded") form.values = ParseQuery(*body);
    FormValues query = ParseQuery(r.query);
    form.values.insert(form.values.end(), query.begin(), query.end());
    if (body_allowed && body && media == "multipart/form-data") {
      FormValues parts = ParseMultipart(*body, Param(type, "boundary"));
      form.values.insert(form.values.end(), parts.begin(), parts.end());
    }
  }
  for (const auto& [k, v] : form.values)
    if (k == name) return v;
  return {};
}

}  // namespace http
