#pragma once
// QR codes (libqrencode) as data for a page to draw: the dark modules, and
// an SVG path over them that a template can put in a <path d="...">.
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace qr {

struct Code {
  int size = 0;            // modules per side, without the quiet zone
  std::vector<bool> dark;  // size * size, row by row
};

// The smallest code that holds text (8-bit mode, error correction M).
err::Result<Code> Encode(std::string_view text);

// One square per dark module, in module units ("M4 0h1v1h-1z..."), offset
// by quiet modules of blank border on each side; the picture is then
// size + 2 * quiet units wide.
std::string SvgPath(const Code& code, int quiet = 4);

}  // namespace qr
