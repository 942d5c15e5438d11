// What the parts of CGatewayService share across its source files.
#pragma once

#include "gatewayd/GatewayService.h"
#include "gatewayd/Refusal.h"
#include "gatewayd/SafeText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gatewayd {

// Guessing installation codes (docs/accounts.md shows what these allow):
// a source with kSourceGuesses wrong codes within kSourceWindow seconds
// gets no code checked until that count falls; an account with
// kAccountGuesses wrong codes within kAccountWindow seconds is under
// attack, and then a source that tried a wrong code on it within
// kGuessMemory seconds gets no code checked for it. A clean source's code
// is always checked.
constexpr int64_t kSourceGuesses = 10;
constexpr int64_t kSourceWindow = 3600;
constexpr int64_t kAccountGuesses = 10;
constexpr int64_t kAccountWindow = 15 * 60;
constexpr int64_t kGuessMemory = 24 * 3600;
// createAccount limits count the requests of the last kRequestWindow s.
constexpr int64_t kRequestWindow = 3600;

// "+" and 7 to 15 digits, the first not 0.
bool IsE164(const std::string& number);

// An operation's result: a refusal, or the fields of its reply document.
struct CGatewayService::Outcome {
  std::optional<Refusal> refusal;
  nlohmann::json fields = nlohmann::json::object();
  std::string result = "ok";

  Outcome() = default;
  Outcome(Refusal r) : refusal(std::move(r)) {}
  static Outcome Refuse(int code, std::string_view detail = {}) {
    return MakeRefusal(code, detail);
  }
};

} // namespace gatewayd
