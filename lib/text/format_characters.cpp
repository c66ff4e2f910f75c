/*
 * Tests a character against a table of ranges by binary search, and a whole text by running that
 * test on its validly encoded characters until one matches.
 */
#include "text/format_characters.hpp"

#include <algorithm>
#include <iterator>

#include "text/utf8.hpp"

namespace text {
namespace {

struct Range {
  char32_t first, last;
};

// Every code point of category Cf in Unicode 15, in order.
constexpr Range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

}  // namespace

bool IsFormatCharacter(char32_t c) {
  // upper_bound finds the first range starting after c, so only the one before it can hold c: for
  // U+200D that is 200B-200F. The search relies on the ranges being sorted and disjoint.
  const auto* it = std::upper_bound(std::begin(kFormat), std::end(kFormat), c,
                                    [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kFormat) && c <= std::prev(it)->last;
}

bool HasFormatCharacter(std::string_view text) { return utf8::AnyCharacter(text, IsFormatCharacter); }

}  // namespace text
