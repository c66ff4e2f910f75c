// What the server reads into memory to send a response: file pieces up to a
// bound, whatever the response, and everything else from the file.
#include "http/write_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness/process.hpp"
#include "http/fileserver.hpp"

namespace {

uint64_t LoadedFileBytes(const std::vector<http::ResponseWriter::Piece>& pieces, size_t count) {
  uint64_t loaded = 0;
  for (size_t i = 0; i < count; ++i)
    if (pieces[i].fd) loaded += pieces[i].length;
  return loaded;
}

TEST(WritePlan, LoadsABoundedShareOfAFileAnswer) {
  harness::TempDir dir;
  const std::string file = dir.path() + "/big.bin";
  std::ofstream(file) << std::string(4 << 20, 'b');
  // Forty parts of 100 KiB: each small, together far over the bound.
  std::string many = "bytes=0-102399";
  for (int i = 1; i < 40; ++i)
    many += "," + std::to_string(i * 102400) + "-" + std::to_string(i * 102400 + 102399);
  struct Case {
    std::string range;
    uint64_t loaded;  // file bytes read into memory
  } cases[] = {
      {"", 0},                               // the whole file: too large to load
      {"bytes=0-99", 100},                   // one small range leaves with the head
      {many, 2 * 102400},                    // as many leading parts as fit
      {"bytes=0-99,200-4194303,0-99", 100},  // a large part ends what is loaded
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = "GET";
    if (!c.range.empty()) r.headers.Set("Range", c.range);
    http::ResponseWriter w;
    http::ServeFile(w, r, file);
    const auto& pieces = w.body();
    EXPECT_EQ(LoadedFileBytes(pieces, http::PiecesToLoad(pieces, http::kMaxLoadedFileBytes)), c.loaded)
        << c.range.substr(0, 40);
    uint64_t total = 0;
    for (const auto& p : pieces) total += p.fd ? p.length : p.bytes.size();
    EXPECT_EQ(std::to_string(total), w.sent_header().Get("Content-Length"));
  }
}

}  // namespace
