/*
 * Answers with a page in two stages: the template set is executed into memory first, and the
 * status and body go out only if that worked. ShowPage converts the page data and hands on to
 * ShowPageValue, which sends a failed execution to FailPage.
 */
#include "web/pages/render.hpp"

#include <string>
#include <utility>

#include "http/reply.hpp"
#include "log/log.hpp"

namespace web {

err::Result<html::TemplateSet> LoadPage(html::ParseCache& pages, std::string_view page) {
  return pages.ParseFiles({"ui/base.html", "ui/" + std::string(page)});
}

err::Result<void> RenderPage(http::ResponseWriter& w, const html::TemplateSet& set, const html::Value& data,
                             int status) {
  auto page = set.Execute(data);
  if (!page) return err::Fail(page.error());
  // Execution is over by here, so a template error can still become a 500 instead of half a page.
  w.WriteHeader(status);
  w.WriteString(std::move(*page));
  return err::Ok();
}

void ShowPage(http::ResponseWriter& w, const html::TemplateSet& set, const PageData& data, int status) {
  ShowPageValue(w, set, PageJson(data), status);
}

void ShowPageValue(http::ResponseWriter& w, const html::TemplateSet& set, const html::Value& data,
                   int status) {
  if (auto rendered = RenderPage(w, set, data, status); !rendered) FailPage(w, rendered.error());
}

void ServerError(http::ResponseWriter& w) { http::Error(w, "Internal Server Error", 500); }

void FailPage(http::ResponseWriter& w, const err::Error& e) {
  logging::Print(e.text());
  ServerError(w);
}

}  // namespace web
