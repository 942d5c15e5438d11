#include "ui/OptionsDlg.h"

#include "mlog/Log.h"

COptionsDialog::COptionsDialog(wxWindow* parent, const TextLookup& text, const BitmapLookup& bitmap)
    : OptionsDlg_(parent, text, bitmap) {
  wxIconBundle icons;
  for (const wchar_t* key : {L"Cog", L"Logo32"}) {
    wxBitmap bmp = bitmap(key);
    if (bmp.IsOk()) {
      wxIcon icon;
      icon.CopyFromBitmap(bmp);
      icons.AddIcon(icon);
    }
  }
  SetIcons(icons);
}

void COptionsDialog::ShowPage(int page) {
  MLOG_SCOPE(L"COptionsDialog::ShowPage");
  LOG_DEBUG(L"Called " << LV(page));
  if (page >= 0 && page < PageCount)
    notebook_->SetSelection(page);
  Show();
  Raise();
}

void COptionsDialog::CloseForExit() {
  exiting_ = true;
  Close();
}

void COptionsDialog::OnOK(wxCommandEvent&) {
  MLOG_SCOPE(L"COptionsDialog::OnOK");
  Hide();
}

void COptionsDialog::OnClose(wxCloseEvent& event) {
  // The window lives as long as the program; only the exit command ends it.
  if (!exiting_ && event.CanVeto()) {
    event.Veto();
    Hide();
    return;
  }
  Destroy();
}
