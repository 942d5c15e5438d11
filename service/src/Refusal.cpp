/*
 * Turns a numeric refusal code into its reply. RefusalText prefixes the code to a fixed
 * description, MakeRefusal bundles that text with the code and an HTTP status, and RefusalDocument
 * serializes a Refusal as JSON.
 */
#include "gatewayd/Refusal.h"

#include <nlohmann/json.hpp>

namespace gatewayd {
namespace {

// Codes without a case here fall back to "Refused".
const char* BaseText(int code) {
  switch (code) {
  case kAccountUnknown: return "Account unknown, or e-mail or installation code do not match";
  case kWrongInstallCode: return "Installation code is wrong";
  case kAccountExpired: return "Account expired";
  case kNoCredit: return "No credit left";
  case kNotConfirmed: return "Account not confirmed yet, or blocked";
  case kTextTooLong: return "Text too long";
  case kTextEmpty: return "Text empty";
  case kBadNumber: return "Bad destination number";
  case kNotServed: return "Destination not served";
  case kBadSendTime: return "Send time not understood or too far in the future";
  case kRequestRefused: return "Request refused";
  case kServiceClosed: return "Service unavailable";
  default: return "Refused";
  }
}

} // namespace

std::string RefusalText(int code, std::string_view detail) {
  std::string text = std::to_string(code) + " " + BaseText(code);
  // A detail follows after a colon, e.g. kNoCredit with detail x gives the code's digits, then "No
  // credit left: x".
  if (!detail.empty())
    text.append(": ").append(detail);
  return text;
}

Refusal MakeRefusal(int code, std::string_view detail, int httpStatus) {
  return {code, RefusalText(code, detail), httpStatus, {}};
}

std::string RefusalDocument(const Refusal& refusal) {
  const nlohmann::json doc = {
      {"protocol", 1}, {"ok", false}, {"code", refusal.code}, {"text", refusal.text}};
  // ensure_ascii escapes non-ASCII characters, and invalid UTF-8 is replaced rather than thrown
  // on.
  return doc.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace gatewayd
