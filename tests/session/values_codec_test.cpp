/*
 * Checks the binary form of session values: SerializeValues turns a map of typed values into
 * bytes, and DeserializeValues turns them back or reports an error with a byte position. The first
 * test covers faithful round trips, the second fixes the message for each kind of damage by
 * hand-written bytes, and the third cuts and mutates a good encoding to look for input that is
 * wrongly accepted.
 */
#include "session/values_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

TEST(ValuesCodec, RoundTripKeepsEveryValueAndItsType) {
  // The text entry passes its length of 18, as a plain literal would end at the NUL. The last
  // entry covers an empty key with an empty value.
  const session::Values values = {
      {"id", int32_t{42}},
      {"cleared", int64_t{0}},
      {"min32", std::numeric_limits<int32_t>::min()},
      {"max64", std::numeric_limits<int64_t>::max()},
      {"neg64", int64_t{-5}},
      {"yes", true},
      {"no", false},
      {"pi", 3.25},
      {"inf", -std::numeric_limits<double>::infinity()},
      {"text", std::string("with \0 and | bytes", 18)},
      {"", std::string()},
  };
  auto back = session::DeserializeValues(session::SerializeValues(values));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, values);  // variant equality compares the type first
  EXPECT_TRUE(std::holds_alternative<int32_t>(back->at("id")));
  EXPECT_TRUE(std::holds_alternative<int64_t>(back->at("cleared")));
  EXPECT_NE(back->at("cleared"), session::Value(int32_t{0}));

  auto empty = session::DeserializeValues(session::SerializeValues({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Tested apart from the map above because NaN is unequal to itself and would fail the comparison
  // there.
  auto nan = session::DeserializeValues(session::SerializeValues({{"x", std::nan("")}}));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(std::get<double>(nan->at("x"))));
}

TEST(ValuesCodec, RejectsHostileInputWithAClearMessage) {
  using namespace std::string_literals;
  // The bytes are a format byte 1, a big-endian four-byte count, then per entry a four-byte key
  // length, the key, a type byte and the value. Positions tell how far reading got: with the key
  // "k" the type stands at byte 10, so an unknown type is reported at 11, after it was read. The s
  // suffix keeps the NUL bytes in the literals.
  const std::pair<std::string, std::string> cases[] = {
      {""s, "session values: truncated at byte 0"},
      {"\x02\0\0\0\0"s, "session values: unknown format 2"},
      {"\x01\0\0"s, "session values: truncated at byte 1"},
      {"\x01\xff\xff\xff\xff"s, "session values: count 4294967295 beyond the data at byte 5"},
      {"\x01\0\0\0\x01\0\0\0\x09k\x03\x01"s, "session values: length 9 beyond the data at byte 9"},
      {"\x01\0\0\0\x01\0\0\0\x01k\x09\x01"s, "session values: unknown type 9 at byte 11"},
      {"\x01\0\0\0\x01\0\0\0\x01k\x03\x02"s, "session values: bad bool 2 at byte 12"},
      {"\x01\0\0\0\x01\0\0\0\x01k\x01\0\0"s, "session values: truncated at byte 11"},
      {"\x01\0\0\0\x01\0\0\0\x01k\x05\xff\xff\xff\xff"s,
       "session values: length 4294967295 beyond the data at byte 15"},
      {"\x01\0\0\0\x01\0\0\0\x01k\x03\x01!"s, "session values: trailing data at byte 12"},
      {"\x01\0\0\0\x02\0\0\0\x01k\x03\x01\0\0\0\x01k\x03\x00"s, "session values: repeated key at byte 19"},
  };
  for (const auto& [bytes, message] : cases) {
    auto got = session::DeserializeValues(bytes);
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error().text(), message);
  }
}

TEST(ValuesCodec, NoTruncationOrRandomInputIsAccepted) {
  const std::string good =
      session::SerializeValues({{"id", int32_t{7}}, {"name", std::string("ann")}, {"f", 1.5}});
  for (size_t len = 0; len < good.size(); ++len)
    EXPECT_FALSE(session::DeserializeValues(good.substr(0, len))) << len;

  // A fixed seed gives the same mutations in every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = good;
    bytes[rng() % bytes.size()] = static_cast<char>(rng());
    // Must not crash; a mutation that still parses can only have changed a key or a value.
    auto got = session::DeserializeValues(bytes);
    if (got) {
      // A changed count leaves data over or runs out of it, and keys made equal are refused as
      // repeated, so whatever parses has three entries.
      EXPECT_EQ(got->size(), 3u);
    }
  }
}

}  // namespace
