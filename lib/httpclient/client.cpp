/*
 * Runs one blocking HTTP exchange per Do call on a libcurl easy handle borrowed from the client's
 * pool. Do checks the request, builds the header list, configures the handle and performs the
 * transfer; meanwhile curl calls OnHeader and OnBody, which fill a Transfer on Do's stack. A
 * callback that meets a limit notes it there and makes curl stop, and CodeFor later turns that
 * note or curl's own result into an error code. Threads share the idle handles, guarded by the
 * pool's mutex, while a handle taken out belongs to one call until it is given back.
 */
#include "httpclient/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace httpclient {
namespace {

constexpr std::size_t kMaxResponseHeaders = 200;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be as plain char.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Methods and header names must pass this before Do hands them to curl: a space, colon or line
// break in one would change how the request's lines are read.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// NUL needs its own search, since the "\r\n" literal is read as a C string and could not list it.
// It matters because URLs and header lines reach curl through c_str(), which would end at it.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

// Strips CR and LF at the end as well, because curl hands over each header line with its line
// ending. The result points into the argument.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What the callbacks of one transfer collect.
struct Transfer {
  Response response;
  std::size_t max_body = 0;
  std::string limit_error;  // set when a callback refused the answer for a limit
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // A body of exactly max_body bytes passes: with a limit of 10 and 6 bytes held, a chunk of 4 is
  // kept and one of 5 refused.
  if (transfer->response.body.size() + bytes > transfer->max_body) {
    transfer->limit_error =
        "httpclient: response body exceeds " + std::to_string(transfer->max_body) + " bytes";
    // curl aborts when the returned count differs from the bytes offered. Here bytes is above
    // zero, as the stored body never exceeds max_body, so 0 does differ.
    return 0;
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new response starts (after a 100 Continue, for instance): forget the earlier headers.
    transfer->response.headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;  // the blank line ending the block
  // Checked before adding: the 200th header is kept and the 201st ends the transfer. The count
  // restarts with each status line, which clears the list.
  if (transfer->response.headers.size() >= kMaxResponseHeaders) {
    transfer->limit_error =
        "httpclient: response has more than " + std::to_string(kMaxResponseHeaders) + " headers";
    return 0;
  }
  transfer->response.headers.emplace_back(Lower(Trim(line.substr(0, colon))),
                                          std::string(Trim(line.substr(colon + 1))));
  return bytes;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The code of a failed transfer, from curl's result and whether a callback
// refused the answer for a limit (which curl reports as a write error).
err::Code CodeFor(CURLcode code, bool limit_hit) {
  // Must come first: curl's write error alone would fall through to kInternal.
  if (limit_hit) return err::Code::kResourceExhausted;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return err::Code::kDeadlineExceeded;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return err::Code::kUnavailable;
    case CURLE_FILESIZE_EXCEEDED:
      return err::Code::kResourceExhausted;
    default:
      return err::Code::kInternal;
  }
}

}  // namespace

// The view points into this Response and lasts only as long as its headers do. A missing header
// and one with an empty value look the same.
std::string_view Response::HeaderValue(std::string_view name) const {
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

// Idle easy handles; each keeps its own cache of open connections, so taking a
// handle back from the pool reuses a connection to the same host.
struct Client::Pool {
  // Guards idle. max_idle is set once in the Client constructor, before a call can read it.
  std::mutex mutex;
  std::vector<CURL*> idle;
  std::size_t max_idle = 0;

  CURL* Take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // The handle given back last is the one whose connections are likeliest to be still open.
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  // Takes ownership back. Beyond max_idle the handle is destroyed along with its connections,
  // outside the lock so that other threads need not wait for the closing.
  void Give(CURL* handle) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < max_idle) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  // Frees idle handles only, so calls to Do must have returned before the client is destroyed.
  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
};

Client::Client(Options options) : options_(options), pool_(std::make_unique<Pool>()) {
  // Global set-up has to precede the first easy handle and is shared by the clients of the
  // process, hence once for all of them.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  pool_->max_idle = options_.max_idle_handles;
}

// Defined here because unique_ptr needs the complete Pool to delete it, and the header only
// declares it.
Client::~Client() = default;

err::Result<Response> Client::Do(const Request& request) const {
  auto fail = [](std::string text) { return err::Fail(err::Code::kInvalidArgument, std::move(text)); };
  auto fail_internal = [](std::string text) { return err::Fail(err::Code::kInternal, std::move(text)); };
  if (!IsToken(request.method)) return fail("httpclient: invalid method");
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return fail("httpclient: URL must be http:// or https://");
  }
  if (HasLineBreak(request.url)) return fail("httpclient: invalid URL");

  Slist headers;
  // curl_slist_append returns the list's head, usually the pointer already held. It is released
  // before the reset, which would otherwise free the list just extended. On failure the old list
  // stays with headers.
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name) || HasLineBreak(value)) return fail("httpclient: invalid header " + name);
    // curl drops "Name:" with nothing after it; "Name;" sends the header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!add_header(line)) return fail_internal("httpclient: out of memory");
  }
  // Send the body at once rather than waiting for a 100 Continue.
  if (!add_header("Expect:")) return fail_internal("httpclient: out of memory");

  // The checks that can refuse a request come before this, and nothing returns between here and
  // Give once a handle is held, so none is lost.
  CURL* handle = pool_->Take();
  if (handle == nullptr) return fail_internal("httpclient: cannot create a curl handle");
  curl_easy_reset(handle);  // keeps the handle's open connections

  Transfer transfer;
  transfer.max_body = options_.max_response_body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for time-outs, since they act on the whole process and this
  // client runs in several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // With the default options, a request timeout of 2000 ms gives total 2000 and connect min(5000,
  // 2000) = 2000; one of 60000 ms is cut to 30000.
  const auto total = request.timeout.count() > 0 ? std::min(request.timeout, options_.total_timeout)
                                                 : options_.total_timeout;
  const auto connect = std::min(options_.connect_timeout, total);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // A redirect comes back to the caller as an ordinary 3xx response.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  // curl keeps the pointer without copying the list, so headers must live until the transfer ends.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  const bool sends_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH";
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells curl to expect no body, whatever Content-Length the answer announces.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST") {
    // Replaces only the method word. POST needs no such override because setting the post fields
    // below selects it.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (sends_body) {
    // The explicit size lets the body contain NUL bytes. curl reads the body in place, so
    // request.body must stay unchanged during the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  // Read before Give, after which another thread may already be using the handle.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this call may outlive it inside the pooled handle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  pool_->Give(handle);

  if (code != CURLE_OK) {
    // The limit text wins because curl knows only that a write failed. The error buffer may be
    // empty, so the general text for the code is the last resort.
    std::string text = !transfer.limit_error.empty() ? transfer.limit_error
                       : error_buffer[0] != '\0'     ? std::string(error_buffer)
                                                     : std::string(curl_easy_strerror(code));
    return err::Fail(CodeFor(code, !transfer.limit_error.empty()), std::move(text));
  }
  transfer.response.status = status;
  return std::move(transfer.response);
}

}  // namespace httpclient
