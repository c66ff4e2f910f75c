#include "qr/qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

namespace qr {

err::Result<Code> Encode(std::string_view text) {
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> made(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!made) {
    // ERANGE: more than the largest code holds; anything else is the library's.
    return err::Fail(errno == ERANGE ? err::Code::kInvalidArgument : err::Code::kInternal,
                     "qr: cannot encode " + std::to_string(text.size()) + " bytes");
  }
  Code code;
  code.size = made->width;
  code.dark.resize(static_cast<size_t>(code.size) * static_cast<size_t>(code.size));
  // The lowest bit of each of libqrencode's bytes is the module's colour.
  for (size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (made->data[i] & 1) != 0;
  return code;
}

std::string SvgPath(const Code& code, int quiet) {
  std::string d;
  for (int y = 0; y < code.size; ++y)
    for (int x = 0; x < code.size; ++x)
      if (code.dark[static_cast<size_t>(y) * static_cast<size_t>(code.size) + static_cast<size_t>(x)])
        d += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h1v1h-1z";
  return d;
}

}  // namespace qr
