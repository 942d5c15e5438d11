// The recipients field's decisions, driven without a window: a small text
// field stand-in (FieldStandIn) plays the toolkit's single-line control,
// its popup list and the clipboard.
#include "NamedCases.h"
#include "RecipientBook.h"

#include "amx/AMXException.h"
#include "recipients/RecipientEditCtrl.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using sendora_test::operator<<;

class FieldStandIn : public RecipientFieldView {
public:
  std::wstring GetText() const override { return text_; }
  void SetText(const std::wstring& text) override {
    text_ = text;
    from_ = to_ = static_cast<long>(text.size());
    ++writes_;
  }
  long GetInsertionPoint() const override { return to_; }
  void GetSelection(long& from, long& to) const override {
    from = from_;
    to = to_;
  }
  void SetSelection(long from, long to) override {
    from_ = from;
    to_ = to;
  }
  void FillPopup(const std::vector<std::wstring>& rows) override {
    rows_ = rows;
    row_ = 0;
  }
  void ShowPopup(bool show) override { shown_ = show; }
  int GetPopupSelection() const override { return row_; }
  void SetPopupSelection(int row) override { row_ = row; }
  std::wstring GetClipboardText() override { return clipboard_; }
  void SetClipboardText(const std::wstring& text) override { clipboard_ = text; }
  bool Fits(const std::wstring& text) const override { return text.size() <= capacity_; }
  void TooLong() override { ++tooLong_; }

  std::size_t capacity_ = std::wstring::npos;
  int tooLong_ = 0;
  std::wstring text_;
  long from_ = 0;
  long to_ = 0;
  std::vector<std::wstring> rows_;
  int row_ = -1;
  bool shown_ = false;
  std::wstring clipboard_;
  int writes_ = 0;
};

// Keys as GTK delivers them.
const FieldKey kBackspace{8, 8};
const FieldKey kTab{9, 9};
const FieldKey kEnter{13, 13};
const FieldKey kEscape{27, 27};
const FieldKey kDelete{127, 0};
const FieldKey kEnd{312, 0};
const FieldKey kHome{313, 0};
const FieldKey kLeft{314, 0};
const FieldKey kUp{315, 0};
const FieldKey kRight{316, 0};
const FieldKey kDown{317, 0};
const FieldKey kShiftEnd{312, 0, true};
const FieldKey kShiftHome{313, 0, true};
const FieldKey kF5{344, 0};
FieldKey Ctrl(char letter) {
  return FieldKey{letter - 'a' + 1, static_cast<wchar_t>(letter - 'a' + 1), false, true};
}

// One step of a key case: text to type character by character, a key, or
// a click that puts the cursor somewhere.
struct Step {
  std::wstring type;
  FieldKey key{};
  long clickAt = -1;
};
Step Type(const std::wstring& text) {
  return Step{text};
}
Step Key(const FieldKey& key) {
  return Step{L"", key};
}
Step Click(long pos) {
  return Step{L"", FieldKey{}, pos};
}

struct KeyCase {
  const char* name;
  std::vector<Step> steps;
  std::wstring text;
  // One letter per character: '0' typed, 'a', 'b', ... the first, second,
  // ... recipient number met from the left.
  std::string runs;
  long cursor;
  std::vector<std::wstring> popup; // empty: hidden
  std::wstring clipboard = L"";
};

const std::wstring kJohn = L"John Smith (0412 345 678) <john@example.org>";
const std::wstring kJoanne = L"Joanne (0412 000 444)";

const KeyCase kKeyCases[] = {
    {"TypingJoOffersJohnAndJoanne", {Type(L"jo")}, L"jo", "00", 2, {kJohn, kJoanne}},
    {"ANonMatchingLetterHidesThePopup", {Type(L"jox")}, L"jox", "000", 3, {}},
    {"EnterTakesTheFirstCandidate",
     {Type(L"jo"), Key(kEnter)},
     L"John Smith; ",
     "aaaaaaaaaaaa",
     12,
     {}},
    {"DownEnterTakesTheSecond",
     {Type(L"jo"), Key(kDown), Key(kEnter)},
     L"Joanne; ",
     "aaaaaaaa",
     8,
     {}},
    {"UpAtTheTopStays",
     {Type(L"jo"), Key(kUp), Key(kTab)},
     L"John Smith; ",
     "aaaaaaaaaaaa",
     12,
     {}},
    {"DownBeyondTheLastStays",
     {Type(L"jo"), Key(kDown), Key(kDown), Key(kEnter)},
     L"Joanne; ",
     "aaaaaaaa",
     8,
     {}},
    {"TheCandidateReplacesTheTextAfterTheLastSemicolon",
     {Type(L"0412 345 678; jo"), Key(kEnter)},
     L"0412 345 678;John Smith; ",
     "0000000000000aaaaaaaaaaaa",
     25,
     {}},
    {"EscapeHidesThePopup", {Type(L"jo"), Key(kEscape)}, L"jo", "00", 2, {}},
    {"ASpecialKeyHidesThePopup", {Type(L"jo"), Key(kF5)}, L"jo", "00", 2, {}},
    {"LeftFromTheEndJumpsOverAToken",
     {Type(L"jo"), Key(kEnter), Key(kLeft)},
     L"John Smith; ",
     "aaaaaaaaaaaa",
     0,
     {}},
    {"RightJumpsOverAToken",
     {Type(L"jo"), Key(kEnter), Key(kHome), Key(kRight)},
     L"John Smith; ",
     "aaaaaaaaaaaa",
     12,
     {}},
    {"BackspaceAfterATokenRemovesItWhole",
     {Type(L"jo"), Key(kEnter), Key(kBackspace)},
     L"",
     "",
     0,
     {}},
    {"BackspaceOnTypedTextRemovesOneCharacter",
     {Type(L"joa"), Key(kBackspace)},
     L"jo",
     "00",
     2,
     {kJohn, kJoanne}},
    {"DeleteBeforeATokenRemovesItWhole",
     {Type(L"bo"), Key(kEnter), Type(L"eve"), Key(kEscape), Key(kHome), Key(kDelete)},
     L"eve",
     "000",
     0,
     {}},
    {"DeleteOnTypedTextRemovesOneAndRefreshesTheCandidates",
     {Type(L"jox"), Key(kLeft), Key(kDelete)},
     L"jo",
     "00",
     2,
     {kJohn, kJoanne}},
    {"DeleteAtTheEndRemovesNothing", {Type(L"ab"), Key(kDelete)}, L"ab", "00", 2, {}},
    {"ShiftEndSelectsAndTheNextCharacterReplacesTheSelection",
     {Type(L"abc"), Key(kHome), Key(kRight), Key(kShiftEnd), Type(L"z")},
     L"az",
     "00",
     2,
     {}},
    {"ShiftHomeSelectsAndBackspaceRemovesTheSelection",
     {Type(L"abc"), Key(kLeft), Key(kShiftHome), Key(kBackspace)},
     L"c",
     "0",
     0,
     {}},
    {"ACharacterTypedInsideATokenMakesAllOfItTypedText",
     {Type(L"jo"), Key(kEnter), Click(4), Type(L"x")},
     L"Johnx Smith; ",
     "0000000000000",
     5,
     {}},
    {"OnlyNamesAreSearched", {Type(L"04")}, L"04", "00", 2, {}},
    {"TheSecondAnnOfTheBookIsOffered",
     {Type(L"an")},
     L"an",
     "00",
     2,
     {L"Ann (0412 000 111)", L"Ann (0455 000 999)"}},
    {"CtrlACtrlCCopiesEverything",
     {Type(L"bo"), Key(kEnter), Type(L"x"), Key(Ctrl('a')), Key(Ctrl('c'))},
     L"Bob; x",
     "aaaaa0",
     0,
     {},
     L"Bob; x"},
    {"CtrlXCutsTheSelection",
     {Type(L"abc"), Key(kLeft), Key(kShiftHome), Key(Ctrl('x'))},
     L"c",
     "0",
     0,
     {},
     L"ab"},
    {"OtherControlCharactersAreNotInserted",
     {Type(L"z"), Key(Ctrl('b')), Key(FieldKey{28, 28})},
     L"z",
     "0",
     1,
     {}},
};

class FieldTest : public RecipientBook {
protected:
  bool Run(CRecipientEditCtrl& ctrl, const Step& step) {
    bool consumed = true;
    for (wchar_t c : step.type)
      consumed = ctrl.OnChar(FieldKey{static_cast<int>(c), c}) && consumed;
    if (step.key.code != 0)
      consumed = ctrl.OnChar(step.key) && consumed;
    if (step.clickAt >= 0)
      field_.from_ = field_.to_ = step.clickAt;
    return consumed;
  }

  // The recipient numbers as letters, in order of first appearance.
  static std::string Runs(const std::vector<uint32_t>& ids) {
    std::string out;
    std::vector<uint32_t> seen;
    for (uint32_t id : ids) {
      if (id == 0) {
        out += '0';
        continue;
      }
      auto at = std::find(seen.begin(), seen.end(), id);
      if (at == seen.end())
        at = seen.insert(seen.end(), id);
      out += static_cast<char>('a' + (at - seen.begin()));
    }
    return out;
  }

  FieldStandIn field_;
};

class RecipientKeys : public FieldTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(RecipientKeys, EditAsAUserExpects) {
  const KeyCase& c = GetParam();
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  for (const Step& step : c.steps)
    Run(ctrl, step);
  EXPECT_EQ(c.text, ctrl.GetValue());
  EXPECT_EQ(c.text, field_.text_) << "the field shows what the controller holds";
  EXPECT_EQ(c.runs, Runs(ctrl.GetRecipientIDs()));
  long from = 0, to = 0;
  field_.GetSelection(from, to);
  EXPECT_EQ(c.cursor, from);
  EXPECT_EQ(!c.popup.empty(), field_.shown_);
  EXPECT_EQ(!c.popup.empty(), ctrl.IsSearchDlgShown());
  if (!c.popup.empty()) {
    EXPECT_EQ(c.popup, field_.rows_);
  }
  EXPECT_EQ(c.clipboard, field_.clipboard_);
  EXPECT_TRUE(ctrl.IsModified());
}

INSTANTIATE_TEST_SUITE_P(Field, RecipientKeys, testing::ValuesIn(kKeyCases),
                         sendora_test::CaseName());

using RecipientField = FieldTest;

TEST_F(RecipientField, RunBoundariesFollowTheRecipientNumbers) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  EXPECT_EQ(0u, ctrl.GetPrevPosition(3)) << "no text";
  Run(ctrl, Type(L"an"));
  Run(ctrl, Key(kEnter)); // "Ann; "
  Run(ctrl, Type(L"jo"));
  ASSERT_EQ(L"Ann; jo", ctrl.GetValue());
  EXPECT_EQ(0u, ctrl.GetPrevPosition(3));
  EXPECT_EQ(5u, ctrl.GetNextPosition(3));
  EXPECT_EQ(5u, ctrl.GetPrevPosition(6));
  EXPECT_EQ(7u, ctrl.GetNextPosition(9));
}

TEST_F(RecipientField, EnterAndTabGoOnWithoutAPopupAndArrowsDoNothing) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  Run(ctrl, Type(L"zz"));
  EXPECT_FALSE(ctrl.OnChar(kEnter));
  EXPECT_FALSE(ctrl.OnChar(kTab));
  EXPECT_TRUE(ctrl.OnChar(kDown));
  EXPECT_EQ(L"zz", field_.text_);
  Run(ctrl, Type(L"; jo"));
  EXPECT_TRUE(ctrl.OnChar(kTab)) << "Tab takes the candidate instead of moving on";
}

TEST_F(RecipientField, BackspaceAtTheStartDoesNotRewriteTheField) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  Run(ctrl, Type(L"ab"));
  Run(ctrl, Key(kHome));
  const int writes = field_.writes_;
  ctrl.OnChar(kBackspace);
  EXPECT_EQ(writes, field_.writes_);
  EXPECT_EQ(L"ab", ctrl.GetValue());
}

TEST_F(RecipientField, TwelveCandidatesAreAllOffered) {
  for (int i = 0; i < 12; ++i)
    own_.data_.push_back(sendora_test::Contact(L"x" + std::to_wstring(i),
                                               L"Max " + std::to_wstring(i),
                                               L"0412 100 00" + std::to_wstring(i)));
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  Run(ctrl, Type(L"MA"));
  EXPECT_EQ(12u, field_.rows_.size());
  EXPECT_EQ(0, field_.row_);
}

// A paste from the context menu changes the field behind the controller's
// back; the next key builds on it instead of overwriting it.
TEST_F(RecipientField, AChangeBehindTheControllersBackIsKept) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  Run(ctrl, Type(L"bo"));
  Run(ctrl, Key(kEnter));
  field_.text_ = L"Bob; Eve";
  field_.from_ = field_.to_ = 8;
  ctrl.OnTextChanged();
  Run(ctrl, Type(L"x"));
  EXPECT_EQ(L"Bob; Evex", field_.text_);
  EXPECT_EQ("aaaaa0000", Runs(ctrl.GetRecipientIDs()));

  // The same when no change notice came before the key.
  field_.text_ = L"Ann; Bob; Evex";
  field_.from_ = field_.to_ = 0;
  Run(ctrl, Key(kDelete));
  EXPECT_EQ(L"nn; Bob; Evex", field_.text_);
}

// --- Resolution ------------------------------------------------------------------

struct Resolved {
  std::wstring name, mobile, email;
  bool operator==(const Resolved& o) const {
    return name == o.name && mobile == o.mobile && email == o.email;
  }
};
void PrintTo(const Resolved& r, std::ostream* os) {
  *os << AMX::Convert::Wide2UTF8(r.name + L":" + r.mobile + L":" + r.email);
}

std::vector<Resolved> Fields(const CContactsList& list) {
  std::vector<Resolved> out;
  for (const CContact& c : list.data_)
    out.push_back({c.name_, c.mobileNumber_, c.email_});
  return out;
}

struct ResolveCase {
  const char* name;
  std::wstring typed;
  std::vector<Resolved> expected;
  std::size_t stored; // new own contacts
};
const Resolved kAnn{L"Ann", L"0412 000 111", L""};
const Resolved kBob{L"Bob", L"0412 000 222", L""};

const ResolveCase kResolveCases[] = {
    {"AKnownName", L"Ann", {kAnn}, 0},
    {"AKnownNameInAnotherCase", L"  aNN ", {kAnn}, 0},
    {"OneTrailingSemicolonIsDropped", L"Ann;", {kAnn}, 0},
    {"TwoTrailingSemicolonsStillFindTheName", L"Ann;;", {kAnn}, 0},
    {"SeveralKnownNames", L"Ann; Bob", {kAnn, kBob}, 0},
    {"TheFullForm",
     L"Jim:0412 999 000:jim@example.org",
     {{L"Jim", L"0412 999 000", L"jim@example.org"}},
     1},
    {"ANameWithoutNumberIsNoContactToKeep", L"John::", {{L"John", L"", L""}}, 0},
    {"AnUnknownNameIsNoContactToKeep", L"Carl", {{L"Carl", L"", L""}}, 0},
    {"ABareNumber", L"0412 999 111", {{L"0412 999 111", L"0412 999 111", L""}}, 1},
    {"KnownNamesAndNumbersMixed",
     L"Ann; 0412 999 111;Bob ; Kim:0412 999 222",
     {kAnn, {L"0412 999 111", L"0412 999 111", L""}, kBob, {L"Kim", L"0412 999 222", L""}},
     2},
    {"TheSameNumberTwiceIsStoredOnce",
     L"0412 999 111; 0412 999 111",
     {{L"0412 999 111", L"0412 999 111", L""}, {L"0412 999 111", L"0412 999 111", L""}},
     1},
    {"BlankPartsAreNobody", L" ; ;;", {}, 0},
    {"AnEmptyField", L"", {}, 0},
};

class RecipientResolution : public FieldTest {};
class ResolveTable : public RecipientBook, public testing::WithParamInterface<ResolveCase> {
protected:
  FieldStandIn field_;
};

TEST_P(ResolveTable, TypedTextResolves) {
  const ResolveCase& c = GetParam();
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  field_.text_ = c.typed;
  ctrl.OnTextChanged();
  EXPECT_EQ(c.expected, Fields(ctrl.ResolveRecipientsList()));
  EXPECT_EQ(5 + c.stored, own_.data_.size());
  EXPECT_EQ(5 + c.stored, OwnOnDisk().data_.size()) << "new contacts are in the file";
}

INSTANTIATE_TEST_SUITE_P(Field, ResolveTable, testing::ValuesIn(kResolveCases),
                         sendora_test::CaseName());

// A recipient the book does not know (a number kept in a stored message)
// is a token too: it stays the recipient the message holds.
TEST_F(RecipientResolution, SetRecipientsWritesTokensThatResolveByKey) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  CContactsList list;
  list.data_ = {own_.data_[0], CContact(L"", L"0412 345 678", L""), own_.data_[1]};
  ctrl.SetRecipients(list);
  EXPECT_EQ(L"Ann; 0412 345 678; Bob", field_.text_);
  EXPECT_EQ("aaaaabbbbbbbbbbbbbbccc", Runs(ctrl.GetRecipientIDs()));
  EXPECT_EQ((std::vector<std::wstring>{L"<0>", L"a1", list.data_[1].id_, L"b2"}),
            ctrl.GetContactIDs());

  // The own contact edited since: the token gives its data of now.
  own_.data_[1].mobileNumber_ = L"0412 000 223";
  const CContactsList resolved = ctrl.ResolveRecipientsList();
  EXPECT_EQ(
      (std::vector<Resolved>{kAnn, {L"", L"0412 345 678", L""}, {L"Bob", L"0412 000 223", L""}}),
      Fields(resolved));
  EXPECT_EQ(L"a1", resolved.data_[0].id_);
  EXPECT_EQ(list.data_[1].id_, resolved.data_[1].id_);
  EXPECT_EQ(5u, OwnOnDisk().data_.size());

  ctrl.SetRecipients(CContactsList());
  EXPECT_EQ(L"", field_.text_);
  EXPECT_EQ(std::vector<std::wstring>{L"<0>"}, ctrl.GetContactIDs());
  EXPECT_TRUE(ctrl.ResolveRecipientsList().data_.empty());
}

// Two contacts are named Ann; the one picked from the popup is the one
// that is sent to, even after SetRecipients filled the key table.
TEST_F(RecipientResolution, APickedCandidateResolvesToThatVeryContact) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  CContactsList first;
  first.data_ = {own_.data_[1], own_.data_[2]};
  ctrl.SetRecipients(first); // numbers 1 and 2 are taken by Bob and John
  Run(ctrl, Key(kEnd));
  Run(ctrl, Type(L"; an"));
  Run(ctrl, Key(kDown));
  Run(ctrl, Key(kEnter));
  Run(ctrl, Type(L"an"));
  Run(ctrl, Key(kEnter));
  EXPECT_EQ(L"Bob; John Smith;Ann; Ann; ", field_.text_);
  const std::vector<Resolved> resolved = Fields(ctrl.ResolveRecipientsList());
  ASSERT_EQ(4u, resolved.size()) << testing::PrintToString(resolved);
  EXPECT_EQ(L"Bob", resolved[0].name);
  EXPECT_EQ(L"John Smith", resolved[1].name);
  EXPECT_EQ((Resolved{L"Ann", L"0455 000 999", L""}), resolved[2]);
  EXPECT_EQ(kAnn, resolved[3]);
}

TEST_F(RecipientResolution, PastedTextResolvesLikeTypedText) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  Run(ctrl, Type(L"jo"));
  Run(ctrl, Key(kEnter));
  field_.clipboard_ = L"Ann; 0412 345 679\nBob\r\nEve\n";
  Run(ctrl, Key(Ctrl('v')));
  EXPECT_EQ(L"John Smith; Ann; 0412 345 679; Bob; Eve", field_.text_);

  // Pasted between typed recipients, it stays apart from them.
  CRecipientEditCtrl other(field_, own_, *book_);
  field_.text_ = L"Kim:0412 999 000 Lee:0412 999 001";
  field_.from_ = field_.to_ = 17;
  other.OnTextChanged();
  field_.clipboard_ = L"Ann";
  other.OnChar(Ctrl('v'));
  EXPECT_EQ(L"Kim:0412 999 000 ; Ann; Lee:0412 999 001", field_.text_);
  field_.text_ = L"John Smith; Ann; 0412 345 679; Bob; Eve";
  ctrl.OnTextChanged();
  EXPECT_EQ((std::vector<Resolved>{{L"John Smith", L"0412 345 678", L"john@example.org"},
                                   kAnn,
                                   {L"0412 345 679", L"0412 345 679", L""},
                                   kBob,
                                   {L"Eve", L"0412 000 333", L""}}),
            Fields(ctrl.ResolveRecipientsList()));
}

// A field has a limit (a GTK entry: 65,535 characters). What does not fit
// is refused whole and the user told, never cut off unseen.
TEST_F(RecipientResolution, WhatDoesNotFitTheFieldIsRefusedAndTold) {
  field_.capacity_ = 12;
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  Run(ctrl, Type(L"0412 999 11"));
  Run(ctrl, Type(L"1"));
  EXPECT_EQ(0, field_.tooLong_);
  Run(ctrl, Type(L"2"));
  EXPECT_EQ(1, field_.tooLong_) << "the thirteenth character";
  EXPECT_EQ(L"0412 999 111", field_.text_);
  EXPECT_FALSE(field_.shown_);

  // A paste that does not fit adds nothing, not even its first part.
  Run(ctrl, Key(kHome));
  field_.clipboard_ = L"Ann";
  Run(ctrl, Key(Ctrl('v')));
  EXPECT_EQ(2, field_.tooLong_);
  EXPECT_EQ(L"0412 999 111", field_.text_);
  // Replacing a selection by something as long fits.
  Run(ctrl, Key(kShiftEnd));
  field_.clipboard_ = L"Ann; Bob";
  Run(ctrl, Key(Ctrl('v')));
  EXPECT_EQ(2, field_.tooLong_);
  EXPECT_EQ(L"Ann; Bob", field_.text_);

  // The toolkit cut a paste of its own at the limit.
  field_.text_ = L"Ann; Bob; Jo";
  ctrl.OnTextChanged();
  EXPECT_EQ(3, field_.tooLong_);
}

// A stored message can hold more recipients than the field: one token
// stands for all of them, so the window shows them and a save keeps them.
TEST_F(RecipientResolution, AListTooLongForTheFieldIsOneTokenThatKeepsItAll) {
  field_.capacity_ = 12;
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  CContactsList list;
  list.data_ = {own_.data_[0], own_.data_[1], own_.data_[2],
                CContact(L"Kim", L"0412 999 000", L"")};
  ASSERT_TRUE(ctrl.SetRecipients(list)) << "\"Ann; Bob; John Smith; Kim\" does not fit";
  EXPECT_EQ(0, field_.tooLong_);
  EXPECT_EQ(L"(4); ", field_.text_);
  EXPECT_EQ("aaaaa", Runs(ctrl.GetRecipientIDs()));
  const std::vector<Resolved> all{kAnn,
                                  kBob,
                                  {L"John Smith", L"0412 345 678", L"john@example.org"},
                                  {L"Kim", L"0412 999 000", L""}};
  EXPECT_EQ(all, Fields(ctrl.ResolveRecipientsList()));
  EXPECT_EQ(5u, OwnOnDisk().data_.size()) << "Kim is kept in the message, not made a contact";

  // Its text is no name to edit; typed text goes after it.
  field_.from_ = field_.to_ = 2;
  Run(ctrl, Type(L"x"));
  EXPECT_EQ(L"(4); ", field_.text_);
  field_.from_ = 1;
  field_.to_ = 5;
  Run(ctrl, Key(kDelete));
  EXPECT_EQ(L"(4); ", field_.text_);
  Run(ctrl, Key(kEnd));
  Run(ctrl, Type(L"eve"));
  Run(ctrl, Key(kEscape));
  EXPECT_EQ(all.size() + 1, Fields(ctrl.ResolveRecipientsList()).size());
  // Backspace from the token's end removes all of it.
  field_.from_ = field_.to_ = 5;
  Run(ctrl, Key(kBackspace));
  EXPECT_EQ(L"eve", field_.text_);

  // Not even the token fits: the field stays as it was.
  field_.capacity_ = 3;
  EXPECT_FALSE(ctrl.SetRecipients(list));
  EXPECT_EQ(1, field_.tooLong_);
  EXPECT_EQ(L"eve", field_.text_);
}

// --- A book that changed while the window was open ------------------------------

// The own contacts without Bob, the vCard book without its Ann.
class ChangedBook : public RecipientResolution {
protected:
  void ChangeBook() {
    AMX_Sendora::DeleteContact(own_, 1);
    WriteBytes(root_ / "book.vcf",
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:e7\r\nFN:Eve\r\nTEL;TYPE=cell:0412 000 333\r\n"
               "END:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:b9\r\nFN:Bea\r\nTEL;TYPE=cell:0412 000 666\r\n"
               "END:VCARD\r\n");
  }
};

TEST_F(ChangedBook, APickedContactGoneFromTheBookStaysTheRecipientItWas) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  CContactsList picked;
  book_->Reload();
  picked.data_ = {own_.data_[1], book_->GetContact(L"f6")}; // Bob, the book's Ann
  ASSERT_TRUE(ctrl.SetRecipients(picked));
  ASSERT_EQ(L"Bob; Ann", field_.text_);
  ChangeBook();
  const std::vector<Resolved> asPicked{kBob, {L"Ann", L"0455 000 999", L""}};
  EXPECT_EQ(asPicked, Fields(ctrl.ResolveRecipientsList()));

  // A draft that held them opens on a book without them: they are still
  // the recipients they were, not names that find the own Ann.
  CRecipientEditCtrl reopened(field_, own_, *book_);
  ASSERT_TRUE(reopened.SetRecipients(picked));
  EXPECT_EQ(L"Bob; Ann", field_.text_);
  EXPECT_EQ(asPicked, Fields(reopened.ResolveRecipientsList()));
  EXPECT_EQ(4u, OwnOnDisk().data_.size()) << "no contact is made of them";
}

TEST_F(ChangedBook, CompletionAndTypedNamesFollowTheBookOfNow) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  FieldStandIn otherField;
  CRecipientEditCtrl other(otherField, own_, *book_);
  ChangeBook();
  ctrl.OnSetFocus(); // the user comes back to the field
  Run(ctrl, Type(L"b"));
  EXPECT_EQ(std::vector<std::wstring>{L"Bea (0412 000 666)"}, field_.rows_);
  Run(ctrl, Type(L"o"));
  EXPECT_FALSE(field_.shown_) << "the deleted Bob is not offered";

  // Typed without the focus coming back, names resolve in the book of now.
  otherField.text_ = L"Bob; Ann";
  other.OnTextChanged();
  EXPECT_EQ((std::vector<Resolved>{{L"Bob", L"", L""}, kAnn}),
            Fields(other.ResolveRecipientsList()));
}

// --- Tokens the user edits ---------------------------------------------------------

// "Ann; Bob; " taken from the popup; the user selects some of it (a double
// click selects a word) and types over it, or the toolkit changes the text
// itself. A token that is cut into resolves as the text it now shows, and
// nothing typed into a token becomes an own contact.
struct TokenEditCase {
  const char* name;
  long from, to;
  std::vector<Step> steps;
  std::wstring changedBehind; // the toolkit's text instead of the steps
  std::wstring text;
  std::vector<Resolved> resolved;
};
const Resolved kEve{L"Eve", L"0412 000 333", L""};

const TokenEditCase kTokenEdits[] = {
    {"ANameRetypedOverADoubleClick",
     5,
     8,
     {Type(L"Carl")},
     L"",
     L"Ann; Carl; ",
     {kAnn, {L"Carl", L"", L""}}},
    {"RetypedAsAnotherContactsName", 5, 8, {Type(L"Eve")}, L"", L"Ann; Eve; ", {kAnn, kEve}},
    {"ALetterTypedInsideAName",
     6,
     6,
     {Type(L"x")},
     L"",
     L"Ann; Bxob; ",
     {kAnn, {L"Bxob", L"", L""}}},
    {"PartOfANameDeleted", 6, 8, {Key(kDelete)}, L"", L"Ann; B; ", {kAnn, {L"B", L"", L""}}},
    {"ASelectionAcrossTwoNames", 2, 7, {Type(L"x")}, L"", L"Anxb; ", {{L"Anxb", L"", L""}}},
    {"AWholeTokenReplaced", 5, 10, {Type(L"eve")}, L"", L"Ann; eve", {kAnn, kEve}},
    {"ChangedByTheToolkitInsideAName",
     0,
     0,
     {},
     L"Ann; Bobby; ",
     L"Ann; Bobby; ",
     {kAnn, {L"Bobby", L"", L""}}},
};

class TokenEdits : public FieldTest, public testing::WithParamInterface<TokenEditCase> {};

TEST_P(TokenEdits, AnEditedTokenIsTypedText) {
  const TokenEditCase& c = GetParam();
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  for (const Step& step : {Type(L"an"), Key(kEnter), Type(L"bo"), Key(kEnter)})
    Run(ctrl, step);
  ASSERT_EQ(L"Ann; Bob; ", field_.text_);
  if (c.changedBehind.empty()) {
    field_.from_ = c.from;
    field_.to_ = c.to;
    for (const Step& step : c.steps)
      Run(ctrl, step);
  } else {
    field_.text_ = c.changedBehind;
    ctrl.OnTextChanged();
  }
  EXPECT_EQ(c.text, field_.text_);
  EXPECT_EQ(c.resolved, Fields(ctrl.ResolveRecipientsList()));
  EXPECT_EQ(5u, OwnOnDisk().data_.size()) << "no contact made of the edit";
}

INSTANTIATE_TEST_SUITE_P(Field, TokenEdits, testing::ValuesIn(kTokenEdits),
                         sendora_test::CaseName());

TEST_F(RecipientResolution, AFailedSaveLeavesTheOwnContactsAsTheyWere) {
  CRecipientEditCtrl ctrl(field_, own_, *book_);
  field_.text_ = L"0412 999 111";
  ctrl.OnTextChanged();
  own_.fileName_ = Wide(root_ / "missing" / "Contacts.dat");
  EXPECT_THROW(ctrl.ResolveRecipientsList(), CAMXException);
  EXPECT_EQ(5u, own_.data_.size());
}

} // namespace
