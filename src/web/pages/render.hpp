#pragma once
// Page rendering: the layout ui/base.html and one page file, parsed again
// only when their bytes change, executed with the page data.
#include <string_view>

#include "error/error.hpp"
#include "html/parse_cache.hpp"
#include "html/template.hpp"
#include "http/response.hpp"
#include "web/pages/page_data.hpp"

namespace web {

// Reads ui/base.html and ui/<page>, and parses them unless the cache holds a
// parse of the same bytes.
err::Result<html::TemplateSet> LoadPage(html::ParseCache& pages, std::string_view page);

// Executes the set with the data and writes the page (status 200 unless
// given, content type left to the server). On failure nothing is written and
// the error returned.
err::Result<void> RenderPage(http::ResponseWriter& w, const html::TemplateSet& set, const html::Value& data,
                             int status = 200);

// Renders the page; a failed execution is logged and answered with the 500.
void ShowPage(http::ResponseWriter& w, const html::TemplateSet& set, const PageData& data, int status = 200);
// The same for PageJson's data with a feature's own fields beside it.
void ShowPageValue(http::ResponseWriter& w, const html::TemplateSet& set, const html::Value& data,
                   int status = 200);

// The plain-text 500 "Internal Server Error".
void ServerError(http::ResponseWriter& w);
// Logs the error's text, then answers ServerError.
void FailPage(http::ResponseWriter& w, const err::Error& e);

}  // namespace web
