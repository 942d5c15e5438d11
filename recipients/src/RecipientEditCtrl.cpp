// The recipients field's keys, runs and completion. What its text stands
// for is in RecipientResolve.cpp.
#include "recipients/RecipientEditCtrl.h"

#include "RecipientText.h"
#include "mlog/Log.h"
#include "text/Letters.h"

#include <algorithm>
#include <cwctype>
#include <utility>

namespace {

constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kEnter = 13;
constexpr int kEscape = 27;
constexpr int kDelete = 127;
constexpr int kEnd = 312;
constexpr int kHome = 313;
constexpr int kLeft = 314;
constexpr int kUp = 315;
constexpr int kRight = 316;
constexpr int kDown = 317;
// Codes in 300..396 are the toolkit's special keys; those not handled by name close the popup and
// are consumed.
constexpr int kFirstSpecial = 300;
constexpr int kLastSpecial = 396;

// Pasted text goes into a single-line field: line breaks separate
// recipients, other control characters are dropped.
std::wstring PastableText(const std::wstring& text) {
  // "Ann\r\nBob\tX" becomes "Ann; Bob X": a run of line breaks gives one "; " (none at the start),
  // a tab a space, and other control characters and 127 are dropped.
  std::wstring out;
  bool lineBreak = false;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') {
      lineBreak = true;
      continue;
    }
    if (lineBreak && !out.empty())
      out += L"; ";
    lineBreak = false;
    if (c == L'\t')
      out += L' ';
    else if (c >= 32 && c != 127)
      out += c;
  }
  return out;
}

} // namespace

CRecipientEditCtrl::CRecipientEditCtrl(RecipientFieldView& view, CContactsList& own,
                                       CAddressBookBase& book)
    : view_(view), own_(own), book_(book) {
  // Candidates are read at once, so completion works before the field first gets focus.
  FillContactsFromAddressBook();
}

CRecipientEditCtrl::~CRecipientEditCtrl() {
  // The popup is hidden only when this controller left it shown.
  if (isSearchDlgShown_)
    view_.ShowPopup(false);
}

void CRecipientEditCtrl::FillContactsFromAddressBook() {
  // Taken before reading, so that a change made meanwhile is read next time.
  bookStamp_ = book_.SourceStamp();
  ownStamp_ = OwnStamp();
  // addressBook_ is refilled from the own contacts and the book.
  AMX_Sendora::GetFullListOfContacts(own_, book_, addressBook_);
  lowerNames_.clear();
  lowerNames_.reserve(addressBook_.data_.size());
  // lowerNames_ stays index-parallel to addressBook_.data_, which FillVariantsList relies on.
  for (const CContact& c : addressBook_.data_)
    lowerNames_.push_back(Text::LowerAZ(c.name_));
  // The rows shown point into the candidates read before.
  if (isSearchDlgShown_)
    FillVariantsList();
}

std::size_t CRecipientEditCtrl::OwnStamp() const {
  // Fingerprint of own_: the count, then each contact's id, name, mobile and e-mail folded in with
  // factor 31, so order counts too; overflow wraps as unsigned arithmetic does.
  std::size_t stamp = own_.data_.size();
  const std::hash<std::wstring> hash;
  for (const CContact& c : own_.data_)
    for (const std::wstring* text : {&c.id_, &c.name_, &c.mobileNumber_, &c.email_})
      stamp = stamp * 31 + hash(*text);
  return stamp;
}

void CRecipientEditCtrl::RefreshCandidates() {
  // An empty bookStamp_ always triggers a reread.
  if (bookStamp_.empty() || book_.SourceStamp() != bookStamp_ || OwnStamp() != ownStamp_)
    FillContactsFromAddressBook();
}

// --- Runs --------------------------------------------------------------------

uint32_t CRecipientEditCtrl::GetPrevPosition(uint32_t pos) const {
  MLOG_SCOPE(L"CRecipientEditCtrl::GetPrevPosition");
  if (recipientIDs_.empty())
    return 0;
  // A position past the end is clamped to the last character; with recipientIDs_ {0,0,3,3,3,0},
  // pos 3 gives 2 and pos 9 gives 5.
  pos = std::min<uint32_t>(pos, static_cast<uint32_t>(recipientIDs_.size() - 1));
  const uint32_t number = recipientIDs_[pos];
  while (pos > 0 && recipientIDs_[pos - 1] == number)
    --pos;
  LOG_DEBUG(L"pos<" << pos << L">");
  return pos;
}

uint32_t CRecipientEditCtrl::GetNextPosition(uint32_t pos) const {
  MLOG_SCOPE(L"CRecipientEditCtrl::GetNextPosition");
  if (recipientIDs_.empty())
    return 0;
  const auto size = static_cast<uint32_t>(recipientIDs_.size());
  // Same clamping; with {0,0,3,3,3,0}, pos 2 gives 5 and pos 5 gives 6.
  pos = std::min(pos, size - 1);
  const uint32_t number = recipientIDs_[pos];
  while (pos < size && recipientIDs_[pos] == number)
    ++pos;
  LOG_DEBUG(L"pos<" << pos << L">");
  return pos;
}

bool CRecipientEditCtrl::IsToken(uint32_t pos) const {
  // Non-zero numbers are tokens; positions at or past the end are not.
  return pos < recipientIDs_.size() && recipientIDs_[pos] != 0;
}

bool CRecipientEditCtrl::IsList(uint32_t number) const {
  // A list token is a numbered entry whose stored key is empty.
  return number != 0 && number < contactIDs_.size() && contactIDs_[number].empty();
}

uint32_t CRecipientEditCtrl::CutToken(std::size_t from, std::size_t to, const std::wstring& text,
                                      bool atEnd) const {
  // Only ';' and ' ' count as separators.
  const auto separator = [](wchar_t c) { return c == L';' || c == L' '; };
  if (!atEnd) {
    // Start side: the token just before from is cut when the range begins inside it, or when the
    // text's first character and the token's last are both non-separators. With token "Ann; " at
    // 0..5, typing at 2 cuts it and typing at 5 does not.
    if (from == 0 || from > recipientIDs_.size() || recipientIDs_[from - 1] == 0)
      return 0;
    const uint32_t number = recipientIDs_[from - 1];
    const bool inside = from < recipientIDs_.size() && recipientIDs_[from] == number;
    const bool glued = !text.empty() && !separator(text.front()) && !separator(value_[from - 1]);
    return inside || glued ? number : 0;
  }
  // End side: the token starting at to is cut when the range ends inside it, or when the text's
  // last character is no separator, as typing "x" right before "Ann; " would read "xAnn".
  if (to >= recipientIDs_.size() || recipientIDs_[to] == 0)
    return 0;
  const uint32_t number = recipientIDs_[to];
  const bool inside = to > 0 && recipientIDs_[to - 1] == number;
  const bool glued = !text.empty() && !separator(text.back());
  return inside || glued ? number : 0;
}

void CRecipientEditCtrl::Splice(std::size_t from, std::size_t to, const std::wstring& text) {
  // A cut token loses its number everywhere, so its untouched rest becomes typed text too.
  for (const uint32_t cut : {CutToken(from, to, text, false), CutToken(from, to, text, true)})
    if (cut != 0) {
      LOG_DEBUG(L"Token edited, now typed text: " << LV(cut));
      std::replace(recipientIDs_.begin(), recipientIDs_.end(), cut, 0u);
    }
  // recipientIDs_ stays one entry per character of value_: the range goes and text.size() zeros
  // come in.
  value_.replace(from, to - from, text);
  recipientIDs_.erase(recipientIDs_.begin() + static_cast<std::ptrdiff_t>(from),
                      recipientIDs_.begin() + static_cast<std::ptrdiff_t>(to));
  recipientIDs_.insert(recipientIDs_.begin() + static_cast<std::ptrdiff_t>(from), text.size(), 0);
}

// --- Keys --------------------------------------------------------------------

void CRecipientEditCtrl::OnTextChanged() {
  // Ignores the change event caused by WriteToView's own SetText.
  if (writing_)
    return;
  const std::wstring text = view_.GetText();
  if (text == value_)
    return;
  MLOG_SCOPE(L"CRecipientEditCtrl::OnTextChanged");
  // What stayed before and after the change keeps its numbers; the new
  // middle is typed text.
  std::size_t prefix = 0;
  // Common prefix, then a common suffix limited so the two do not overlap: "Ann; " changed to
  // "Ann; Bo" gives prefix 5 and suffix 0, so "Bo" is spliced in at 5 as typed text.
  while (prefix < text.size() && prefix < value_.size() && text[prefix] == value_[prefix])
    ++prefix;
  std::size_t suffix = 0;
  while (suffix < text.size() - prefix && suffix < value_.size() - prefix &&
         text[text.size() - 1 - suffix] == value_[value_.size() - 1 - suffix])
    ++suffix;
  LOG_DEBUG(L"Taken from the field: " << LVN(L"value_", text));
  // A paste the toolkit took itself was cut at the field's limit.
  const bool full = text.size() > value_.size() && !view_.Fits(text + L' ');
  Splice(prefix, value_.size() - suffix, text.substr(prefix, text.size() - suffix - prefix));
  isModified_ = true;
  if (full)
    view_.TooLong();
}

void CRecipientEditCtrl::ReadCursorFromView() {
  const auto size = static_cast<long>(value_.size());
  long from = 0;
  long to = 0;
  view_.GetSelection(from, to);
  // The view's selection is clamped to value_ and ordered; with a selection the cursor is its
  // start, otherwise the insertion point.
  from = std::clamp(from, 0L, size);
  to = std::clamp(to, 0L, size);
  if (from > to)
    std::swap(from, to);
  const long cursor = from != to ? from : std::clamp(view_.GetInsertionPoint(), 0L, size);
  cursorPos_ = static_cast<uint32_t>(cursor);
  selFrom_ = static_cast<int32_t>(from);
  selTo_ = static_cast<int32_t>(to);
}

void CRecipientEditCtrl::WriteToView() {
  // writing_ makes OnTextChanged skip the echo of this SetText.
  writing_ = true;
  view_.SetText(value_);
  view_.SetSelection(selFrom_, selTo_);
  writing_ = false;
}

bool CRecipientEditCtrl::OnChar(const FieldKey& key) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnChar");
  // A change made without a key of ours is taken in first, so this key edits the current text.
  OnTextChanged();
  ReadCursorFromView();
  // Set for every key, pure cursor moves included.
  isModified_ = true;
  LOG_DEBUG(L"keyCode<" << key.code << L">");
  switch (key.code) {
  case kBackspace:
  case kDelete: OnBackspaceOrDelete(key); return true;
  case kTab:
  // Enter or Tab is consumed only when a popup row is taken; otherwise it goes on to the toolkit.
  case kEnter: return OnEnterOrTab(key);
  case kEscape: ShowSearchDlg(false); return true;
  case kEnd:
  case kHome: OnHomeOrEnd(key); return true;
  case kLeft:
  case kRight: OnLeftOrRight(key); return true;
  case kUp:
  case kDown: OnUpOrDown(key); return true;
  default: break;
  }
  if (key.code >= kFirstSpecial && key.code <= kLastSpecial) {
    ShowSearchDlg(false);
    return true;
  }
  // Ctrl+letter arrives as 1..26; some toolkits give the letter with the
  // Control flag instead.
  if (key.code >= 1 && key.code <= 26)
    return OnControlKey(L'a' + key.code - 1);
  // With the Control flag the letter is lowered to 'a'..'z' before dispatch; codes of 128 and
  // above never count as Ctrl+letter.
  if (key.control && key.code < 128 && std::iswalpha(static_cast<wint_t>(key.code)))
    return OnControlKey(Text::LowerAZ(key.code));
  // Anything else is handled as a typed character.
  OnAlfaNumeric(key);
  return true;
}

bool CRecipientEditCtrl::OnControlKey(int letter) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnControlKey");
  const auto size = static_cast<int32_t>(value_.size());
  switch (letter) {
  case L'a':
    // Ctrl+A selects everything, puts the cursor at the end and closes the popup.
    selFrom_ = 0;
    selTo_ = size;
    cursorPos_ = static_cast<uint32_t>(size);
    view_.SetSelection(selFrom_, selTo_);
    ShowSearchDlg(false);
    break;
  case L'c':
  case L'x':
    // Copy and cut need a selection; cut puts the text on the clipboard before removing it through
    // ReplaceSelection, with the same refusals as typing.
    if (selFrom_ == selTo_)
      break;
    view_.SetClipboardText(value_.substr(selFrom_, selTo_ - selFrom_));
    if (letter == L'x') {
      ReplaceSelection(std::wstring());
      ShowSearchDlg(false);
    }
    break;
  case L'v': {
    // The clipboard text is flattened to one line and trimmed; empty text pastes nothing.
    std::wstring text = Trimmed(PastableText(view_.GetClipboardText()));
    if (text.empty())
      break;
    // Pasted recipients stay apart from the ones around them.
    const std::size_t from =
        static_cast<std::size_t>(selFrom_ != selTo_ ? selFrom_ : static_cast<int32_t>(cursorPos_));
    const std::size_t to =
        static_cast<std::size_t>(selFrom_ != selTo_ ? selTo_ : static_cast<int32_t>(cursorPos_));
    const std::wstring before = Trimmed(value_.substr(0, std::min(from, value_.size())));
    const std::wstring after = Trimmed(value_.substr(std::min(to, value_.size())));
    // With typed text "Ann; Bob", cursor 3 and "Cy" pasted: before is "Ann" without ';', so text
    // becomes "; Cy"; after, "; Bob", starts with ';', so nothing is appended, giving "Ann; Cy;
    // Bob".
    if (!before.empty() && before.back() != L';' && text.front() != L';')
      text.insert(0, L"; ");
    if (!after.empty() && after.front() != L';' && text.back() != L';')
      text += L"; ";
    LOG_DEBUG(L"Paste " << LV(text));
    ReplaceSelection(text);
    ShowSearchDlg(false);
    break;
  }
  default:
    // Other control characters have no place in the field.
    break;
  }
  return true;
}

bool CRecipientEditCtrl::ReplaceSelection(const std::wstring& text) {
  // Without a selection the cursor is an empty range, so this also inserts.
  if (selFrom_ == selTo_)
    selFrom_ = selTo_ = static_cast<int32_t>(cursorPos_);
  const std::size_t from = std::min(static_cast<std::size_t>(selFrom_), value_.size());
  const std::size_t to = std::clamp(static_cast<std::size_t>(selTo_), from, value_.size());
  // A token standing for a long list has no text of its own to edit.
  if (IsList(CutToken(from, to, text, false)) || IsList(CutToken(from, to, text, true))) {
    LOG_DEBUG(L"A list token is removed only whole");
    return false;
  }
  // The fit is tested on the complete resulting text before anything changes.
  if (!view_.Fits(std::wstring(value_).replace(from, to - from, text))) {
    LOG_WARN(L"The field is full: " << LVN(L"added", text.size()) << LVN(L"held", value_.size()));
    view_.TooLong();
    return false;
  }
  Splice(from, to, text);
  // The cursor goes after the inserted text, with no selection.
  cursorPos_ = static_cast<uint32_t>(from + text.size());
  selFrom_ = selTo_ = static_cast<int32_t>(cursorPos_);
  WriteToView();
  return true;
}

void CRecipientEditCtrl::OnAlfaNumeric(const FieldKey& key) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnAlfaNumeric");
  wchar_t ch = key.ch;
  // A key with no character but a printable code below the special range uses its code as the
  // character.
  if (ch == 0 && key.code >= 32 && key.code < kFirstSpecial)
    ch = static_cast<wchar_t>(key.code);
  LOG_DEBUG(L"value_<" << value_ << L"> ch<" << std::wstring(1, ch) << L"> cursorPos_<"
                       << cursorPos_ << L"> selFrom_<" << selFrom_ << L"> selTo_<" << selTo_
                       << L">");
  // Only printable characters reach the text.
  if (ch < 32 || ch == 127)
    return;
  // Completion follows only an accepted edit; a refused one closes the popup.
  if (ReplaceSelection(std::wstring(1, ch)))
    FillVariantsList();
  else
    ShowSearchDlg(false);
}

void CRecipientEditCtrl::OnBackspaceOrDelete(const FieldKey& key) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnBackspaceOrDelete");
  const bool isSelection = selFrom_ != selTo_;
  LOG_DEBUG(L"cursorPos_<" << cursorPos_ << L"> value_<" << value_ << L"> selFrom_<" << selFrom_
                           << L"> selTo_<" << selTo_ << L"> isSelection<" << isSelection << L">");
  if (key.code == kBackspace) {
    LOG_DEBUG(L"Backspace");
    // Backspace without a selection first steps left, over a whole token if one ends there, and
    // then deletes forward like Delete, so backing into a token removes all of it.
    if (!isSelection) {
      if (cursorPos_ == 0)
        return;
      OnLeftOrRight(FieldKey{kLeft, 0});
    }
  }
  LOG_DEBUG(L"Delete");
  if (isSelection) {
    ReplaceSelection(std::wstring());
    return;
  }
  if (cursorPos_ < value_.size()) {
    // Delete on a token removes its whole run and closes the popup; on typed text it removes one
    // character and refreshes the completion.
    if (IsToken(cursorPos_)) {
      const uint32_t b = GetPrevPosition(cursorPos_);
      const uint32_t e = GetNextPosition(b);
      // value_ and recipientIDs_ are erased alike so their lengths stay equal.
      value_.erase(b, e - b);
      recipientIDs_.erase(recipientIDs_.begin() + b, recipientIDs_.begin() + e);
      cursorPos_ = b;
      ShowSearchDlg(false);
    } else {
      value_.erase(cursorPos_, 1);
      recipientIDs_.erase(recipientIDs_.begin() + cursorPos_);
      FillVariantsList();
    }
  }
  selFrom_ = selTo_ = static_cast<int32_t>(cursorPos_);
  WriteToView();
}

void CRecipientEditCtrl::OnLeftOrRight(const FieldKey& key) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnLeftOrRight");
  LOG_DEBUG(L"Left/Right cursorPos_<" << cursorPos_ << L">");
  if (key.code == kLeft) {
    // Left from just after a token goes to its first character, Right on a token goes past its
    // last: with {0,3,3,0} and cursor 3, Left gives 1.
    if (cursorPos_ > 0)
      cursorPos_ = IsToken(cursorPos_ - 1) ? GetPrevPosition(cursorPos_ - 1) : cursorPos_ - 1;
  } else if (cursorPos_ < value_.size()) {
    cursorPos_ = IsToken(cursorPos_) ? GetNextPosition(cursorPos_) : cursorPos_ + 1;
  }
  selFrom_ = selTo_ = static_cast<int32_t>(cursorPos_);
  view_.SetSelection(selFrom_, selTo_);
  ShowSearchDlg(false);
}

void CRecipientEditCtrl::OnHomeOrEnd(const FieldKey& key) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnHomeOrEnd");
  LOG_DEBUG(L"Home/End cursorPos_<" << cursorPos_ << L"> isShift<" << key.shift << L">");
  const auto old = static_cast<int32_t>(cursorPos_);
  if (key.code == kHome) {
    cursorPos_ = 0;
    // Shift selects from the old cursor to the start or end; any earlier selection's other end is
    // dropped.
    if (key.shift) {
      selFrom_ = 0;
      selTo_ = old;
    }
  } else {
    cursorPos_ = static_cast<uint32_t>(value_.size());
    if (key.shift) {
      selFrom_ = old;
      selTo_ = static_cast<int32_t>(cursorPos_);
    }
  }
  if (!key.shift)
    selFrom_ = selTo_ = static_cast<int32_t>(cursorPos_);
  view_.SetSelection(selFrom_, selTo_);
  ShowSearchDlg(false);
}

void CRecipientEditCtrl::OnUpOrDown(const FieldKey& key) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnUpOrDown");
  LOG_DEBUG(L"Up/Down");
  if (!isSearchDlgShown_)
    return;
  // The popup row moves by one and stays put at either end.
  const int n = view_.GetPopupSelection() + (key.code == kUp ? -1 : 1);
  if (n >= 0 && static_cast<std::size_t>(n) < filteredVariants_.size()) {
    view_.SetPopupSelection(n);
    LOG_DEBUG(L"filteredVariants_[n]<" << filteredVariants_[static_cast<std::size_t>(n)] << L">");
  }
}

void CRecipientEditCtrl::OnListSelected() {
  // A click is taken as Enter with the row the popup now has selected.
  OnEnterOrTab(FieldKey{kEnter, L'\r'});
}

bool CRecipientEditCtrl::OnEnterOrTab(const FieldKey&) {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnEnterOrTab");
  // Only a shown popup with a valid selected row is taken; otherwise false hands the key on.
  const int n = isSearchDlgShown_ ? view_.GetPopupSelection() : -1;
  LOG_DEBUG(L"Tab or Enter n<" << n << L"> isSearchDlgShown_<" << isSearchDlgShown_ << L">");
  if (!isSearchDlgShown_ || n < 0 || static_cast<std::size_t>(n) >= filteredVariants_.size())
    return false;
  LOG_DEBUG(L"cursorPos_<" << cursorPos_ << L"> value_<" << value_ << L">");
  if (cursorPos_ > recipientIDs_.size()) {
    LOG_ERROR(L"cursorPos_<" << cursorPos_ << L"> > " << recipientIDs_.size());
    return true;
  }
  const uint32_t c = cursorPos_;
  uint32_t begin = 0;
  uint32_t end = 0;
  // Picks the run [begin, end) around the cursor to replace; the cases differ on whether the
  // character before the cursor belongs to a token.
  if (c > 0 && IsToken(c - 1)) {
    end = GetNextPosition(c);
    begin = GetPrevPosition(end);
  } else if (c > 0) {
    begin = GetPrevPosition(c - 1);
    end = GetNextPosition(begin);
  } else {
    end = GetNextPosition(0);
  }
  LOG_DEBUG(L"posBegin<" << begin << L"> posEnd<" << end << L">");
  // Only the part after the run's last ';' is replaced, so earlier recipients typed in the same
  // run stay: in typed "Ann; bo" only " bo" is replaced.
  for (uint32_t p = end; p > begin; --p) {
    if (value_[p - 1] == L';') {
      begin = p;
      break;
    }
  }
  const std::size_t candidate = filteredVariants_[static_cast<std::size_t>(n)];
  if (candidate >= addressBook_.data_.size())
    return true;
  const std::wstring name = addressBook_.data_[candidate].name_;
  LOG_DEBUG(L"Found " << LV(name));
  const uint32_t number = NumberForCandidate(candidate);
  // The name and its "; " all carry the new number, so the separator belongs to the token.
  const std::wstring piece = name + L"; ";
  value_.replace(begin, end - begin, piece);
  recipientIDs_.erase(recipientIDs_.begin() + begin, recipientIDs_.begin() + end);
  recipientIDs_.insert(recipientIDs_.begin() + begin, piece.size(), number);
  // The cursor goes to the end of the whole text, not just past the piece.
  cursorPos_ = static_cast<uint32_t>(value_.size());
  selFrom_ = selTo_ = static_cast<int32_t>(cursorPos_);
  WriteToView();
  ShowSearchDlg(false);
  return true;
}

// A picked candidate gets a number of its own in contactIDs_, so the token
// resolves by key to that very contact (and two picks of one contact stay
// two tokens).
uint32_t CRecipientEditCtrl::NumberForCandidate(std::size_t candidate) {
  const CContact& contact = addressBook_.data_[candidate];
  CContactsList contacts;
  contacts.data_.push_back(contact);
  // The token's key is the contact's normalized id.
  return AddToken(CContact::NormalizeID(contact.id_), std::move(contacts));
}

uint32_t CRecipientEditCtrl::AddToken(const std::wstring& key, CContactsList contacts) {
  // Slot 0 stands for typed text, so the first token gets number 1; each call appends, giving
  // every token a fresh number.
  if (contactIDs_.empty()) {
    contactIDs_.push_back(L"<0>");
    tokenContacts_.emplace_back();
  }
  contactIDs_.push_back(key);
  tokenContacts_.push_back(std::move(contacts));
  return static_cast<uint32_t>(contactIDs_.size() - 1);
}

// --- Completion ----------------------------------------------------------------

void CRecipientEditCtrl::FillVariantsList() {
  MLOG_SCOPE(L"CRecipientEditCtrl::FillVariantsList");
  // The word typed is taken from the run holding the character before the cursor, after its last
  // ';', trimmed: typed "Ann; Bo" with cursor 7 gives "Bo"; on a token's run that part is empty,
  // so no completion shows.
  const uint32_t a = cursorPos_ > 0 ? cursorPos_ - 1 : 0;
  const uint32_t b = GetPrevPosition(a);
  const uint32_t e = GetNextPosition(b);
  std::wstring typed = b < value_.size() ? value_.substr(b, e - b) : std::wstring();
  const std::size_t semicolon = typed.rfind(L';');
  if (semicolon != std::wstring::npos)
    typed.erase(0, semicolon + 1);
  const std::wstring enteredValue = Trimmed(typed);
  LOG_DEBUG(L"value_<" << value_ << L"> cursorPos_<" << cursorPos_ << L"> " << LV(enteredValue));

  filteredVariants_.clear();
  if (!enteredValue.empty()) {
    const std::wstring prefix = Text::LowerAZ(enteredValue);
    // Prefix match on the lowered names, in candidate order; the rows show full names.
    for (std::size_t i = 0; i < lowerNames_.size(); ++i)
      if (lowerNames_[i].compare(0, prefix.size(), prefix) == 0)
        filteredVariants_.push_back(static_cast<uint32_t>(i));
    const std::size_t numVariants = filteredVariants_.size();
    LOG_DEBUG(LV(numVariants));
  }
  if (!filteredVariants_.empty()) {
    std::vector<std::wstring> rows;
    rows.reserve(filteredVariants_.size());
    for (uint32_t i : filteredVariants_)
      rows.push_back(addressBook_.data_[i].GetFullName());
    view_.FillPopup(rows);
  }
  // No match hides the popup.
  ShowSearchDlg(!filteredVariants_.empty());
}

void CRecipientEditCtrl::ShowSearchDlg(bool show) {
  MLOG_SCOPE(L"CRecipientEditCtrl::ShowSearchDlg");
  LOG_DEBUG(LV(show));
  view_.ShowPopup(show);
  isSearchDlgShown_ = show;
}

void CRecipientEditCtrl::OnSetFocus() {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnSetFocus");
  // The user may have changed the contacts elsewhere meanwhile. While the
  // list is up, the focus only comes back from it.
  if (!isSearchDlgShown_)
    RefreshCandidates();
}

void CRecipientEditCtrl::OnKillFocus() {
  MLOG_SCOPE(L"CRecipientEditCtrl::OnKillFocus");
  // The popup is hidden only when it is shown.
  if (isSearchDlgShown_)
    ShowSearchDlg(false);
}
