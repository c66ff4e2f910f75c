/*
 * Fills a string of the requested length from getrandom, looping because one call may deliver
 * fewer bytes than asked or be interrupted by a signal.
 */
#include "crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace crypto {

err::Result<std::string> RandomBytes(size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    ssize_t got = getrandom(out.data() + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err::Fail(err::Code::kInternal, std::string("crypto/rand: getrandom: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace crypto
