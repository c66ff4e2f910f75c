/*
 * Hashes the password, sends the first five hex digits and looks for the rest in the answer.
 * TimesSeenOn fixes the deadline before handing TimesSeen to a worker, which turns what is left
 * into the request's timeout. Transport errors keep their code and gain a prefix.
 */
#include "breach/range_check.hpp"

#include <algorithm>
#include <cctype>

#include "breach/range_answer.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha1.hpp"

namespace breach {

// SHA-1's 20 bytes make 40 hex digits, cut into 5 and 35.
RangeKey RangeKeyOf(std::string_view password) {
  std::string hex = crypto::EncodeHex(crypto::Sha1(password));
  std::ranges::transform(hex, hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return {.prefix = hex.substr(0, 5), .suffix = hex.substr(5)};
}

RangeCheck::RangeCheck(std::string base_url, std::chrono::milliseconds time_limit)
    : base_url_(std::move(base_url)),
      time_limit_(time_limit),
      http_(httpclient::Options{
          .connect_timeout = time_limit, .total_timeout = time_limit, .max_response_body = kMaxAnswerBytes}) {
}

err::Result<std::uint64_t> RangeCheck::TimesSeen(std::string_view password,
                                                 Clock::time_point deadline) const {
  // The cast truncates, so 0.4 ms left counts as none and no request goes out with a zero timeout.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0)
    return err::Fail(err::Code::kDeadlineExceeded, "password range check: no time left to ask");
  const RangeKey key = RangeKeyOf(password);
  auto answer = http_.Do({.method = "GET",
                          .url = base_url_ + key.prefix,
                          .headers = {{"Add-Padding", "true"}},
                          .timeout = left});
  if (!answer) return err::Fail(answer.error().code(), "password range check: " + answer.error().text());
  if (answer->status != 200)
    return err::Fail(err::Code::kUnavailable,
                     "password range check: the API answered status " + std::to_string(answer->status));
  return TimesListed(answer->body, key.suffix);
}

boost::asio::awaitable<err::Result<std::uint64_t>> RangeCheck::TimesSeenOn(offload::Workers& workers,
                                                                           std::string_view password) const {
  // Taken before the await: of a 2000 ms limit, 300 ms spent queued leave 1700 ms for the request.
  const Clock::time_point deadline = Clock::now() + time_limit_;
  // The lambda borrows password and deadline from this coroutine's frame, so it must not run once
  // the await has ended.
  co_return co_await workers.Call([&] { return TimesSeen(password, deadline); });
}

}  // namespace breach
