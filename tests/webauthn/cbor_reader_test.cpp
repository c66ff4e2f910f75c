/*
 * Decodes hand-written CBOR bytes and reads the items back through typed getters. Decode checks
 * the form of the whole input, Find then looks up a map key, and Int, Bytes or Text gives the
 * value if the item has that type. Errors are therefore split: malformed input fails in Decode, a
 * repeated key in Find, and a wrong type gives an empty optional.
 */
#include "webauthn/cbor_reader.hpp"

#include <gtest/gtest.h>

#include "support/soft_authenticator.hpp"

namespace webauthn {
namespace {

using namespace std::string_literals;

// The text "fmt" is a separate literal because its "f" is a hex digit and would be taken into the
// \x63 escape before it.
TEST(CborReader, ReadsIntegersBytesAndTextByKey) {
  // {1: 2, -7: h'0102', "fmt": "none"}
  std::string cbor = "\xa3\x01\x02\x26\x42\x01\x02\x63"s + "fmt\x64none";
  auto map = CborItem::Decode(cbor);
  ASSERT_TRUE(map) << map.error().text();
  auto one = map->Find(1);
  // The outer value tells whether the lookup worked, the inner one whether the key was there. Key
  // 3 below gives a successful lookup with nothing in it.
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->Int(), 2);
  auto minus_seven = map->Find(-7);
  ASSERT_TRUE(minus_seven && *minus_seven);
  EXPECT_EQ((*minus_seven)->Bytes(), "\x01\x02"s);
  EXPECT_EQ((*minus_seven)->Int(), std::nullopt);
  auto fmt = map->Find("fmt");
  ASSERT_TRUE(fmt && *fmt);
  EXPECT_EQ((*fmt)->Text(), "none");
  auto absent = map->Find(3);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

// The s suffix keeps zero bytes inside a literal, where a plain C string would end. The 17 nested
// arrays are well formed, so their depth is what gets them refused.
TEST(CborReader, RefusesMalformedTruncatedAndTrailingInput) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"map cut short", "\xa2\x01\x02\x03"s},
      {"byte string longer than the input", "\x45\x01\x02"s},
      {"length field cut short", "\x59\x01"s},
      {"reserved additional information", "\x1c"s},
      {"break outside an indefinite item", "\xff"s},
      {"trailing bytes", "\x01\x02"s},
      {"array declaring 2^32 items", "\x9a\xff\xff\xff\xff"s},
      {"map declaring 2^31 pairs", "\xba\x80\x00\x00\x00\x01\x02"s},
      {"byte string declaring 2^64-1 bytes", "\x5b\xff\xff\xff\xff\xff\xff\xff\xff"s},
      {"indefinite array never ended", "\x9f\x01\x02"s},
      {"nesting 17 deep", std::string(17, '\x81') + "\x01"},
  };
  for (const Case& c : cases) {
    auto item = CborItem::Decode(c.bytes);
    EXPECT_FALSE(item) << c.name;
    if (!item) {
      EXPECT_EQ(item.error().code(), err::Code::kInvalidArgument) << c.name;
    }
  }
}

// Passing consumed allows bytes after the item: the map a1 01 02 ends at 3 and 0x99 is left
// unread. Without it, trailing bytes are an error, as the test above shows.
TEST(CborReader, ReportsWhereTheFirstItemEndsWhenAsked) {
  std::string cbor = "\xa1\x01\x02\x99"s;
  size_t consumed = 0;
  auto item = CborItem::Decode(cbor, &consumed);
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_EQ(consumed, 3u);
}

// Decode lets the repeated key through; it is the lookup of that key that fails.
TEST(CborReader, RefusesAKeyThatAppearsTwice) {
  std::string cbor = testsupport::EncodeCoseMap({{1, 2}, {1, 3}});
  auto map = CborItem::Decode(cbor);
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->Find(1));
}

// The string comes in two chunks between 5f and ff. It decodes, but Bytes gives nothing instead of
// joining them.
TEST(CborReader, IndefiniteByteStringsAreNotBytes) {
  // (_ h'01', h'02')
  auto item = CborItem::Decode("\x5f\x41\x01\x41\x02\xff"s);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Bytes(), std::nullopt);
}

}  // namespace
}  // namespace webauthn
