// The client address behind trusted proxies. The input's first line is the
// TRUSTED_PROXIES setting, the rest the X-Forwarded-For header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/client_address.hpp"
#include "http/ip_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view setting = input.substr(0, newline);
  const std::string_view forwarded = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  auto trusted = http::AddressRanges::Parse(setting);
  if (!trusted) return 0;

  for (const char* peer : {"127.0.0.1:4000", "[::1]:4000", "[::ffff:10.1.2.3]:4000"}) {
    const std::string client = http::ClientAddress(peer, forwarded, *trusted);
    const auto address = http::IpAddress::Parse(client);
    FUZZ_CHECK(address.has_value(), "the client is an address");
    FUZZ_CHECK(address->ToString() == client, "the client is written canonically");
    const std::string peer_address = http::ClientAddress(peer, "", *trusted);
    if (!trusted->Contains(*http::IpAddress::Parse(peer_address)))
      FUZZ_CHECK(client == peer_address, "an untrusted peer is the client, whatever the header says");
    // What lies left of the client is the client's own writing, never read.
    if (client != peer_address && !trusted->Contains(*address))
      FUZZ_CHECK(http::ClientAddress(peer, "not an address, " + std::string(forwarded), *trusted) == client,
                 "entries left of the client change nothing");
  }
  return 0;
}
