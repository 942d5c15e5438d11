// The service's refusal codes and the texts that go with them. A refusal
// text always starts with its four-digit code, because the client program
// reads the code back from the start of the text to decide whether a send
// must stop (2012, 2015, 2016, 2017, 2061, 2062) or may go on.
//
//   RefusalText(2013)                  => "2013 Installation code is wrong"
//   RefusalText(2061, "batch too large") => "2061 Request refused: batch too large"
#pragma once

#include "gateway/ProtocolTerms.h"

#include <string>
#include <string_view>

namespace gatewayd {

using namespace AMX_Gateway::Refusals;
using RefusalCode = AMX_Gateway::Refusals::Code;

struct Refusal {
  int code = kRequestRefused;
  std::string text;
  int httpStatus = 200;
  std::string logNote; // for the request log only, never for the client
};

std::string RefusalText(int code, std::string_view detail = {});
Refusal MakeRefusal(int code, std::string_view detail = {}, int httpStatus = 200);

// {"protocol":1,"ok":false,"code":2013,"text":"2013 Installation code is wrong"}
std::string RefusalDocument(const Refusal& refusal);

} // namespace gatewayd
