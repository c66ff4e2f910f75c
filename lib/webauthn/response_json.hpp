#pragma once
// The browser's JSON forms of the two ceremonies' answers (WebAuthn Level 3:
// RegistrationResponseJSON and AuthenticationResponseJSON), with every
// binary member in unpadded base64url, read into the bytes the checks take.
// Anything malformed is an invalid argument.
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace webauthn {

// Far above what either answer needs (an RS256 key, a long credential id).
inline constexpr size_t kMaxResponseJson = 48 * 1024;

struct RegistrationResponse {
  std::string credential_id;  // rawId
  std::string client_data_json;
  std::string attestation_object;
  std::string transports;  // response.transports, comma-separated; "" when none were listed
};

struct AuthenticationResponse {
  std::string credential_id;  // rawId
  std::string client_data_json;
  std::string authenticator_data;
  std::string signature;
  std::optional<std::string> user_handle;  // absent or null: the browser gave none
};

err::Result<RegistrationResponse> ParseRegistrationResponse(std::string_view json);
err::Result<AuthenticationResponse> ParseAuthenticationResponse(std::string_view json);

// The challenge the client data names (raw bytes), so that the server can
// find the one it handed out; the full check is CheckClientData's.
err::Result<std::string> ClientDataChallenge(std::string_view client_data_json);

}  // namespace webauthn
