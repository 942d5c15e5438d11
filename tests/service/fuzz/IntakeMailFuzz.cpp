// Any bytes as a stored mail of the intake: it is read or refused with a
// reason, never crashes, and what it reads can go on to the request parser
// and the check of its Authentication-Results.
#include "gatewayd/IntakeMail.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto read = gatewayd::ReadIntakeMail(raw);
  if (const auto* reason = std::get_if<std::string>(&read)) {
    if (reason->empty())
      std::abort();
    return 0;
  }
  const auto& mail = std::get<gatewayd::IntakeMail>(read);
  // Header values are single lines once unfolded.
  if (mail.subject.find('\n') != std::string::npos || mail.from.find('\n') != std::string::npos)
    std::abort();
  gatewayd::OpFromSubject(mail.subject);
  gatewayd::CheckAuthentication(mail, "");
  gatewayd::CheckAuthentication(mail, "mx.example.org");
  gatewayd::ParseRequest(mail.body);
  return 0;
}
