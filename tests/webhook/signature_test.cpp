// The Stripe-Signature check: header parsing, the time window and the
// comparison, at a fixed "now".
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "billing/webhook_signature.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"

namespace {

// A fixed clock: each case gives its timestamp as a distance from this value, so no result depends
// on when the test runs.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kSecret = "whsec_test_secret";
const std::string kBody = R"({"id":"evt_1","type":"checkout.session.completed"})";

// Signs the text "<t>.<body>" and writes the MAC in hex, 64 digits for SHA-256. Passing another
// time, body or secret gives a well-formed signature that simply does not match, which is how the
// wrong-signature cases are built.
std::string Sign(std::int64_t t, const std::string& body = kBody, const std::string& secret = kSecret) {
  return crypto::EncodeHex(crypto::HmacSha256(secret, std::to_string(t) + "." + body));
}

std::string T(std::int64_t t) { return "t=" + std::to_string(t); }

std::string Upper(std::string s) {
  // The cast to unsigned char comes first because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The verification's error, or kAccepted when the delivery passed.
const err::Error kAccepted{err::Code::kInternal, "accepted"};
// Folds success and failure into one err::Error, so that a table row can name either outcome in
// the same field.
err::Error Verify(std::string_view body, std::string_view header, std::string_view secret, std::int64_t now) {
  auto verified = webhook::VerifySignature(body, header, secret, now);
  return verified ? kAccepted : verified.error();
}

// The rows also fix which error wins when several apply. A malformed piece spoils a header even
// after a correct signature, and a stale time is reported before a wrong signature.
TEST(VerifySignature, HeaderCases) {
  const std::string good = "v1=" + Sign(kNow);
  const err::Error ok = kAccepted;
  // Keys are matched exactly: with a blank in front, " v1" and " t" count as other schemes and are
  // skipped, so the header lacks a signature or a time. A v1 value that is not hex is passed over
  // as well, and a later correct one still counts.
  struct Case {
    const char* name;
    // The window is one-sided and inclusive: an age of 300 s passes, 301 s fails, and an hour
    // ahead passes. The extreme values of t matter because a plain kNow - t overflows for the most
    // negative one. The leading-zeros row passes with Sign(kNow), so the number is signed in its
    // plain decimal form and not as the header spells it.
    std::string header;
    err::Error want;
  } cases[] = {
      {"plain", T(kNow) + "," + good, ok},
      {"signature first", good + "," + T(kNow), ok},
      {"uppercase hex", T(kNow) + ",v1=" + Upper(Sign(kNow)), ok},
      {"missing header", "", webhook::ErrNoHeader},
      {"blank after each comma", T(kNow) + ", " + good, webhook::ErrNoValidSignature},
      {"blank before t", " " + T(kNow) + "," + good, webhook::ErrNotWithinTolerance},
      {"non-hex v1 then correct", T(kNow) + ",v1=zz" + Sign(kNow).substr(2) + "," + good, ok},
      {"odd-length v1 then correct", T(kNow) + ",v1=abc," + good, ok},
      {"only non-hex v1", T(kNow) + ",v1=not-hex", webhook::ErrNoValidSignature},
      {"only other schemes", T(kNow) + ",v0=" + Sign(kNow) + ",v2=" + Sign(kNow),
       webhook::ErrNoValidSignature},
      {"wrong signature", T(kNow) + ",v1=" + Sign(kNow, kBody + " "), webhook::ErrNoValidSignature},
      {"other secret", T(kNow) + ",v1=" + Sign(kNow, kBody, kSecret + "x"), webhook::ErrNoValidSignature},
      {"truncated signature", T(kNow) + ",v1=" + Sign(kNow).substr(0, 62), webhook::ErrNoValidSignature},
      {"empty v1", T(kNow) + ",v1=", webhook::ErrNoValidSignature},
      {"wrong then correct", T(kNow) + ",v1=" + Sign(kNow + 1) + "," + good, ok},
      {"second = after correct", T(kNow) + "," + good + ",v0=a=b", webhook::ErrInvalidHeader},
      {"piece without = after correct", T(kNow) + "," + good + ",v0", webhook::ErrInvalidHeader},
      {"trailing comma", T(kNow) + "," + good + ",", webhook::ErrInvalidHeader},
      {"leading comma", "," + T(kNow) + "," + good, webhook::ErrInvalidHeader},
      {"empty key", "=x," + T(kNow) + "," + good, ok},
      {"301 s old", T(kNow - 301) + ",v1=" + Sign(kNow - 301), webhook::ErrNotWithinTolerance},
      {"300 s old", T(kNow - 300) + ",v1=" + Sign(kNow - 300), ok},
      {"one hour ahead", T(kNow + 3600) + ",v1=" + Sign(kNow + 3600), ok},
      {"stale and wrong reports the age", T(kNow - 301) + ",v1=00", webhook::ErrNotWithinTolerance},
      {"no t", good, webhook::ErrNotWithinTolerance},
      {"later t wins", T(kNow - 1000) + "," + T(kNow) + "," + good, ok},
      {"later stale t wins", T(kNow) + "," + T(kNow - 1000) + "," + good, webhook::ErrNotWithinTolerance},
      {"plus sign", "t=+" + std::to_string(kNow) + "," + good, ok},
      {"leading zeros", "t=00" + std::to_string(kNow) + "," + good, ok},
      {"most negative t", "t=-9223372036854775808," + good, webhook::ErrNotWithinTolerance},
      {"largest t", "t=9223372036854775807,v1=" + Sign(INT64_MAX), ok},
      {"t above 64 bits", "t=9223372036854775808," + good, webhook::ErrInvalidHeader},
      {"t below 64 bits", "t=-9223372036854775809," + good, webhook::ErrInvalidHeader},
      {"empty t", "t=," + good, webhook::ErrInvalidHeader},
      {"sign only", "t=-," + good, webhook::ErrInvalidHeader},
      {"two signs", "t=+-5," + good, webhook::ErrInvalidHeader},
      {"t with a blank", "t= " + std::to_string(kNow) + "," + good, webhook::ErrInvalidHeader},
      {"t in hex", "t=0x10," + good, webhook::ErrInvalidHeader},
      {"t with fraction", "t=" + std::to_string(kNow) + ".0," + good, webhook::ErrInvalidHeader},
  };
  for (const auto& c : cases) {
    const err::Error got = Verify(kBody, c.header, kSecret, kNow);
    // The row's name and header go into the message, since a failure inside the loop would not
    // otherwise tell which row it was.
    EXPECT_TRUE(got == c.want) << c.name << ": header \"" << c.header << "\" gave \"" << got.text()
                               << "\", want \"" << c.want.text() << "\"";
  }
}

TEST(VerifySignature, NegativeTimestampIsSignedAsWritten) {
  // The signed text carries "-5", and the check runs at a time just after it.
  const std::string header = "t=-5,v1=" + Sign(-5);
  // With now at 0 the timestamp -5 is five seconds old and inside the window, so the signature
  // alone decides both checks.
  EXPECT_EQ(Verify(kBody, header, kSecret, 0), kAccepted);
  EXPECT_TRUE(Verify(kBody, "t=-5,v1=" + Sign(5), kSecret, 0) == webhook::ErrNoValidSignature);
}

TEST(VerifySignature, BodyIsSignedByteForByte) {
  static const char kRaw[] = "{\"a\":\"\0\xff\",\r\n}";  // a NUL and a byte outside UTF-8
  // The explicit length keeps the bytes after the embedded NUL, where a construction from the bare
  // pointer would stop. The 1 taken off is the literal's own terminator.
  const std::string body(kRaw, sizeof kRaw - 1);
  const std::string header = T(kNow) + ",v1=" + Sign(kNow, body);
  EXPECT_EQ(Verify(body, header, kSecret, kNow), kAccepted);
  // Dropping just the closing brace must already break the signature.
  EXPECT_TRUE(Verify(body.substr(0, body.size() - 1), header, kSecret, kNow) == webhook::ErrNoValidSignature);
}

TEST(VerifySignature, EmptySecretRefusesEverything) {
  // Even a header correctly signed with the empty key is refused.
  const std::string header = T(kNow) + ",v1=" + Sign(kNow, kBody, "");
  EXPECT_TRUE(Verify(kBody, header, "", kNow) == webhook::ErrNoSecret);
  // With both the secret and the header empty, the secret's error is the one reported, so it is
  // checked first.
  EXPECT_TRUE(Verify(kBody, "", "", kNow) == webhook::ErrNoSecret);
  EXPECT_NE(webhook::ErrNoSecret.text().find("secret"), std::string::npos);
}

TEST(VerifySignature, HugeHeaders) {
  // Thousands of pieces: every wrong candidate is tried before the right one,
  // and one bad piece at the end still spoils the whole header.
  std::string many = T(kNow);
  // The offset i + 1 runs from 1 to 5000, so no candidate is signed for kNow itself and none can
  // match by accident.
  for (int i = 0; i < 5000; ++i) many += ",v1=" + Sign(kNow + i + 1);
  EXPECT_TRUE(Verify(kBody, many, kSecret, kNow) == webhook::ErrNoValidSignature);
  EXPECT_EQ(Verify(kBody, many + ",v1=" + Sign(kNow), kSecret, kNow), kAccepted);
  EXPECT_TRUE(Verify(kBody, many + ",v1=" + Sign(kNow) + ",x", kSecret, kNow) == webhook::ErrInvalidHeader);

  std::string commas(100000, ',');
  // A piece between two commas is empty and has no "=", which makes the header invalid.
  EXPECT_TRUE(Verify(kBody, commas, kSecret, kNow) == webhook::ErrInvalidHeader);
}

TEST(ParseSignatureHeader, KeepsCandidatesInOrderAndSkipsOthers) {
  // Traced through: 0A0b decodes to two bytes, t=7 gives way to the later t=-3, v0 and x are other
  // keys, zz is not hex and is dropped, and c0 becomes the second candidate.
  auto parsed = webhook::ParseSignatureHeader("v1=0A0b,t=7,v0=ff,v1=zz,v1=c0,t=-3,x=");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE(parsed->timestamp.has_value());
  EXPECT_EQ(*parsed->timestamp, -3);
  // An ASSERT, because the lines below index the vector and must not run when it is shorter.
  ASSERT_EQ(parsed->signatures.size(), 2u);
  EXPECT_EQ(parsed->signatures[0], std::string("\x0a\x0b"));
  EXPECT_EQ(parsed->signatures[1], std::string("\xc0"));

  // A missing t is no parse error. VerifySignature is what refuses such a header, as the "no t"
  // row shows.
  auto no_t = webhook::ParseSignatureHeader("v1=00");
  ASSERT_TRUE(no_t.has_value());
  EXPECT_FALSE(no_t->timestamp.has_value());
}

}  // namespace
