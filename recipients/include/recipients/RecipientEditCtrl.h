// The recipients field of a message window. A plain class, not a window:
// it keeps its own copy of the field's text with one recipient number per
// character, performs every edit itself and writes the whole text back
// through a RecipientFieldView. Recipients taken from the address book
// become tokens (the cursor jumps over them, Backspace and Delete remove
// them whole); typed text gets completion from a popup list under the
// field. The toolkit side (ui/RecipientFieldView.h) is a thin view; tests
// drive this class through a view of their own without any window.
#pragma once

#include "records/AddressBook.h"

#include <cstdint>
#include <string>
#include <vector>

// One character event of the field, as the toolkit delivers it: the key
// code (the toolkit's numbers: Backspace 8, Tab 9, Enter 13, Escape 27,
// Delete 127, End 312, Home 313, Left 314, Up 315, Right 316, Down 317,
// Ctrl+letter 1..26) and the character it types (0 for special keys).
struct FieldKey {
  int code = 0;
  wchar_t ch = 0;
  bool shift = false;
  bool control = false;
};

// What the controller needs of the field, its popup and the clipboard.
class RecipientFieldView {
public:
  virtual ~RecipientFieldView() = default;

  virtual std::wstring GetText() const = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual long GetInsertionPoint() const = 0;
  virtual void GetSelection(long& from, long& to) const = 0;
  virtual void SetSelection(long from, long to) = 0;

  // Clears the popup list, fills it with rows, selects row 0 and places
  // the popup under the field, at most ten rows high.
  virtual void FillPopup(const std::vector<std::wstring>& rows) = 0;
  virtual void ShowPopup(bool show) = 0;
  // -1 when no row is selected.
  virtual int GetPopupSelection() const = 0;
  virtual void SetPopupSelection(int row) = 0;

  virtual std::wstring GetClipboardText() = 0;
  virtual void SetClipboardText(const std::wstring& text) = 0;

  // Whether the field can hold text whole (a toolkit's entry has a
  // limit); an edit that needs more is refused and TooLong is called
  // instead, so no recipient is cut off unseen.
  virtual bool Fits(const std::wstring& /*text*/) const { return true; }
  virtual void TooLong() {}
  // The text of one token that stands for a list of count recipients too
  // long for the field.
  virtual std::wstring ListText(std::size_t count) const {
    return L"(" + std::to_wstring(count) + L")";
  }
};

class CRecipientEditCtrl {
public:
  // own: the user's own contacts (new recipients typed in the field are
  // added there); book: the application's address book. Both must outlive
  // the controller. The candidates of the completion are read here and
  // again whenever the field gets the focus, so they follow the book.
  CRecipientEditCtrl(RecipientFieldView& view, CContactsList& own, CAddressBookBase& book);
  ~CRecipientEditCtrl();
  CRecipientEditCtrl(const CRecipientEditCtrl&) = delete;
  CRecipientEditCtrl& operator=(const CRecipientEditCtrl&) = delete;

  // The single entry point for keys. False when the event must go on to
  // the toolkit's default handling (Enter or Tab without a candidate to
  // take); true when the controller consumed it.
  bool OnChar(const FieldKey& key);
  void OnSetFocus();
  // The keyboard went elsewhere: the completion list closes.
  void OnKillFocus();
  // A click on a popup row: takes it as Enter does.
  void OnListSelected();
  // The field's text changed without a key event of ours (a paste from
  // the context menu, drag and drop): the change is taken into value_ so
  // the next edit builds on it instead of overwriting it.
  void OnTextChanged();

  void FillContactsFromAddressBook();
  void FillVariantsList();
  void ShowSearchDlg(bool show);

  // First character of the run that holds pos; 0 when there is no text.
  uint32_t GetPrevPosition(uint32_t pos) const;
  // Just past the last character of the run that holds pos.
  uint32_t GetNextPosition(uint32_t pos) const;

  // Writes list into the field as tokens that remember their contacts
  // (a contact the book no longer knows keeps the copy the list holds).
  // A list too long for the field becomes one token that stands for all
  // of it; false, with the field unchanged, only when not even that fits.
  bool SetRecipients(const CContactsList& list);
  // The contacts the field stands for, in field order: a token gives its
  // contact as the book has it now, or the copy it was given when the book
  // no longer has it. New contacts typed in the field that have a usable
  // number are added to the own contacts and the contacts file is written
  // once; when that write fails the own contacts are left as they were and
  // CAMXException passes out.
  CContactsList ResolveRecipientsList();
  // The contacts one run stands for (number 0: typed text).
  CContactsList ResolveRecipient(uint32_t number, const std::wstring& text);

  bool IsModified() const { return isModified_; }
  void SetModified(bool modified) { isModified_ = modified; }
  const std::wstring& GetValue() const { return value_; }
  const std::vector<uint32_t>& GetRecipientIDs() const { return recipientIDs_; }
  const std::vector<std::wstring>& GetContactIDs() const { return contactIDs_; }
  const std::vector<uint32_t>& GetVariants() const { return filteredVariants_; }
  const CContactsList& GetCandidates() const { return addressBook_; }
  bool IsSearchDlgShown() const { return isSearchDlgShown_; }
  uint32_t GetCursorPos() const { return cursorPos_; }

private:
  class ResolveSession;

  void OnAlfaNumeric(const FieldKey& key);
  void OnBackspaceOrDelete(const FieldKey& key);
  void OnLeftOrRight(const FieldKey& key);
  void OnHomeOrEnd(const FieldKey& key);
  void OnUpOrDown(const FieldKey& key);
  bool OnEnterOrTab(const FieldKey& key);
  bool OnControlKey(int letter);

  void ReadCursorFromView();
  void WriteToView();
  // False, with nothing changed, when the result would not fit the field
  // or would cut into a token that stands for a list.
  bool ReplaceSelection(const std::wstring& text);
  // Replaces [from, to) by typed text. A token the edit cuts into, or
  // whose name the new text is glued to without a separator, was edited by
  // the user: all of it becomes typed text, so it resolves as what it now
  // reads.
  void Splice(std::size_t from, std::size_t to, const std::wstring& text);
  // The number of the token that replacing [from, to) by text edits at the
  // start of the range (atEnd false) or at its end; 0 when none.
  uint32_t CutToken(std::size_t from, std::size_t to, const std::wstring& text, bool atEnd) const;
  bool IsList(uint32_t number) const;
  bool IsToken(uint32_t pos) const;
  uint32_t NumberForCandidate(std::size_t candidate);
  uint32_t AddToken(const std::wstring& key, CContactsList contacts);
  // Reads the candidates again when the own contacts or the book's source
  // changed since they were read.
  void RefreshCandidates();
  std::size_t OwnStamp() const;
  CContactsList ResolveRecipient(uint32_t number, const std::wstring& text,
                                 ResolveSession& session);
  CContactsList ResolveToken(uint32_t number, ResolveSession& session);
  // Appends what one part of typed text between ";" stands for.
  void ResolveTypedPart(const std::wstring& part, ResolveSession& session, CContactsList& retVal);

  RecipientFieldView& view_;
  CContactsList& own_;
  CAddressBookBase& book_;

  CContactsList addressBook_;
  // Names of addressBook_ with A-Z lowered, for the completion.
  std::vector<std::wstring> lowerNames_;
  // What the candidates were read from.
  std::wstring bookStamp_;
  std::size_t ownStamp_ = 0;
  std::vector<uint32_t> filteredVariants_;
  std::vector<uint32_t> recipientIDs_;
  // Per token number: the key of its contact (empty for a list token) and
  // the contacts as the token was given them.
  std::vector<std::wstring> contactIDs_;
  std::vector<CContactsList> tokenContacts_;
  std::wstring value_;
  bool isModified_ = false;
  uint32_t cursorPos_ = 0;
  bool isSearchDlgShown_ = false;
  int32_t selFrom_ = 0;
  int32_t selTo_ = 0;
  bool writing_ = false;
};
