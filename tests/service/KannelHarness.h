// A real Kannel on loopback for tests: bearerbox and smsbox with a fake
// SMSC connection, and Kannel's fakesmsc test program as the phone network,
// which logs every message it gets.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace kannel_test {

// False when bearerbox, smsbox or fakesmsc is not installed (packages
// kannel and kannel-extras).
bool KannelInstalled();

// One message as the phone network got it: its parts joined.
struct Received {
  std::string from;
  std::string to;
  std::string coding; // "text" (7-bit), "ucs-2" or "udh" (a concatenated message)
  std::string text;   // UTF-8 for text and ucs-2; the joined raw parts for udh
  int parts = 1;
};

// Numbers the private configuration makes Kannel refuse: one its sendsms
// user may not send to (a black-list; HTTP 400 "Number(s) has/have been
// denied ..."), and one that no SMSC connection takes (denied-prefix; HTTP
// 403 "Not routable. Do not try again." and a report "rejected by SMSC").
inline const char* const kBlockedNumber = "+4915199999901";
inline const char* const kUnroutableNumber = "+4915199999902";

// The messages in fakesmsc's log.
std::vector<Received> ReadFakeSmscLog(const std::string& log);

// bearerbox, smsbox and fakesmsc with a private configuration on free
// ports. Messages Kannel has taken survive a restart in its store file.
// The sendsms user is "sendora" with the password in PasswordFile().
class CKannel {
public:
  explicit CKannel(const std::string& dir);
  ~CKannel();
  CKannel(const CKannel&) = delete;
  CKannel& operator=(const CKannel&) = delete;

  std::string SendSmsUrl() const;
  std::string PasswordFile() const { return dir_ + "/password"; }

  // Throws when bearerbox or smsbox does not come up.
  void Start();
  // As an operator stops Kannel: bearerbox is told to end and takes its
  // boxes and the SMSC connection with it.
  void Stop();

  // Everything fakesmsc got, over all runs.
  std::vector<Received> Messages() const;

private:
  std::string Config() const { return dir_ + "/kannel.conf"; }
  std::string ConfigText() const;
  std::string LogPath(const std::string& name, int run, const char* stream) const;
  std::string Logs(const std::string& name) const;
  std::unique_ptr<sendora_test::ChildProcess> Spawn(const std::vector<std::string>& argv,
                                                    const std::string& name);

  std::string dir_;
  int adminPort_ = sendora_test::FreePort();
  int boxPort_ = sendora_test::FreePort();
  int smscPort_ = sendora_test::FreePort();
  int sendsmsPort_ = sendora_test::FreePort();
  int run_ = 0;
  std::unique_ptr<sendora_test::ChildProcess> bearerbox_, smsbox_, fakesmsc_;
};

} // namespace kannel_test
