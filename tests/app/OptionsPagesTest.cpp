// The Messages and Contacts pages of the options window in-process on the
// private display: the virtual list per filter, opening, deleting and the
// refresh after a message window saved; adding, editing and deleting own
// contacts; failed writes that are shown and change nothing.
#include "AppTestHome.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "app/Sendora.h"
#include "ui/DeliveryText.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDlg.h"
#include "ui/RecipientDialogs.h"

#include "AccessibleNames.h"
#include "GuiWait.h"
#include "NamedCases.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

namespace {

using sendora_test::operator<<;

// All test messages share one fixed date, so the date column and the "Scheduled for" text are
// predictable. Recipients default to none, as the drafts in FillStore have.
CSMSMessage Message(CSMSMessage::Type type, const std::wstring& text,
                    std::vector<CContact> recipients = {}) {
  CSMSMessage message(type, true, false, false);
  message.text_ = text;
  message.date_ = L"2026-12-01 10:00:00";
  message.recipients_.data_ = std::move(recipients);
  return message;
}

// The number is fixed. Reason and key stay empty unless given; DeleteReminderTest passes keys for
// its scheduled deliveries.
CDelivery Delivery(CDelivery::State state, const std::wstring& name = L"Ann",
                   const std::wstring& reason = L"", const std::wstring& key = L"") {
  CDelivery delivery;
  delivery.name_ = name;
  delivery.number_ = L"+61412000111";
  delivery.key_ = key;
  delivery.state_ = state;
  delivery.reason_ = reason;
  return delivery;
}

// Takes the message by value and returns it, so a call to Message(...) can be wrapped in one
// expression.
CSMSMessage WithDeliveries(CSMSMessage message, std::vector<CDelivery> deliveries) {
  message.deliveries_ = std::move(deliveries);
  return message;
}

// Each test starts with an empty message store, no own contacts and no options window. The window
// factory records message IDs instead of opening windows.
class OptionsPagesTest : public testing::Test {
protected:
  static void SetUpTestSuite() { home_ = UseAppTestHome("sendora-options"); }

  void SetUp() override {
    // The folder must exist before any store or contacts file is written into it.
    fs::create_directories(DataFolder());
    app_.Settings() = CSettings();
    app_.Messages().Clear();
    fs::remove_all(DataFolder() / "Messages.dat");
    // Load may throw on the missing file. The exception is ignored because an empty store is what
    // each test wants.
    try {
      app_.Messages().Load(L"Messages.dat"); // remembers where the store goes
    } catch (const CAMXException&) {
    }
    app_.OwnContacts() = CContactsList();
    fs::remove_all(DataFolder() / "Contacts.dat");
    // The contacts file name is set directly, so the contact tests' saves and reloads use the test
    // data folder.
    app_.OwnContacts().fileName_ = (DataFolder() / "Contacts.dat").wstring();
    app_.newWindows_.clear();
    app_.openWindows_.clear();
    // Returning nullptr opens nothing. opened_ keeps the IDs in the order they were asked for,
    // which the edit and activation tests compare.
    app_.SetWindowFactory([this](bool, int64_t id) -> IMessageWindow* {
      opened_.push_back(id);
      return nullptr;
    });
  }

  void TearDown() override {
    // Main windows created by a test are destroyed here. The IsBeingDeleted check skips windows
    // already on their way out.
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* window = dynamic_cast<CMainWindow*>(w); window && !window->IsBeingDeleted())
        window->Destroy();
    // The pointer is cleared after closing, so the next test's Options() builds a new window over
    // its fresh store.
    if (app_.optionsDialog_)
      app_.optionsDialog_->CloseForExit();
    app_.optionsDialog_ = nullptr;
    app_.SetWindowFactory(nullptr);
    app_.newWindows_.clear();
    app_.openWindows_.clear();
    // Yielding lets pending window deletions run before the next test starts.
    wxYield();
  }

  static fs::path DataFolder() { return fs::path(home_) / "data" / "sendora"; }

  // The options window over what the store holds now.
  COptionsDialog& Options() {
    // The window is created on the first call and reused for the rest of the test. Stores filled
    // before that call are what it lists.
    if (!app_.optionsDialog_)
      app_.CreateOptionsWindow();
    return *app_.optionsDialog_;
  }

  // Sends the toolbar event a click would send, without the window being shown.
  static void Click(wxToolBar* bar, int id) {
    wxCommandEvent click(wxEVT_TOOL, id);
    click.SetEventObject(bar);
    bar->ProcessWindowEvent(click);
  }

  // Every row is cleared first, so rows becomes the whole selection; an empty vector selects
  // nothing.
  static void Select(wxListCtrl* list, const std::vector<long>& rows) {
    for (long row = 0; row < list->GetItemCount(); ++row)
      list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    for (long row : rows)
      list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }

  // Tool states are set by update-UI handlers. Running them recursively first makes the tool
  // reflect the current selection.
  static bool Enabled(COptionsDialog& options, wxToolBar* bar, int id) {
    options.UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return bar->GetToolEnabled(id);
  }

  // subset is a message type or CSMSMessageList::All; texts come back in store order.
  static std::vector<std::wstring> Texts(const CSMSMessageList& store, unsigned subset) {
    std::vector<std::wstring> texts;
    for (std::size_t i = 0; i < store.GetCount(subset); ++i)
      texts.push_back(store.Get(subset, i).text_);
    return texts;
  }

  // An empty email shows as a trailing "|".
  static std::vector<std::wstring> ContactRows(wxListCtrl* list) {
    std::vector<std::wstring> rows;
    for (long row = 0; row < list->GetItemCount(); ++row)
      rows.push_back((list->GetItemText(row, 0) + "|" + list->GetItemText(row, 1) + "|" +
                      list->GetItemText(row, 2))
                         .ToStdWstring());
    return rows;
  }

  // Two sent messages, one reminder, three drafts.
  void FillStore() {
    // Messages are added in this order, so the edit test expects IDs 0 and 4 for the two sent
    // ones. The recipient without a name shows by number in the recipients column.
    const CContact ann(L"Ann", L"+61412000111", L"");
    const CContact noName(L"", L"+61412000222", L"");
    app_.Messages().AddMessage(Message(CSMSMessage::Sent, L"sent 1", {ann, noName}));
    app_.Messages().AddMessage(Message(CSMSMessage::Draft, L"draft 1"));
    app_.Messages().AddMessage(Message(CSMSMessage::Reminder, L"reminder 1", {noName}));
    app_.Messages().AddMessage(Message(CSMSMessage::Draft, L"draft 2"));
    app_.Messages().AddMessage(Message(CSMSMessage::Sent, L"sent 2"));
    app_.Messages().AddMessage(Message(CSMSMessage::Draft, L"draft 3"));
    // Saving puts the filled store on disk, where the reload and failed-save tests expect it.
    app_.Messages().Save();
  }

  // There is one application object for the whole run, which is why SetUp resets its stores,
  // windows and factory.
  SendoraApp& app_ = wxGetApp();
  std::vector<int64_t> opened_;
  // Set once per suite in SetUpTestSuite and read by DataFolder.
  static inline std::string home_;
};

// Answers the contact dialog with the given fields.
class FillContact : public wxExpectModalBase<CContactDlg> {
public:
  FillContact(wxString name, wxString mobile, wxString email)
      : name_(std::move(name)), mobile_(std::move(mobile)), email_(std::move(email)) {}

protected:
  // While shown, the dialog must be the application's active modal window. The fields are set
  // before wxID_OK accepts them.
  int OnInvoked(CContactDlg* dialog) const override {
    EXPECT_EQ(dialog, wxGetApp().activeModalWindow_) << "the exit command can end it";
    dialog->nameText_->SetValue(name_);
    dialog->mobileText_->SetValue(mobile_);
    dialog->emailText_->SetValue(email_);
    return wxID_OK;
  }

private:
  wxString name_, mobile_, email_;
};

class ExpectQuestion : public wxExpectModalBase<wxMessageDialog> {
public:
  ExpectQuestion(wxString text, int answer) : text_(std::move(text)), answer_(answer) {}

protected:
  // A wrong message is reported, but the chosen answer is still returned, so the code under test
  // runs on.
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(text_, dialog->GetMessage());
    return answer_;
  }

private:
  wxString text_;
  int answer_;
};

// The status column's text over a message's deliveries.
struct StatusCase {
  const char* name;
  CSMSMessage::Type type;
  std::vector<CDelivery> deliveries;
  // Passed as the second argument of DeliveryStatusText; false stands for a service that keeps no
  // delivery states.
  bool statesAvailable;
  const wchar_t* text;
};

class StatusTextTest : public OptionsPagesTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTextTest, SaysWhatBecameOfTheMessage) {
  const StatusCase& c = GetParam();
  CSMSMessage message = Message(c.type, L"hi");
  // The Scheduled case expects this date cut to minutes.
  message.date_ = L"2026-12-24 18:00:00";
  message.deliveries_ = c.deliveries;
  EXPECT_EQ(c.text, AMX_Sendora::DeliveryStatusText(
                        message, c.statesAvailable,
                        [this](const std::wstring& key) { return app_.GetText(key); }));
}

using D = CDelivery;
// The expected texts follow from counting delivered entries over all entries. SomeStillSending has
// three Delivered out of five, giving "3 of 5" while Sending and Accepted count only toward the
// total. A failure appends "; failed:" and its reason; a lone failure reads "Failed:", and Expired
// without a reason reads "Failed: Expired". Drafts and messages without deliveries give an empty
// text. Without states, only unsettled sets become "Status not available"; Unknown gives that even
// with states.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTextTest,
    testing::Values(
        StatusCase{"Draft", CSMSMessage::Draft, {Delivery(D::Delivered)}, true, L""},
        StatusCase{"StoredBefore", CSMSMessage::Sent, {}, true, L""},
        StatusCase{"AllDelivered",
                   CSMSMessage::Sent,
                   {Delivery(D::Delivered), Delivery(D::Delivered)},
                   true,
                   L"Delivered"},
        StatusCase{"SomeStillSending",
                   CSMSMessage::Sent,
                   {Delivery(D::Delivered), Delivery(D::Delivered), Delivery(D::Delivered),
                    Delivery(D::Sending), Delivery(D::Accepted)},
                   true,
                   L"3 of 5 delivered"},
        StatusCase{"OneFailed",
                   CSMSMessage::Sent,
                   {Delivery(D::Delivered), Delivery(D::Refused, L"Bob", L"rejected by SMSC"),
                    Delivery(D::Delivered)},
                   true,
                   L"2 of 3 delivered; failed: rejected by SMSC"},
        StatusCase{"FailedNothingDeliveredYet",
                   CSMSMessage::Sent,
                   {Delivery(D::Failed, L"Bob", L"Absent subscriber"), Delivery(D::Sending)},
                   true,
                   L"0 of 2 delivered; failed: Absent subscriber"},
        StatusCase{"Failed",
                   CSMSMessage::Sent,
                   {Delivery(D::Failed, L"Ann", L"Absent subscriber")},
                   true,
                   L"Failed: Absent subscriber"},
        StatusCase{"ExpiredWithoutReason",
                   CSMSMessage::Sent,
                   {Delivery(D::Expired)},
                   true,
                   L"Failed: Expired"},
        StatusCase{"Scheduled",
                   CSMSMessage::Reminder,
                   {Delivery(D::Scheduled), Delivery(D::Scheduled)},
                   true,
                   L"Scheduled for 2026-12-24 18:00"},
        StatusCase{"Cancelled",
                   CSMSMessage::Reminder,
                   {Delivery(D::Cancelled), Delivery(D::Cancelled)},
                   true,
                   L"Cancelled"},
        StatusCase{"Sending",
                   CSMSMessage::Sent,
                   {Delivery(D::Accepted), Delivery(D::Sending)},
                   true,
                   L"Sending"},
        StatusCase{"NotSettledNoStates",
                   CSMSMessage::Sent,
                   {Delivery(D::Delivered), Delivery(D::Sending)},
                   false,
                   L"Status not available"},
        StatusCase{"ScheduledNoStates",
                   CSMSMessage::Reminder,
                   {Delivery(D::Scheduled)},
                   false,
                   L"Status not available"},
        StatusCase{"SettledNoStates",
                   CSMSMessage::Sent,
                   {Delivery(D::Delivered), Delivery(D::Failed, L"Bob", L"Absent subscriber")},
                   false,
                   L"1 of 2 delivered; failed: Absent subscriber"},
        StatusCase{"ForgottenByTheService",
                   CSMSMessage::Sent,
                   {Delivery(D::Unknown)},
                   true,
                   L"Status not available"}),
    sendora_test::CaseName());

struct FilterCase {
  const char* name;
  // The toolbar tool clicked; filter is the value messageFilter must then hold.
  int tool;
  int filter;
  std::vector<std::wstring> texts;
};

class MessageFilterTest : public OptionsPagesTest,
                          public testing::WithParamInterface<FilterCase> {};

TEST_P(MessageFilterTest, ListsTheSubsetOfTheStore) {
  FillStore();
  COptionsDialog& options = Options();
  Click(options.messageToolBar_, GetParam().tool);
  EXPECT_EQ(GetParam().filter, options.messageFilter);
  std::vector<std::wstring> texts;
  // Column 2 holds the message text, in the order the list shows it.
  for (long row = 0; row < options.messageList_->GetItemCount(); ++row)
    texts.push_back(options.messageList_->GetItemText(row, 2).ToStdWstring());
  EXPECT_EQ(GetParam().texts, texts);
}

// The filter values here are Sent 0, Reminders 1, Drafts 2 and All 3. Each subset keeps the order
// of the store.
INSTANTIATE_TEST_SUITE_P(
    Tools, MessageFilterTest,
    testing::Values(
        FilterCase{"All",
                   OptionsDlg_::ID_FilterShowAll,
                   3,
                   {L"sent 1", L"draft 1", L"reminder 1", L"draft 2", L"sent 2", L"draft 3"}},
        FilterCase{"Sent", OptionsDlg_::ID_FilterShowSent, 0, {L"sent 1", L"sent 2"}},
        FilterCase{"Reminders", OptionsDlg_::ID_FilterShowReminders, 1, {L"reminder 1"}},
        FilterCase{
            "Drafts", OptionsDlg_::ID_FilterShowDraft, 2, {L"draft 1", L"draft 2", L"draft 3"}}),
    sendora_test::CaseName());

TEST_F(OptionsPagesTest, TheWindowOpensOnAllMessagesWithTheirCells) {
  FillStore();
  COptionsDialog& options = Options();
  // The window opens on the All filter, with its tool pressed.
  EXPECT_EQ(3, options.messageFilter);
  EXPECT_EQ(wxString(app_.GetText(L"IDS_OD_Title4")), options.GetTitle()) << "titled as its page";
  EXPECT_TRUE(options.messageToolBar_->GetToolState(OptionsDlg_::ID_FilterShowAll));
  EXPECT_EQ(6, options.messageList_->GetItemCount());
  EXPECT_EQ(" 2026-12-01 10:00:00", options.messageList_->GetItemText(0, 0));
  EXPECT_EQ("Ann; +61412000222", options.messageList_->GetItemText(0, 1));
  EXPECT_EQ("", options.messageList_->GetItemText(1, 1)) << "a draft without recipients";
  // A row of -1 or a column past the last gives an empty text instead of failing.
  EXPECT_EQ("", options.GetMessageItemText(-1, 2));
  EXPECT_EQ("", options.GetMessageItemText(0, 4));
  // Image indexes by type are sent 0, reminder 1 and draft 2, taken from rows 0, 2 and 1. Any
  // column but the first has no image (-1).
  EXPECT_EQ(
      (std::vector<int>{0, 2, 1, -1}),
      (std::vector<int>{options.GetMessageItemImage(0, 0), options.GetMessageItemImage(1, 0),
                        options.GetMessageItemImage(2, 0), options.GetMessageItemImage(2, 1)}));
  EXPECT_EQ(wxString(app_.GetText(L"OD_TT_FilterShowDraft")),
            options.messageToolBar_->FindById(OptionsDlg_::ID_FilterShowDraft)->GetShortHelp());
  options.ShowPage(OptionsDlg_::PageMessages);
  // The date column shows date and time beside the image; the columns fill
  // the list.
  wxListCtrl* list = options.messageList_;
  EXPECT_GE(list->GetColumnWidth(0), list->GetTextExtent(list->GetItemText(0, 0)).x + 16 + 8);
  // The width is compared only once the shown list has been laid out. The yield lets the resize
  // handling spread the columns.
  ASSERT_TRUE(WaitFor([&] { return list->GetClientSize().x > 300; }));
  wxYield();
  // The four column widths add up exactly to the client width, leaving no empty strip and no
  // horizontal scrollbar.
  EXPECT_EQ(list->GetClientSize().x, list->GetColumnWidth(0) + list->GetColumnWidth(1) +
                                         list->GetColumnWidth(2) + list->GetColumnWidth(3));
  Screenshot(&options, "options-messages");
}

TEST_F(OptionsPagesTest, OnlyTheCellsOnScreenAreAskedFor) {
  // Two thousand rows make the list far longer than one screen, so a list that builds every row
  // would show up in lastRow.
  for (int i = 0; i < 2000; ++i)
    app_.Messages().AddMessage(Message(CSMSMessage::Sent, L"sent " + std::to_wstring(i)));
  COptionsDialog& options = Options();
  long asked = 0;
  long lastRow = -1;
  // The original callback is kept so the wrapper can hand each request on to it and the test can
  // restore it.
  auto cell = options.messageList_->itemText;
  options.messageList_->SetItemTextCallback([&](long row, long column) {
    ++asked;
    lastRow = std::max(lastRow, row);
    return cell(row, column);
  });
  Click(options.messageToolBar_, OptionsDlg_::ID_FilterShowAll);
  wxYield();
  EXPECT_EQ(2000, options.messageList_->GetItemCount());
  // Even after the filter click refreshed the list, nothing is asked while the page is hidden.
  EXPECT_EQ(0, asked) << "nothing is built while the window is hidden";

  options.ShowPage(OptionsDlg_::PageMessages);
  // Polls for up to 5000 ms, yielding so paint events can ask for the first cells.
  for (wxStopWatch watch; asked == 0 && watch.Time() < 5000;) {
    wxYield();
    wxMilliSleep(2);
  }
  EXPECT_GT(asked, 0);
  EXPECT_LT(lastRow, 100) << "only the rows in view";
  options.messageList_->SetItemTextCallback(cell); // the counters go with this test
}

// The tools that reach the application, on a window with a host of its own.
TEST_F(OptionsPagesTest, ToolsCallTheApplication) {
  FillStore();
  std::vector<std::wstring> calls;
  // The dialog uses this host's store pointers and callbacks instead of the application's, so each
  // tool's call lands in calls.
  OptionsHost host;
  host.messages = &app_.Messages();
  host.ownContacts = &app_.OwnContacts();
  host.newSMS = [&] { calls.push_back(L"new SMS"); };
  host.newReminder = [&] { calls.push_back(L"new reminder"); };
  host.printMessage = [&](const CSMSMessage& message) {
    calls.push_back(L"print " + message.text_);
  };
  host.refreshStates = [&] { calls.push_back(L"refresh states"); };
  // The dialog is not app_.optionsDialog_, so TearDown leaves it alone and the test closes it
  // itself. Bitmaps are empty.
  auto* options = new COptionsDialog(
      nullptr, [this](const std::wstring& key) { return app_.GetText(key); },
      [](const std::wstring&) { return wxBitmap(); }, host);
  Click(options->messageToolBar_, OptionsDlg_::ID_NewSMS);
  Click(options->messageToolBar_, OptionsDlg_::ID_NewReminder);
  // With nothing selected, Print adds no entry: calls goes straight from "new reminder" to "print
  // draft 2".
  Click(options->messageToolBar_, OptionsDlg_::ID_PrintMsg); // nothing selected
  // Under the All filter, row 3 is "draft 2".
  Select(options->messageList_, {3});
  Click(options->messageToolBar_, OptionsDlg_::ID_PrintMsg);
  Click(options->messageToolBar_, OptionsDlg_::ID_RefreshStates);
  EXPECT_EQ(
      (std::vector<std::wstring>{L"new SMS", L"new reminder", L"print draft 2", L"refresh states"}),
      calls);
  options->CloseForExit();
}

TEST_F(OptionsPagesTest, DeletingTwoDraftsAsksOnceAndSavesTheRest) {
  FillStore();
  COptionsDialog& options = Options();
  Click(options.messageToolBar_, OptionsDlg_::ID_FilterShowDraft);
  // In the Drafts filter, rows 0 and 2 are "draft 1" and "draft 3".
  Select(options.messageList_, {0, 2});
  wxTEST_DIALOG(Click(options.messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion("Delete 2 messages?", wxID_YES));
  EXPECT_EQ(1, options.messageList_->GetItemCount());
  EXPECT_EQ((std::vector<std::wstring>{L"draft 2"}), Texts(app_.Messages(), CSMSMessage::Draft));
  // A second list loaded from the file shows the deletion was saved: six messages minus two leaves
  // four.
  CSMSMessageList stored;
  stored.Load(L"Messages.dat");
  EXPECT_EQ((std::vector<std::wstring>{L"draft 2"}), Texts(stored, CSMSMessage::Draft));
  EXPECT_EQ(4u, stored.GetCount(CSMSMessageList::All));

  // With a single row selected, the question is in the singular.
  Select(options.messageList_, {0});
  wxTEST_DIALOG(Click(options.messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion("Delete the selected message?", wxID_YES));
  EXPECT_EQ(0, options.messageList_->GetItemCount());
}

// Every deletion asks first; with a pending reminder among the rows the
// question says that the service will still deliver it.
struct DeleteCase {
  const char* name;
  int filterTool;
  std::vector<long> rows;
  // The exact question expected for that selection.
  const char* question;
};

class DeleteQuestionTest : public OptionsPagesTest,
                           public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteQuestionTest, AsksBeforeDeletingAndNamesAPendingReminder) {
  const DeleteCase& c = GetParam();
  FillStore();
  COptionsDialog& options = Options();
  Click(options.messageToolBar_, c.filterTool);
  Select(options.messageList_, c.rows);
  wxTEST_DIALOG(Click(options.messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion(c.question, wxID_NO));
  // Every case answers No, so all six messages must remain.
  EXPECT_EQ(6u, app_.Messages().GetCount(CSMSMessageList::All)) << "No deletes nothing";
}

// These reminders have no deliveries or keys, and the question only warns. With keyed scheduled
// deliveries, as in DeleteReminderTest, it offers cancelling instead. Under All, rows 0 and 2 are
// "sent 1" and "reminder 1".
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteQuestionTest,
    testing::Values(
        DeleteCase{
            "OneDraft", OptionsDlg_::ID_FilterShowDraft, {1}, "Delete the selected message?"},
        DeleteCase{"OneReminder",
                   OptionsDlg_::ID_FilterShowReminders,
                   {0},
                   "A pending reminder is selected. Deleting it here does not cancel it at the SMS "
                   "service: it will still be delivered at its time.\n\nDelete the selected "
                   "message?"},
        DeleteCase{"SentAndReminder",
                   OptionsDlg_::ID_FilterShowAll,
                   {0, 2},
                   "A pending reminder is selected. Deleting it here does not cancel it at the SMS "
                   "service: it will still be delivered at its time.\n\nDelete 2 messages?"}),
    sendora_test::CaseName());

// A refresh (a window saved, a message was deleted) keeps the messages the
// user selected and the one at the top of the list, though their rows move.
TEST_F(OptionsPagesTest, ARefreshKeepsTheSelectionAndTheScrollPosition) {
  // Three hundred rows make the list scroll, so the kept position can be checked.
  for (int i = 0; i < 300; ++i)
    app_.Messages().AddMessage(Message(CSMSMessage::Sent, L"sent " + std::to_wstring(i)));
  COptionsDialog& options = Options();
  options.ShowPage(OptionsDlg_::PageMessages);
  wxListCtrl* list = options.messageList_;
  // The test waits until the page shows more than one row before scrolling.
  ASSERT_TRUE(WaitFor([&] { return list->GetCountPerPage() > 1; }));
  // Scrolling to the end and back up puts row 150 in view far from the start; the assertion checks
  // the top row is past 100.
  list->EnsureVisible(299);
  list->EnsureVisible(150);
  wxYield();
  const long top = list->GetTopItem();
  ASSERT_GT(top, 100);
  Select(list, {top + 1, top + 3});
  const std::wstring topText = list->GetItemText(top, 2).ToStdWstring();

  // Deleting one message and adding another keeps 300 rows while every old row moves up. Keeping
  // rows by index would pick other messages, so the checks compare texts.
  app_.Messages().Delete(CSMSMessageList::All, 0); // every row moves up by one
  app_.Messages().AddMessage(Message(CSMSMessage::Draft, L"saved"));
  app_.RefreshMessageList();
  wxYield();
  EXPECT_EQ(300, list->GetItemCount());
  EXPECT_EQ(topText, list->GetItemText(list->GetTopItem(), 2).ToStdWstring()) << "scrolled";
  std::vector<std::wstring> selected;
  for (long row : AMX_Sendora::GetSelectedRows(*list))
    selected.push_back(list->GetItemText(row, 2).ToStdWstring());
  // Each text index equals its row before the change. With the top at 150, "sent 151" and "sent
  // 153" stay selected, now at rows 150 and 152.
  EXPECT_EQ((std::vector<std::wstring>{L"sent " + std::to_wstring(top + 1),
                                       L"sent " + std::to_wstring(top + 3)}),
            selected);
}

// The status column over what the store knows, and where the service keeps
// no states, "Status not available" for what is not settled.
TEST_F(OptionsPagesTest, TheStatusColumnSaysWhatBecameOfEachMessage) {
  using D = CDelivery;
  const CContact ann(L"Ann", L"+61412000111", L""), bob(L"Bob", L"+61412000222", L""),
      carl(L"Carl", L"+61412000333", L"");
  auto add = [&](CSMSMessage::Type type, const wchar_t* date, const wchar_t* text,
                 std::vector<CContact> to, std::vector<CDelivery> deliveries) {
    CSMSMessage message = Message(type, text, std::move(to));
    message.date_ = date;
    message.deliveries_ = std::move(deliveries);
    app_.Messages().AddMessage(message);
  };
  // Two deliveries arrive and one is refused, giving the first status in the list below.
  add(CSMSMessage::Sent, L"2026-12-14 09:12:40", L"Team lunch moved to 1 pm", {ann, bob, carl},
      {Delivery(D::Delivered, L"Ann"), Delivery(D::Refused, L"Bob", L"rejected by SMSC"),
       Delivery(D::Delivered, L"Carl")});
  add(CSMSMessage::Sent, L"2026-12-15 18:30:02", L"Running ten minutes late", {ann},
      {Delivery(D::Delivered, L"Ann")});
  // The reason of a delivery still sending is not shown; the cell reads only "Sending".
  add(CSMSMessage::Sent, L"2026-12-16 07:55:10", L"Keys are under the mat", {bob},
      {Delivery(D::Sending, L"Bob", L"accepted by SMSC")});
  add(CSMSMessage::Reminder, L"2026-12-24 18:00:00", L"Pick up the turkey", {ann},
      {Delivery(D::Scheduled, L"Ann")});
  // A sent message without deliveries and a draft both give an empty status.
  add(CSMSMessage::Sent, L"2026-12-10 12:00:00", L"Old message", {carl}, {});
  add(CSMSMessage::Draft, L"2026-12-16 08:00:00", L"Happy holidays to all", {ann, bob}, {});
  COptionsDialog& options = Options();
  auto statuses = [](COptionsDialog& dialog) {
    std::vector<std::wstring> cells;
    for (long row = 0; row < dialog.messageList_->GetItemCount(); ++row)
      cells.push_back(
          dialog.messageList_->GetItemText(row, OptionsDlg_::ColumnStatus).ToStdWstring());
    return cells;
  };
  EXPECT_EQ((std::vector<std::wstring>{L"2 of 3 delivered; failed: rejected by SMSC", L"Delivered",
                                       L"Sending", L"Scheduled for 2026-12-24 18:00", L"", L""}),
            statuses(options));
  // The column header comes from the application's text for that key.
  EXPECT_EQ(wxString(app_.GetText(L"IDS_OD_ML_Status")), [&] {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    options.messageList_->GetColumn(OptionsDlg_::ColumnStatus, column);
    return column.GetText();
  }());
  options.ShowPage(OptionsDlg_::PageMessages);
  Screenshot(&options, "options-messages-states");

  OptionsHost host;
  host.messages = &app_.Messages();
  host.ownContacts = &app_.OwnContacts();
  // Without states, the settled rows keep their summaries. The sending and the scheduled rows turn
  // into "Status not available".
  host.statesAvailable = [] { return false; };
  auto* older = new COptionsDialog(
      nullptr, [this](const std::wstring& key) { return app_.GetText(key); },
      [](const std::wstring&) { return wxBitmap(); }, host);
  EXPECT_EQ((std::vector<std::wstring>{L"2 of 3 delivered; failed: rejected by SMSC", L"Delivered",
                                       L"Status not available", L"Status not available", L"", L""}),
            statuses(*older));
  older->CloseForExit();
}

// A click on a column's header sorts the list by it, a second click
// reverses the order; the filter, the selection and the row-to-message
// mapping follow.
TEST_F(OptionsPagesTest, AClickOnAHeaderSortsAndASecondReverses) {
  using D = CDelivery;
  // The five messages are chosen so each has a different status.
  app_.Messages().AddMessage(
      WithDeliveries(Message(CSMSMessage::Sent, L"delivered"), {Delivery(D::Delivered)}));
  app_.Messages().AddMessage(WithDeliveries(Message(CSMSMessage::Sent, L"failed"),
                                            {Delivery(D::Failed, L"Ann", L"Absent subscriber")}));
  app_.Messages().AddMessage(Message(CSMSMessage::Draft, L"draft"));
  app_.Messages().AddMessage(WithDeliveries(Message(CSMSMessage::Sent, L"partial"),
                                            {Delivery(D::Delivered), Delivery(D::Sending)}));
  app_.Messages().AddMessage(
      WithDeliveries(Message(CSMSMessage::Reminder, L"scheduled"), {Delivery(D::Scheduled)}));
  COptionsDialog& options = Options();
  wxListCtrl* list = options.messageList_;
  auto column = [&](long col) {
    std::vector<std::wstring> cells;
    for (long row = 0; row < list->GetItemCount(); ++row)
      cells.push_back(list->GetItemText(row, col).ToStdWstring());
    return cells;
  };
  auto clickHeader = [&](int col) {
    // Sends the event a header click would send, with m_col naming the column.
    wxListEvent click(wxEVT_LIST_COL_CLICK, list->GetId());
    click.m_col = col;
    click.SetEventObject(list);
    list->ProcessWindowEvent(click);
  };
  auto selected = [&] {
    std::vector<std::wstring> texts;
    for (long row : AMX_Sendora::GetSelectedRows(*list))
      texts.push_back(list->GetItemText(row, OptionsDlg_::ColumnText).ToStdWstring());
    return texts;
  };
  // Row 1 is "failed", selected before sorting to show that the selection follows the message.
  Select(list, {1});

  clickHeader(OptionsDlg_::ColumnStatus);
  // The order is not alphabetical by cell text: the draft's empty status comes first and the fully
  // delivered message last.
  EXPECT_EQ(
      (std::vector<std::wstring>{L"draft", L"failed", L"partial", L"scheduled", L"delivered"}),
      column(OptionsDlg_::ColumnText));
  EXPECT_EQ((std::vector<std::wstring>{L"", L"Failed: Absent subscriber", L"1 of 2 delivered",
                                       L"Scheduled for 2026-12-01 10:00", L"Delivered"}),
            column(OptionsDlg_::ColumnStatus));
  EXPECT_EQ((std::vector<std::wstring>{L"failed"}), selected());

  clickHeader(OptionsDlg_::ColumnStatus);
  EXPECT_EQ(
      (std::vector<std::wstring>{L"delivered", L"scheduled", L"partial", L"failed", L"draft"}),
      column(OptionsDlg_::ColumnText));
  // Reversed, "failed" moves from row 1 to row 3 and is still the one selected.
  EXPECT_EQ((std::vector<std::wstring>{L"failed"}), selected());

  Click(options.messageToolBar_, OptionsDlg_::ID_FilterShowSent);
  EXPECT_EQ((std::vector<std::wstring>{L"delivered", L"partial", L"failed"}),
            column(OptionsDlg_::ColumnText))
      << "the filter keeps the order";
  // Sorting by the text column orders the messages alphabetically by text.
  clickHeader(OptionsDlg_::ColumnText);
  EXPECT_EQ((std::vector<std::wstring>{L"delivered", L"failed", L"partial"}),
            column(OptionsDlg_::ColumnText));
  // The new message sorts into place rather than landing at the end.
  app_.Messages().AddMessage(Message(CSMSMessage::Sent, L"another"));
  app_.RefreshMessageList();
  EXPECT_EQ((std::vector<std::wstring>{L"another", L"delivered", L"failed", L"partial"}),
            column(OptionsDlg_::ColumnText))
      << "a refresh keeps the order";

  // Rows lead to their messages in the sorted order.
  wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
  // Row 3 of the sorted list is "partial", added fourth with ID 3. An activation maps the row
  // through the sort to the message.
  activated.m_itemIndex = 3;
  activated.SetEventObject(list);
  list->ProcessWindowEvent(activated);
  EXPECT_EQ((std::vector<int64_t>{3}), opened_) << "the ID of \"partial\"";
  // Row 2 is "failed", which the delete removes from the sorted list.
  Select(list, {2});
  wxTEST_DIALOG(Click(options.messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion("Delete the selected message?", wxID_YES));
  EXPECT_EQ((std::vector<std::wstring>{L"another", L"delivered", L"partial"}),
            column(OptionsDlg_::ColumnText));
}

// Deleting a pending reminder that the service could still withdraw asks
// whether to cancel it there too (the answers that reach the service are in
// CancelRoadTest.cpp).
class DeleteReminderTest : public OptionsPagesTest {
protected:
  // Every test here starts with the store on disk and the reminder selected under the Reminders
  // filter. The reminder has two scheduled deliveries with keys.
  void SetUp() override {
    OptionsPagesTest::SetUp();
    app_.Messages().AddMessage(Message(CSMSMessage::Sent, L"sent"));
    app_.Messages().AddMessage(
        WithDeliveries(Message(CSMSMessage::Reminder, L"reminder"),
                       {Delivery(CDelivery::Scheduled, L"Ann", L"", std::wstring(64, L'a')),
                        Delivery(CDelivery::Scheduled, L"Bob", L"", std::wstring(64, L'b'))}));
    app_.Messages().Save();
    Click(Options().messageToolBar_, OptionsDlg_::ID_FilterShowReminders);
    Select(Options().messageList_, {0});
  }

  // Counts reminders in the store in memory, not on disk.
  std::size_t Reminders() const { return app_.Messages().GetCount(CSMSMessage::Reminder); }

  // The question offers three answers: Yes, No and Cancel.
  static constexpr const char* kQuestion =
      "A pending reminder is selected. Cancel it at the SMS service too, so that it is not "
      "delivered? Yes cancels and deletes it; No deletes it here only, and it will still be "
      "delivered at its time.";
};

TEST_F(DeleteReminderTest, CancelInTheQuestionDoesNothing) {
  wxTEST_DIALOG(Click(Options().messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion(kQuestion, wxID_CANCEL));
  // Cancel leaves the reminder in place.
  EXPECT_EQ(1u, Reminders());
}

TEST_F(DeleteReminderTest, NoDeletesItHereOnly) {
  wxTEST_DIALOG(Click(Options().messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion(kQuestion, wxID_NO));
  EXPECT_EQ(0u, Reminders());
  CSMSMessageList stored;
  // Reloading the file shows the local deletion was saved, with the sent message kept.
  stored.Load(L"Messages.dat");
  EXPECT_EQ(0u, stored.GetCount(CSMSMessage::Reminder));
  EXPECT_EQ(1u, stored.GetCount(CSMSMessage::Sent));
}

TEST_F(DeleteReminderTest, SeveralRowsAskOnceWithTheCount) {
  Click(Options().messageToolBar_, OptionsDlg_::ID_FilterShowAll);
  // Under All, rows 0 and 1 are the sent message and the reminder. The count question comes first,
  // then the reminder question after a blank line.
  Select(Options().messageList_, {0, 1});
  wxTEST_DIALOG(Click(Options().messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion(std::string("Delete 2 messages?\n\n") + kQuestion, wxID_NO));
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessageList::All));
}

TEST_F(OptionsPagesTest, AnsweringNoDeletesNothing) {
  FillStore();
  COptionsDialog& options = Options();
  // Rows 1 and 3 under All are two of the drafts.
  Select(options.messageList_, {1, 3});
  wxTEST_DIALOG(Click(options.messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                ExpectQuestion("Delete 2 messages?", wxID_NO));
  EXPECT_EQ(6u, app_.Messages().GetCount(CSMSMessageList::All));
}

TEST_F(OptionsPagesTest, AFailedSaveAfterDeletingIsShownAndKeepsTheStore) {
  FillStore();
  COptionsDialog& options = Options();
  fs::remove(DataFolder() / "Messages.dat");
  fs::create_directory(DataFolder() / "Messages.dat"); // a folder where the file goes
  Select(options.messageList_, {0});
  wxTEST_DIALOG(Click(options.messageToolBar_, OptionsDlg_::ID_DeleteMsg),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the error box"));
  // After the failed write, the test expects both the store and the list to still hold all six
  // messages.
  EXPECT_EQ(6u, app_.Messages().GetCount(CSMSMessageList::All));
  EXPECT_EQ(6, options.messageList_->GetItemCount());
}

TEST_F(OptionsPagesTest, EditingTwoMessagesAsksWithTheCountAndOpensThemInRowOrder) {
  FillStore();
  COptionsDialog& options = Options();
  Click(options.messageToolBar_, OptionsDlg_::ID_FilterShowSent);
  Select(options.messageList_, {0, 1});
  // Edit works on several rows, but Print needs exactly one.
  EXPECT_TRUE(Enabled(options, options.messageToolBar_, OptionsDlg_::ID_EditMsg));
  EXPECT_FALSE(Enabled(options, options.messageToolBar_, OptionsDlg_::ID_PrintMsg));
  wxTEST_DIALOG(Click(options.messageToolBar_, OptionsDlg_::ID_EditMsg),
                ExpectQuestion("Open 2 messages?", wxID_YES));
  // Answering Yes opens both messages in row order.
  EXPECT_EQ((std::vector<int64_t>{0, 4}), opened_) << "IDs of the two sent messages";

  Select(options.messageList_, {1});
  EXPECT_TRUE(Enabled(options, options.messageToolBar_, OptionsDlg_::ID_PrintMsg));
  wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, options.messageList_->GetId());
  activated.m_itemIndex = 1;
  activated.SetEventObject(options.messageList_);
  // Activating a row opens its message without asking, so ID 4 is recorded again.
  options.messageList_->ProcessWindowEvent(activated);
  EXPECT_EQ((std::vector<int64_t>{0, 4, 4}), opened_);

  Select(options.messageList_, {});
  // With no selection, both Edit and Delete are disabled.
  EXPECT_FALSE(Enabled(options, options.messageToolBar_, OptionsDlg_::ID_EditMsg));
  EXPECT_FALSE(Enabled(options, options.messageToolBar_, OptionsDlg_::ID_DeleteMsg));
}

TEST_F(OptionsPagesTest, SavingInAMessageWindowRefreshesTheList) {
  // The options window exists before the message window saves.
  COptionsDialog& options = Options();
  Click(options.messageToolBar_, OptionsDlg_::ID_FilterShowDraft);
  EXPECT_EQ(0, options.messageList_->GetItemCount());
  // ID -1 makes this a new message. Adding it to newWindows_ lets the application track it, and
  // TearDown destroys it.
  auto* window = new CMainWindow(app_.WindowHost(), -1, false);
  app_.newWindows_.insert(window);
  window->Show();
  window->messageText->AppendText("See you at eight");
  wxCommandEvent save(wxEVT_TOOL, MainWindow_::ID_Save);
  save.SetEventObject(window);
  window->ProcessWindowEvent(save);
  // The options list shows the saved draft without the test calling RefreshMessageList.
  ASSERT_EQ(1, options.messageList_->GetItemCount());
  EXPECT_EQ("See you at eight", options.messageList_->GetItemText(0, 2));
}

// Contacts page.

TEST_F(OptionsPagesTest, EnteringTheContactsPageFillsTheListEachTime) {
  COptionsDialog& options = Options();
  // Setting data_ directly changes only memory, so the page shows what the list holds when it is
  // entered.
  app_.OwnContacts().data_ = {CContact(L"Ann", L"+61412000111", L"ann@example.org")};
  // SetSelection sends the page-change events that trigger the refill.
  options.notebook_->SetSelection(OptionsDlg_::PageContacts);
  EXPECT_EQ((std::vector<std::wstring>{L"Ann|+61412000111|ann@example.org"}),
            ContactRows(options.contactList_));
  EXPECT_EQ(wxString(app_.GetText(L"IDS_OD_Title5")), options.GetTitle());

  options.notebook_->SetSelection(OptionsDlg_::PageMessages);
  app_.OwnContacts().data_.push_back(CContact(L"Bob", L"+61412000222", L""));
  // The contact added while the Messages page was showing appears on returning, so the page is
  // filled on every entry.
  options.notebook_->SetSelection(OptionsDlg_::PageContacts);
  EXPECT_EQ(2, options.contactList_->GetItemCount());
}

TEST_F(OptionsPagesTest, AddEditAndDeleteContacts) {
  COptionsDialog& options = Options();
  wxTEST_DIALOG(Click(options.contactToolBar_, OptionsDlg_::ID_NewContact),
                FillContact("Ann", "+61412000111", ""));
  wxTEST_DIALOG(Click(options.contactToolBar_, OptionsDlg_::ID_NewContact),
                FillContact("Bob", "+61412000222", "bob@example.org"));
  ASSERT_EQ(2u, app_.OwnContacts().data_.size());
  const std::wstring annID = app_.OwnContacts().data_[0].id_;
  // Each new contact gets its own id.
  EXPECT_NE(annID, app_.OwnContacts().data_[1].id_);

  Select(options.contactList_, {0});
  EXPECT_TRUE(Enabled(options, options.contactToolBar_, OptionsDlg_::ID_EditContact));
  wxTEST_DIALOG(Click(options.contactToolBar_, OptionsDlg_::ID_EditContact),
                FillContact("Ann Smith", "+61412000111", "ann@example.org"));
  EXPECT_EQ((std::vector<std::wstring>{L"Ann Smith|+61412000111|ann@example.org",
                                       L"Bob|+61412000222|bob@example.org"}),
            ContactRows(options.contactList_));
  // Editing keeps the contact's id.
  EXPECT_EQ(annID, app_.OwnContacts().data_[0].id_) << "edited in place, not added";
  // Once the edit dialog has closed, no modal window is recorded as active.
  EXPECT_EQ(nullptr, app_.activeModalWindow_);
  CContactsList stored;
  // Reloading from the file shows the edit was saved.
  stored.Load(app_.OwnContacts().fileName_);
  ASSERT_EQ(2u, stored.data_.size());
  EXPECT_EQ(L"Ann Smith", stored.data_[0].name_);
  options.ShowPage(OptionsDlg_::PageContacts);
  Screenshot(&options, "options-contacts");

  Select(options.contactList_, {0, 1});
  // Edit needs exactly one selected contact; Delete takes several and asks in the plural.
  EXPECT_FALSE(Enabled(options, options.contactToolBar_, OptionsDlg_::ID_EditContact));
  EXPECT_TRUE(Enabled(options, options.contactToolBar_, OptionsDlg_::ID_DeleteContact));
  wxTEST_DIALOG(Click(options.contactToolBar_, OptionsDlg_::ID_DeleteContact),
                ExpectQuestion("Delete the selected contacts?", wxID_YES));
  EXPECT_EQ(0, options.contactList_->GetItemCount());
  stored.Load(app_.OwnContacts().fileName_);
  EXPECT_TRUE(stored.data_.empty());
}

TEST_F(OptionsPagesTest, AFailedContactsWriteIsShownAndChangesNothing) {
  app_.OwnContacts().data_ = {CContact(L"Ann", L"+61412000111", L"")};
  // Saving first puts the contact in the file; the file is then replaced by a folder so later
  // writes fail.
  app_.OwnContacts().Save();
  COptionsDialog& options = Options();
  // The list is filled by hand because the Contacts page was never entered.
  options.FillContactList();
  fs::remove(DataFolder() / "Contacts.dat");
  fs::create_directory(DataFolder() / "Contacts.dat");
  Select(options.contactList_, {0});
  // Two modal windows come in order: the edit dialog, then the error box.
  wxTEST_DIALOG(Click(options.contactToolBar_, OptionsDlg_::ID_EditContact),
                FillContact("Ann Smith", "+61412000111", ""),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the error box"));
  wxTEST_DIALOG(Click(options.contactToolBar_, OptionsDlg_::ID_DeleteContact),
                ExpectQuestion("Delete the selected contact?", wxID_YES),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the error box"));
  // After both failed writes, the list and the contacts in memory still hold the original contact
  // unchanged.
  EXPECT_EQ((std::vector<std::wstring>{L"Ann|+61412000111|"}), ContactRows(options.contactList_));
  ASSERT_EQ(1u, app_.OwnContacts().data_.size());
  EXPECT_EQ(L"Ann", app_.OwnContacts().data_[0].name_);
}

// Every field, choice, list and button of every page has a name a screen
// reader announces: the labels are tied to their fields.
TEST_F(OptionsPagesTest, EveryControlOfThePagesHasAnAccessibleName) {
  COptionsDialog& options = Options();
  // An empty list means every control has an accessible name.
  EXPECT_EQ(std::vector<std::string>(), sendora_test::UnnamedControls(&options));
  // These names come from the labels tied to each field.
  EXPECT_EQ("Address and port", AMX::wx::AccessibleName(options.proxyPort_));
  EXPECT_EQ("Your country code", AMX::wx::AccessibleName(options.country_));
  EXPECT_EQ("Account ID", AMX::wx::AccessibleName(options.accountIDText_));
}

} // namespace
