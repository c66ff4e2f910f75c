/*
 * Guesses a media type, either from the first bytes of some data or from a file name's extension.
 * DetectContentType tests signatures in a fixed order and the first match wins: HTML and XML are
 * looked for after leading white space, the others from the very first byte. When no signature
 * fits, a control byte unusual in text decides between binary and plain text. TypeByExtension
 * looks only at the name and gives an empty string for an extension not in its table.
 */
#include "http/sniff.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace http {
namespace {

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }
bool IsTagEnd(unsigned char c) { return c == ' ' || c == '>'; }
unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// "<TAG" followed by a space or '>', case-insensitive, after leading white space.
bool HtmlSignature(std::string_view data, std::string_view sig) {
  // One byte more than the signature is needed, for the tag's end. That byte keeps "<B" from
  // matching "<BODY>", where an 'O' follows.
  if (data.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    unsigned char want = sig[i], got = data[i];
    // Only letters of the signature ignore case; '<', '!', '-' and the space must match as they
    // are.
    if (want >= 'A' && want <= 'Z') got = Upper(got);
    if (want != got) return false;
  }
  return IsTagEnd(data[sig.size()]);
}

// Exact prefix where mask bytes are 0xFF, wildcard where 0x00.
bool Masked(std::string_view data, std::string_view pattern, std::string_view mask = {}) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[i]);
    // The mask is applied to the data alone, so the pattern must hold 0 wherever the mask does, or
    // it could never match. A mask that is given must be as long as the pattern.
    if ((static_cast<unsigned char>(data[i]) & m) != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

// The first four bytes are the box's length, high byte first, and the whole box must lie within
// data. With 00 00 00 18 the box is 24 bytes long, and the brands at 8, 16 and 20 are compared
// with "mp4".
bool IsMp4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box = (uint8_t(d[0]) << 24) | (uint8_t(d[1]) << 16) | (uint8_t(d[2]) << 8) | uint8_t(d[3]);
  if (box % 4 != 0 || d.size() < box) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (uint32_t st = 8; st + 3 <= box && st + 3 <= d.size(); st += 4) {
    if (st == 12) continue;  // the version field
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, std::min<size_t>(data.size(), 512));
  size_t first = 0;
  while (first < data.size() && IsWhitespace(data[first])) ++first;
  std::string_view ws = data.substr(first);

  static constexpr std::array kHtml = {"<!DOCTYPE HTML"sv,
                                       "<HTML"sv,
                                       "<HEAD"sv,
                                       "<SCRIPT"sv,
                                       "<IFRAME"sv,
                                       "<H1"sv,
                                       "<DIV"sv,
                                       "<FONT"sv,
                                       "<TABLE"sv,
                                       "<A"sv,
                                       "<STYLE"sv,
                                       "<TITLE"sv,
                                       "<B"sv,
                                       "<BODY"sv,
                                       "<BR"sv,
                                       "<P"sv,
                                       "<!--"sv};
  for (auto sig : kHtml)
    if (HtmlSignature(ws, sig)) return "text/html; charset=utf-8";
  if (Masked(ws, "<?xml")) return "text/xml; charset=utf-8";
  if (Masked(data, "%PDF-")) return "application/pdf";
  if (Masked(data, "%!PS-Adobe-")) return "application/postscript";
  // Byte order marks come before the check for binary bytes at the end, as UTF-16 text is often
  // full of zero bytes.
  if (Masked(data, "\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (Masked(data, "\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  if (Masked(data, "\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";

  // The sv suffix keeps a literal's full length. Passed as a plain literal, this pattern would end
  // at its first zero byte, be empty and match everything.
  if (Masked(data, "\x00\x00\x01\x00"sv) || Masked(data, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (Masked(data, "BM")) return "image/bmp";
  if (Masked(data, "GIF87a") || Masked(data, "GIF89a")) return "image/gif";
  // RIFF files share their first four bytes; the next four, a size, are masked out, and the name
  // at offset 8 tells WebP, AVI and WAVE apart.
  if (Masked(data, "RIFF\x00\x00\x00\x00WEBPVP"sv,
             "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv))
    return "image/webp";
  if (Masked(data, "\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (Masked(data, "\xFF\xD8\xFF"sv)) return "image/jpeg";

  // The 'A' is written \x41 because a hex escape takes in every hex digit after it: \x00A would be
  // the single byte 0x0A.
  if (Masked(data, "FORM\x00\x00\x00\x00\x41IFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "audio/aiff";
  if (Masked(data, "ID3")) return "audio/mpeg";
  if (Masked(data, "OggS\x00"sv)) return "application/ogg";
  if (Masked(data, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (Masked(data, "RIFF\x00\x00\x00\x00\x41VI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "video/avi";
  if (Masked(data, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv))
    return "audio/wave";
  if (IsMp4(data)) return "video/mp4";
  if (Masked(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";

  if (Masked(data, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (Masked(data, "OTTO")) return "font/otf";
  if (Masked(data, "ttcf")) return "font/collection";
  if (Masked(data, "wOFF")) return "font/woff";
  if (Masked(data, "wOF2")) return "font/woff2";

  if (Masked(data, "\x1F\x8B\x08"sv)) return "application/x-gzip";
  if (Masked(data, "PK\x03\x04"sv)) return "application/zip";
  if (Masked(data, "Rar!\x1A\x07\x00"sv) || Masked(data, "Rar!\x1A\x07\x01\x00"sv))
    return "application/x-rar-compressed";
  if (Masked(data, "\x00\x61\x73\x6D"sv)) return "application/wasm";

  // Tab, line feed, form feed, carriage return and escape pass as text, and so do bytes from 0x7F
  // up, so UTF-8 without a mark is text. Empty data ends as text/plain too.
  for (unsigned char c : data) {
    bool binary = c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
    if (binary) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

std::string TypeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a directory: "a.d/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  // Runs from the last dot and includes it: "x.tar.gz" gives ".gz". It is put in lower case
  // because the table's keys are.
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (auto [e, t] : kTypes)
    if (ext == e) return std::string(t);
  return {};
}

}  // namespace http
