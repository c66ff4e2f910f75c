/*
 * Turns address text into a fixed 16-byte form and tests addresses against lists of prefixes.
 * AddressRanges::Parse cuts the list at commas and hands each base to IpAddress::Parse; Contains
 * then compares leading bits through SharesPrefix. IPv4 bytes sit at the front of the array, and
 * v4_ tells the families apart.
 */
#include "http/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "http/headers.hpp"
#include "text/number.hpp"

namespace http {
namespace {

// Longest text of an IPv6 address with an embedded IPv4 one.
constexpr std::size_t kMaxAddressText = INET6_ADDRSTRLEN - 1;

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // The length check keeps the copy within the buffer; the copy is needed because inet_pton wants
  // a terminating NUL, which a string_view may lack.
  if (text.empty() || text.size() > kMaxAddressText) return std::nullopt;
  char buffer[kMaxAddressText + 1];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpAddress out;
  if (inet_pton(AF_INET, buffer, out.bytes_.data()) == 1) return out;
  if (inet_pton(AF_INET6, buffer, out.bytes_.data()) != 1) return std::nullopt;
  if (std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), out.bytes_.begin())) {
    std::copy_n(out.bytes_.begin() + 12, 4, out.bytes_.begin());
    std::fill(out.bytes_.begin() + 4, out.bytes_.end(), 0);
    return out;
  }
  out.v4_ = false;
  return out;
}

std::string IpAddress::ToString() const {
  char buffer[INET6_ADDRSTRLEN];
  if (!inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), buffer, sizeof buffer)) return "";
  return buffer;
}

bool IpAddress::SharesPrefix(const IpAddress& other, unsigned prefix) const {
  if (v4_ != other.v4_) return false;
  const unsigned whole = prefix / 8, rest = prefix % 8;
  if (!std::equal(bytes_.begin(), bytes_.begin() + whole, other.bytes_.begin())) return false;
  if (rest == 0) return true;
  // With prefix 20, whole is 2 and rest is 4, so the mask is 0xf0: the top half of the third byte.
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (bytes_[whole] & mask) == (other.bytes_[whole] & mask);
}

IpAddress IpAddress::Masked(unsigned prefix) const {
  IpAddress out = *this;
  const unsigned bits = v4_ ? 32 : 128;
  // A prefix at or past the address width clears nothing.
  for (unsigned bit = std::min(prefix, bits); bit < bits; ++bit)
    out.bytes_[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  return out;
}

err::Result<AddressRanges> AddressRanges::Parse(std::string_view list) {
  AddressRanges out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    const auto base = IpAddress::Parse(entry.substr(0, slash));
    std::optional<std::int64_t> prefix;
    if (base) {
      const std::int64_t whole = base->is_v4() ? 32 : 128;
      // Without a slash the prefix is the full width, which matches that one address.
      prefix =
          slash == std::string_view::npos ? std::optional(whole) : text::ParseInt64(entry.substr(slash + 1));
      if (prefix && (*prefix < 0 || *prefix > whole)) prefix.reset();
    }
    if (!base || !prefix)
      return err::Fail(err::Code::kInvalidArgument,
                       "not an address or address range: \"" + std::string(entry) + "\"");
    out.ranges_.push_back({*base, static_cast<unsigned>(*prefix)});
  }
  return out;
}

bool AddressRanges::Contains(const IpAddress& address) const {
  return std::ranges::any_of(ranges_, [&](const Range& r) { return r.base.SharesPrefix(address, r.prefix); });
}

}  // namespace http
