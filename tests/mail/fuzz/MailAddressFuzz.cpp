// Address parsing on any text (UTF-8 bytes taken as wide text): every
// mailbox kept has an address, and no display name can break a header line.
#include "amx/AMX_Convert.h"
#include "amx/AMX_SMTP.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace AMX::Net::SMTP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = AMX::Convert::UTF82Wide(reinterpret_cast<const char*>(data), size);
  Message message;
  const int count = message.AddRecipients(text);
  if (count != static_cast<int>(message.to_.size()))
    std::abort();
  for (const Address& a : message.to_)
    if (a.address_.empty())
      std::abort();
  ParseAddress(text);
  const std::string formatted = FormatAddress(Address(text, "a@b"));
  if (formatted.find_first_of("\r\n") != std::string::npos)
    std::abort();
  return 0;
}
