#pragma once
// The Content-Disposition of a download, safe for any file name: a plain
// ASCII name for every client, and the name itself (RFC 6266, RFC 8187) for
// the clients that read it. Nothing a name holds can end the header, add a
// parameter or a path.
#include <string>
#include <string_view>

namespace http {

// attachment; filename="<ascii>"; filename*=UTF-8''<percent-encoded>. In the
// ASCII name every byte but letters, digits, '.', '-' and '_' becomes '_'.
std::string AttachmentDisposition(std::string_view filename);

}  // namespace http
