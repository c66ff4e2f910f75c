// The client address that per-client limits count against: the peer, or the
// forwarding chain when the peer is a trusted proxy.
#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using http::AddressRanges;
using http::ClientAddress;

// A list that does not parse is recorded as a failure and stands in as empty ranges, so the caller
// goes on with no proxy trusted. EXPECT is needed here because the ASSERT macros return without a
// value and compile only in void functions.
AddressRanges Trusted(std::string_view list) {
  auto ranges = AddressRanges::Parse(list);
  EXPECT_TRUE(ranges) << list;
  return ranges ? *ranges : AddressRanges();
}

TEST(ClientAddress, PeerOrForwardingChain) {
  const struct {
    const char* name;
    const char* trusted;
    const char* peer;
    const char* forwarded;
    // Expected without a port and in canonical spelling, whatever form the peer or the entry had.
    const char* client;
  } cases[] = {
      {"no header", "127.0.0.1", "127.0.0.1:5000", "", "127.0.0.1"},
      {"blank header", "127.0.0.1", "127.0.0.1:5000", "  ", "127.0.0.1"},
      {"nothing trusted", "", "127.0.0.1:5000", "203.0.113.5", "127.0.0.1"},
      {"untrusted peer", "10.0.0.0/8", "198.51.100.7:5000", "203.0.113.5", "198.51.100.7"},
      {"trusted peer", "127.0.0.1", "127.0.0.1:5000", "203.0.113.5", "203.0.113.5"},
      {"right-most untrusted entry", "127.0.0.1", "127.0.0.1:5000", "192.0.2.99, 203.0.113.5", "203.0.113.5"},
      {"several proxies", "127.0.0.1, 10.0.0.0/8", "127.0.0.1:5000", "192.0.2.99, 203.0.113.5, 10.1.2.3",
       "203.0.113.5"},
      {"fields joined in order", "127.0.0.1,10.0.0.0/8", "127.0.0.1:5000", "203.0.113.5,10.0.0.2,10.0.0.1",
       "203.0.113.5"},
      {"every entry trusted: the left-most", "10.0.0.0/8", "10.0.0.1:5000", "10.0.0.3, 10.0.0.2", "10.0.0.3"},
      {"client's own garbage left of it is never read", "127.0.0.1", "127.0.0.1:5000",
       "not-an-address, 203.0.113.5", "203.0.113.5"},
      {"malformed entry: the peer", "127.0.0.1", "127.0.0.1:5000", "203.0.113.5, bogus", "127.0.0.1"},
      {"address with a port: the peer", "127.0.0.1", "127.0.0.1:5000", "203.0.113.5:4711", "127.0.0.1"},
      {"empty entry: the peer", "127.0.0.1", "127.0.0.1:5000", "203.0.113.5,", "127.0.0.1"},
      {"out-of-range octet: the peer", "127.0.0.1", "127.0.0.1:5000", "203.0.113.256", "127.0.0.1"},
      {"CIDR boundary, inside", "192.0.2.0/25", "192.0.2.127:1", "203.0.113.5", "203.0.113.5"},
      {"CIDR boundary, outside", "192.0.2.0/25", "192.0.2.128:1", "203.0.113.5", "192.0.2.128"},
      {"IPv6 peer trusted", "::1", "[::1]:5000", "2001:db8::7", "2001:db8::7"},
      {"IPv6 written long is canonical", "::1", "[::1]:5000", "2001:0DB8:0:0:0:0:0:7", "2001:db8::7"},
      {"IPv6 range", "2001:db8:1::/48", "[2001:db8:1::9]:5000", "2001:db8:2::1, 2001:db8:1:ff::1",
       "2001:db8:2::1"},
      {"IPv6 peer untrusted", "::1", "[2001:db8::5]:5000", "203.0.113.5", "2001:db8::5"},
      {"IPv4-mapped peer is IPv4", "127.0.0.1", "[::ffff:127.0.0.1]:5000", "203.0.113.5", "203.0.113.5"},
      {"IPv4-mapped entry is IPv4", "127.0.0.1", "127.0.0.1:5000", "::ffff:203.0.113.5", "203.0.113.5"},
      {"IPv6 entry in brackets: the peer", "127.0.0.1", "127.0.0.1:5000", "[2001:db8::7]", "127.0.0.1"},
      {"zone index: the peer", "127.0.0.1", "127.0.0.1:5000", "fe80::1%eth0", "127.0.0.1"},
      {"a trusted IPv4 range never trusts IPv6", "0.0.0.0/0", "[2001:db8::5]:5000", "203.0.113.5",
       "2001:db8::5"},
  };
  for (const auto& c : cases) {
    // Names the row in any failure below, including one raised inside Trusted.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClientAddress(c.peer, c.forwarded, Trusted(c.trusted)), c.client);
  }
}

// The key keeps the first 64 bits of an IPv6 address: the two 2001:db8:1:2 rows share one key,
// while 2001:db8:1:3::1 gets another. An IPv4-mapped address is keyed as plain IPv4, and text that
// is no address is its own key.
TEST(ClientKey, AnIpv6ClientIsItsSlash64) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"203.0.113.5", "203.0.113.5"},
      {"::ffff:203.0.113.5", "203.0.113.5"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"unix-socket", "unix-socket"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::ClientKey(c.address), c.key) << c.address;
}

TEST(ClientAddress, ALongChainOfTrustedEntriesIsMalformed) {
  const AddressRanges trusted = Trusted("10.0.0.0/8");
  std::string chain = "203.0.113.5";
  for (int hop = 1; hop < http::kMaxForwardingHops; ++hop) chain += ", 10.0.0." + std::to_string(hop);
  EXPECT_EQ(ClientAddress("10.0.0.1:1", chain, trusted), "203.0.113.5");
  // One more trusted entry puts the client beyond the limit, and the result falls back to the
  // peer.
  chain += ", 10.0.0.200";
  EXPECT_EQ(ClientAddress("10.0.0.1:1", chain, trusted), "10.0.0.1");
  // However long the client's own part, only the hops from the right are read.
  EXPECT_EQ(ClientAddress("10.0.0.1:1", std::string(100000, 'x') + ", 203.0.113.5", trusted), "203.0.113.5");
}

TEST(ClientAddress, ReadsEveryFieldOfTheRequest) {
  http::Request r;
  r.remote_addr = "127.0.0.1:4000";
  r.headers.Add("X-Forwarded-For", "203.0.113.5");
  r.headers.Add("x-forwarded-for", "10.0.0.1");
  EXPECT_EQ(ClientAddress(r, Trusted("127.0.0.1, 10.0.0.1")), "203.0.113.5");
  EXPECT_EQ(ClientAddress(r, Trusted("")), "127.0.0.1");
}

TEST(AddressRanges, RefusesWhatIsNotAnAddressOrRange) {
  for (const char* bad :
       {"localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "1.2.3", "10.0.0.0/8x"}) {
    SCOPED_TRACE(bad);
    // The bad entry follows a valid one, so a single bad entry must refuse the whole list.
    auto parsed = AddressRanges::Parse(std::string("127.0.0.1, ") + bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code(), err::Code::kInvalidArgument);
    EXPECT_NE(parsed.error().text().find(bad), std::string::npos) << parsed.error().text();
  }
  // Blanks between commas are no entries: the list parses and trusts nobody.
  auto empty = AddressRanges::Parse(" , ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
