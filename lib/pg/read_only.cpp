/*
 * Cuts a statement's text into lower-cased words and says yes only when the first is select or
 * with and none is on the list of words that rule it out.
 */
#include "pg/read_only.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace pg {

namespace {

// The underscore belongs to a word, so updated_at is one word and does not match update.
bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool Writes(const std::string& word) {
  static constexpr std::array<std::string_view, 13> kWords = {
      "insert", "update", "delete",  "merge",  "into",       "for",      "lock",
      "call",   "copy",   "nextval", "setval", "set_config", "pg_notify"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end() || word.starts_with("pg_advisory");
}

}  // namespace

bool OnlyReads(std::string_view sql) {
  bool first = true;
  for (size_t i = 0; i < sql.size();) {
    if (!WordChar(sql[i])) {
      ++i;
      continue;
    }
    std::string word;
    for (; i < sql.size() && WordChar(sql[i]); ++i)
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
    if (first && word != "select" && word != "with") return false;
    first = false;
    if (Writes(word)) return false;
  }
  // Text without a single word, empty text included, gets a no.
  return !first;
}

}  // namespace pg
