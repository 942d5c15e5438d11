// The service's date texts are the protocol's (rules/DateText.h), under
// the service's namespace.
#pragma once

#include "rules/DateText.h"

namespace gatewayd {

using AMX_Gateway::AddYears;
using AMX_Gateway::FormatDate;
using AMX_Gateway::FormatDateTime;
using AMX_Gateway::kSecondsPerDay;
using AMX_Gateway::ParseDateTime;
using AMX_Gateway::StartOfDay;

} // namespace gatewayd
