// Printing one message: a header with the user's name over a thick rule,
// the From, Status, To and Subject rows, and the word-wrapped text, going on
// to further pages as far as it needs. Measures come from the device, so
// margins and fonts come out in millimetres and points on any printer. GUI
// thread only.
#pragma once

#include "records/SMSMessage.h"
#include "records/Settings.h"
#include "text/Lookup.h"

#include <functional>
#include <string>

class wxDC;

namespace AMX_Sendora {

// The number of pages the message takes on the device (0 when the device
// cannot tell its page size).
int CountMessagePages(wxDC& dc, const CSMSMessage& message, const CSettings& settings,
                      const Text::Lookup& text);

// Draws page (from 1) on a device whose page has been started.
void DrawMessagePage(wxDC& dc, const CSMSMessage& message, const CSettings& settings,
                     const Text::Lookup& text, int page = 1);

// Prints through the toolkit's printing: with the settings' print preview
// the print dialog comes first (Cancel prints nothing), otherwise the page
// goes to the default printer at once.
void PrintMessage(const CSMSMessage& message, const CSettings& settings, const Text::Lookup& text);

} // namespace AMX_Sendora
