// The session cookie decoder, reached as a request reaches it: a Cookie
// header read through the store. The first input byte picks what the rest is:
//   0: the Cookie header line as sent by a browser;
//   1: serialized values, signed correctly (the stages behind the tag);
//   2: the signed part ("T|B64(P)"), tagged correctly (timestamp and base64).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "crypto/base64.hpp"
#include "crypto/hmac.hpp"
#include "http/request.hpp"
#include "session/signed_value.hpp"
#include "session/store.hpp"
#include "session/values_codec.hpp"

namespace {

constexpr std::string_view kKey = "0123456789abcdef";

std::string Signed(std::string_view signed_part) {
  std::string tag = crypto::HmacSha256(kKey, "id|" + std::string(signed_part));
  return crypto::EncodeBase64Url(std::string(signed_part) + "|" + tag);
}

// The store's answer for one Cookie header, checked for what every answer owes.
void ReadThroughStore(std::string_view cookie_line) {
  static const session::Store store = [] {
    session::Store s{std::string(kKey)};
    s.SetMaxAge(0);
    return s;
  }();
  http::Request request;
  request.headers.Add("Cookie", cookie_line);
  auto first = store.Get(request, "id");
  auto second = store.Get(request, "id");
  FUZZ_CHECK(&first.session == &second.session && first.error == second.error, "one decode per request");
  FUZZ_CHECK(first.session.name == "id", "the session is named after its cookie");
  if (first.error) {
    FUZZ_CHECK(first.error->text().starts_with(session::kErrorPrefix), "errors carry the codec's prefix");
    FUZZ_CHECK(first.error->code() == err::Code::kInvalidArgument, "a refused cookie is invalid input");
    FUZZ_CHECK(first.session.values.empty(), "a failed decode gives an empty session");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      ReadThroughStore(rest);
      break;
    case 1: {
      std::string value = Signed("1700000000|" + crypto::EncodeBase64Url(rest));
      auto decoded = session::DecodeSignedValue(kKey, "id", value, 0, 0);
      if (value.size() > session::kMaxCookieValueLength) {
        FUZZ_CHECK(!decoded, "overlong values are refused");
        break;
      }
      auto direct = session::DeserializeValues(rest);
      FUZZ_CHECK(decoded.has_value() == direct.has_value(), "a signed value decodes as its values do");
      if (decoded) {
        FUZZ_CHECK(session::SerializeValues(*decoded) == session::SerializeValues(*direct), "same values");
        // And the store writes what it reads.
        auto encoded = session::EncodeSignedValue(kKey, "id", *decoded, 1700000000);
        if (encoded) {
          auto back = session::DecodeSignedValue(kKey, "id", *encoded, 0, 0);
          FUZZ_CHECK(back && session::SerializeValues(*back) == session::SerializeValues(*decoded),
                     "round trip");
          auto other = session::DecodeSignedValue(kKey, "other", *encoded, 0, 0);
          FUZZ_CHECK(!other, "a value is valid only under its own cookie name");
        }
      } else {
        FUZZ_CHECK(decoded.error().text().starts_with(session::kErrorPrefix), "errors carry the prefix");
      }
      ReadThroughStore("id=" + value);
      break;
    }
    default: {
      std::string value = Signed(rest);
      auto decoded = session::DecodeSignedValue(kKey, "id", value, 0, 0);
      if (!decoded)
        FUZZ_CHECK(decoded.error().text().starts_with(session::kErrorPrefix), "errors carry the prefix");
      ReadThroughStore("a=b; id=" + value + "; id=second");
      break;
    }
  }
  return 0;
}
