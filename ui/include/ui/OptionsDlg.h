// The options window. Created once at start-up, hidden, as the
// application's top window; shown from the notification-area menu on a
// given page. Closing it only hides it until the program exits.
#pragma once

#include "ui/Layouts.h"

class COptionsDialog : public OptionsDlg_ {
public:
  COptionsDialog(wxWindow* parent, const TextLookup& text, const BitmapLookup& bitmap);

  // Selects the page, shows the window and brings it to the front.
  void ShowPage(int page);
  // The exit command's close: really destroys the window.
  void CloseForExit();

protected:
  void OnOK(wxCommandEvent& event) override;
  void OnClose(wxCloseEvent& event) override;

private:
  bool exiting_ = false;
};
