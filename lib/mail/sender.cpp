#include "mail/sender.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "crypto/hex.hpp"
#include "crypto/random.hpp"

namespace mail {
namespace {

constexpr std::size_t kMessageIdBytes = 16;

// What the read callback hands to curl, piece by piece, and the time limit
// of the conversation until the message has been handed over whole.
struct Upload {
  std::string_view rest;
  bool handed = false;  // every byte given to curl
  std::chrono::steady_clock::time_point deadline;
};

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->rest.size());
  std::memcpy(buffer, upload->rest.data(), n);
  upload->rest.remove_prefix(n);
  upload->handed = upload->rest.empty();
  return n;
}

// Ends the conversation once its time is up, unless only the reply to the
// final dot is awaited.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* upload = static_cast<const Upload*>(user);
  return !upload->handed && std::chrono::steady_clock::now() >= upload->deadline ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The code of a failed conversation, from curl's result and the server's last reply.
err::Code CodeFor(CURLcode code, long reply) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:  // OnProgress: the time limit
      return err::Code::kDeadlineExceeded;
    case CURLE_LOGIN_DENIED:
      return err::Code::kPermissionDenied;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // A refusal is reported as a send or receive error; its reply code says whether for good.
      if (reply >= 500) return err::Code::kPermissionDenied;
      return err::Code::kUnavailable;
    default:
      return err::Code::kInternal;
  }
}

std::string Domain(std::string_view address) { return std::string(address.substr(address.find('@') + 1)); }

}  // namespace

err::Result<Sender> Sender::Make(SenderOptions options) {
  std::string_view host;  // what follows the scheme: [user:password@]host[:port][/...]
  for (std::string_view scheme : {"smtp://", "smtps://"})
    if (options.url.starts_with(scheme)) host = std::string_view(options.url).substr(scheme.size());
  if (host.empty() || host.front() == '/' || options.url.find_first_of("\r\n") != std::string::npos)
    return err::Fail(err::Code::kInvalidArgument,
                     "mail: the server URL must be smtp://host[:port] or smtps://host[:port]");
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Sender(std::move(options));
}

err::Result<void> Sender::Send(const Message& message) const {
  auto id = crypto::RandomBytes(kMessageIdBytes);
  if (!id) return err::Fail(id.error());
  auto text = Compose(message, std::chrono::system_clock::now(),
                      crypto::EncodeHex(*id) + "@" + Domain(message.from.address));
  if (!text) return err::Fail(text.error());

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return err::Fail(err::Code::kInternal, "mail: cannot create a curl handle");
  std::unique_ptr<curl_slist, CurlDeleter> recipients(
      curl_slist_append(nullptr, ("<" + message.to + ">").c_str()));
  if (!recipients) return err::Fail(err::Code::kInternal, "mail: out of memory");
  const std::string from = "<" + message.from.address + ">";
  Upload upload{.rest = *text, .deadline = std::chrono::steady_clock::now() + options_.total_timeout};
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, options_.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // curl's own limits bound the whole, the wait for the last reply included;
  // OnProgress holds what comes before it to total_timeout.
  const auto whole = options_.total_timeout + options_.final_reply_timeout;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>(std::chrono::ceil<std::chrono::seconds>(whole).count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &upload);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text->size()));

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return err::Ok();
  long reply = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
  std::string why = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  if (reply != 0) why += " (server reply " + std::to_string(reply) + ")";
  return err::Fail(CodeFor(code, reply), "mail: " + why);
}

}  // namespace mail
