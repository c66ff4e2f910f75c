#pragma once
// What a request's Transfer-Encoding says about how its body is framed. The
// server reads only one framing by transfer coding: a single final chunked.
#include <string_view>
#include <vector>

namespace http {

enum class TransferCoding {
  kNone,         // no Transfer-Encoding field
  kChunked,      // exactly "chunked": the body is read chunk by chunk
  kUnsupported,  // other codings under a final chunked: framed, but not decoded here (501)
  kInvalid,      // no final chunked, chunked twice, or an empty list: the body's end is unknown (400)
};

// The values of every Transfer-Encoding field of a request, in order.
TransferCoding CheckTransferCoding(const std::vector<std::string_view>& fields);

}  // namespace http
