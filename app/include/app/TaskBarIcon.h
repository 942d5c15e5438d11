// The notification-area icon and its menu. The menu is built anew each
// time it opens; CreatePopupMenu is public so that tests can dispatch its
// commands without a tray host.
#pragma once

#include <wx/taskbar.h>

class SendoraApp;

class CTaskBarIcon : public wxTaskBarIcon {
public:
  enum Command {
    ID_About = 10001,
    ID_NewSMS = 10002,
    ID_NewReminder = 10003,
    ID_Settings = 10004,
    ID_Messages = 10005,
    ID_Exit = 10006,
  };

  explicit CTaskBarIcon(SendoraApp* app);

  wxMenu* CreatePopupMenu() override;

  // GTK reports each click on the icon as one left-button press and makes an
  // unhandled one a double click. A press is taken here: two presses within
  // the system's double-click time make one double click, which opens one
  // new SMS window; a single click does nothing.
  void OnLeftDown(wxTaskBarIconEvent& event);

private:
  void OnMenu(wxCommandEvent& event);
  void OnLeftDoubleClick(wxTaskBarIconEvent& event);

  SendoraApp* app_;
  wxLongLong lastPress_ = -1;
};
