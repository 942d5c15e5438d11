// The reply reader on any bytes a server may send: a reply is complete or
// not, or a code that is no number raises CAMXException; nothing else. The
// EHLO readers never fail.
#include "amx/AMXException.h"
#include "amx/AMX_SMTP.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace AMX::Net::SMTP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    int code = -1;
    if (ParseReply(text, code) && (code < 0 || code > 999))
      std::abort();
  } catch (const CAMXException&) {
  }
  const std::string methods = AuthMethodsOffered(text);
  if (methods.find("\r\n") != std::string::npos)
    std::abort();
  ChooseAuthenticationMethod(methods);
  IsExtensionOffered(text, "STARTTLS");
  return 0;
}
