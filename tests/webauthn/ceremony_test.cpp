/*
 * Runs the two passkey ceremonies, adding a credential and signing in with it, against answers
 * made by a software authenticator. Register and SignIn build an answer that would be accepted,
 * and their arguments or a later edit spoil a part of it for the refusal cases. VerifyRegistration
 * gives back the credential, whose COSE key VerifyAssertion takes together with the stored
 * signature count. The last tests fix the rule for that count, first alone and then through
 * VerifyAssertion.
 */
#include "webauthn/ceremony.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/soft_authenticator.hpp"
#include "webauthn/client_data.hpp"

namespace webauthn {
namespace {

using namespace testsupport;

// The origin is matched with its scheme and port, so http, or port 8443, on the same host is
// another origin.
const RelyingParty kSite{.id = "game.example", .origin = "https://game.example"};
const std::string kChallenge(32, '\x5c');
// Both flags are required by either ceremony; the cases for a missing one pass the other alone.
constexpr uint8_t kGood = kUserPresent | kUserVerified;

// What a browser sends to add authenticator's credential, each part
// changeable by a case.
struct RegistrationParts {
  std::string credential_id;
  std::string client_data;
  std::string attestation_object;
  // Called after a case has made its edits, so the verifier gets the changed strings.
  Registration View() const { return {credential_id, client_data, attestation_object}; }
};
// kAttested is added whatever flags are passed, so the case without a credential has to build its
// attestation object by itself.
RegistrationParts Register(const SoftAuthenticator& a, uint8_t flags = kGood,
                           std::string_view rp_id = "game.example", std::string_view type = kTypeCreate,
                           std::string_view origin = "https://game.example") {
  return {a.credential_id(), ClientDataJson(type, kChallenge, origin),
          SoftAuthenticator::AttestationObject(a.AuthenticatorData(rp_id, flags | kAttested, 0))};
}

TEST(Registration, AcceptsEachOfferedAlgorithm) {
  for (Algorithm algorithm : {Algorithm::kEs256, Algorithm::kEdDsa, Algorithm::kRs256}) {
    SoftAuthenticator authenticator(algorithm);
    RegistrationParts parts = Register(authenticator);
    auto credential = VerifyRegistration(kSite, kChallenge, parts.View());
    ASSERT_TRUE(credential) << credential.error().text();
    EXPECT_EQ(credential->credential_id, authenticator.credential_id());
    EXPECT_EQ(credential->public_key_cose, authenticator.CosePublicKey());
    EXPECT_EQ(credential->algorithm, algorithm);
    EXPECT_EQ(credential->sign_count, 0u);
  }
}

// An object that names the "packed" format must still be accepted, so a check on the attestation
// format would break this test.
TEST(Registration, IgnoresAnAttestationStatementItDidNotAskFor) {
  SoftAuthenticator authenticator;
  RegistrationParts parts = Register(authenticator);
  parts.attestation_object = SoftAuthenticator::AttestationObject(
      authenticator.AuthenticatorData("game.example", kGood | kAttested, 0), "packed");
  EXPECT_TRUE(VerifyRegistration(kSite, kChallenge, parts.View()));
}

// The loop checks that a case fails, not why. A new case should therefore differ from a good
// answer in one respect, or it may pass for another reason.
TEST(Registration, RefusesWhatDoesNotProveThisSiteAndUser) {
  SoftAuthenticator authenticator;
  SoftAuthenticator other;
  struct Case {
    const char* name;
    RegistrationParts parts;
  };
  std::vector<Case> cases = {
      {"a sign-in's client data", Register(authenticator, kGood, "game.example", kTypeGet)},
      {"another origin",
       Register(authenticator, kGood, "game.example", kTypeCreate, "https://game.example.evil")},
      {"another port",
       Register(authenticator, kGood, "game.example", kTypeCreate, "https://game.example:8443")},
      {"another relying party id", Register(authenticator, kGood, "evil.example")},
      {"no user verification", Register(authenticator, kUserPresent)},
      {"no user presence", Register(authenticator, kUserVerified)},
  };
  RegistrationParts another_challenge = Register(authenticator);
  another_challenge.client_data = ClientDataJson(kTypeCreate, std::string(32, 'x'), kSite.origin);
  cases.push_back({"another challenge", another_challenge});
  // The origin is still the right one here; what differs is the cross-origin mark in the client
  // data.
  RegistrationParts framed = Register(authenticator);
  framed.client_data = ClientDataJson(kTypeCreate, kChallenge, kSite.origin, /*cross_origin=*/true);
  cases.push_back({"inside another site's frame", framed});
  // The attested data keeps its own credential id, so the id sent beside it no longer matches.
  RegistrationParts other_id = Register(authenticator);
  other_id.credential_id = other.credential_id();
  cases.push_back({"an id that is not the attested one", other_id});
  RegistrationParts no_credential = Register(authenticator);
  no_credential.attestation_object =
      SoftAuthenticator::AttestationObject(authenticator.AuthenticatorData("game.example", kGood, 0));
  cases.push_back({"no attested credential", no_credential});
  // The map replaces the authenticator's own key and names algorithm -35, which is not among the
  // three offered.
  RegistrationParts es384 = Register(authenticator);
  es384.attestation_object = SoftAuthenticator::AttestationObject(authenticator.AuthenticatorData(
      "game.example", kGood | kAttested, 0, EncodeCoseMap({{1, 2}, {3, -35}, {-1, 2}})));
  cases.push_back({"an algorithm not offered", es384});
  RegistrationParts not_json = Register(authenticator);
  not_json.client_data = "{\"type\":";
  cases.push_back({"client data that is not JSON", not_json});
  RegistrationParts huge = Register(authenticator);
  // Inserting at 1, just after the opening brace, keeps the text valid JSON. The padding alone is
  // as long as the limit, so the whole is over it.
  huge.client_data.insert(1, "\"padding\":\"" + std::string(kMaxClientDataJson, 'p') + "\",");
  cases.push_back({"client data over 8 KiB", huge});
  RegistrationParts cut = Register(authenticator);
  cut.attestation_object.resize(cut.attestation_object.size() - 1);
  cases.push_back({"a truncated attestation object", cut});

  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyRegistration(kSite, kChallenge, c.parts.View())) << c.name;
  }
}

// What a browser sends to sign in with authenticator's credential.
struct AssertionParts {
  std::string client_data;
  std::string authenticator_data;
  std::string signature;
  Assertion View() const { return {client_data, authenticator_data, signature}; }
};
AssertionParts SignIn(const SoftAuthenticator& a, uint32_t count, uint8_t flags = kGood,
                      std::string_view rp_id = "game.example", std::string_view type = kTypeGet,
                      std::string_view origin = "https://game.example") {
  AssertionParts parts{ClientDataJson(type, kChallenge, origin), a.AuthenticatorData(rp_id, flags, count),
                       ""};
  // Signed last, over the very data and client JSON being returned. A case made through the
  // arguments, such as another origin, so carries a valid signature and has to be refused by the
  // check of that field.
  parts.signature = a.SignAssertion(parts.authenticator_data, parts.client_data);
  return parts;
}

TEST(Assertion, AcceptsEachOfferedAlgorithmAndReturnsTheNewCount) {
  for (Algorithm algorithm : {Algorithm::kEs256, Algorithm::kEdDsa, Algorithm::kRs256}) {
    SoftAuthenticator authenticator(algorithm);
    std::string key = authenticator.CosePublicKey();
    // The 4 beside the key is the stored count. The presented 5 is higher, so it is accepted and
    // returned.
    auto count = VerifyAssertion(kSite, kChallenge, SignIn(authenticator, 5).View(), {key, 4});
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, 5u);
  }
}

TEST(Assertion, RefusesWhatDoesNotProveThisSiteUserAndKey) {
  SoftAuthenticator authenticator;
  SoftAuthenticator other;
  std::string key = authenticator.CosePublicKey();
  struct Case {
    const char* name;
    AssertionParts parts;
  };
  std::vector<Case> cases = {
      {"a registration's client data", SignIn(authenticator, 5, kGood, "game.example", kTypeCreate)},
      {"another origin", SignIn(authenticator, 5, kGood, "game.example", kTypeGet, "http://game.example")},
      {"another relying party id", SignIn(authenticator, 5, kGood, "evil.example")},
      {"no user verification", SignIn(authenticator, 5, kUserPresent)},
      {"no user presence", SignIn(authenticator, 5, kUserVerified)},
      {"another key's signature", SignIn(other, 5)},
  };
  AssertionParts changed_data = SignIn(authenticator, 5);
  changed_data.authenticator_data[36] ^= 1;  // the count, after signing
  cases.push_back({"authenticator data changed after signing", changed_data});
  AssertionParts changed_client = SignIn(authenticator, 5);
  // A trailing space leaves the JSON's meaning as it was. The case is refused because the
  // signature covers the exact bytes, so verification must use them as received.
  changed_client.client_data.push_back(' ');
  cases.push_back({"client data changed after signing", changed_client});
  AssertionParts another_challenge = SignIn(authenticator, 5);
  another_challenge.client_data = ClientDataJson(kTypeGet, std::string(32, 'x'), kSite.origin);
  // Signed again after the change, so the signature is valid and the challenge comparison has to
  // refuse it.
  another_challenge.signature =
      authenticator.SignAssertion(another_challenge.authenticator_data, another_challenge.client_data);
  cases.push_back({"another challenge, signed", another_challenge});

  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyAssertion(kSite, kChallenge, c.parts.View(), {key, 4})) << c.name;
  }
}

// A zero on either side means there is nothing to compare, so 9 then 0 passes. Otherwise the count
// has to rise: 9 then 10 is fine, while 9 then 9 and 9 then 3 went back.
TEST(SignCount, OnlyTwoNonZeroCountsThatDoNotRiseShowAClone) {
  struct Case {
    uint32_t stored, presented;
    bool went_back;
  };
  const Case cases[] = {
      {0, 0, false}, {0, 9, false}, {9, 0, false},          {9, 10, false},
      {9, 9, true},  {9, 3, true},  {1, 0xffffffff, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignCountWentBack(c.stored, c.presented), c.went_back) << c.stored << " then " << c.presented;
  }
}

// A repeated 7 has an error of its own, which lets a caller tell this refusal from a bad
// signature. An authenticator that stays at 0 can still sign in.
TEST(SignCount, AnAssertionWithACountThatWentBackIsRefusedAsSuch) {
  SoftAuthenticator authenticator;
  std::string key = authenticator.CosePublicKey();
  auto count = VerifyAssertion(kSite, kChallenge, SignIn(authenticator, 7).View(), {key, 7});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), ErrSignCountWentBack);
  auto uncounted = VerifyAssertion(kSite, kChallenge, SignIn(authenticator, 0).View(), {key, 0});
  EXPECT_TRUE(uncounted) << uncounted.error().text();
}

}  // namespace
}  // namespace webauthn
