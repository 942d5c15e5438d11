/*
 * Takes request mails from a Maildir. A background thread polls new/ every 250 ms and claims each
 * mail by renaming it into cur/ with a ":2," suffix. It then parses the mail, checks its subject,
 * sender and authentication, passes the body to the gateway service, renames it with ":2,S" and
 * mails the service's answer. Any refused or failing mail is moved into the .Rejected
 * sub-Maildir's new/ folder and logged. Open must run before polling: it creates the folders and
 * sets aside mails still claimed by an earlier run, so a mail interrupted midway is never handled
 * twice.
 */
#include "gatewayd/MailIntake.h"

#include "gatewayd/SafeText.h"
#include "gatewayd/TimeText.h"
#include "text/Hex.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace gatewayd {
namespace {

namespace fs = std::filesystem;

// Maildir flags: claimed by the intake, and handled (seen).
const char kClaimed[] = ":2,";
const char kHandled[] = ":2,S";
const char kRejected[] = ".Rejected";

//   "1797327957.M319690P9252.host:2,S" => "1797327957.M319690P9252.host"
std::string UniqueName(const std::string& fileName) {
  // With no ":" in the name, find returns npos and the whole name is kept.
  return fileName.substr(0, fileName.find(':'));
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One "@", something on both sides, nothing that could end an address in
// a header or an SMTP command.
bool IsAnswerable(const std::string& address) {
  // at == 0 means nothing before the "@", at + 1 == size means nothing after it, and a second "@"
  // is refused. So "a@b" passes, while "@b", "a@" and "a@b@c" fail.
  const auto at = address.find('@');
  if (at == 0 || at == std::string::npos || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string::npos)
    return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Rejects control characters, space, DEL and the characters that delimit addresses in headers.
    return u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';';
  });
}

// What makes a mail the same mail when it comes again: its Message-ID, or
// without one a digest of its sender, subject and body.
std::string MailIdentity(const IntakeMail& mail) {
  if (!mail.messageId.empty())
    return mail.messageId;
  // The newlines keep field boundaries apart. For example, sender "a" with subject "bc" hashes
  // differently from sender "ab" with subject "c".
  const std::string content = mail.from + "\n" + mail.subject + "\n" + mail.body;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot compute a digest of the mail");
  return "sha256:" + Text::HexOf(digest, size);
}

std::string ReadMailFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // The check also catches a file that could not be opened, because then the stream is already
  // failed.
  if (!in)
    throw std::runtime_error("cannot read the mail file");
  return content.str();
}

// Returns regular files in new/ whose names do not start with ".", oldest modification first.
// Equal times fall back to path order, because the pairs compare their second member.
std::vector<fs::path> WaitingMails(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.' && entry.is_regular_file())
      found.emplace_back(entry.last_write_time(), entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (auto& f : found)
    paths.push_back(std::move(f.second));
  return paths;
}

} // namespace

CMailIntake::CMailIntake(std::string maildir, CGatewayService& service, CCodeMailer& replies,
                         LogLine log)
    : dir_(std::move(maildir)), service_(service), replies_(replies), log_(std::move(log)) {}

CMailIntake::~CMailIntake() {
  Stop();
}

void CMailIntake::Open() {
  for (const fs::path& folder : {dir_, dir_ / kRejected})
    for (const char* sub : {"tmp", "new", "cur"})
      fs::create_directories(folder / sub);
  for (const auto& entry : fs::directory_iterator(dir_ / "cur")) {
    const std::string name = entry.path().filename().string();
    // Only the bare claimed suffix ":2," matches; handled mails end in ":2,S" and are left alone.
    if (EndsWith(name, kClaimed))
      SetAside(entry.path(), UniqueName(name),
               "was being handled when the service stopped; not handled again");
  }
}

// Returns how many mails this pass claimed. A mail another process renamed first is skipped
// without counting.
int CMailIntake::Poll() {
  int taken = 0;
  for (const fs::path& waiting : WaitingMails(dir_ / "new")) {
    const std::string name = UniqueName(waiting.filename().string());
    const fs::path claimed = dir_ / "cur" / (name + kClaimed);
    std::error_code error;
    // Whoever renames first owns the mail; a mail gone meanwhile is not ours.
    fs::rename(waiting, claimed, error);
    if (error)
      continue;
    Handle(claimed, name);
    ++taken;
  }
  return taken;
}

void CMailIntake::Handle(const fs::path& claimed, const std::string& name) {
  try {
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (fs::file_size(claimed) > kMaxIntakeMailBytes)
      return SetAside(claimed, name, "larger than 16 MiB");
    auto read = ReadIntakeMail(ReadMailFile(claimed));
    if (const auto* reason = std::get_if<std::string>(&read))
      return SetAside(claimed, name, *reason);
    const IntakeMail& mail = std::get<IntakeMail>(read);
    // The checks run in this order, and the first one that fails gives the reason the mail is set
    // aside.
    const std::optional<Op> op = OpFromSubject(mail.subject);
    if (!op)
      return SetAside(claimed, name, "unknown subject");
    if (mail.autoSubmitted)
      return SetAside(claimed, name, "sent by a machine (Auto-Submitted)");
    if (!IsAnswerable(mail.from))
      return SetAside(claimed, name, "no sender address to answer");
    if (const char* reason = Unauthenticated(mail))
      return SetAside(claimed, name, reason);
    // MailIdentity lets the service recognise the same mail posted again.
    const ServiceReply reply =
        service_.Process(OpName(*op), mail.body, {{}, mail.from, MailIdentity(mail)});
    log_(RequestLogLine(service_.Now(), "mail", reply) + " mail=" + LogWord(name));
    // No answer address means the service chose not to answer, so the mail is set aside with the
    // service's result as its reason, even though it was processed.
    if (reply.answerTo.empty())
      return SetAside(claimed, name, reply.result);
    std::error_code error;
    // The mail is marked handled before the answer goes out, so a failing answer cannot cause it
    // to be handled again.
    fs::rename(claimed, dir_ / "cur" / (name + kHandled), error);
    if (error) // left claimed: the next start sets it aside, never handles it again
      Log(name, "handled, but not marked as handled: " + error.message());
    Answer(name, mail, reply);
  } catch (const std::exception& e) {
    SetAside(claimed, name, std::string("cannot be handled: ") + e.what());
  }
}

void CMailIntake::Answer(const std::string& name, const IntakeMail& mail,
                         const ServiceReply& reply) {
  ReplyMail answer;
  answer.to = reply.answerTo;
  answer.subject = "Re: " + mail.subject;
  answer.inReplyTo = mail.messageId;
  answer.body = reply.body;
  answer.accountId = reply.accountId;
  answer.time = service_.Now();
  try {
    // A failed answer is only logged: the mail is already marked handled and is not tried again.
    replies_.SendReply(answer);
  } catch (const std::exception& e) {
    Log(name, std::string("answer not sent: ") + e.what());
  }
}

void CMailIntake::SetAuthservId(std::string authservId) {
  authservId_ = std::move(authservId);
}

// The receiving server's word on the sender, when it records one (always,
// when the operator named the server).
const char* CMailIntake::Unauthenticated(const IntakeMail& mail) const {
  switch (CheckAuthentication(mail, authservId_)) {
  case MailAuth::Passed: return nullptr;
  case MailAuth::Failed: return "neither SPF nor DKIM passed for the sender's domain";
  case MailAuth::NotRecorded:
    // A missing Authentication-Results header refuses the mail only once an authserv-id has been
    // set with SetAuthservId.
    return authservId_.empty() ? nullptr : "no Authentication-Results of the receiving server";
  }
  // Reached only for a MailAuth value outside the cases above.
  return nullptr;
}

void CMailIntake::SetAside(const fs::path& file, const std::string& name,
                           const std::string& reason) {
  std::error_code error;
  // The mail moves under its unique name, without flags. If the rename fails, it is only logged
  // and the file stays where it was.
  fs::rename(file, dir_ / kRejected / "new" / name, error);
  Log(name, "set aside: " + reason +
                (error ? " (and it could not be moved: " + error.message() + ")" : std::string()));
}

void CMailIntake::Log(const std::string& name, const std::string& what) {
  log_(FormatDateTime(service_.Now()) + " mail " + LogWord(name) + " " + LogPhrase(what));
}

void CMailIntake::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Start does nothing while the thread is running.
  if (thread_.joinable())
    return;
  stopping_ = false;
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // The mutex is released while polling, so Stop can set stopping_ without waiting for a whole
      // pass.
      lock.unlock();
      try {
        Poll();
        lastPollError_.clear();
      } catch (const std::exception& e) {
        // A folder that went away would repeat its error four times a second.
        if (lastPollError_ != e.what())
          Log("-", std::string("cannot read the mail folder: ") + e.what());
        // Cleared after a good poll, so the same error is logged again if it comes back later.
        lastPollError_ = e.what();
      }
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; });
    }
  });
}

void CMailIntake::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the mutex that the wait's predicate checks, so the thread cannot miss
    // it between checking and sleeping.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

} // namespace gatewayd
