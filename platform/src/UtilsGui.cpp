/*
 * Reads a required text field: trimmed, non-empty text is returned as a wide string or as UTF-8,
 * and an empty field shows an error box, refocuses the control and ends in AMX_RAISE_LOGGED.
 */
#include "platform/UtilsGui.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace AMX_Sendora {

std::wstring GetValue(wxTextCtrl* control, const wxString& caption, const wxString& message) {
  wxString value = control->GetValue();
  value.Trim(true).Trim(false);
  if (!value.empty())
    return value.ToStdWstring();
  wxMessageBox(message, caption, wxOK | wxICON_ERROR, control->GetParent());
  control->SetFocus();
  AMX_RAISE_LOGGED(L"", -1);
}

void GetValue(wxTextCtrl* control, const wxString& caption, const wxString& message,
              std::string& utf8) {
  // Since the wide overload returns only for a non-empty field, utf8 is assigned only in that
  // case.
  utf8 = AMX::Convert::Wide2UTF8(GetValue(control, caption, message));
}

} // namespace AMX_Sendora
