/*
 * Runs the fake range API as a child process and talks to it two ways. The constructor waits for
 * the listening line and takes the address from it, with port 0 leaving the choice of port to the
 * system. SetMode then posts to that address, while Requests parses the lines the process has
 * printed. Check ready() before SetMode, which needs the port out of address_.
 */
#include "harness/fake_breach.hpp"

#include "harness/client.hpp"

namespace harness {
namespace {

constexpr const char* kListening = "fakebreach listening on ";
constexpr std::string_view kRequest = "fakebreach: GET ";
constexpr std::string_view kPadding = " add-padding=";

}  // namespace

FakeBreach::FakeBreach(const std::vector<std::string>& passwords) {
  std::vector<std::string> argv{"/usr/bin/python3", SourceDir() + "/tools/fakebreach/fakebreach.py", "--addr",
                                "127.0.0.1:0", "--"};
  argv.insert(argv.end(), passwords.begin(), passwords.end());
  process_ =
      std::make_unique<Process>(argv, std::map<std::string, std::optional<std::string>>{}, dir_.path());
  if (!process_->WaitForLine(kListening, std::chrono::seconds(30))) {
    error_ = "fake range API did not start: " + process_->Stderr();
    return;
  }
  for (const auto& line : process_->Lines())
    if (const size_t at = line.find(kListening); at != std::string::npos)
      address_ = line.substr(at + std::string(kListening).size());
}

bool FakeBreach::SetMode(Mode mode) {
  // Indexed by Mode, so the names must keep the order of the enum.
  const char* names[] = {"answer", "hang", "garbage"};
  const std::string name = names[static_cast<int>(mode)];
  const size_t colon = address_.rfind(':');
  const Response r = Request(std::stoi(address_.substr(colon + 1)), "POST", "/_test/mode",
                             {"Content-Type: text/plain"}, name);
  return r.status == 200;
}

void FakeBreach::Stop() { process_->Kill(); }

std::vector<FakeBreach::Received> FakeBreach::Requests() const {
  std::vector<Received> out;
  for (const std::string& line : process_->Lines()) {
    if (!line.starts_with(kRequest)) continue;
    const size_t padding = line.rfind(kPadding);
    if (padding == std::string::npos) continue;
    // "fakebreach: GET /range/ABCDE add-padding=true" gives "/range/ABCDE" and "true"; nothing
    // after the equals sign gives "".
    out.push_back(
        {line.substr(kRequest.size(), padding - kRequest.size()), line.substr(padding + kPadding.size())});
  }
  return out;
}

}  // namespace harness
