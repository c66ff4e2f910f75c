/*
 * Receives Beast's parse events, building the head field by field and the body piece by piece
 * while counting what the limits cover. Finishing the header flips in_trailers_, and from then on
 * fields are only counted, not kept. A limit is enforced by setting ec, which makes Beast stop the
 * parse; otherwise the callbacks clear it.
 */
#include "http/request_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace http {

namespace bhttp = boost::beast::http;

void RequestParser::on_request_impl(bhttp::verb method, std::string_view method_string,
                                    std::string_view target, int version, boost::beast::error_code& ec) {
  head_.target(target);
  // Beast's method() throws on verb::unknown, so a method it does not know is kept as text.
  if (method != bhttp::verb::unknown)
    head_.method(method);
  else
    head_.method_string(method_string);
  head_.version(static_cast<unsigned>(version));
  ec = {};
}

void RequestParser::on_field_impl(bhttp::field name, std::string_view name_string, std::string_view value,
                                  boost::beast::error_code& ec) {
  ec = {};
  if (in_trailers_) {
    trailer_bytes_ += name_string.size() + value.size() + 4;  // ": " and CRLF
    if (trailer_bytes_ > limits_.max_trailer_bytes) ec = bhttp::error::header_limit;
    return;
  }
  // Each field costs far more to keep than its few bytes on the wire.
  if (++fields_ > limits_.max_header_fields) {
    ec = bhttp::error::header_limit;
    return;
  }
  // insert keeps repeated fields as separate entries, where set would replace the earlier ones.
  head_.insert(name, name_string, value);
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  in_trailers_ = true;
  ec = {};
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) {
  ec = {};
}

size_t RequestParser::on_body_impl(std::string_view body, boost::beast::error_code& ec) {
  body_.append(body);
  ec = {};
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, std::string_view extensions,
                                         boost::beast::error_code& ec) {
  // The sum runs over all chunks, so many small extensions reach the limit just as one large one
  // would.
  extension_bytes_ += extensions.size();
  ec = extension_bytes_ > limits_.max_chunk_extension_bytes ? bhttp::error::bad_chunk_extension
                                                            : boost::beast::error_code{};
}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, std::string_view body, boost::beast::error_code& ec) {
  return on_body_impl(body, ec);
}

void RequestParser::on_finish_impl(boost::beast::error_code& ec) { ec = {}; }

}  // namespace http
