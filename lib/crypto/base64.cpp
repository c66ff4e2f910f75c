/*
 * Turns bytes into base64 text and back for two alphabets, with one Encode and one Decode behind
 * the public functions, which only choose the alphabet, padding and strictness. Encode indexes the
 * alphabet string directly, while Decode goes through a reverse table built from it at compile
 * time. Decode stops at the first fault and returns an error carrying an input offset, so a caller
 * never sees partly decoded output.
 */
#include "crypto/base64.hpp"

#include <array>
#include <cstdint>

namespace crypto {
namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Cannot collide with a real entry, since those run from 0 to 63.
constexpr uint8_t kInvalid = 0xFF;

// One entry per possible byte, so Decode can index with any input unchecked. '=' is in neither
// alphabet and stays kInvalid, which is what leads Decode to its padding branch.
constexpr std::array<uint8_t, 256> ReverseOf(std::string_view alphabet) {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr auto kStdReverse = ReverseOf(kStdAlphabet);
constexpr auto kUrlReverse = ReverseOf(kUrlAlphabet);

err::Error IllegalAt(size_t offset) {
  return err::Error(err::Code::kInvalidArgument,
                    "illegal base64 data at input byte " + std::to_string(offset));
}

std::string Encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would sign-extend
    // and overwrite its neighbours' bits.
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 0) return out;
  // One leftover byte gives two characters and two leftover bytes give three, the missing bits
  // being zero: "A" (0x41) becomes 0x410000, written as "QQ" or, padded, "QQ==".
  uint32_t v = uint32_t(uint8_t(in[i])) << 16;
  if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
  out += alphabet[v >> 18 & 63];
  out += alphabet[v >> 12 & 63];
  if (rest == 2) out += alphabet[v >> 6 & 63];
  if (pad) out.append(rest == 2 ? 1 : 2, '=');
  return out;
}

// Decodes quantum by quantum. With padding, the input is whole quanta and a
// short final quantum is completed by "="; without, the final quantum may hold
// 2 or 3 characters. strict rejects non-zero bits that carry no data.
err::Result<std::string> Decode(std::string_view in, const std::array<uint8_t, 256>& reverse, bool padded,
                                bool strict) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  size_t si = 0;
  while (si < in.size()) {
    size_t start = si;
    uint8_t q[4] = {0, 0, 0, 0};
    size_t n = 0;  // data characters in this quantum
    bool ended = false;
    while (n < 4) {
      if (si == in.size()) {
        // A lone character holds 6 bits, too few for a byte. The error names the start of the
        // quantum, as no single byte is at fault.
        if (n == 1 || padded) return err::Fail(IllegalAt(start));
        ended = true;
        break;
      }
      uint8_t c = static_cast<uint8_t>(in[si++]);
      uint8_t d = reverse[c];
      if (d != kInvalid) {
        q[n++] = d;
        continue;
      }
      if (!padded || c != '=') return err::Fail(IllegalAt(si - 1));
      // Padding: valid only after 2 characters ("==") or 3 ("="), and only at the end.
      if (n < 2) return err::Fail(IllegalAt(si - 1));
      if (n == 2) {
        // A single "=" after two characters, as in "QQ=", is reported at the input's length, just
        // past its end.
        if (si == in.size()) return err::Fail(IllegalAt(in.size()));
        if (in[si] != '=') return err::Fail(IllegalAt(si));
        ++si;
      }
      if (si < in.size()) return err::Fail(IllegalAt(si));
      ended = true;
      break;
    }
    uint32_t v = uint32_t(q[0]) << 18 | uint32_t(q[1]) << 12 | uint32_t(q[2]) << 6 | q[3];
    out += static_cast<char>(v >> 16 & 0xFF);
    if (n >= 3) out += static_cast<char>(v >> 8 & 0xFF);
    if (n == 4) out += static_cast<char>(v & 0xFF);
    if (strict && n < 4) {
      // The bits below the last whole byte: 2 of them after three characters, 4 after two. "QR"
      // gives 0x411000, so strict fails at offset 1 where lenient decoding returns "A".
      uint32_t unused = n == 3 ? (v & 0xFF) : (v & 0xFFFF);
      if (unused != 0) return err::Fail(IllegalAt(start + n - 1));
    }
    if (ended) break;
  }
  return out;
}

}  // namespace

std::string EncodeBase64Url(std::string_view bytes) { return Encode(bytes, kUrlAlphabet, true); }

std::string EncodeBase64UrlNoPad(std::string_view bytes) { return Encode(bytes, kUrlAlphabet, false); }

err::Result<std::string> DecodeBase64UrlNoPad(std::string_view text) {
  return Decode(text, kUrlReverse, false, false);
}

err::Result<std::string> DecodeBase64Url(std::string_view text) {
  return Decode(text, kUrlReverse, true, false);
}

std::string EncodeBase64StdNoPad(std::string_view bytes) { return Encode(bytes, kStdAlphabet, false); }

err::Result<std::string> DecodeBase64StdNoPadStrict(std::string_view text) {
  return Decode(text, kStdReverse, false, true);
}

}  // namespace crypto
