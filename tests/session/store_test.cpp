/*
 * Exercises the session store through whole requests and responses: Save writes a signed
 * Set-Cookie value, and Get reads such a value back from a Cookie header. The Independent helpers
 * rebuild base64 and HMAC from OpenSSL, and Craft combines them to sign values that Save would not
 * write, such as odd timestamps. The fixture's store has its age limit off, so tests about ageing
 * and expiry create a second store with the default limit. Since Get keeps its result per request,
 * a test that wants a fresh decode builds a new request.
 */
#include "session/store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <regex>

#include "http/cookie.hpp"
#include "session/signed_value.hpp"
#include "session/values_codec.hpp"

namespace {

// Both the fixture's store and Craft's default argument use this key, so values crafted by hand
// pass the store's signature check.
const std::string kKey = "0123456789abcdef";

// Base64 and HMAC straight from OpenSSL, so the layout is checked by code
// that shares nothing with the store.
std::string IndependentB64Url(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL.
  // For 32 bytes that is 4 * 11 + 1 = 45; the resize to n = 44 drops the NUL again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// Expects padded input. EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple
// of three and the pad has to be taken off: "Bw==" decodes to 3 bytes, less 2, which leaves the
// single byte 7. The two-character ending is tested first because "==" also ends with "=".
std::string IndependentUnB64Url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "<invalid>";
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(n - pad);
  return out;
}

std::string IndependentHmac(std::string_view key, std::string_view data) {
  unsigned char tag[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), tag, &len);
  // The tag is raw bytes and may hold NUL or "|", so the string is built from the length and not
  // from a terminator.
  return std::string(reinterpret_cast<char*>(tag), len);
}

// A cookie value signed by hand: B64(T|encoded|HMAC(name|T|encoded)).
std::string Craft(std::string_view name, std::string_view t, std::string_view encoded,
                  std::string_view key = kKey) {
  // The name goes into the HMAC but not into the value itself, which ties a value to its cookie
  // without spelling the name out.
  std::string signed_part = std::string(t) + "|" + std::string(encoded);
  return IndependentB64Url(signed_part + "|" + IndependentHmac(key, std::string(name) + "|" + signed_part));
}

http::Request RequestWithCookie(std::string_view header) {
  http::Request request;
  request.method = "GET";
  request.path = request.raw_path = "/";
  if (!header.empty()) request.headers.Add("Cookie", header);
  return request;
}

// The value of the one Set-Cookie header of the response.
std::string SetCookieOf(const http::ResponseWriter& response) {
  // With no header or several, the count comes back as text, which makes the caller's comparison
  // fail with a readable message instead of indexing an empty list.
  auto values = response.sent_header().Values("Set-Cookie");
  return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " headers>";
}

// Cuts at the first "=" and the first ";", so padding inside the value survives: in "id=ab==;
// Path=/" they stand at 2 and 7, and the four characters from 3 on are "ab==".
std::string CookieValue(const std::string& set_cookie) {
  auto eq = set_cookie.find('=');
  auto semi = set_cookie.find(';');
  return set_cookie.substr(eq + 1, semi - eq - 1);
}

class StoreTest : public ::testing::Test {
 protected:
  // A maximum age of 0 turns off the age check in Get and leaves Expires and Max-Age out of the
  // cookie. Tests that craft timestamps such as 123 depend on this.
  StoreTest() { store.SetMaxAge(0); }

  // Saves values under "id" and returns the cookie value written.
  std::string Written(const session::Values& values) {
    http::Request request;
    http::ResponseWriter response;
    // The request carries no cookie, so the session starts out empty. It is bound by reference
    // because Save is meant to see the values assigned to it here.
    auto& s = store.Get(request, "id").session;
    s.values = values;
    EXPECT_TRUE(store.Save(response, s));
    return CookieValue(SetCookieOf(response));
  }

  session::Store store{kKey};
};

TEST_F(StoreTest, SavedValuesReadBackWithTheirTypes) {
  const std::string value =
      Written({{"id", int32_t{42}}, {"cleared", int64_t{0}}, {"name", std::string("ann")}});
  // The unrelated cookie in front makes the store pick its own by name.
  auto request = RequestWithCookie("other=1; id=" + value);
  auto [s, error] = store.Get(request, "id");
  EXPECT_FALSE(error) << error->text();
  EXPECT_EQ(s.name, "id");
  EXPECT_EQ(s.values.at("id"), session::Value(int32_t{42}));
  EXPECT_TRUE(std::holds_alternative<int64_t>(s.values.at("cleared")));
  EXPECT_EQ(s.values.at("name"), session::Value(std::string("ann")));
}

TEST_F(StoreTest, WritesTheDocumentedLayout) {
  // The clock is read on both sides of the save, so the written second must lie in between even if
  // it ticks over during the test.
  const int64_t before = std::time(nullptr);
  const std::string value = Written({{"id", int32_t{7}}});
  const int64_t after = std::time(nullptr);

  const std::string raw = IndependentUnB64Url(value);
  // Encoding the decoded bytes again must give the same text, which pins both the alphabet and the
  // padding.
  ASSERT_EQ(IndependentB64Url(raw), value);  // padded URL-safe base64
  const size_t first = raw.find('|');
  const size_t second = raw.find('|', first + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string t = raw.substr(0, first);
  // The encoded part is base64 and cannot hold a "|", so the second separator found is the real
  // one; whatever follows is the tag, further "|" bytes included.
  const std::string encoded = raw.substr(first + 1, second - first - 1);
  const std::string mac = raw.substr(second + 1);

  ASSERT_TRUE(std::regex_match(t, std::regex("[0-9]+")));
  EXPECT_GE(std::stoll(t), before);
  EXPECT_LE(std::stoll(t), after);
  EXPECT_EQ(mac.size(), 32u);
  EXPECT_EQ(mac, IndependentHmac(kKey, "id|" + t + "|" + encoded));
  EXPECT_EQ(IndependentB64Url(IndependentUnB64Url(encoded)), encoded);
}

TEST_F(StoreTest, AcceptsATagThatContainsTheSeparator) {
  // Find a timestamp whose tag holds a "|" byte: the tag is everything after the second separator.
  const std::string encoded = IndependentB64Url(session::SerializeValues({{"id", int32_t{3}}}));
  // About one tag in eight holds the byte among its 32, so 2000 timestamps are ample. These times
  // lie shortly after 1970 and pass because the fixture's store does not check age.
  for (int t = 1000; t < 3000; ++t) {
    std::string mac = IndependentHmac(kKey, "id|" + std::to_string(t) + "|" + encoded);
    if (mac.find('|') == std::string::npos) continue;
    auto request = RequestWithCookie("id=" + Craft("id", std::to_string(t), encoded));
    auto [s, error] = store.Get(request, "id");
    EXPECT_FALSE(error) << error->text();
    EXPECT_EQ(s.values.at("id"), session::Value(int32_t{3}));
    return;
  }
  FAIL() << "no tag with a separator found";
}

TEST_F(StoreTest, RejectsTamperedValuesInTheCheckOrder) {
  const std::string good = Written({{"id", int32_t{5}}});
  std::string flipped = good;
  // Swaps the middle character for a different one of the same alphabet. The value still decodes
  // as base64, so the case gets as far as the checks on the decoded fields.
  flipped[good.size() / 2] = flipped[good.size() / 2] == 'A' ? 'B' : 'A';
  const std::string encoded = IndependentB64Url(session::SerializeValues({{"id", int32_t{5}}}));

  struct Case {
    std::string what, cookie_name, value, error;
  };
  // The messages show which check comes first. 5000 times "A" is valid base64, yet its length is
  // what gets reported. For the timestamp and value cases Craft signs with the right key, so they
  // pass the signature and fail at the step behind it. The genuine value sent as "sid" fails
  // because the name is part of the signed data.
  const Case cases[] = {
      {"empty", "id", "", "signedcookie: the value is not valid"},
      {"5000 characters", "id", std::string(5000, 'A'), "signedcookie: the value is too long: 5000"},
      {"truncated by a quantum", "id", good.substr(0, good.size() - 4),
       "signedcookie: the value is not valid"},
      {"truncated by a character", "id", good.substr(0, good.size() - 1),
       "signedcookie: base64 decode failed - caused by: illegal base64 data at input byte " +
           // "xy==" cut to "xy=" fails at its end; "xyz=" or "xyzw" cut to "xyz" at the quantum's start.
           std::to_string(good.ends_with("==") ? good.size() - 1 : good.size() - 4)},
      {"flipped character", "id", flipped, "signedcookie: the value is not valid"},
      {"standard alphabet", "id", good.substr(0, 4) + "+" + good.substr(5),
       "signedcookie: base64 decode failed - caused by: illegal base64 data at input byte 4"},
      {"two fields", "id", IndependentB64Url("123|" + encoded), "signedcookie: the value is not valid"},
      {"other key", "id", Craft("id", "123", encoded, "another key 1234"),
       "signedcookie: the value is not valid"},
      {"other cookie name", "sid", good, "signedcookie: the value is not valid"},
      {"timestamp not a number", "id", Craft("id", "12x", encoded), "signedcookie: invalid timestamp"},
      {"timestamp empty", "id", Craft("id", "", encoded), "signedcookie: invalid timestamp"},
      {"timestamp with blank", "id", Craft("id", " 12", encoded), "signedcookie: invalid timestamp"},
      {"values not base64", "id", Craft("id", "123", "!!!!"),
       "signedcookie: base64 decode failed - caused by: illegal base64 data at input byte 0"},
      {"values not deserializable", "id", Craft("id", "123", IndependentB64Url("\x07")),
       "signedcookie: error - caused by: signedcookie: error - caused by: session values: unknown format 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = RequestWithCookie(c.cookie_name + "=" + c.value);
    auto [s, error] = store.Get(request, c.cookie_name);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), c.error);
    EXPECT_EQ(error->code(), err::Code::kInvalidArgument);
    // A rejected cookie still yields a session next to the error, with the name asked for and no
    // values.
    EXPECT_EQ(s.name, c.cookie_name);
    EXPECT_TRUE(s.values.empty());
  }
}

TEST_F(StoreTest, ChecksAgeOnlyWhenAMaximumIsSet) {
  const std::string encoded = IndependentB64Url(session::SerializeValues({{"id", int32_t{9}}}));
  // A year is 31536000 seconds, well past the 2592000 of the default limit. The same value is
  // accepted by the fixture's store and refused by the aging one below.
  const std::string year_old = Craft("id", std::to_string(std::time(nullptr) - 365 * 86400), encoded);
  // A minus sign is accepted in the timestamp, unlike the blank in the rejection table.
  const std::string negative_t = Craft("id", "-5", encoded);
  for (const auto& value : {year_old, negative_t}) {
    auto request = RequestWithCookie("id=" + value);
    EXPECT_FALSE(store.Get(request, "id").error);
  }

  session::Store aging(kKey);  // created with 30 days
  auto old_request = RequestWithCookie("id=" + year_old);
  EXPECT_EQ(aging.Get(old_request, "id").error, session::ErrExpiredTimestamp);
  auto fresh_request =
      RequestWithCookie("id=" + Craft("id", std::to_string(std::time(nullptr) - 60), encoded));
  EXPECT_FALSE(aging.Get(fresh_request, "id").error);
}

TEST_F(StoreTest, DecodesOncePerRequestAndSharesTheSession) {
  auto request = RequestWithCookie("id=" + Written({{"id", int32_t{1}}}));
  auto first = store.Get(request, "id");
  // The changed value has another type as well. A second decode of the cookie would bring back the
  // int32 1 and show up below.
  first.session.values["id"] = int64_t{0};
  auto second = store.Get(request, "id");
  EXPECT_EQ(&first.session, &second.session);
  EXPECT_EQ(second.session.values.at("id"), session::Value(int64_t{0}));

  // Another name is another session; a failure is remembered as the same error value.
  auto bad = RequestWithCookie("id=garbage!");
  auto e1 = store.Get(bad, "id");
  // Written into the session of a failed read: finding it again after the next Get proves that the
  // failure was not evaluated anew with a new empty session.
  e1.session.values["x"] = true;
  auto e2 = store.Get(bad, "id");
  ASSERT_TRUE(e1.error);
  EXPECT_EQ(e1.error, e2.error);
  EXPECT_EQ(&e1.session, &e2.session);
  EXPECT_EQ(e2.session.values.size(), 1u);
  auto other = store.Get(bad, "other");
  EXPECT_NE(&other.session, &e1.session);
  EXPECT_FALSE(other.error);
  EXPECT_TRUE(other.session.values.empty());
}

// Secure only for a site reached over HTTPS (-production): local runs over
// plain HTTP would otherwise never get their cookie back.
TEST_F(StoreTest, SetCookieCarriesPathAndFlagsOnlyWithoutMaximumAge) {
  const struct {
    bool secure;
    const char* pattern;
  } cases[] = {
      {false, "id=[A-Za-z0-9_-]+=*; Path=/; HttpOnly; SameSite=Lax"},
      {true, "id=[A-Za-z0-9_-]+=*; Path=/; Secure; HttpOnly; SameSite=Lax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secure);
    store.SetSecure(c.secure);
    http::Request request;
    http::ResponseWriter response;
    auto& s = store.Get(request, "id").session;
    s.values["id"] = int32_t{12};
    EXPECT_TRUE(store.Save(response, s));
    const std::string header = SetCookieOf(response);
    // The pattern has to match the whole header, so an Expires or Max-Age attribute would fail it.
    // The "=*" allows for base64 padding of any length.
    EXPECT_TRUE(std::regex_match(header, std::regex(c.pattern))) << header;
  }
}

// Saving twice in one response leaves one cookie of that name, the last,
// and other cookies as they were.
TEST_F(StoreTest, ALaterSaveReplacesTheEarlierCookieOfItsName) {
  http::Request request;
  http::ResponseWriter response;
  // Placed before the first save, so that replacing the id cookie can be seen to leave a foreign
  // one alone.
  response.header().Add("Set-Cookie", "other=1; Path=/");
  auto& s = store.Get(request, "id").session;
  s.values["id"] = int32_t{12};
  EXPECT_TRUE(store.Save(response, s));
  s.values["notice"] = std::string("saved");
  EXPECT_TRUE(store.Save(response, s));
  const auto headers = response.header().Values("Set-Cookie");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], "other=1; Path=/");
  // Reading the remaining cookie back shows that it holds both values, the state at the second
  // save.
  auto read = RequestWithCookie("id=" + CookieValue(headers[1]));
  EXPECT_EQ(store.Get(read, "id").session.values, s.values);
}

TEST_F(StoreTest, SetCookieCarriesExpiresAndMaxAgeWithThirtyDays) {
  // The fixture has switched its own store to 0, so the default limit needs a new one: 30 * 86400
  // = 2592000 seconds.
  session::Store aging(kKey);
  EXPECT_EQ(aging.max_age(), 2592000);
  http::Request request;
  http::ResponseWriter response;
  auto& s = aging.Get(request, "id").session;
  // Taken before the save, so Expires cannot lie below now plus the maximum age; the upper bound
  // further down leaves five seconds for a slow run.
  const int64_t now = std::time(nullptr);
  EXPECT_TRUE(aging.Save(response, s));
  const std::string header = SetCookieOf(response);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      header, m,
      std::regex("id=[A-Za-z0-9_-]+=*; Path=/; Expires=(.+ GMT); Max-Age=2592000; HttpOnly; SameSite=Lax")))
      << header;
  std::tm tm{};
  ASSERT_NE(strptime(m[1].str().c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr);
  // The header gives GMT, which timegm reads as such; mktime would shift the result by the local
  // time zone.
  const int64_t expires = timegm(&tm);
  EXPECT_GE(expires, now + 2592000);
  EXPECT_LE(expires, now + 2592000 + 5);
}

TEST_F(StoreTest, SaveFailsWhenTheValueIsTooLongOrIsLate) {
  http::Request request;
  http::ResponseWriter response;
  auto& s = store.Get(request, "id").session;
  // Base64 is applied twice, so the 3000 bytes become more than 4000 in the inner encoding and
  // more than 5300 in the outer one.
  s.values["big"] = std::string(3000, 'x');
  auto saved = store.Save(response, s);
  ASSERT_FALSE(saved);
  const err::Error& error = saved.error();
  EXPECT_EQ(error.code(), err::Code::kInvalidArgument);
  EXPECT_TRUE(error.text().starts_with("signedcookie: the value is too long: ")) << error.text();
  // The length is the last word of the message, so it is parsed from behind the last blank.
  EXPECT_GT(std::stoul(error.text().substr(error.text().rfind(' ') + 1)), session::kMaxCookieValueLength);
  // A failed save must leave the response without a cookie, not with a shortened one.
  EXPECT_FALSE(response.sent_header().Has("Set-Cookie"));

  // After the status is written the header set is frozen.
  s.values.clear();
  response.WriteHeader(303);
  // Save reports success here although the cookie does not go out. Its result speaks for the
  // encoding alone, so callers have to save before they write the status.
  EXPECT_TRUE(store.Save(response, s));
  EXPECT_FALSE(response.sent_header().Has("Set-Cookie"));
}

}  // namespace
