#pragma once
// Who sent a request: the address that limits per client count against.
#include <string>
#include <string_view>

#include "http/ip_address.hpp"
#include "http/request.hpp"

namespace http {

// Forwarding entries read from the right of X-Forwarded-For before giving up:
// a chain of proxies is a few hops long.
inline constexpr int kMaxForwardingHops = 16;

// The client address of a request: the peer's address, unless the peer is
// one of the trusted proxies. Then X-Forwarded-For (every field of that
// name, joined in order) is read from the right, each proxy having appended
// the address it received from: the first entry that is not a trusted proxy
// is the client; when every entry is, the left-most one is. What lies left
// of the client was written by the client and is never read. An entry that
// is not a plain address, read before the client is found, or more than
// kMaxForwardingHops trusted entries, make the header malformed, and the
// peer is the client. Canonical text ("192.0.2.1", "2001:db8::1"); a peer
// whose address cannot be parsed is its host text as it stands.
std::string ClientAddress(std::string_view peer, std::string_view forwarded_for,
                          const AddressRanges& trusted);

// The same for a request: its remote_addr ("host:port", IPv6 in brackets)
// and X-Forwarded-For fields.
std::string ClientAddress(const Request& r, const AddressRanges& trusted);

// Bits of an IPv6 address that name one client: a home connection is given
// a whole /64 and may send from any address of it.
inline constexpr unsigned kIpv6ClientPrefix = 64;

// What per-client limits count against: an IPv4 address as it is, an IPv6
// one as its /64 ("2001:db8:1:2::/64"); text that is not an address (as
// ClientAddress may give) as it is.
std::string ClientKey(std::string_view address);
std::string ClientKey(const IpAddress& address);

}  // namespace http
