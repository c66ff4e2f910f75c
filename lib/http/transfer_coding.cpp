/*
 * Flattens all field values into one list of codings, in order, then decides the framing from the
 * last element and from what is left before it.
 */
#include "http/transfer_coding.hpp"

#include "http/headers.hpp"

namespace http {

TransferCoding CheckTransferCoding(const std::vector<std::string_view>& fields) {
  if (fields.empty()) return TransferCoding::kNone;
  std::vector<std::string_view> codings;
  for (std::string_view value : fields) {
    for (;;) {  // a comma-separated list whose empty elements count for nothing
      const size_t comma = value.find(',');
      if (std::string_view c = TrimSpace(value.substr(0, comma)); !c.empty()) codings.push_back(c);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (codings.empty() || !EqualsIgnoreCase(codings.back(), "chunked")) return TransferCoding::kInvalid;
  // With the final chunked taken off, another one means it was applied twice: "chunked, chunked"
  // is invalid, "gzip, chunked" unsupported.
  codings.pop_back();
  for (std::string_view c : codings)
    if (EqualsIgnoreCase(c, "chunked")) return TransferCoding::kInvalid;
  return codings.empty() ? TransferCoding::kChunked : TransferCoding::kUnsupported;
}

}  // namespace http
