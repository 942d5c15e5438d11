// The notification-area icon and its menu. The menu is built anew each
// time it opens; CreatePopupMenu is public so that tests can dispatch its
// commands without a tray host. The entries and their commands are shared
// with the icon shown over D-Bus (StatusNotifierIcon.h).
#pragma once

#include <wx/taskbar.h>

#include <vector>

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

  // One menu entry: id wxID_SEPARATOR marks a separator (no text, no picture).
  struct MenuEntry {
    int id;
    const wchar_t* text;
    const wchar_t* picture;
  };
  static const std::vector<MenuEntry>& MenuEntries();
  // Runs the command of a menu entry; false for an id that is none.
  static bool RunCommand(SendoraApp& app, int id);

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
