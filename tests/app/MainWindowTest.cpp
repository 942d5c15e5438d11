// The message window in-process on the private display: what a new SMS and
// a new reminder show, saving and closing with the save question, the tools.
#include "ui/MainWindow.h"
#include "amx/AMXException.h"
#include "app/Sendora.h"
#include "app/TaskBarIcon.h"
#include "controls/Accessible.h"
#include "controls/TimePickerCtrl.h"
#include "platform/Paths.h"

#include "AppTestHome.h"
#include "GuiWait.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh settings object, an empty message store tied to
// Messages.dat in the suite's home, empty own contacts and empty window registries; TearDown
// destroys every CMainWindow still on screen, so no test sees another's windows.
class MainWindowTest : public testing::Test {
protected:
  // Runs once for the suite; the vCard's name is what the reminder test expects to appear when the
  // mobile setting holds the card's number without its "+61" prefix.
  static void SetUpTestSuite() {
    home_ =
        UseAppTestHome("sendora-window", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:me1\r\nFN:Me Myself\r\n"
                                         "TEL;TYPE=cell:+61 412 000 999\r\nEND:VCARD\r\n");
  }

  // Order matters: the folder must exist before Load records the store's path and before any save
  // writes into it.
  void SetUp() override {
    fs::create_directories(DataFolder());
    app_.Settings() = CSettings();
    // The signature becomes the start of each new message, which is why expected texts begin with
    // "-- Ann" and a new window counts 6 characters.
    app_.Settings().signature_ = L"-- Ann";
    app_.Messages().Clear();
    // Drops any store a previous test saved; removing a missing file simply returns false.
    fs::remove(DataFolder() / "Messages.dat");
    // With the file gone, Load may throw CAMXException; that is swallowed because an empty store
    // is exactly what each test wants.
    try {
      app_.Messages().Load(L"Messages.dat"); // remembers where the store goes
    } catch (const CAMXException&) {
    }
    app_.OwnContacts() = CContactsList();
    // Points contact writes into the test home.
    app_.OwnContacts().fileName_ = (DataFolder() / "Contacts.dat").wstring();
    // Tests judge closing by these registries emptying, so they start empty.
    app_.newWindows_.clear();
    app_.openWindows_.clear();
  }

  void TearDown() override {
    // Destroy only schedules deletion; the IsBeingDeleted check keeps a window already closing
    // from being destroyed twice.
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* window = dynamic_cast<CMainWindow*>(w); window && !window->IsBeingDeleted())
        window->Destroy();
    // Lets the scheduled deletions run before the next test begins.
    wxYield();
  }

  static fs::path DataFolder() { return fs::path(home_) / "data" / "sendora"; }

  // Registers the window the way the app does: id -1 is a new message in newWindows_, any other id
  // is a stored message's key in openWindows_.
  CMainWindow* Open(int64_t id = -1, bool reminder = false) {
    auto* window = new CMainWindow(app_.WindowHost(), id, reminder);
    if (id == -1)
      app_.newWindows_.insert(window);
    else
      app_.openWindows_[static_cast<uint32_t>(id)] = window;
    window->Show();
    return window;
  }

  // Appends rather than replaces, so the signature stays: "-- Ann" plus " important" gives "-- Ann
  // important".
  static void Type(wxTextCtrl* text, const wxString& value) {
    text->SetFocus();
    text->AppendText(value);
  }

  // Sends a tool event straight to the window's handlers, synchronously, without a real toolbar
  // press.
  static void Click(CMainWindow* window, int id) {
    wxCommandEvent click(wxEVT_TOOL, id);
    click.SetEventObject(window);
    window->ProcessWindowEvent(click);
  }

  // Tool states are set by update-UI handlers, so a recursive update runs first; without it
  // GetToolEnabled could report the state before the last edit.
  static bool Enabled(CMainWindow* window, wxToolBar* bar, int id) {
    window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return bar->GetToolEnabled(id);
  }

  SendoraApp& app_ = wxGetApp();
  static inline std::string home_;
};

// Checks the save question's exact text and answers it with the given id, so one class serves the
// Yes, No and Cancel cases.
class ExpectQuestion : public wxExpectModalBase<wxMessageDialog> {
public:
  explicit ExpectQuestion(int answer) : answer_(answer) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ("The message has been changed. Save it as a draft?", dialog->GetMessage());
    return answer_;
  }

private:
  int answer_;
};

TEST_F(MainWindowTest, ANewSmsShowsTheSignatureAndTheDefaults) {
  // Both set against each other, so the window must follow the settings, not fixed defaults.
  app_.Settings().defReplyToPhone_ = false;
  app_.Settings().defCCtoEmail_ = true;
  CMainWindow* window = Open();
  EXPECT_EQ("New SMS - Sendora", window->GetTitle());
  EXPECT_EQ("-- Ann", window->messageText->GetValue());
  EXPECT_TRUE(window->replyToEmailRadio->GetValue());
  EXPECT_TRUE(window->ccToEmailCheck->GetValue());
  EXPECT_FALSE(window->datePicker->IsEnabled());
  EXPECT_FALSE(window->timePicker->IsEnabled());
  // The time picker starts one hour ahead with seconds zeroed; only the hour is compared.
  const wxDateTime inAnHour = wxDateTime::Now() + wxTimeSpan::Hour();
  EXPECT_EQ(inAnHour.GetHour(), window->timePicker->GetValue().GetHour());
  EXPECT_EQ(0, window->timePicker->GetValue().GetSecond());
  EXPECT_EQ("Characters: 6, Messages: 1", window->counterText->GetLabel());
  EXPECT_FALSE(window->IsModified());
  EXPECT_FALSE(Enabled(window, window->sendToolBar, MainWindow_::ID_Send)) << "no recipient yet";
  // Two recipients separated by "; "; after this, Send becomes available.
  Type(window->recipientsText, "Ann; 0412 345 678");
  Type(window->messageText, "\nSee you at eight at the usual place.");
  EXPECT_TRUE(Enabled(window, window->sendToolBar, MainWindow_::ID_Send));
  Screenshot(window, "message-window");
}

TEST_F(MainWindowTest, ANewReminderGoesToTheUsersOwnPhone) {
  // Blanks around the number are part of the input.
  app_.Settings().mobile_ = L" 412 000 999 ";
  CMainWindow* window = Open(-1, true);
  EXPECT_EQ("New reminder - Sendora", window->GetTitle());
  Screenshot(window, "reminder-window");
  EXPECT_EQ("Set reminder", window->sendToolBar->FindById(MainWindow_::ID_Send)->GetLabel());
  EXPECT_TRUE(window->datePicker->IsEnabled());
  EXPECT_EQ("Me Myself", window->recipientsText->GetValue());

  // With no mobile set, the reminder opens with an empty recipients field.
  app_.Settings().mobile_ = L"";
  CMainWindow* nobody = Open(-1, true);
  EXPECT_EQ("", nobody->recipientsText->GetValue());
}

TEST_F(MainWindowTest, SavingAStoredDraftReplacesItAndSavingASentMessageKeepsIt) {
  CSMSMessage draft(CSMSMessage::Draft, app_.Settings());
  draft.text_ = L"draft";
  // AddMessage returns the id the window is then opened with.
  const auto draftID = app_.Messages().AddMessage(draft);
  CSMSMessage sent(CSMSMessage::Sent, app_.Settings());
  sent.text_ = L"sent";
  const auto sentID = app_.Messages().AddMessage(sent);

  CMainWindow* window = Open(draftID);
  Type(window->messageText, " edited");
  // Saving a stored draft replaces it in place, so the store still holds one draft, and closes the
  // window.
  Click(window, MainWindow_::ID_Save);
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessage::Draft) - 1) << "one draft";
  EXPECT_EQ(L"draft edited", app_.Messages().Get(CSMSMessage::Draft, 0).text_);
  EXPECT_TRUE(app_.openWindows_.empty()) << "the window closed";

  // A window opened from a sent message saves a new draft beside it: two drafts, and the sent one
  // is untouched.
  CMainWindow* again = Open(sentID);
  Type(again->messageText, " too");
  Click(again, MainWindow_::ID_Save);
  EXPECT_EQ(2u, app_.Messages().GetCount(CSMSMessage::Draft));
  EXPECT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));

  // A fresh list read from the file proves the saves reached disk, not only memory: all three
  // messages.
  CSMSMessageList onDisk;
  onDisk.Load(L"Messages.dat");
  EXPECT_EQ(3u, onDisk.GetCount(CSMSMessageList::All));
}

// A sent message opens with each recipient and what became of the SMS
// there, in a list the keyboard reaches; a message without deliveries shows
// no such list.
TEST_F(MainWindowTest, ASentMessageListsItsRecipientsWithTheirStates) {
  CSMSMessage sent(CSMSMessage::Sent, app_.Settings());
  sent.text_ = L"Meeting moved to 10:00";
  sent.date_ = L"2026-12-15 10:00:00";
  // The middle recipient has no name, so its list row shows the number in the name column.
  sent.recipients_.data_ = {CContact(L"Ann", L"+61412000111", L""),
                            CContact(L"", L"+61412000222", L""),
                            CContact(L"Carl", L"+61412000333", L"")};
  // Builds one delivery row; the 64-character key is fixed filler that the checks never read.
  auto delivery = [](const wchar_t* name, const wchar_t* number, CDelivery::State state,
                     const wchar_t* changed, const wchar_t* reason) {
    CDelivery d;
    d.name_ = name;
    d.number_ = number;
    d.key_ = std::wstring(64, L'f');
    d.state_ = state;
    d.changed_ = changed;
    d.reason_ = reason;
    return d;
  };
  // Carl's change time is the earliest yet his row is expected last, so the list keeps stored
  // order rather than sorting by time.
  sent.deliveries_ = {
      delivery(L"Ann", L"+61412000111", CDelivery::Delivered, L"2026-12-15 10:00:03", L""),
      delivery(L"", L"+61412000222", CDelivery::Refused, L"2026-12-15 10:00:04",
               L"rejected by SMSC"),
      delivery(L"Carl", L"+61412000333", CDelivery::Sending, L"2026-12-15 10:00:02",
               L"accepted by SMSC")};
  const auto sentID = app_.Messages().AddMessage(sent);
  // A new message has no deliveries, so both list and label stay hidden.
  CMainWindow* plain = Open();
  EXPECT_FALSE(plain->deliveriesList->IsShown());
  EXPECT_FALSE(plain->deliveriesLabel->IsShown());

  CMainWindow* window = Open(sentID);
  wxListCtrl* list = window->deliveriesList;
  ASSERT_TRUE(list->IsShown());
  EXPECT_TRUE(window->deliveriesLabel->IsShown());
  // Joins each row's cells with "|" so a whole row compares as one string; an empty reason leaves
  // the last cell empty.
  std::vector<std::wstring> rows;
  for (long row = 0; row < list->GetItemCount(); ++row) {
    std::wstring cells;
    for (int column = 0; column < list->GetColumnCount(); ++column)
      cells += (column ? L"|" : L"") + list->GetItemText(row, column).ToStdWstring();
    rows.push_back(cells);
  }
  EXPECT_EQ((std::vector<std::wstring>{
                L"Ann|+61412000111|Delivered|2026-12-15 10:00:03|",
                L"+61412000222|+61412000222|Refused|2026-12-15 10:00:04|rejected by SMSC",
                L"Carl|+61412000333|Sending|2026-12-15 10:00:02|accepted by SMSC"}),
            rows);
  // The list is drawn by wx: the bus sees no rows, so it reads them here.
  EXPECT_EQ("Ann, +61412000111, Delivered, 2026-12-15 10:00:03\n"
            "+61412000222, +61412000222, Refused, 2026-12-15 10:00:04, rejected by SMSC\n"
            "Carl, +61412000333, Sending, 2026-12-15 10:00:02, accepted by SMSC",
            AMX::wx::AccessibleDescription(list));
  EXPECT_EQ("Recipients and what became of the SMS", AMX::wx::AccessibleName(list));
  EXPECT_TRUE(list->IsEnabled());
  EXPECT_TRUE(list->CanAcceptFocusFromKeyboard()) << "Tab reaches it";
  // The added list must not squeeze the message text below 60 pixels.
  EXPECT_GT(window->messageText->GetSize().y, 60) << "the text keeps its room";
  EXPECT_FALSE(window->IsModified()) << "showing states changes nothing";
  Screenshot(window, "message-window-deliveries");
}

TEST_F(MainWindowTest, TheSaveQuestionCancelKeepsNoClosesYesStores) {
  // Typing and then clearing leaves text and recipients blank, so Close returns true with no
  // dialog hook installed.
  CMainWindow* blank = Open();
  Type(blank->messageText, "x");
  blank->messageText->Clear();
  EXPECT_TRUE(blank->Close()) << "blank text and recipients never ask";

  CMainWindow* window = Open();
  Type(window->messageText, " hello");
  // Starts true so a Close that never ran cannot pass the following EXPECT_FALSE.
  bool closed = true;
  wxTEST_DIALOG(closed = window->Close(), ExpectQuestion(wxID_CANCEL));
  EXPECT_FALSE(closed);
  EXPECT_FALSE(window->IsBeingDeleted());
  // No closes without storing anything.
  wxTEST_DIALOG(closed = window->Close(), ExpectQuestion(wxID_NO));
  EXPECT_TRUE(closed);
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessageList::All));

  CMainWindow* third = Open();
  Type(third->messageText, " kept");
  // Yes stores a draft and the window leaves newWindows_.
  wxTEST_DIALOG(third->Close(), ExpectQuestion(wxID_YES));
  EXPECT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Draft));
  EXPECT_TRUE(app_.newWindows_.empty());
}

// Every field the window stores counts as an edit: a reopened draft or
// reminder changed in only one of them asks before it closes, and Save keeps
// the change (a reminder's window saves a new draft beside it).
TEST_F(MainWindowTest, AChangeOfAnyStoredFieldAsksAndIsSaved) {
  using Change = std::function<void(CMainWindow*)>;
  using Kept = std::function<bool(const CSMSMessage&)>;
  // Turns "YYYY-MM-DD HH:MM:SS" text into a wxDateTime for setting the pickers.
  const auto later = [](const wxString& text) {
    wxDateTime when;
    when.ParseFormat(text, "%Y-%m-%d %H:%M:%S");
    return when;
  };
  // Each case changes one stored field, then kept checks that field on the saved draft; the date
  // case keeps the stored 07:08:00 and takes the picker's day, the time case keeps the stored day
  // and takes 09:30:00, the picker's 2008 date part playing no role.
  const struct {
    const char* what;
    CSMSMessage::Type type;
    bool sendLater;
    Change change;
    Kept kept;
  } cases[] = {
      {"reply", CSMSMessage::Draft, false,
       [](CMainWindow* w) { w->replyToEmailRadio->SetValue(true); },
       [](const CSMSMessage& m) { return !m.isReplyToPhone_; }},
      {"receipt", CSMSMessage::Draft, false,
       [](CMainWindow* w) { w->deliveryReceiptCheck->SetValue(true); },
       [](const CSMSMessage& m) { return m.isRequestDeliveryReceipt_; }},
      {"copies", CSMSMessage::Draft, false,
       [](CMainWindow* w) { w->ccToEmailCheck->SetValue(true); },
       [](const CSMSMessage& m) { return m.isCCtoEmail_; }},
      {"send later", CSMSMessage::Draft, false,
       [](CMainWindow* w) { w->sendLaterCheck->SetValue(true); },
       [](const CSMSMessage& m) { return m.isSendLater_ && m.date_ == L"2031-05-06 07:08:00"; }},
      {"date", CSMSMessage::Reminder, true,
       [&](CMainWindow* w) { w->datePicker->SetValue(later("2031-05-09 00:00:00")); },
       [](const CSMSMessage& m) { return m.isSendLater_ && m.date_ == L"2031-05-09 07:08:00"; }},
      {"time", CSMSMessage::Reminder, true,
       [&](CMainWindow* w) { w->timePicker->SetValue(later("2008-01-01 09:30:00")); },
       [](const CSMSMessage& m) { return m.isSendLater_ && m.date_ == L"2031-05-06 09:30:00"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each round so the saved draft is the only draft.
    app_.Messages().Clear();
    CSMSMessage stored(c.type, true, false, false);
    stored.text_ = L"See you";
    stored.recipients_.data_ = {CContact(L"", L"0412 345 678", L"")};
    stored.date_ = L"2031-05-06 07:08:00";
    // Reminders are stored as send-later, which enables the date and time pickers that their cases
    // change.
    stored.isSendLater_ = c.sendLater;
    const auto id = app_.Messages().AddMessage(stored);

    // An untouched reopened message must close silently; this guards against a field that reads as
    // changed merely by being loaded.
    CMainWindow* unchanged = Open(id);
    EXPECT_FALSE(unchanged->IsModified());
    EXPECT_TRUE(unchanged->Close()) << "an untouched window closes without a question";

    CMainWindow* window = Open(id);
    c.change(window);
    EXPECT_TRUE(window->IsModified());
    bool closed = true;
    // Cancel keeps the window open so Save can be clicked on it next.
    wxTEST_DIALOG(closed = window->Close(), ExpectQuestion(wxID_CANCEL));
    EXPECT_FALSE(closed);
    Click(window, MainWindow_::ID_Save);
    ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Draft));
    const CSMSMessage& saved = app_.Messages().Get(CSMSMessage::Draft, 0);
    EXPECT_TRUE(c.kept(saved)) << wxString(saved.date_);
    // A reminder stays where it was while its edit is saved as a new draft, so one reminder
    // remains; a draft's edit leaves none.
    EXPECT_EQ(c.type == CSMSMessage::Reminder ? 1u : 0u,
              app_.Messages().GetCount(CSMSMessage::Reminder));
    EXPECT_TRUE(app_.openWindows_.empty()) << "the window closed";
  }
}

// Messages.dat cannot be written: the user is told, nothing is lost.
TEST_F(MainWindowTest, AFailedSaveIsShownAndTheWindowStays) {
  CMainWindow* window = Open();
  Type(window->messageText, " important");
  fs::remove(DataFolder() / "Messages.dat");
  // A directory where the file should be makes the write fail.
  fs::create_directory(DataFolder() / "Messages.dat"); // a folder where the file goes
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Save),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the error box"));
  // Removed straight away so later tests and TearDown can write the store again.
  fs::remove(DataFolder() / "Messages.dat");
  EXPECT_FALSE(window->IsBeingDeleted());
  EXPECT_EQ("-- Ann important", window->messageText->GetValue());
  // The failed write leaves the in-memory store unchanged too.
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessageList::All)) << "the store is as it was";
  // Still modified, so closing the window would still ask.
  EXPECT_TRUE(window->IsModified());
}

// Compares with GetText's string, so the check follows the current interface language; told_ lets
// the test wait until the box has been answered.
class ExpectTooLong : public wxExpectModalBase<wxMessageDialog> {
public:
  explicit ExpectTooLong(bool& told) : told_(told) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(wxGetApp().GetText(L"IDS_MD_ERR_TooManyRecipients"), dialog->GetMessage());
    told_ = true;
    return wxID_OK;
  }

private:
  bool& told_;
};

// GTK's entry holds 65,534 bytes of UTF-8 and silently cuts the rest: the
// field fills up to that with real keystrokes, then refuses and tells.
TEST_F(MainWindowTest, AFullRecipientsFieldRefusesMoreAndSaysSo) {
  CMainWindow* window = Open();
  wxTextCtrl* field = window->recipientsText;
  // Worked: each "0412 345 678; " is 14 characters, 4681 × 14 = 65534, minus the last "; " gives
  // 65532.
  CContactsList numbers; // "0412 345 678; " each, the last without "; "
  for (int i = 0; i < 4681; ++i)
    numbers.data_.emplace_back(L"", L"0412 345 678", L"");
  ASSERT_TRUE(window->Recipients().Controller().SetRecipients(numbers));
  ASSERT_EQ(65532u, field->GetValue().length());

  field->SetFocus();
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == field; }));
  wxUIActionSimulator sim;
  // End moves the caret to the end so the typed digits append.
  sim.Char(WXK_END);
  // Two more ASCII characters reach 65534, the limit, with characters and bytes equal.
  sim.Text("12");
  ASSERT_TRUE(
      WaitFor([&] { return window->Recipients().Controller().GetValue().size() == 65534; }));
  EXPECT_EQ(65534u, field->GetValue().length()) << "the toolkit holds all of it";

  bool told = false;
  // A third digit would pass the limit: the box appears and both values stay at 65534.
  wxTEST_DIALOG((sim.Char('3'), WaitFor([&] { return told; })), ExpectTooLong(told));
  EXPECT_TRUE(told);
  EXPECT_EQ(65534u, window->Recipients().Controller().GetValue().size());
  EXPECT_EQ(field->GetValue(), window->Recipients().Controller().GetValue());

  // A list chosen in the To dialog that does not fit becomes one token
  // that stands for all of it.
  numbers.data_.emplace_back(L"", L"0412 345 679", L"");
  // 4682 numbers need 4682 × 14 − 2 = 65546 characters, over the limit, so the whole list becomes
  // one token.
  EXPECT_TRUE(window->Recipients().Controller().SetRecipients(numbers));
  EXPECT_EQ("Recipients: 4682; ", field->GetValue());
  EXPECT_EQ(field->GetValue(), window->Recipients().Controller().GetValue());

  // The limit is in bytes: 3,000 Cyrillic names are 39,000 characters but
  // 69,000 bytes.
  CContactsList names;
  // Each name is ten two-byte letters and a space, 21 bytes, 23 with "; ".
  for (int i = 0; i < 3000; ++i)
    names.data_.emplace_back(L"Иван Петров", L"", L"");
  EXPECT_TRUE(window->Recipients().Controller().SetRecipients(names));
  EXPECT_EQ("Recipients: 3000; ", field->GetValue());
}

// A stored message with more recipients than the field holds opens with
// all of them, and saving it keeps them.
TEST_F(MainWindowTest, AStoredMessageWithMoreRecipientsThanTheFieldKeepsThemAll) {
  CSMSMessage draft(CSMSMessage::Draft, app_.Settings());
  draft.text_ = L"to everyone";
  // Numbers run from 0412 100000 to 0412 105999, so the first and last checks below prove both
  // order and count.
  for (int i = 0; i < 6000; ++i)
    draft.recipients_.data_.emplace_back(L"", L"0412 " + std::to_wstring(100000 + i), L"");
  const auto id = app_.Messages().AddMessage(draft);

  CMainWindow* window = Open(id);
  // 6000 numbers far exceed the field, so it shows one token while the message keeps the full
  // list.
  EXPECT_EQ("Recipients: 6000; ", window->recipientsText->GetValue());
  Type(window->messageText, " edited");
  // Saving must write back the full list, not the token shown in the field.
  Click(window, MainWindow_::ID_Save);
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Draft));
  const CSMSMessage saved = app_.Messages().Get(CSMSMessage::Draft, 0);
  EXPECT_EQ(L"to everyone edited", saved.text_);
  ASSERT_EQ(6000u, saved.recipients_.data_.size());
  EXPECT_EQ(L"0412 100000", saved.recipients_.data_.front().mobileNumber_);
  EXPECT_EQ(L"0412 105999", saved.recipients_.data_.back().mobileNumber_);
}

// The note under the counter as it reads, wrapped lines joined again.
std::string NoteOf(CMainWindow* window) {
  // Refreshes the update-UI state first so the note's visibility matches the current text; a
  // hidden note reads as "", which the cases use for "no note".
  window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  if (!window->counterNote->IsShown())
    return std::string();
  wxString note = window->counterNote->GetLabel();
  // Wrapping can put line breaks into the label; spaces make it comparable with the one-line
  // expectations.
  note.Replace("\n", " ");
  return note.ToStdString();
}

// True when the character at position has the dropped-text background; false if its style cannot
// be read.
bool Marked(CMainWindow* window, long position) {
  wxTextAttr style;
  return window->messageText->GetStyle(position, style) &&
         style.GetBackgroundColour() == CMainWindow::DroppedTextColour();
}

// The counter on real texts tells the three cases apart: the text fits; it
// will be cut to six SMS, the dropped end marked in the text; it is too long
// to send at all, and Send is not available.
TEST_F(MainWindowTest, TheCounterTellsFitsCutAndTooLongApart) {
  CMainWindow* window = Open();
  Type(window->recipientsText, "0412 345 678");
  const std::string cut =
      "The service sends only the first 6 SMS: the marked end of the text is dropped.";
  const std::string tooLong =
      "Too long to send: the service takes at most 1000 characters (an emoji counts as two).";
  const struct {
    std::wstring text;
    std::string counter;
    std::string note;
    // 918 is where the 7th message would begin: 918 'a's fit in 6, 919 are cut there, and "Hi\n"
    // plus 997 makes exactly 1000, still sendable but cut.
    long kept; // where the mark starts; -1: no mark
  } cases[] = {
      {L"Hello", "Characters: 5, Messages: 1", "", -1},
      {std::wstring(160, L'a'), "Characters: 160, Messages: 1", "", -1},
      {std::wstring(161, L'a'), "Characters: 161, Messages: 2", "", -1},
      {L"Price 10\u20ac", "Characters: 9, Messages: 1", "", -1},
      {L"\u041f\u0440\u0438\u0432\u0435\u0442", "Characters: 6, Messages: 1", "", -1},
      {std::wstring(918, L'a'), "Characters: 918, Messages: 6", "", -1},
      {std::wstring(919, L'a'), "Characters: 919, Messages: 7", cut, 918},
      {L"Hi\n" + std::wstring(997, L'a'), "Characters: 1000, Messages: 7", cut, 918},
      {std::wstring(1001, L'a'), "Characters: 1001, Messages: 7", tooLong, -1},
      {std::wstring(1200, L'a'), "Characters: 1200, Messages: 8", tooLong, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    window->messageText->SetValue(c.text);
    EXPECT_EQ(c.counter, window->counterText->GetLabel().ToStdString());
    EXPECT_EQ(c.note, NoteOf(window));
    // Send is off only for the too-long note; a cut text can still be sent.
    EXPECT_EQ(c.note != tooLong, Enabled(window, window->sendToolBar, MainWindow_::ID_Send));
    // The mark must start exactly at kept and run to the text's last character.
    if (c.kept >= 0) {
      EXPECT_FALSE(Marked(window, c.kept - 1));
      EXPECT_TRUE(Marked(window, c.kept));
      EXPECT_TRUE(Marked(window, window->messageText->GetLastPosition() - 1));
    } else {
      EXPECT_FALSE(Marked(window, 0));
      EXPECT_FALSE(Marked(window, window->messageText->GetLastPosition() - 1));
    }
  }

  // Shortened at its start, a cut text fits again and loses its mark.
  window->messageText->SetValue(std::wstring(1000, L'a'));
  // Scrolls to the marked end so the screenshot shows it.
  ASSERT_TRUE(Marked(window, 999));
  window->messageText->ShowPosition(999);
  Screenshot(window, "message-window-cut-text");
  // Worked: 1000 − 82 = 918 characters, which fit in 6 messages, so note and mark both go.
  window->messageText->Remove(0, 82);
  EXPECT_EQ("Characters: 918, Messages: 6", window->counterText->GetLabel().ToStdString());
  EXPECT_EQ("", NoteOf(window));
  EXPECT_FALSE(Marked(window, 917));
}

// A text of only blanks is no more to send than an empty one: Send is not
// available for either, nor without a recipient, and the window says why.
TEST_F(MainWindowTest, SendIsNotAvailableForABlankTextOrWithoutRecipientAndSaysWhy) {
  CMainWindow* window = Open();
  const std::string nothing = "Nothing to send: the text is empty or only blanks.";
  const std::string nobody = "No recipient yet: add one to send the SMS.";
  // When both are missing, the empty-text note wins over the no-recipient note, as the case with
  // no recipient and text " " shows.
  const struct {
    const char* recipients;
    const wchar_t* text;
    std::string note;
  } cases[] = {
      {"0412 345 678", L"", nothing},
      {"0412 345 678", L"   ", nothing},
      {"0412 345 678", L" \n\t ", nothing},
      {"", L"Hi", nobody},
      {"  ", L"Hi", nobody},
      {"", L" ", nothing},
      {"0412 345 678", L" Hi ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipients + std::string("|") + wxString(c.text).ToStdString());
    // ChangeValue sends no text event; the message's SetValue does, so the window re-evaluates
    // only after both fields hold the case's values.
    window->recipientsText->ChangeValue(c.recipients);
    window->messageText->SetValue(c.text);
    EXPECT_EQ(c.note.empty(), Enabled(window, window->sendToolBar, MainWindow_::ID_Send));
    EXPECT_EQ(c.note, NoteOf(window));
  }
}

TEST_F(MainWindowTest, ToolsFollowTheWindow) {
  CMainWindow* window = Open();
  // Turn the size until it shows 8, then five more presses.
  for (int i = 0; i < 8 && window->MessageFont().GetPointSize() != 8; ++i)
    Click(window, MainWindow_::ID_FontSize);
  ASSERT_EQ(8, window->MessageFont().GetPointSize());
  std::vector<int> sizes;
  for (int i = 0; i < 5; ++i) {
    Click(window, MainWindow_::ID_FontSize);
    sizes.push_back(window->MessageFont().GetPointSize());
    // The message control's font must follow the size each time.
    EXPECT_EQ(sizes.back(), window->messageText->GetFont().GetPointSize());
  }
  EXPECT_EQ((std::vector<int>{12, 16, 20, 24, 8}), sizes);

  // The copies check box is enabled only while settings hold an SMTP address, re-read on each
  // update.
  app_.Settings().smtpAddress_ = L"";
  window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_FALSE(window->ccToEmailCheck->IsEnabled());
  app_.Settings().smtpAddress_ = L"localhost";
  window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_TRUE(window->ccToEmailCheck->IsEnabled());

  window->sendLaterCheck->SetValue(true);
  // SetValue alone sends no checkbox event, so one is sent by hand; ticking send later turns a new
  // SMS into a reminder and enables the pickers.
  wxCommandEvent check(wxEVT_CHECKBOX, window->sendLaterCheck->GetId());
  check.SetEventObject(window->sendLaterCheck);
  window->sendLaterCheck->ProcessWindowEvent(check);
  EXPECT_EQ("New reminder - Sendora", window->GetTitle());
  EXPECT_TRUE(window->timePicker->IsEnabled());
}

} // namespace

namespace {

// A press on the notification-area icon as GTK reports it.
void Press(CTaskBarIcon& icon) {
  // SafelyProcessEvent keeps an exception from a handler from escaping the call.
  wxTaskBarIconEvent press(wxEVT_TASKBAR_LEFT_DOWN, &icon);
  icon.SafelyProcessEvent(press);
}

TEST_F(MainWindowTest, ASingleClickOnTheIconDoesNothingAndADoubleClickOpensOneWindow) {
  CTaskBarIcon icon(&app_);
  // One press alone opens nothing.
  Press(icon);
  EXPECT_TRUE(app_.newWindows_.empty());
  // Waits past the double-click interval, at least 400 ms, plus 50 ms.
  wxMilliSleep(static_cast<unsigned long>(
      std::max(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), 400) + 50));
  // After the wait this press starts a new pair; the next completes it and opens one window; the
  // fourth starts another pair, so still one window.
  Press(icon);
  EXPECT_TRUE(app_.newWindows_.empty()) << "two clicks far apart are two single clicks";
  Press(icon);
  EXPECT_EQ(1u, app_.newWindows_.size());
  Press(icon);
  EXPECT_EQ(1u, app_.newWindows_.size()) << "a third click starts a new pair";
}

TEST_F(MainWindowTest, WithoutANotificationAreaAWindowOpensAndClosingTheLastOneExits) {
  ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "the private display has no tray host";
  app_.exitRequested_ = false;
  // With no tray host it succeeds without creating an icon and opens a message window instead.
  ASSERT_TRUE(app_.InstallTaskBarIcon());
  ASSERT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(nullptr, app_.taskBarIcon_);
  IMessageWindow* window = *app_.newWindows_.begin();
  // Closing the last window requests exit; the yields give the deferred close up to 20 rounds to
  // run.
  window->GetFrame()->Close();
  for (int i = 0; i < 20 && !app_.exitRequested_; ++i)
    wxYield();
  EXPECT_TRUE(app_.exitRequested_);
  // Restores both flags so later tests start in tray mode with no pending exit.
  app_.exitRequested_ = false;
  app_.withoutTray_ = false;
}

TEST_F(MainWindowTest, CancelInAWindowsOwnQuestionStopsTheExit) {
  CMainWindow* window = Open();
  Type(window->messageText, " unsaved");
  app_.exitRequested_ = false;
  // No to the save-all question passes control to the window's own question, whose Cancel stops
  // the exit.
  wxTEST_DIALOG(app_.OnTaskBar_Exit(),
                wxExpectModal<wxMessageDialog>(wxID_NO).Describe("save all?"),
                ExpectQuestion(wxID_CANCEL));
  EXPECT_FALSE(app_.exitRequested_);
  EXPECT_FALSE(window->IsBeingDeleted());
  EXPECT_EQ(1u, app_.newWindows_.size());
}

} // namespace

namespace {

// The help pages open in the browser: a stand-in xdg-open first in PATH
// records what it was asked to open.
TEST_F(MainWindowTest, HelpOpensTheLanguagesPagesInTheBrowser) {
  const fs::path bin = fs::path(home_) / "bin";
  fs::create_directories(bin);
  // The script writes its arguments here, so the test learns which address the window asked for.
  const fs::path asked = fs::path(home_) / "xdg-open.args";
  fs::remove(asked);
  // Written aside and moved, so the test never reads a half-written file.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" > '" << asked.string()
                                  << ".part' && mv '" << asked.string() << ".part' '"
                                  << asked.string() << "'\n";
  // owner_all makes the script executable.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  // Prepended so this script is found before the system's xdg-open; PATH is restored before the
  // checks so a failing check cannot leave it changed.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  app_.Resources().SetLanguage(2); // German
  CMainWindow* window = Open();
  wxCommandEvent click(wxEVT_TOOL, MainWindow_::ID_Help);
  window->ProcessWindowEvent(click);
  // The wait's result is ignored: if the file never appears, the URL below stays empty and the
  // find check fails.
  WaitFor([&] { return fs::exists(asked); }, 10000);
  setenv("PATH", path.c_str(), 1);
  app_.Resources().SetLanguage(1);
  std::string url;
  std::getline(std::ifstream(asked), url);
  EXPECT_NE(std::string::npos, url.find("/Help/de/index.htm")) << url;
}

} // namespace

namespace {

// A message box whose text holds part.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog> {
public:
  explicit ExpectMessage(std::string part) : part_(std::move(part)) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    // Find returns wxNOT_FOUND when part is absent; the full message is printed on failure.
    EXPECT_NE(wxNOT_FOUND, dialog->GetMessage().Find(part_)) << dialog->GetMessage();
    return wxID_OK;
  }

private:
  std::string part_;
};

// Help pages that are not there are named in an error box.
TEST_F(MainWindowTest, HelpWithoutItsPagesSaysSo) {
  // Saved so the real path is restored once the box has been answered.
  const std::wstring exe = app_.GetExePath();
  const fs::path bare = fs::path(home_) / "bare-bin";
  fs::create_directories(bare);
  // An empty folder with a trailing "/" makes the expected help path that folder plus
  // "Help/en/index.htm", in English as SetUp leaves the language.
  app_.SetExePath(bare.wstring() + L"/");
  CMainWindow* window = Open();
  wxCommandEvent click(wxEVT_TOOL, MainWindow_::ID_Help);
  wxTEST_DIALOG(window->ProcessWindowEvent(click),
                ExpectMessage("The help pages are not installed: " + bare.string() +
                              "/Help/en/index.htm was not found."));
  app_.SetExePath(exe);
}

} // namespace
