// The dialog field reader: the GUI half of the program's small helpers.
// GUI thread only.
#pragma once

#include <string>

class wxTextCtrl;
class wxString;

namespace AMX_Sendora {

// The control's text trimmed at both ends. An empty field is a mistake the
// user must fix: a message box (message, title caption, OK, error icon)
// says so, the control gets the focus, and CAMXException (empty text,
// code -1) abandons the caller's operation.
std::wstring GetValue(wxTextCtrl* control, const wxString& caption, const wxString& message);

// The same value as UTF-8 bytes (Wide2UTF8), for the gateway library.
void GetValue(wxTextCtrl* control, const wxString& caption, const wxString& message,
              std::string& utf8);

} // namespace AMX_Sendora
