// The toolkit side of the recipients field: a single-line text control of
// a window, the completion popup under it and the clipboard, driven by a
// CRecipientEditCtrl that decides every edit. The field's character, text
// and focus events go to the controller.
#pragma once

#include "recipients/RecipientEditCtrl.h"

#include <functional>
#include <memory>

class wxCommandEvent;
class wxFocusEvent;
class wxKeyEvent;
class wxTextCtrl;
class wxWindow;
class CSearchDialog;

class CRecipientField : public RecipientFieldView {
public:
  // window: the message window, parent of the popup; text: its recipients
  // field. own and book as for CRecipientEditCtrl.
  CRecipientField(wxWindow* window, wxTextCtrl* text, CContactsList& own, CAddressBookBase& book);
  ~CRecipientField() override;

  CRecipientEditCtrl& Controller() { return *ctrl_; }
  CSearchDialog* Popup() { return popup_; }
  wxTextCtrl* TextCtrl() { return text_; }

  std::wstring GetText() const override;
  void SetText(const std::wstring& text) override;
  long GetInsertionPoint() const override;
  void GetSelection(long& from, long& to) const override;
  void SetSelection(long from, long to) override;
  void FillPopup(const std::vector<std::wstring>& rows) override;
  void ShowPopup(bool show) override;
  int GetPopupSelection() const override;
  void SetPopupSelection(int row) override;
  std::wstring GetClipboardText() override;
  void SetClipboardText(const std::wstring& text) override;
  bool Fits(const std::wstring& text) const override;
  void TooLong() override;
  std::wstring ListText(std::size_t count) const override;

  // Tells the user that the field is full; a bell when unset.
  std::function<void()> onTooLong;
  // The text of a token that stands for count recipients; the view's
  // default when unset.
  std::function<std::wstring(std::size_t count)> listText;

  // At most this many rows are shown; more scroll.
  static constexpr int kPopupRows = 10;
  // A GTK entry holds at most this many bytes of UTF-8 and cuts the rest.
  static constexpr std::size_t kEntryBytes = 65534;

private:
  void OnChar(wxKeyEvent& event);
  void OnText(wxCommandEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnFocusLost(wxFocusEvent& event);
  void PositionSearchDlg();

  wxWindow* window_;
  wxTextCtrl* text_;
  CSearchDialog* popup_ = nullptr;
  std::unique_ptr<CRecipientEditCtrl> ctrl_;
  // Lets a call queued for later see that the field is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool losingFocus_ = false;
};
