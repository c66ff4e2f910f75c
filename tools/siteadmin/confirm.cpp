/*
 * Decides whether a change may go ahead, putting the question to the operator only when --yes is
 * absent and standard input is a terminal.
 */
#include "confirm.hpp"

#include <unistd.h>

#include <cctype>
#include <iostream>
#include <string>

namespace siteadmin {

Consent AskConsent(bool yes, std::string_view question) {
  if (yes) return Consent::kGiven;
  if (!::isatty(STDIN_FILENO)) return Consent::kNoTerminal;
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input counts as a no, as does an empty answer.
  if (!std::getline(std::cin, answer)) return Consent::kRefused;
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes" ? Consent::kGiven : Consent::kRefused;
}

}  // namespace siteadmin
