// The account page's management of its passkeys: renaming one, and removing
// one (its password asked first, as a security event).
#include <string>

#include "http/form.hpp"
#include "text/escape.hpp"
#include "text/number.hpp"
#include "web/passkeys/account_checks.hpp"
#include "web/passkeys/json_answer.hpp"
#include "web/passkeys/passkey_name.hpp"
#include "web/passkeys/passkeys.hpp"

namespace web {

namespace {

constexpr std::string_view kNoSuchPasskey = "Your account has no such passkey.";

}  // namespace

store::Awaitable<void> passkeyremove(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") co_return AnswerJsonError(w, 405, "Method Not Allowed");
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);  // the gate's
  const auto passkey = text::ParseInt64(http::FormValue(r, "id"));
  if (!passkey) co_return AnswerJsonError(w, 404, kNoSuchPasskey);
  // Awaited into a local: g++ 12 miscompiles a co_await inside a condition.
  const bool password_right = co_await CurrentPasswordRight(needs, w, r, id);
  if (!password_right) co_return;
  auto removed = co_await needs.passkeys.Remove(id, *passkey);
  if (!removed && removed.error() == store::ErrNoRecord) co_return AnswerJsonError(w, 404, kNoSuchPasskey);
  if (!removed) co_return AnswerJsonDatabaseUnavailable(w);  // logged by the store
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kPasskeyRemoved,
                             text::QuotedPlain(*removed));
  AnswerJson(w, {{"removed", *passkey}});
}

store::Awaitable<void> passkeyrename(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") co_return AnswerJsonError(w, 405, "Method Not Allowed");
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);  // the gate's
  const auto passkey = text::ParseInt64(http::FormValue(r, "id"));
  if (!passkey) co_return AnswerJsonError(w, 404, kNoSuchPasskey);
  const auto name = PasskeyName(http::FormValue(r, "name"));
  if (!name) co_return AnswerJsonError(w, 400, kBadPasskeyName);
  auto renamed = co_await needs.passkeys.Rename(id, *passkey, *name);
  if (!renamed && renamed.error() == store::ErrNoRecord) co_return AnswerJsonError(w, 404, kNoSuchPasskey);
  if (!renamed) co_return AnswerJsonDatabaseUnavailable(w);  // logged by the store
  AnswerJson(w, {{"name", *name}});
}

}  // namespace web
