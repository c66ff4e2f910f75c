#pragma once
// The server's request parser: Beast's HTTP/1 grammar with the limits Beast
// leaves out, checked as each piece is parsed so that refused input is never
// stored: the number of header fields, the bytes of chunk extensions and the
// bytes of trailers. Trailers are checked and dropped (no handler reads them).
#include <utility>  // before Asio (Boost 1.74)

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

struct ParserLimits {
  size_t max_header_fields = 0;
  size_t max_chunk_extension_bytes = 0;  // all chunk extensions of one body together
  size_t max_trailer_bytes = 0;          // the trailer block, counted as sent
};

// Errors it reports beyond Beast's own: too many header fields or too large
// trailers end the parse with boost::beast::http::error::header_limit, too
// many chunk extension bytes with error::bad_chunk_extension.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(ParserLimits limits) : limits_(limits) {}

  const boost::beast::http::request_header<>& head() const { return head_; }
  std::string& body() { return body_; }

 private:
  void on_request_impl(boost::beast::http::verb method, std::string_view method_string,
                       std::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, std::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, std::string_view name_string, std::string_view value,
                     boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         boost::beast::error_code& ec) override;
  size_t on_body_impl(std::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, std::string_view extensions,
                            boost::beast::error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, std::string_view body,
                            boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  ParserLimits limits_;
  boost::beast::http::request_header<> head_;
  std::string body_;
  size_t fields_ = 0;
  bool in_trailers_ = false;  // the head is complete: fields now are trailers
  size_t extension_bytes_ = 0;
  size_t trailer_bytes_ = 0;
};

}  // namespace http
