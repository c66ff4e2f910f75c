/*
 * Runs the SMTP sink as a child process and reads back the messages it stores as files. The
 * constructor first probes for aiosmtpd, then starts the script and learns the address from its
 * listening line. The script and Messages share the "mail" directory under dir_, and both waiting
 * methods poll it through Messages. MailMessage keeps the raw text and searches it anew on each
 * call.
 */
#include "harness/mail_sink.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ports.hpp"

namespace harness {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kListening = "mailsink listening on ";

std::string Lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string MailMessage::Header(const std::string& name) const {
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  // The colon is part of the match, so "Subject" does not also find a field such as "Subject-Id".
  const std::string wanted = Lower(name) + ":";
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    if (Lower(head.substr(start, wanted.size())) == wanted) {
      std::string value = head.substr(start + wanted.size(), end - start - wanted.size());
      // Folded continuation lines belong to the field.
      while (end + 2 < head.size() && (head[end + 2] == ' ' || head[end + 2] == '\t')) {
        // The last header line has no CRLF after it in head; min turns npos into the end of head.
        // Only the line break is dropped, so "a", CRLF, " b" unfolds to "a b".
        const size_t next = std::min(head.find("\r\n", end + 2), head.size());
        value += head.substr(end + 2, next - end - 2);
        end = next;
      }
      // A blank value has no first character to find, and min then makes the result "" where
      // substr would throw on npos.
      return value.substr(std::min(value.find_first_not_of(" \t"), value.size()));
    }
    start = end + 2;
  }
  return "";
}

std::string MailMessage::Body() const {
  const size_t at = raw.find("\r\n\r\n");
  return at == std::string::npos ? "" : raw.substr(at + 4);
}

MailSink::MailSink(Mode mode, const std::string& auth, int port) {
  // The sink needs Debian's python3 with aiosmtpd; a quick import says whether it is here.
  Process probe({kPython, "-c", "import aiosmtpd"}, {}, "");
  if (probe.Wait(std::chrono::seconds(30)) != 0) {
    // error_ is set whether the test is to be skipped or to fail, so ready() is false in both
    // cases. Ask skipped() first, as REQUIRE_MAIL_SINK does.
    error_ = std::string("mail sink: ") + kPython + " cannot import aiosmtpd (Debian's python3-aiosmtpd)";
    skipped_ = !testsupport::InCi();
    return;
  }
  // Indexed by Mode, so the names must keep the order of the enum.
  const char* modes[] = {"accept", "defer", "refuse", "hang", "slow"};
  std::vector<std::string> argv{
      kPython,  SourceDir() + "/tools/mailsink/mailsink.py", "--dir",  dir_.path() + "/mail",
      "--addr", "127.0.0.1:" + std::to_string(port),         "--mode", modes[static_cast<int>(mode)]};
  if (!auth.empty()) argv.insert(argv.end(), {"--auth", auth});
  process_ =
      std::make_unique<Process>(argv, std::map<std::string, std::optional<std::string>>{}, dir_.path());
  if (!process_->WaitForLine(kListening, std::chrono::seconds(30))) {
    error_ = "mail sink did not start: " + process_->Stderr();
    return;
  }
  for (const auto& line : process_->Lines())
    if (const size_t at = line.find(kListening); at != std::string::npos)
      address_ = line.substr(at + std::string(kListening).size());
}

std::vector<MailMessage> MailSink::Messages() const {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  // With ec, a mail directory that cannot be opened gives an empty list instead of an exception.
  // Names with a leading dot are passed over even when they end in ".eml".
  for (const auto& entry : fs::directory_iterator(dir_.path() + "/mail", ec))
    if (entry.path().extension() == ".eml" && !entry.path().filename().string().starts_with("."))
      files.push_back(entry.path());
  // Directory iteration has no set order; the order of the messages rests on the file names.
  std::ranges::sort(files);
  std::vector<MailMessage> out;
  for (const auto& f : files) out.push_back({ReadFile(f)});
  return out;
}

std::vector<MailMessage> MailSink::WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto messages = Messages();
    // Time running out is no error here: the list may be shorter than count, so callers must check
    // its size. The messages are read before the clock is, so even a zero timeout looks once.
    if (messages.size() >= count || std::chrono::steady_clock::now() > deadline) return messages;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<MailMessage> MailSink::WaitForSubject(const std::string& subject, size_t count,
                                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<MailMessage> with;
    // Each round starts with an empty list and reads the files again, so no message is counted
    // twice. The subject must match exactly, case included, after unfolding.
    for (auto& m : Messages())
      if (m.Header("Subject") == subject) with.push_back(std::move(m));
    if (with.size() >= count || std::chrono::steady_clock::now() > deadline) return with;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace harness
