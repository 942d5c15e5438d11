// What the SMTP session and the mail composition share.
#pragma once

#include "text/Trim.h"

#include <string>

namespace AMX {
namespace Net {
namespace SMTP {

// Any white space off both ends, for replies, addresses and the log.
inline std::string Trim(const std::string& text) {
  return std::string(Text::Trim(text, Text::kWhiteSpace));
}

// The name this host gives itself in EHLO, and the domain of a Message-ID
// whose sender address has none.
std::string HeloName();

} // namespace SMTP
} // namespace Net
} // namespace AMX
