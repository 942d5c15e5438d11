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

// Wrong installation codes: kCodeAttempts within kCodeLockout seconds lock
// the account's code check for kCodeLockout seconds.
constexpr int64_t kCodeAttempts = 10;
constexpr int64_t kCodeLockout = 15 * 60;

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
