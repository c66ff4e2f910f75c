#pragma once
// The texts that tell a player about a security event of their account: the
// notice mailed for it, and the words the account page lists it with. Only
// fixed texts, the time, the client address and the browser description go
// in; never a password, a code, a token or a session.
#include <chrono>
#include <string>
#include <string_view>

#include "mail/address.hpp"
#include "mail/message.hpp"
#include "store/security_events.hpp"

namespace notices {

// What the account page lists the event as ("Password changed").
std::string_view EventTitle(store::SecurityEventKind kind);
// The notice's subject ("Your password was changed").
std::string_view NoticeSubject(store::SecurityEventKind kind);

// "Monday, 4 January 2027, 08:47 UTC".
std::string WrittenOutUtc(std::chrono::sys_seconds at);

struct NoticeFacts {
  store::SecurityEventKind kind{};
  const store::RecordedEvent& recorded;  // the time, the address to mail, the account's name, the detail
  const store::EventOrigin& origin;
};

// To the account's address, from `from`; links to <site_url>/forgot and
// <site_url>/account for a player who did not do it.
mail::Message SecurityNotice(const mail::Mailbox& from, std::string_view site_url, const NoticeFacts& facts);

}  // namespace notices
