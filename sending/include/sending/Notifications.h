// What the desktop is told about SMS that went and deliveries that failed:
// at most one notification for each send and for each refresh of the
// states, however many SMS it concerns.
//
//   SentNotice(outcome of a send to Anna)        => L"SMS sent to Anna"
//   SentNotice(outcome of a send to 25)          => L"SMS sent to 25 recipients"
//   FailureNotice({Anna newly failed, "absent"}) => L"Delivery to Anna failed: absent"
//   FailureNotice(three newly failed)            => L"3 SMS could not be delivered"
//
// Pure; the texts come from lookup.
#pragma once

#include "sending/DeliveryStates.h"
#include "sending/SendPipeline.h"
#include "text/Lookup.h"

#include <optional>
#include <string>
#include <vector>

namespace AMX_Sendora {

// Nothing for a send that reached nobody.
std::optional<std::wstring> SentNotice(const SendOutcome& outcome, const Text::Lookup& text);

// The deliveries that failed, were refused or expired with this refresh;
// nothing when none did.
std::optional<std::wstring> FailureNotice(const std::vector<DeliveryChange>& changes,
                                          const Text::Lookup& text);

} // namespace AMX_Sendora
