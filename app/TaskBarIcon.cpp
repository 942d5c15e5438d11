/*
 * Builds the tray icon's popup menu from one shared table of entries and sends its commands and
 * the icon's clicks to the application object. Menu choices go through RunCommand, so each id
 * reaches one SendoraApp handler. With a null app the menu is still built, showing the raw text
 * keys without pictures, and commands and clicks do nothing.
 */
#include "app/TaskBarIcon.h"

#include "app/Sendora.h"
#include "mlog/Log.h"

#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/time.h>

CTaskBarIcon::CTaskBarIcon(SendoraApp* app) : app_(app) {
  Bind(wxEVT_MENU, &CTaskBarIcon::OnMenu, this);
  Bind(wxEVT_TASKBAR_LEFT_DCLICK, &CTaskBarIcon::OnLeftDoubleClick, this);
  Bind(wxEVT_TASKBAR_LEFT_DOWN, &CTaskBarIcon::OnLeftDown, this);
}

void CTaskBarIcon::OnLeftDown(wxTaskBarIconEvent& event) {
  const wxLongLong now = wxGetLocalTimeMillis();
  const int doubleClick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
  // A press is the second of a pair when one was recorded within the system's double-click time,
  // or within 400 ms when that metric is not positive. Example: presses at 1000 and 1300 ms with a
  // 400 ms setting make a double click. Resetting lastPress_ to -1 then makes a third press at
  // 1500 ms start a new pair instead of opening a second window.
  const bool second = lastPress_ >= 0 && now - lastPress_ <= (doubleClick > 0 ? doubleClick : 400);
  lastPress_ = second ? -1 : now;
  if (second)
    OnLeftDoubleClick(event);
}

const std::vector<CTaskBarIcon::MenuEntry>& CTaskBarIcon::MenuEntries() {
  static const std::vector<MenuEntry> kEntries = {
      {ID_NewSMS, L"TBI_NewSMS", L"EmailAdd"}, {ID_NewReminder, L"TBI_NewReminder", L"BellAdd"},
      {wxID_SEPARATOR, nullptr, nullptr},      {ID_Messages, L"TBI_Messages", L"Report"},
      {ID_Settings, L"TBI_Settings", L"Cog"},  {ID_About, L"TBI_About", L"Information"},
      {wxID_SEPARATOR, nullptr, nullptr},      {ID_Exit, L"TBI_Exit", L"Door"},
  };
  return kEntries;
}

bool CTaskBarIcon::RunCommand(SendoraApp& app, int id) {
  switch (id) {
  case ID_NewSMS: app.OnTaskBar_NewSMS(); return true;
  case ID_NewReminder: app.OnTaskBar_NewReminder(); return true;
  case ID_Messages: app.OnTaskBar_Messages(); return true;
  case ID_Settings: app.OnTaskBar_Settings(); return true;
  case ID_About: app.OnTaskBar_About(); return true;
  case ID_Exit: app.OnTaskBar_Exit(); return true;
  default: return false;
  }
}

wxMenu* CTaskBarIcon::CreatePopupMenu() {
  auto* menu = new wxMenu;
  for (const MenuEntry& item : MenuEntries()) {
    if (item.id == wxID_SEPARATOR) {
      menu->AppendSeparator();
      continue;
    }
    // Text keys are translated through the app; without one the key itself becomes the label.
    wxString text = app_ ? wxString(app_->GetText(item.text)) : wxString(item.text);
    auto* entry = new wxMenuItem(menu, item.id, text);
    if (app_) {
      wxBitmap picture = app_->GetBitmap(item.picture, 0);
      if (picture.IsOk())
        entry->SetBitmap(picture);
    }
    menu->Append(entry);
  }
  return menu;
}

void CTaskBarIcon::OnMenu(wxCommandEvent& event) {
  MLOG_SCOPE(L"CTaskBarIcon::OnMenu");
  // Ids that RunCommand does not know are skipped so that other handlers can still take the event.
  if (app_ && !RunCommand(*app_, event.GetId()))
    event.Skip();
}

void CTaskBarIcon::OnLeftDoubleClick(wxTaskBarIconEvent&) {
  if (app_)
    app_->OnTaskBar_DefaultAction();
}
