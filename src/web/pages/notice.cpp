#include "web/pages/notice.hpp"

#include "web/pages/session_keys.hpp"

namespace web {

namespace {

// A session too large for a cookie leaves the old cookie in place: the
// notice does not show, and nothing else is lost.
void Save(const session::Store& cookies, http::ResponseWriter& w, const session::Session& s) {
  (void)cookies.Save(w, s);
}

}  // namespace

void SetNotice(const session::Store& cookies, http::ResponseWriter& w, http::Request& r,
               std::string_view notice) {
  session::Session& s = cookies.Get(r, session_keys::kSession).session;
  s.values[session_keys::kNotice] = std::string(notice);
  Save(cookies, w, s);
}

std::string TakeNotice(const session::Store& cookies, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = cookies.Get(r, session_keys::kSession).session;
  const auto it = s.values.find(session_keys::kNotice);
  if (it == s.values.end()) return "";
  const std::string* notice = std::get_if<std::string>(&it->second);
  std::string out = notice ? *notice : "";
  s.values.erase(it);
  Save(cookies, w, s);
  return out;
}

}  // namespace web
