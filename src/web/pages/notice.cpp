#include "web/pages/notice.hpp"

#include "web/pages/session_keys.hpp"

namespace web {

namespace {

// A session too large for a cookie leaves the old cookie in place: the
// notice does not show, and nothing else is lost.
void Save(const App& app, http::ResponseWriter& w, const session::Session& s) { (void)app.store.Save(w, s); }

}  // namespace

void SetNotice(const App& app, http::ResponseWriter& w, http::Request& r, std::string_view notice) {
  session::Session& s = app.store.Get(r, session_keys::kSession).session;
  s.values[session_keys::kNotice] = std::string(notice);
  Save(app, w, s);
}

std::string TakeNotice(const App& app, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = app.store.Get(r, session_keys::kSession).session;
  const auto it = s.values.find(session_keys::kNotice);
  if (it == s.values.end()) return "";
  const std::string* notice = std::get_if<std::string>(&it->second);
  std::string out = notice ? *notice : "";
  s.values.erase(it);
  Save(app, w, s);
  return out;
}

}  // namespace web
