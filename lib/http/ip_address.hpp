#pragma once
// IPv4 and IPv6 addresses and ranges as the text of settings and headers
// writes them, for deciding which peers are trusted proxies.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace http {

// An IPv4 or IPv6 address. An IPv4-mapped IPv6 address (::ffff:192.0.2.1)
// is the IPv4 address it maps, so a dual-stack listener and a proxy that
// writes plain IPv4 agree.
class IpAddress {
 public:
  // Dotted-quad IPv4 or IPv6 text (no brackets, port or zone); nullopt otherwise.
  static std::optional<IpAddress> Parse(std::string_view text);

  bool is_v4() const { return v4_; }
  // The canonical text: dotted quad, or RFC 5952 IPv6.
  std::string ToString() const;
  // Whether the first prefix bits of both addresses agree (same family only).
  bool SharesPrefix(const IpAddress& other, unsigned prefix) const;
  // The address with every bit after the first prefix ones cleared.
  IpAddress Masked(unsigned prefix) const;

 private:
  bool v4_ = true;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 in the first four
};

// A set of addresses and CIDR ranges ("10.0.0.0/8", "::1", "2001:db8::/32").
class AddressRanges {
 public:
  // Comma-separated entries, blanks around them ignored; "" is the empty set.
  // kInvalidArgument naming the first entry that is not an address or range.
  static err::Result<AddressRanges> Parse(std::string_view list);

  bool Contains(const IpAddress& address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    IpAddress base;
    unsigned prefix;
  };
  std::vector<Range> ranges_;
};

}  // namespace http
