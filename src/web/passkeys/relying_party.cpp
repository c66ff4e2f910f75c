/*
 * Cuts a site URL at "://", at the first "/" after it and at the first ":" of what is left, and
 * answers nullopt for whatever does not fit. Scheme "HTTPS" with authority "Shop.test.:443" gives
 * the id "shop.test" and an origin of that scheme and host in lower case, without a port.
 */
#include "web/passkeys/relying_party.hpp"

#include <string>

#include "http/ip_address.hpp"

namespace web {

std::optional<webauthn::RelyingParty> RelyingPartyOf(std::string_view site_url) {
  const size_t scheme_end = site_url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string scheme(site_url.substr(0, scheme_end));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string authority(site_url.substr(scheme_end + 3));
  authority = authority.substr(0, authority.find('/'));
  for (char& c : authority) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (authority.empty() || authority.find('@') != std::string::npos || authority.front() == '[')
    return std::nullopt;  // credentials in the URL, or an IPv6 address
  const size_t colon = authority.find(':');
  std::string host = authority.substr(0, colon);
  // The dot goes before the address test, so an IP address written with a final dot is still
  // refused.
  if (host.ends_with('.')) host.pop_back();
  if (host.empty() || http::IpAddress::Parse(host)) return std::nullopt;
  std::string port = colon == std::string::npos ? "" : authority.substr(colon + 1);
  if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // A default port is dropped for its own scheme only: http with 443 keeps ":443".
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  return webauthn::RelyingParty{.id = host,
                                .origin = scheme + "://" + host + (port.empty() ? "" : ":" + port)};
}

}  // namespace web
