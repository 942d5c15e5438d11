#include "ui/RecipientField.h"

#include "controls/StringListBox.h"
#include "ui/RecipientDialogs.h"

#include <wx/clipbrd.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>

CRecipientField::CRecipientField(wxWindow* window, wxTextCtrl* text, CContactsList& own,
                                 CAddressBookBase& book)
    : window_(window), text_(text) {
  popup_ = new CSearchDialog(window, [this] { ctrl_->OnListSelected(); });
  ctrl_ = std::make_unique<CRecipientEditCtrl>(*this, own, book);
  text_->Bind(wxEVT_CHAR, &CRecipientField::OnChar, this);
  text_->Bind(wxEVT_TEXT, &CRecipientField::OnText, this);
  text_->Bind(wxEVT_SET_FOCUS, &CRecipientField::OnFocus, this);
  text_->Bind(wxEVT_KILL_FOCUS, &CRecipientField::OnFocusLost, this);
}

CRecipientField::~CRecipientField() {
  text_->Unbind(wxEVT_CHAR, &CRecipientField::OnChar, this);
  text_->Unbind(wxEVT_TEXT, &CRecipientField::OnText, this);
  text_->Unbind(wxEVT_SET_FOCUS, &CRecipientField::OnFocus, this);
  text_->Unbind(wxEVT_KILL_FOCUS, &CRecipientField::OnFocusLost, this);
  ctrl_.reset();
  popup_->Destroy();
}

void CRecipientField::OnText(wxCommandEvent& event) {
  ctrl_->OnTextChanged();
  event.Skip();
}

void CRecipientField::OnFocus(wxFocusEvent& event) {
  ctrl_->OnSetFocus();
  event.Skip();
}

// Where the focus went is known only once it got there: a click on a row
// of the list may give the list the focus under a window manager, and the
// list must stay for that click to take its row.
void CRecipientField::OnFocusLost(wxFocusEvent& event) {
  event.Skip();
  std::weak_ptr<bool> alive = alive_;
  text_->CallAfter([this, alive] {
    if (alive.expired())
      return;
    wxWindow* focus = wxWindow::FindFocus();
    if (focus == text_ || (focus && (focus == popup_ || popup_->IsDescendant(focus))))
      return;
    losingFocus_ = true;
    ctrl_->OnKillFocus();
    losingFocus_ = false;
  });
}

void CRecipientField::OnChar(wxKeyEvent& event) {
  // Alt with a key is the window's mnemonic, never text.
  if (event.AltDown()) {
    event.Skip();
    return;
  }
  FieldKey key;
  key.code = event.GetKeyCode();
  key.ch = event.GetUnicodeKey() == WXK_NONE ? 0 : static_cast<wchar_t>(event.GetUnicodeKey());
  key.shift = event.ShiftDown();
  key.control = event.ControlDown();
  if (ctrl_->OnChar(key))
    return;
  // Tab without a candidate to take moves on, as in any other field.
  if (key.code == WXK_TAB) {
    text_->Navigate(key.shift ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
    return;
  }
  event.Skip();
}

std::wstring CRecipientField::GetText() const {
  return text_->GetValue().ToStdWstring();
}

void CRecipientField::SetText(const std::wstring& text) {
  text_->ChangeValue(text);
}

long CRecipientField::GetInsertionPoint() const {
  return text_->GetInsertionPoint();
}

void CRecipientField::GetSelection(long& from, long& to) const {
  text_->GetSelection(&from, &to);
}

void CRecipientField::SetSelection(long from, long to) {
  if (from == to)
    text_->SetInsertionPoint(from);
  else
    text_->SetSelection(from, to);
}

void CRecipientField::FillPopup(const std::vector<std::wstring>& rows) {
  popup_->listBox_->SetRows(rows);
  PositionSearchDlg();
}

void CRecipientField::PositionSearchDlg() {
  const int rows = std::min<int>(static_cast<int>(popup_->listBox_->Rows().size()), kPopupRows);
  const int border = popup_->GetSize().y - popup_->GetClientSize().y;
  const wxSize size(text_->GetSize().x, rows * popup_->listBox_->RowHeight() + border);
  const wxPoint at = text_->GetScreenPosition() + wxPoint(2, text_->GetSize().y);
  popup_->SetSize(wxRect(at, size));
}

void CRecipientField::ShowPopup(bool show) {
  if (show) {
    // A popup never takes the keyboard: typing goes on in the field.
    if (!popup_->IsShown())
      popup_->Show();
    popup_->Refresh();
  } else {
    popup_->Hide();
    window_->Refresh();
  }
  // Typing goes on in the field (unless the user went elsewhere). Focusing
  // a GTK entry selects all of it, which the next key would replace: keep
  // the selection the field had.
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(text_));
  if (!losingFocus_ && text_->IsShownOnScreen() && top && top->IsActive() &&
      wxWindow::FindFocus() != text_) {
    long from = 0;
    long to = 0;
    text_->GetSelection(&from, &to);
    text_->SetFocus();
    SetSelection(from, to);
  }
}

int CRecipientField::GetPopupSelection() const {
  return popup_->listBox_->GetSelection();
}

void CRecipientField::SetPopupSelection(int row) {
  popup_->listBox_->SetSelection(row);
}

std::wstring CRecipientField::GetClipboardText() {
  wxClipboardLocker lock;
  if (!lock || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT))
    return std::wstring();
  wxTextDataObject data;
  wxTheClipboard->GetData(data);
  return data.GetText().ToStdWstring();
}

void CRecipientField::SetClipboardText(const std::wstring& text) {
  wxClipboardLocker lock;
  if (!!lock)
    wxTheClipboard->SetData(new wxTextDataObject(text));
}

bool CRecipientField::Fits(const std::wstring& text) const {
#ifdef __WXGTK__
  std::size_t bytes = 0;
  for (const wchar_t c : text)
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return bytes <= kEntryBytes;
#else
  (void)text;
  return true;
#endif
}

std::wstring CRecipientField::ListText(std::size_t count) const {
  return listText ? listText(count) : RecipientFieldView::ListText(count);
}

void CRecipientField::TooLong() {
  if (onTooLong)
    onTooLong();
  else
    wxBell();
}
