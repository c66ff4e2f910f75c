#pragma once
// Mail addresses as the site writes them in a message's header and gives
// them to the mail server: plain ASCII addr-specs ("player@example.com"),
// optionally with a display name ("Player Hub <noreply@example.com>").
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace mail {

struct Mailbox {
  std::string display_name;  // may be empty; any UTF-8 text without line breaks
  std::string address;       // an addr-spec that IsAddress accepts
};

// A dot-atom local part, "@", and a host name of letters, digits and hyphens
// in dot-separated labels; at most 254 characters. Quoted local parts,
// address literals and non-ASCII addresses are refused: the mail server would
// need extensions for them that not every server has.
bool IsAddress(std::string_view text);

// The address as a notice shows it to someone who may not own it: the first
// character, "…", and the domain from the "@" on ("n…@example.org"); the first
// character and "…" when there is no "@". Never more of the local part.
std::string MaskedAddress(std::string_view address);

// "addr@example.com", "Name <addr@example.com>" or "\"Name\" <addr@example.com>";
// kInvalidArgument for anything else.
err::Result<Mailbox> ParseMailbox(std::string_view text);

}  // namespace mail
