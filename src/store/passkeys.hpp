#pragma once
// The passkeys of each account and the user handle they carry. SQL only;
// times are the database's clock. Coroutines for an I/O thread, as the
// account store's. Write operations log their own failures. Every operation
// on a passkey by its row id names the account too, so one account can never
// reach another's.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

struct NewPasskey {
  std::string credential_id;  // raw bytes
  std::string public_key;     // the COSE_Key
  std::int64_t sign_count = 0;
  std::string transports;  // as the browser listed them, comma-separated
  std::string name;
};

struct PasskeyListing {
  std::int64_t id = 0;
  std::string name;
  std::chrono::sys_seconds created{};
  std::optional<std::chrono::sys_seconds> last_used;
};

// What signing in with a passkey needs of it.
struct PasskeyForSignIn {
  std::int64_t id = 0;
  std::int32_t account = 0;
  std::string public_key;
  std::int64_t sign_count = 0;
  std::string user_handle;      // the account's
  std::string username;         // the account's, for the sign-in limits
  std::int32_t generation = 0;  // the account's session generation, for the session it begins
};

struct Passkeys {
  const pg::AsyncPools* pools = nullptr;

  // The account's user handle, made of random_handle when it has none yet.
  Awaitable<err::Result<std::string>> UserHandle(std::int32_t account, std::string_view random_handle) const;

  // Stores a passkey; an error of code kAlreadyExists when its credential id is stored already.
  Awaitable<err::Result<std::int64_t>> Add(std::int32_t account, const NewPasskey& passkey) const;

  // The account's passkeys, oldest first.
  Awaitable<err::Result<std::vector<PasskeyListing>>> List(std::int32_t account) const;
  // Their credential ids (for the browser to refuse adding one twice).
  Awaitable<err::Result<std::vector<std::string>>> CredentialIds(std::int32_t account) const;

  // The passkey of a credential id; pg::ErrNoRows when none has it.
  Awaitable<err::Result<PasskeyForSignIn>> Find(std::string_view credential_id) const;

  // After a sign-in: the new count and the time of use, only if the stored
  // count is still seen_count (two sign-ins at once cannot both move it);
  // ErrNoRecord otherwise.
  Awaitable<err::Result<void>> RecordUse(std::int64_t id, std::int64_t seen_count,
                                         std::int64_t new_count) const;

  // ErrNoRecord when the account has no such passkey.
  Awaitable<err::Result<void>> Rename(std::int32_t account, std::int64_t id, std::string_view name) const;
  // The removed passkey's name; ErrNoRecord when the account has no such passkey.
  Awaitable<err::Result<std::string>> Remove(std::int32_t account, std::int64_t id) const;
};

}  // namespace store
