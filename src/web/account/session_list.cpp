/*
 * Turns the session rows into the array the account page's template reads, keeping their order and
 * formatting both times as text.
 */
#include "web/account/session_list.hpp"

#include "web/pages/page_data.hpp"

namespace web {

html::Value SessionListJson(const std::vector<store::SessionRow>& sessions) {
  // Created as an array explicitly, so no sessions give an empty list and not null.
  html::Value list(html::Value::value_t::array);
  for (const store::SessionRow& s : sessions) {
    html::Value j(html::Value::value_t::object);
    j["Address"] = s.Address;
    j["Began"] = FormatInstant(s.Began);
    j["Browser"] = s.Browser;
    j["Current"] = s.Current;
    j["Handle"] = s.Handle;
    j["LastUsed"] = FormatInstant(s.LastUsed);
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace web
