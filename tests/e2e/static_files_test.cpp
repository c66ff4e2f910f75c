// Files served from disk under /static/ and /favicon.ico.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "harness/site.hpp"

namespace {

namespace fs = std::filesystem;

// The parent directories are made as needed, and a file already there is truncated. The stream is
// a temporary, so it is flushed and closed by the end of the statement: a request sent after the
// call finds the whole content on disk.
void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Large enough to be streamed from disk rather than sent from memory.
std::string BigContent() {
  // 3 << 20 is 3145728 bytes.
  std::string big(3 << 20, '\0');
  // Stepping by 7 goes through all 26 letters before repeating: index 0 gives 'a', 1 gives 'h'.
  // That alone would repeat every 26 bytes, so i / 4096 shifts the letters once more per block:
  // index 4096 gives 28673 % 26 = 21, 'v'. A piece sent from the wrong offset is then far more
  // likely to differ from the expected text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return big;
}

// One server and one directory serve every test of this fixture: they are made before the first
// test and deleted after the last. The tests must therefore leave the files as they are; those
// that change files or permissions start a Site of their own.
class StaticFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness::SiteOptions options;
    options.link_site_files = false;
    site_ = new harness::Site(options);
    fs::path root = fs::path(site_->dir()) / "static";
    WriteFile(root / "css" / "site.css", std::string(2048, 'a'));
    WriteFile(root / "digits.txt", "0123456789");
    // Without an extension the type can only come from the content.
    WriteFile(root / "noext", "<!DOCTYPE html><p>sniffed</p>");
    WriteFile(root / "docs" / "index.html", "<p>index</p>");
    // Holds the characters that HTML must escape, for the listing test.
    WriteFile(root / "a&b<c>.txt", "x");
    WriteFile(root / "big.bin", BigContent());
    // Sits beside static/, one level above the served root, as the bait for NeverLeavesTheRoot.
    WriteFile(fs::path(site_->dir()) / "outside.txt", "outside");
    // site_ is already set here, so TearDownTestSuite deletes the site even when this check fails.
    ASSERT_TRUE(site_->started());
  }
  static void TearDownTestSuite() { delete site_; }
  static int port() { return site_->port(); }
  // Static because the suite's set-up and tear-down run without a fixture object. Owned by the
  // suite and freed in TearDownTestSuite.
  static harness::Site* site_;
};
harness::Site* StaticFiles::site_ = nullptr;

TEST_F(StaticFiles, ServesAFileWithTypeLengthAndDate) {
  auto r = harness::Get(port(), "/static/css/site.css");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string(2048, 'a'));
  EXPECT_EQ(r.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Length"), "2048");
  EXPECT_FALSE(r.Header("Last-Modified").empty());
  EXPECT_EQ(r.Header("X-Frame-Options"), "deny");

  EXPECT_EQ(harness::Get(port(), "/static/noext").Header("Content-Type"), "text/html; charset=utf-8");

  // HEAD announces the length GET would send, 10, but carries no body.
  auto head = harness::Request(port(), "HEAD", "/static/digits.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "10");
  EXPECT_EQ(head.body, "");

  // The method does not select another action: DELETE gets the file's content like GET, and later
  // tests still read the same file.
  EXPECT_EQ(harness::Request(port(), "DELETE", "/static/digits.txt").body, "0123456789");
}

TEST_F(StaticFiles, LargeFilesAndRangesOfThem) {
  const std::string big = BigContent();
  auto whole = harness::Get(port(), "/static/big.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Type"), "text/plain; charset=utf-8");
  // Compared inside EXPECT_TRUE so that a failure prints the size received and not two strings of
  // 3 MiB.
  EXPECT_TRUE(whole.body == big) << whole.body.size();
  // Both ends of a range count, so this asks for 2999999 - 1000000 + 1 = 2000000 bytes.
  auto middle = harness::Get(port(), "/static/big.bin", {"Range: bytes=1000000-2999999"});
  EXPECT_EQ(middle.status, 206);
  EXPECT_TRUE(middle.body == big.substr(1000000, 2000000));

  // A client that leaves in the middle of a large answer harms nobody else.
  {
    // The inner scope ends the connection's life right after the request is sent, with nothing of
    // the answer read.
    harness::Connection c(port());
    ASSERT_TRUE(c.Send("GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  EXPECT_EQ(harness::Get(port(), "/static/digits.txt").body, "0123456789");
}

TEST_F(StaticFiles, RedirectsAndListings) {
  // The locations are relative to the address asked: "css/" from /static/css leads to
  // /static/css/, and "../digits.txt" from /static/digits.txt/ leads back to the file. A query is
  // kept. /static/index.html redirects although the set-up writes no such file, so the name alone
  // decides.
  struct Case {
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"/static/css", 301, "css/"},
      {"/static/css?v=1", 301, "css/?v=1"},
      {"/static/index.html", 301, "./"},
      {"/static/docs/index.html", 301, "./"},
      {"/static/digits.txt/", 301, "../digits.txt"},
      {"/static/docs/", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = harness::Get(port(), c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.Header("Location"), c.location) << c.target;
  }
  // docs/ has an index.html, which is served in place of a listing; static/ itself has none, so
  // the next request gets the listing.
  EXPECT_EQ(harness::Get(port(), "/static/docs/").body, "<p>index</p>");

  auto listing = harness::Get(port(), "/static/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.Header("Content-Type"), "text/html; charset=utf-8");
  const std::string& b = listing.body;
  // Sorted by name, directories marked with a slash, names escaped.
  size_t amp = b.find("a&amp;b&lt;c&gt;.txt"), css = b.find(">css/<"), digits = b.find(">digits.txt<"),
         docs = b.find(">docs/<");
  ASSERT_NE(amp, std::string::npos) << b;
  ASSERT_NE(css, std::string::npos) << b;
  EXPECT_LT(amp, css);
  EXPECT_LT(css, digits);
  EXPECT_LT(digits, docs);
  // The raw name must not show up anywhere in the page, link targets included.
  EXPECT_EQ(b.find("<c>"), std::string::npos);
}

// The targets climb with plain dots, with encoded dots and with encoded slashes. The one with %00
// decodes to a name that a C string would cut short at digits.txt. A 301 is accepted beside 404
// because the server may redirect to a cleaned path first.
TEST_F(StaticFiles, NeverLeavesTheRoot) {
  for (std::string target :
       {"/static/../outside.txt", "/static/%2e%2e/outside.txt", "/static/..%2Foutside.txt",
        "/static/%2E%2E%2F%2E%2E%2Foutside.txt", "/static/css/%2e%2e/%2e%2e/outside.txt",
        "/static/digits.txt%00.css", "/static//..//outside.txt"}) {
    auto r = harness::Get(port(), target);
    EXPECT_NE(r.body, "outside") << target;
    EXPECT_TRUE(r.status == 404 || r.status == 301) << target << " " << r.status;
  }
}

TEST_F(StaticFiles, Errors) {
  auto missing = harness::Get(port(), "/static/missing.css");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  // %61 is 'a', so the path equals /static/digits.txt only once decoded; the route is matched
  // against the path as sent.
  auto decoded_only = harness::Get(port(), "/st%61tic/digits.txt");
  EXPECT_EQ(decoded_only.status, 404);
  // No favicon.ico in this working directory.
  auto icon = harness::Get(port(), "/favicon.ico");
  EXPECT_EQ(icon.status, 404);
  EXPECT_EQ(icon.body, "404 page not found\n");
  EXPECT_EQ(icon.Header("X-XSS-Protection"), "1; mode=block");
}

TEST_F(StaticFiles, Ranges) {
  auto one = harness::Get(port(), "/static/digits.txt", {"Range: bytes=2-4"});
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.body, "234");
  EXPECT_EQ(one.Header("Content-Range"), "bytes 2-4/10");

  // A suffix range counts from the end: the last 3 of 10 bytes are 7 to 9.
  auto suffix = harness::Get(port(), "/static/digits.txt", {"Range: bytes=-3"});
  EXPECT_EQ(suffix.body, "789");

  // The open range 8- runs to the last byte and comes back as 8-9.
  auto many = harness::Get(port(), "/static/digits.txt", {"Range: bytes=0-1,8-"});
  EXPECT_EQ(many.status, 206);
  std::string type = many.Header("Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  // The server picks the boundary, so the expected parts are built from the one it announced.
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_NE(many.body.find(
                "--" + boundary +
                "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01\r\n"),
            std::string::npos)
      << many.body;
  EXPECT_NE(many.body.find("Content-Range: bytes 8-9/10\r\n"), std::string::npos);
  EXPECT_NE(many.body.find("89\r\n--" + boundary + "--\r\n"), std::string::npos);
  // The length covers the part headers and boundaries too, not just the four bytes of the file.
  EXPECT_EQ(std::to_string(many.body.size()), many.Header("Content-Length"));

  // A range that starts past the end is refused, and the answer states the real size, 10.
  auto none = harness::Get(port(), "/static/digits.txt", {"Range: bytes=50-60"});
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(none.Header("Content-Range"), "bytes */10");

  // An unknown unit is refused as well, not ignored.
  EXPECT_EQ(harness::Get(port(), "/static/digits.txt", {"Range: pages=1"}).status, 416);
}

// Answers many times the file's size are never built: too many ranges, or
// ranges adding up to more than the file, get the file; overlaps merge.
TEST_F(StaticFiles, RangesTheServerWillNotMultiply) {
  // One-byte ranges at even offsets: ranges(3) asks for 0-0,2-2,4-4. The gap between them keeps
  // them from merging, so the server sees exactly n ranges.
  const auto ranges = [](int n) {
    std::string header = "Range: bytes=";
    for (int i = 0; i < n; ++i)
      header += (i ? "," : "") + std::to_string(i * 2) + "-" + std::to_string(i * 2);
    return header;
  };
  // 50 ranges are the most that are answered in parts; 51 get the whole file, though they ask for
  // only 51 bytes of it.
  auto fifty = harness::Get(port(), "/static/big.bin", {ranges(50)});
  EXPECT_EQ(fifty.status, 206);
  EXPECT_EQ(fifty.Header("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
  for (int n : {51, 1000}) {
    auto many = harness::Get(port(), "/static/big.bin", {ranges(n)});
    EXPECT_EQ(many.status, 200) << n;
    EXPECT_EQ(many.body.size(), size_t{3} << 20) << n;
    EXPECT_EQ(many.Header("Content-Range"), "") << n;
  }

  // 10 + 10 = 20 bytes asked of a 10-byte file: the sum is over the size even though the ranges
  // coincide, so the whole file is sent.
  auto beyond = harness::Get(port(), "/static/digits.txt", {"Range: bytes=0-9,0-9"});
  EXPECT_EQ(beyond.status, 200);
  EXPECT_EQ(beyond.body, "0123456789");

  // 5 + 5 = 10 bytes is not more than the file, so the ranges are honoured. They merge into 0-7,
  // and a single range needs no multipart answer.
  auto overlapping = harness::Get(port(), "/static/digits.txt", {"Range: bytes=3-7,0-4"});
  EXPECT_EQ(overlapping.status, 206);
  EXPECT_EQ(overlapping.Header("Content-Range"), "bytes 0-7/10");
  EXPECT_EQ(overlapping.body, "01234567");

  // Apart, they keep the order asked.
  auto apart = harness::Get(port(), "/static/digits.txt", {"Range: bytes=6-8,0-2"});
  EXPECT_EQ(apart.status, 206);
  // Named for the place in the file: the part for 6-8 was asked first and must come first in the
  // body.
  const size_t later = apart.body.find("bytes 6-8/10"), earlier = apart.body.find("bytes 0-2/10");
  ASSERT_NE(later, std::string::npos) << apart.body;
  ASSERT_NE(earlier, std::string::npos) << apart.body;
  EXPECT_LT(later, earlier);
}

TEST_F(StaticFiles, ConditionalRequests) {
  auto first = harness::Get(port(), "/static/digits.txt");
  std::string modified = first.Header("Last-Modified");
  ASSERT_FALSE(modified.empty());

  // Sending back the date the server gave counts as unchanged.
  auto not_modified = harness::Get(port(), "/static/digits.txt", {"If-Modified-Since: " + modified});
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.body, "");

  auto changed =
      harness::Get(port(), "/static/digits.txt", {"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"});
  EXPECT_EQ(changed.status, 200);

  auto precondition =
      harness::Get(port(), "/static/digits.txt", {"If-Unmodified-Since: Mon, 01 Jan 2001 00:00:00 GMT"});
  EXPECT_EQ(precondition.status, 412);

  // If-Range makes the range depend on the date; when it does not match, the range is dropped and
  // the answer is a plain 200.
  auto stale_range = harness::Get(port(), "/static/digits.txt",
                                  {"Range: bytes=0-1", "If-Range: Mon, 01 Jan 2001 00:00:00 GMT"});
  EXPECT_EQ(stale_range.status, 200);  // the file changed since: the whole file
  EXPECT_EQ(stale_range.body, "0123456789");
}

// Root reads every file, so this server runs as nobody whoever runs the tests.
TEST(StaticFilePermissions, AnUnreadableFileIsForbidden) {
  harness::SiteOptions options;
  options.link_site_files = false;
  options.unprivileged = true;
  harness::Site site(options);
  const fs::path root = fs::path(site.dir()) / "static";
  WriteFile(root / "secret.txt", "s");
  WriteFile(root / "open.txt", "o");
  fs::permissions(root / "secret.txt", fs::perms::none);
  ASSERT_TRUE(site.started()) << site.process().Stderr();

  auto forbidden = harness::Get(site.port(), "/static/secret.txt");
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.body, "403 Forbidden\n");
  // The same server reads what its user may read.
  EXPECT_EQ(harness::Get(site.port(), "/static/open.txt").body, "o");
}

// A file left alone for a while is answered from memory. It must answer
// exactly as the file read from disk did, and follow every later change.
TEST(StaticFilesHeld, AnswerAsFromDiskAndFollowEveryChange) {
  harness::SiteOptions options;
  options.link_site_files = false;
  options.unprivileged = true;
  harness::Site site(options);
  const fs::path root = fs::path(site.dir()) / "static";
  for (const char* name :
       {"site.css", "rewritten.txt", "renamed.txt", "removed.txt", "locked.txt", "becomes_dir"})
    WriteFile(root / name, std::string("content of ") + name);
  WriteFile(root / "noext", "<!DOCTYPE html><p>sniffed</p>");
  ASSERT_TRUE(site.started()) << site.process().Stderr();

  // Each kind of answer that could differ between disk and memory: a type by extension, a sniffed
  // type, a range inside the file ("nten"), one starting past its 19 bytes, and two conditions.
  const std::vector<std::pair<std::string, std::vector<std::string>>> asks = {
      {"/static/site.css", {}},
      {"/static/noext", {}},
      {"/static/site.css", {"Range: bytes=2-5"}},
      {"/static/site.css", {"Range: bytes=100-"}},
      {"/static/site.css", {"If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"}},
      {"/static/site.css", {"If-Match: \"x\""}},
  };
  // Flattens each answer into one string, so comparing two vectors checks status, headers and body
  // at once.
  auto answers = [&] {
    std::vector<std::string> all;
    for (const auto& [path, headers] : asks) {
      auto r = harness::Get(site.port(), path, headers);
      all.push_back(std::to_string(r.status) + " " + r.Header("Content-Type") + " " +
                    r.Header("Content-Length") + " " + r.Header("Content-Range") + " " +
                    r.Header("Last-Modified") + " " + r.body);
    }
    return all;
  };
  // Taken before the pause, while the files are newly written, as the reference for both rounds.
  const auto from_disk = answers();
  EXPECT_EQ(from_disk[0].substr(0, 4), "200 ");
  EXPECT_EQ(from_disk[2].substr(0, 4), "206 ");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // settled: now held after one read
  for (int round = 0; round < 2; ++round) EXPECT_EQ(answers(), from_disk) << "round " << round;
  // Reads the files that change below while they are settled, so that the later requests would
  // expose a held copy that had gone stale.
  for (const char* name : {"rewritten.txt", "renamed.txt", "removed.txt", "locked.txt", "becomes_dir"})
    EXPECT_EQ(harness::Get(site.port(), std::string("/static/") + name).body,
              std::string("content of ") + name);

  // Same size, new bytes, written in place.
  std::ofstream(root / "rewritten.txt", std::ios::binary | std::ios::in) << "CONTENT";
  // Replaces the file by rename, so the name now leads to a different file with a different size.
  WriteFile(root / "renamed.tmp", "another file, another size");
  fs::rename(root / "renamed.tmp", root / "renamed.txt");
  fs::remove(root / "removed.txt");
  // Only the permissions change here; the content stays, yet a held copy must no longer be handed
  // out.
  fs::permissions(root / "locked.txt", fs::perms::none);
  // The file has to go first, since a directory of the same name cannot be created over it.
  fs::remove(root / "becomes_dir");
  WriteFile(root / "becomes_dir" / "index.html", "<p>now a directory</p>");

  // Only the first 7 bytes were overwritten; the rest of the old text remains and the size is
  // still 24.
  EXPECT_EQ(harness::Get(site.port(), "/static/rewritten.txt").body, "CONTENT of rewritten.txt");
  EXPECT_EQ(harness::Get(site.port(), "/static/renamed.txt").body, "another file, another size");
  EXPECT_EQ(harness::Get(site.port(), "/static/removed.txt").status, 404);
  EXPECT_EQ(harness::Get(site.port(), "/static/locked.txt").status, 403);
  auto dir = harness::Get(site.port(), "/static/becomes_dir");
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.Header("Location"), "becomes_dir/");
}

TEST(Favicon, ServedFromTheWorkingDirectory) {
  harness::SiteOptions options;
  options.link_site_files = false;
  harness::Site site(options);
  // The explicit length 6 is needed because the bytes start with a zero, where a plain C string
  // would end.
  std::string icon("\x00\x00\x01\x00\x01\x00", 6);
  icon += std::string(40, 'x');
  std::ofstream(fs::path(site.dir()) / "favicon.ico", std::ios::binary) << icon;
  ASSERT_TRUE(site.started());
  auto r = harness::Get(site.port(), "/favicon.ico");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, icon);
  EXPECT_EQ(r.Header("Content-Type"), "image/x-icon");
  EXPECT_EQ(harness::Get(site.port(), "/favicon.ico", {"Range: bytes=0-3"}).status, 206);
}

}  // namespace
