// URLs in attribute values: only whether an output stands at the start, in
// the path or in the query or fragment matters for its escaping.
#include <string>
#include <string_view>

#include "html/context_internal.hpp"

namespace html::detail {

void AdvanceUrl(Context& c, std::string_view s) {
  if (c.url == UrlPart::QueryOrFrag || s.empty()) return;
  if (s.find_first_of("?#") != std::string_view::npos)
    c.url = UrlPart::QueryOrFrag;
  else if (c.url == UrlPart::None)
    c.url = UrlPart::PreQuery;
}

err::Result<OutputPlan> UrlPlan(const Context& c, Outer outer) {
  switch (c.url) {
    case UrlPart::None:
      return OutputPlan{{Inner::UrlStart, outer}, c};
    case UrlPart::PreQuery:
      return OutputPlan{{Inner::UrlPart, outer}, c};
    case UrlPart::QueryOrFrag:
      return OutputPlan{{Inner::UrlQuery, outer}, c};
    case UrlPart::Unknown:
      break;
  }
  return Bad("output in a URL whose part (path or query) depends on the branch taken");
}

std::string UrlPartText(const Context& c) {
  return c.url == UrlPart::None          ? " (at its start)"
         : c.url == UrlPart::PreQuery    ? " (in its path)"
         : c.url == UrlPart::QueryOrFrag ? " (in its query)"
                                         : " (in an unknown part)";
}

}  // namespace html::detail
