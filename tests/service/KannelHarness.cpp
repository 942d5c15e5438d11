/*
 * Runs a real Kannel for tests and reads back what its fake phone network logged. The CKannel
 * constructor writes the configuration and the password file. Start counts a new run and launches
 * bearerbox, then smsbox once bearerbox listens, then fakesmsc. Each program's stdout and stderr
 * go to files named by program and run. Messages joins fakesmsc's logs of all runs, and
 * ReadFakeSmscLog turns them into messages, converting UCS-2 to UTF-8 and rejoining concatenated
 * parts.
 */
#include "KannelHarness.h"

#include "text/Hex.h"

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace kannel_test {

using sendora_test::ChildOptions;
using sendora_test::ChildProcess;
using sendora_test::ReadFile;
using sendora_test::RunProcess;
using sendora_test::WaitForListener;
using sendora_test::WriteFile;
namespace fs = std::filesystem;

namespace {

const char* const kFakeSmsc = "/usr/lib/kannel/test/fakesmsc";

// UCS-2 (big-endian bytes) as UTF-8.
std::string Ucs2ToUtf8(const std::string& bytes) {
  std::string out;
  // Reads two bytes per code unit, so an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c =
        (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    // A high surrogate followed by two more bytes is combined with them, e.g. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                           static_cast<unsigned char>(bytes[i + 3]);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    // The byte count depends on the range: one below 0x80, two below 0x800, three below 0x10000,
    // else four; e.g. 0x20AC gives E2 82 AC.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // '+' becomes a space, and '%' is decoded only when two hex digits follow it; any other '%' is
    // kept as it is.
    if (text[i] == '+')
      out += ' ';
    else if (text[i] == '%' && i + 2 < text.size() && Text::HexValue(text[i + 1]) >= 0 &&
             Text::HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(Text::HexValue(text[i + 1]) << 4 | Text::HexValue(text[i + 2]));
      i += 2;
    } else
      out += text[i];
  }
  return out;
}

std::string ReadIfThere(const std::string& path) {
  // A missing log reads as empty, so a stream that never wrote anything does not break the read.
  return fs::exists(path) ? ReadFile(path) : std::string();
}

} // namespace

bool KannelInstalled() {
  return fs::exists(kFakeSmsc) &&
         RunProcess({"/bin/sh", "-c", "command -v bearerbox smsbox"}).status == 0;
}

// fakesmsc logs "Got message 3: <from to type data>": data is plain for
// "text", URL-encoded UCS-2 for "ucs-2", and "UDH data BYTES" for a part of
// a concatenated message (UDH 05 00 03 ref total seq).
std::vector<Received> ReadFakeSmscLog(const std::string& log) {
  // regex_search allows anything before 'Got message', and $ requires the closing '>' at the end
  // of the line. The groups are from, to, coding and data.
  static const std::regex line(R"(Got message \d+: <(\S+) (\S+) (\S+) (.*)>$)");
  std::vector<Received> out;
  std::map<std::string, std::map<int, std::string>> pending; // from/to/ref => seq => data
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line))
      continue;
    Received r{m[1], m[2], m[3], m[4]};
    if (r.coding == "ucs-2")
      r.text = Ucs2ToUtf8(UrlDecode(r.text));
    if (r.coding != "udh") {
      out.push_back(r);
      continue;
    }
    const auto space = r.text.find(" data ");
    if (space == std::string::npos)
      continue;
    const std::string header = UrlDecode(r.text.substr(0, space));
    // The header must be six bytes: 05 00 03, then reference, part count and sequence number. The
    // mask undoes sign extension of char, so 05 00 03 2A 03 01 gives ref 42, total 3, part 1.
    std::vector<int> udh(header.begin(), header.end());
    for (int& b : udh)
      b &= 0xFF;
    if (udh.size() != 6)
      continue;
    // Grouping by sender, recipient and reference keeps two concatenated messages between the same
    // numbers apart.
    const std::string id = r.from + " " + r.to + " " + std::to_string(udh[3]);
    auto& parts = pending[id];
    // Parts are keyed by sequence number, so they are joined in order however they arrived; a
    // repeated number replaces the earlier part.
    parts[udh[5]] = UrlDecode(r.text.substr(space + 6));
    // A group is emitted only once it holds as many parts as the header's total; an incomplete
    // group is never returned.
    if (static_cast<int>(parts.size()) < udh[4])
      continue;
    r.text.clear();
    for (const auto& part : parts)
      r.text += part.second;
    r.parts = static_cast<int>(parts.size());
    out.push_back(r);
    pending.erase(id);
  }
  return out;
}

CKannel::CKannel(const std::string& dir) : dir_(dir) {
  // This password matches the sendsms-user password written into the configuration.
  WriteFile(Config(), ConfigText());
  WriteFile(dir_ + "/password", "kannel-secret\n");
}

CKannel::~CKannel() {
  Stop();
}

std::string CKannel::SendSmsUrl() const {
  return "http://127.0.0.1:" + std::to_string(sendsmsPort_) + "/cgi-bin/sendsms";
}

void CKannel::Start() {
  // The run is counted before spawning, so each run writes its own log files and Messages can read
  // all of them.
  ++run_;
  bearerbox_ = Spawn({"bearerbox", Config()}, "bearerbox");
  // smsbox connects to bearerbox's box port, so both bearerbox ports must be listening before
  // smsbox starts.
  if (!WaitForListener(smscPort_, 15000) || !WaitForListener(boxPort_, 15000))
    throw std::runtime_error("bearerbox did not start: " + Logs("bearerbox"));
  smsbox_ = Spawn({"smsbox", Config()}, "smsbox");
  if (!WaitForListener(sendsmsPort_, 15000))
    throw std::runtime_error("smsbox did not start: " + Logs("smsbox"));
  fakesmsc_ = Spawn({kFakeSmsc, "-H", "127.0.0.1", "-r", std::to_string(smscPort_), "-i", "0.1",
                     "-m", "0", "100 200 text unused"},
                    "fakesmsc");
}

void CKannel::Stop() {
  // Only bearerbox is told to stop. The resets drop all three handles, so the next Start spawns
  // fresh ones.
  if (bearerbox_)
    bearerbox_->Stop();
  for (auto* child : {&smsbox_, &fakesmsc_, &bearerbox_})
    child->reset();
}

std::vector<Received> CKannel::Messages() const {
  std::string log;
  for (int run = 1; run <= run_; ++run)
    log +=
        ReadIfThere(LogPath("fakesmsc", run, "err")) + ReadIfThere(LogPath("fakesmsc", run, "out"));
  return ReadFakeSmscLog(log);
}

// Ports are the free ones picked when the object was made. The file store keeps messages Kannel
// has taken across restarts. The black-list regex escapes the number's leading '+' so that it
// matches literally.
std::string CKannel::ConfigText() const {
  std::ostringstream c;
  c << "group = core\n"
    << "admin-port = " << adminPort_ << "\nadmin-password = admin\n"
    << "smsbox-port = " << boxPort_ << "\nbox-allow-ip = \"127.0.0.1\"\n"
    << "store-type = file\nstore-location = \"" << dir_ << "/kannel.store\"\n"
    << "dlr-storage = internal\nlog-level = 1\n"
    << "\ngroup = smsc\nsmsc = fake\nsmsc-id = fake\nport = " << smscPort_
    << "\nconnect-allow-ip = 127.0.0.1\ndenied-prefix = \"" << kUnroutableNumber << "\"\n"
    << "\ngroup = smsbox\nbearerbox-host = 127.0.0.1\nsendsms-port = " << sendsmsPort_
    << "\nlog-level = 1\n"
    // Reports the service could not take while it restarted are sent again.
    << "http-request-retry = 20\nhttp-queue-delay = 1\n"
    << "\ngroup = sendsms-user\nusername = sendora\npassword = kannel-secret\n"
    << "max-messages = 6\nconcatenation = true\n"
    << "black-list-regex = \"^\\" << kBlockedNumber << "$\"\n";
  return c.str();
}

std::string CKannel::LogPath(const std::string& name, int run, const char* stream) const {
  // e.g. fakesmsc, run 2 and "out" give <dir>/fakesmsc-2.out.
  return dir_ + "/" + name + "-" + std::to_string(run) + "." + stream;
}

std::string CKannel::Logs(const std::string& name) const {
  return ReadIfThere(LogPath(name, run_, "out")) + ReadIfThere(LogPath(name, run_, "err"));
}

std::unique_ptr<ChildProcess> CKannel::Spawn(const std::vector<std::string>& argv,
                                             const std::string& name) {
  ChildOptions options;
  options.stdoutFile = LogPath(name, run_, "out");
  options.stderrFile = LogPath(name, run_, "err");
  return std::make_unique<ChildProcess>(argv, options);
}

} // namespace kannel_test
