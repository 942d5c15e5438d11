// Any bytes as a request document: the parser answers with a request or a
// refusal whose text starts with its code, and the counter copes with every
// text that gets through.
#include "rules/SmsText.h"
#include "gatewayd/Request.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parsed = gatewayd::ParseRequest(body);
  if (const auto* refusal = std::get_if<gatewayd::Refusal>(&parsed)) {
    if (refusal->text.rfind(std::to_string(refusal->code) + " ", 0) != 0)
      std::abort();
    return 0;
  }
  const auto& request = std::get<gatewayd::Request>(parsed);
  if (request.op == gatewayd::Op::Send &&
      (request.messages.empty() || request.messages.size() > gatewayd::kMaxBatch))
    std::abort();
  for (const auto& sms : request.messages) {
    const auto info = AMX_Gateway::CountSmsTextUtf8(sms.text);
    if ((info.parts == 0) != sms.text.empty())
      std::abort();
  }
  AMX_Gateway::CountSmsTextUtf8(std::string(body));
  return 0;
}
