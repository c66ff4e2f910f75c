/*
 * Turns a connection's peer and its forwarding header into one client address, and an address into
 * the key its client is counted under. The peer is parsed first; the chain is read only when that
 * address is in the trusted ranges, and a chain without a usable answer falls back to the peer.
 */
#include "http/client_address.hpp"

#include <optional>

#include "http/headers.hpp"

namespace http {
namespace {

// "192.0.2.1:443" or "[2001:db8::1]:443" without the port and brackets.
std::string_view PeerHost(std::string_view peer) {
  // IPv6 text has colons of its own, so brackets are looked for before the last colon is taken as
  // the port's.
  if (peer.starts_with('[')) {
    const std::size_t close = peer.find(']');
    return close == std::string_view::npos ? peer : peer.substr(1, close - 1);
  }
  const std::size_t colon = peer.rfind(':');
  return colon == std::string_view::npos ? peer : peer.substr(0, colon);
}

// The client named by the forwarding chain, or nullopt when it is malformed.
std::optional<IpAddress> ForwardedClient(std::string_view chain, const AddressRanges& trusted) {
  std::optional<IpAddress> leftmost;
  for (int hop = 0; hop < kMaxForwardingHops; ++hop) {
    const std::size_t comma = chain.rfind(',');
    const std::string_view entry =
        TrimSpace(comma == std::string_view::npos ? chain : chain.substr(comma + 1));
    const auto address = IpAddress::Parse(entry);
    if (!address) return std::nullopt;
    if (!trusted.Contains(*address)) return address;
    leftmost = address;
    if (comma == std::string_view::npos) return leftmost;
    chain = chain.substr(0, comma);
  }
  // Reached only when the last allowed hop was trusted too and entries remain to its left.
  return std::nullopt;
}

}  // namespace

std::string ClientAddress(std::string_view peer, std::string_view forwarded_for,
                          const AddressRanges& trusted) {
  const std::string_view host = PeerHost(peer);
  const auto peer_address = IpAddress::Parse(host);
  if (!peer_address) return std::string(host);
  if (TrimSpace(forwarded_for).empty() || !trusted.Contains(*peer_address)) return peer_address->ToString();
  const auto client = ForwardedClient(forwarded_for, trusted);
  return (client ? *client : *peer_address).ToString();
}

std::string ClientAddress(const Request& r, const AddressRanges& trusted) {
  std::string chain;
  for (const auto& [name, value] : r.headers.fields()) {
    if (!EqualsIgnoreCase(name, "X-Forwarded-For")) continue;
    // The comma makes several fields one list, in which a later field's entries stand further
    // right and are read first.
    if (!chain.empty()) chain += ',';
    chain += value;
  }
  return ClientAddress(r.remote_addr, chain, trusted);
}

std::string ClientKey(const IpAddress& address) {
  if (address.is_v4()) return address.ToString();
  return address.Masked(kIpv6ClientPrefix).ToString() + "/" + std::to_string(kIpv6ClientPrefix);
}

std::string ClientKey(std::string_view address) {
  const auto parsed = IpAddress::Parse(address);
  return parsed ? ClientKey(*parsed) : std::string(address);
}

}  // namespace http
