#pragma once
// Whether a password is on the breach lists, asked of a range API without
// telling it the password or its hash: only the first 5 hex digits of its
// SHA-1 leave the process, with "Add-Padding: true" so the answer's size
// tells nothing either. The call blocks (libcurl): run it on a worker pool,
// never on an I/O thread.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "httpclient/client.hpp"
#include "offload/workers.hpp"

namespace breach {

// The SHA-1 of a password in upper-case hex, cut where the protocol cuts it.
struct RangeKey {
  std::string prefix;  // 5 digits: sent
  std::string suffix;  // 35 digits: looked for in the answer, never sent
};
RangeKey RangeKeyOf(std::string_view password);

class RangeCheck {
 public:
  using Clock = std::chrono::steady_clock;

  // base_url: the API's base, to which the prefix is appended
  // ("https://api.pwnedpasswords.com/range/"). time_limit: of one check,
  // from the moment it is asked for (a wait for a worker included).
  explicit RangeCheck(std::string base_url, std::chrono::milliseconds time_limit = std::chrono::seconds(2));

  // How often the password was seen in breaches (0: never), or why the API
  // could not say: its code from the transport (kUnavailable,
  // kDeadlineExceeded, kResourceExhausted), a status other than 200
  // (kUnavailable) or an answer that is not a range (kInternal).
  // deadline: when the answer is of no more use; past it, nothing is sent.
  err::Result<std::uint64_t> TimesSeen(std::string_view password, Clock::time_point deadline) const;

  // TimesSeen on one of the workers, within the time limit from now.
  // password must outlive the await.
  boost::asio::awaitable<err::Result<std::uint64_t>> TimesSeenOn(offload::Workers& workers,
                                                                 std::string_view password) const;

 private:
  std::string base_url_;
  std::chrono::milliseconds time_limit_;
  httpclient::Client http_;
};

}  // namespace breach
