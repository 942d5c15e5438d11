// Pending reminders taken back at the real gateway service: deleted from
// the Messages page with the service asked to cancel them, and sent again
// from a reopened window, which withdraws the earlier send first. The
// reminders are handed to the service through the gateway library and put
// into the store as a send stores them; what arrives is read from the
// service's outbox after the reminders' times, and with a real Kannel in
// front of the phone network from what its fake SMSC received.
#include "app/Sendora.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDlg.h"

#include "AppTestHome.h"
#include "GatewayTestSupport.h"
#include "GuiWait.h"
#include "KannelHarness.h"
#include "NamedCases.h"
#include "RoadSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/datectrl.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "controls/TimePickerCtrl.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using sendora_test::operator<<;

// A message box: its text, or how the text starts, and the answer.
class ExpectBox : public wxExpectModalBase<wxMessageDialog> {
public:
  ExpectBox(std::string text, int answer, bool startOnly = false)
      : text_(std::move(text)), answer_(answer), startOnly_(startOnly) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    const std::string shown = dialog->GetMessage().ToStdString();
    if (startOnly_)
      EXPECT_EQ(0u, shown.find(text_)) << shown;
    else
      EXPECT_EQ(text_, shown);
    return answer_;
  }

private:
  std::string text_;
  int answer_;
  bool startOnly_;
};

const char kDeleteQuestion[] =
    "A pending reminder is selected. Cancel it at the SMS service too, so that it is not "
    "delivered? Yes cancels and deletes it; No deletes it here only, and it will still be "
    "delivered at its time.";

// A service from before message states, which cannot run here any more:
// a fake layer answering every request as such a service answered an
// operation it did not know.
gateway_test::SocketServer::Handler OlderService() {
  return [](int fd, const std::atomic<bool>&) {
    std::string request;
    if (gateway_test::ReadRequest(fd, request, 5000))
      gateway_test::WriteAll(
          fd, gateway_test::HttpReply(404, R"({"protocol":1,"ok":false,"code":2061,)"
                                           R"("text":"2061 Request refused: unknown operation"})"));
  };
}

std::string LocalTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

struct Person {
  const wchar_t* name;
  const char* number;  // as the user typed it
  const wchar_t* e164; // as the gateway took it
};
const Person kAnn{L"Ann", "0400 111 111", L"+61400111111"};
const Person kBob{L"Bob", "0400 222 222", L"+61400222222"};

class CancelRoadTest : public testing::Test {
protected:
  static void SetUpTestSuite() { home_ = UseAppTestHome("sendora-cancel"); }

  void SetUp() override {
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    ASSERT_NO_FATAL_FAILURE(
        road_test::FreshServiceAndStores(app_, home_, service_, ServiceArguments()));
  }

  void TearDown() override {
    road_test::DestroyMessageWindows();
    if (app_.optionsDialog_)
      app_.optionsDialog_->CloseForExit();
    app_.optionsDialog_ = nullptr;
    wxYield();
    service_.reset();
  }

  // Hands text for the people to the service, due at when ("" now), and
  // stores it as a send stores a pending reminder: its deliveries
  // scheduled under their keys. The record's ID.
  int64_t StoreReminder(const std::wstring& text, const std::vector<Person>& people,
                        std::time_t when, const std::vector<std::string>& sendTimes) {
    EXPECT_TRUE(AMX_BeginTransaction(1));
    for (std::size_t i = 0; i < people.size(); ++i)
      EXPECT_TRUE(AMX_SendSMS(people[i].number, AMX::Convert::Wide2UTF8(text).c_str(), false, false,
                              "", sendTimes[i].c_str(), ""))
          << gateway_test::LastErrorText();
    EXPECT_TRUE(AMX_EndTransaction()) << gateway_test::LastErrorText();
    const char* const* keys = nullptr;
    const int count = AMX_GetSendKeys(&keys);
    EXPECT_EQ(static_cast<int>(people.size()), count);
    CSMSMessage reminder(CSMSMessage::Reminder, app_.Settings());
    reminder.text_ = text;
    reminder.isSendLater_ = true;
    reminder.date_ = AMX::Convert::UTF82Wide(LocalTimeText(when));
    for (int i = 0; i < count; ++i) {
      const Person& person = people[static_cast<std::size_t>(i)];
      reminder.recipients_.data_.push_back(
          CContact(person.name, AMX::Convert::UTF82Wide(person.number), L""));
      CDelivery delivery;
      delivery.name_ = person.name;
      delivery.number_ = person.e164;
      delivery.key_ = AMX::Convert::UTF82Wide(keys[i]);
      delivery.state_ = CDelivery::Scheduled;
      reminder.deliveries_.push_back(delivery);
    }
    const int64_t id = app_.Messages().AddMessage(reminder);
    app_.Messages().Save();
    return id;
  }

  int64_t StoreReminder(const std::wstring& text, const std::vector<Person>& people,
                        std::time_t when) {
    return StoreReminder(text, people, when,
                         std::vector<std::string>(people.size(), LocalTimeText(when)));
  }

  std::vector<nlohmann::json> Delivered() const { return gateway_test::Outbox(service_->outbox()); }

  virtual std::vector<std::string> ServiceArguments() const { return {}; }
  // The numbers the SMS went to: the outbox here, the phone network with
  // Kannel.
  virtual std::vector<std::string> Arrived() const {
    std::vector<std::string> numbers;
    for (const nlohmann::json& line : Delivered())
      numbers.push_back(line["to"].get<std::string>());
    return numbers;
  }

  void DeletedWithCancelNeverArrives() {
    const std::time_t due = std::time(nullptr) + 4;
    StoreReminder(L"Dentist at nine", {kAnn, kBob}, due);
    COptionsDialog& options = RemindersPage();
    wxTEST_DIALOG(Tool(options, OptionsDlg_::ID_DeleteMsg), ExpectBox(kDeleteQuestion, wxID_YES));
    EXPECT_EQ(0u, Reminders());
    EXPECT_EQ(0, options.messageList_->GetItemCount());
    CSMSMessageList stored;
    stored.Load(L"Messages.dat");
    EXPECT_EQ(0u, stored.GetCount(CSMSMessageList::All));
    WaitUntil(due + 2);
    EXPECT_TRUE(Arrived().empty()) << "never delivered after its time";
  }

  void RescheduledArrivesOnceAtTheNewTime() {
    const std::time_t first = std::time(nullptr) + 4;
    const int64_t id = StoreReminder(L"Dentist at nine", {kAnn}, first);
    CMainWindow* window = Reopen(id);
    const std::time_t later = first + 4;
    PickTime(window, later);
    road_test::Click(window, MainWindow_::ID_Send);
    ASSERT_TRUE(WaitFor([&] { return app_.openWindows_.empty(); })) << "the window closed";
    ASSERT_EQ(1u, Reminders());
    const CSMSMessage& stored = app_.Messages().Get(CSMSMessage::Reminder, 0);
    EXPECT_EQ(AMX::Convert::UTF82Wide(LocalTimeText(later)), stored.date_);
    EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessage::Sent));

    WaitUntil(first + 1);
    EXPECT_TRUE(Arrived().empty()) << "not at the old time";
    WaitUntil(later + 1);
    ASSERT_TRUE(WaitFor([&] { return !Arrived().empty(); }, 10000)) << "at the new time";
    WaitUntil(later + 3);
    EXPECT_EQ(std::vector<std::string>{"+61400111111"}, Arrived()) << "once";
  }

  static void WaitUntil(std::time_t when) {
    while (std::time(nullptr) <= when + 1) {
      wxYield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Points the library at another server, the account staying as it is.
  void UseServer(int port) {
    AMX_Internal::ResetConfig();
    AMX_AddServerAddress("127.0.0.1", port, false);
    ASSERT_TRUE(app_.Settings().Apply().empty());
  }

  COptionsDialog& RemindersPage() {
    app_.CreateOptionsWindow();
    COptionsDialog& options = *app_.optionsDialog_;
    Tool(options, OptionsDlg_::ID_FilterShowReminders);
    options.messageList_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    return options;
  }

  static void Tool(COptionsDialog& options, int id) {
    wxCommandEvent click(wxEVT_TOOL, id);
    click.SetEventObject(options.messageToolBar_);
    options.messageToolBar_->ProcessWindowEvent(click);
  }

  CMainWindow* Reopen(int64_t id) {
    auto* window = new CMainWindow(app_.WindowHost(), id, false);
    app_.openWindows_[static_cast<uint32_t>(id)] = window;
    window->Show();
    return window;
  }

  static void PickTime(CMainWindow* window, std::time_t when) {
    const wxDateTime at(when);
    window->datePicker->SetValue(at);
    window->timePicker->SetValue(at);
  }

  std::size_t Reminders() const { return app_.Messages().GetCount(CSMSMessage::Reminder); }

  SendoraApp& app_ = wxGetApp();
  std::unique_ptr<gateway_test::Gatewayd> service_;
  static inline std::string home_;
};

TEST_F(CancelRoadTest, AReminderDeletedWithCancelNeverArrives) {
  DeletedWithCancelNeverArrives();
}

// When the service cannot cancel, the user hears why and the record stays
// unless the user wants it gone all the same.
struct NotCancelledCase {
  const char* name;
  bool olderService; // else no server answers
  const char* says;
};

class DeleteNotCancelledTest : public CancelRoadTest,
                               public testing::WithParamInterface<NotCancelledCase> {};

TEST_P(DeleteNotCancelledTest, KeepsTheRecordUnlessTheUserInsists) {
  StoreReminder(L"Dentist at nine", {kAnn}, std::time(nullptr) + 3600);
  gateway_test::SocketServer older(OlderService());
  ASSERT_NO_FATAL_FAILURE(
      UseServer(GetParam().olderService ? older.port() : sendora_test::FreePort()));
  COptionsDialog& options = RemindersPage();
  wxTEST_DIALOG(Tool(options, OptionsDlg_::ID_DeleteMsg), ExpectBox(kDeleteQuestion, wxID_YES),
                ExpectBox(GetParam().says, wxID_NO, true));
  EXPECT_EQ(1u, Reminders());
  wxTEST_DIALOG(Tool(options, OptionsDlg_::ID_DeleteMsg), ExpectBox(kDeleteQuestion, wxID_YES),
                ExpectBox(GetParam().says, wxID_YES, true));
  EXPECT_EQ(0u, Reminders());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, DeleteNotCancelledTest,
    testing::Values(
        NotCancelledCase{"OlderService", true,
                         "The SMS service does not offer cancelling: the reminder will still be "
                         "delivered at its time.\n\nDelete it here anyway? It may still be "
                         "delivered at its time."},
        NotCancelledCase{"NoConnection", false, "The reminder could not be cancelled: "}),
    sendora_test::CaseName());

// Rescheduled in a reopened window, a reminder arrives once, at its new
// time, and the history keeps the new one only.
TEST_F(CancelRoadTest, ARescheduledReminderArrivesOnceAtTheNewTime) {
  RescheduledArrivesOnceAtTheNewTime();
}

// The earlier reminder already went to Ann: sent again, it goes to Bob only,
// and Ann hears nothing twice; when it went to everyone, nothing is sent.
TEST_F(CancelRoadTest, ARemindersRecipientsItAlreadyWentToAreNotSentItAgain) {
  const std::time_t due = std::time(nullptr) + 3600;
  const int64_t id = StoreReminder(L"Dentist at nine", {kAnn, kBob}, due,
                                   {"", LocalTimeText(due)}); // Ann's went at once
  ASSERT_EQ(1u, Delivered().size());
  CMainWindow* window = Reopen(id);
  wxTEST_DIALOG(road_test::Click(window, MainWindow_::ID_Send),
                ExpectBox("The earlier reminder was already handed on to Ann. It is not sent to "
                          "them again, only to the others.",
                          wxID_OK));
  ASSERT_TRUE(WaitFor([&] { return app_.openWindows_.empty(); })) << "the window closed";
  ASSERT_EQ(2u, Reminders()) << "the earlier one stays: it went to Ann";
  const CSMSMessage& sent = app_.Messages().Get(CSMSMessage::Reminder, 1);
  ASSERT_EQ(1u, sent.recipients_.data_.size());
  EXPECT_EQ(L"Bob", sent.recipients_.data_[0].name_);
  EXPECT_EQ(1u, Delivered().size());

  const int64_t toAnn = StoreReminder(L"Lunch at one", {kAnn}, due, {""});
  ASSERT_EQ(2u, Delivered().size());
  CMainWindow* again = Reopen(toAnn);
  wxTEST_DIALOG(
      road_test::Click(again, MainWindow_::ID_Send),
      ExpectBox("The earlier reminder was already handed on to Ann. It is not sent again.",
                wxID_OK));
  EXPECT_FALSE(again->IsBeingDeleted()) << "the window stays";
  EXPECT_EQ(1u, app_.openWindows_.count(static_cast<uint32_t>(toAnn)));
  EXPECT_EQ(3u, Reminders());
  EXPECT_EQ(2u, Delivered().size());
}

TEST_F(CancelRoadTest, AServiceThatCannotCancelAsksBeforeSendingAgain) {
  const int64_t id = StoreReminder(L"Dentist at nine", {kAnn}, std::time(nullptr) + 3600);
  gateway_test::SocketServer older(OlderService());
  ASSERT_NO_FATAL_FAILURE(UseServer(older.port()));
  CMainWindow* window = Reopen(id);
  wxTEST_DIALOG(road_test::Click(window, MainWindow_::ID_Send),
                ExpectBox("The SMS service does not offer cancelling: the reminder will still be "
                          "delivered at its time.\n\nSend the new reminder anyway? The earlier "
                          "one may arrive too.",
                          wxID_NO));
  EXPECT_EQ(1u, app_.openWindows_.count(static_cast<uint32_t>(id))) << "the window stays";
  EXPECT_EQ(1u, Reminders());
  EXPECT_EQ(1, older.connections()) << "asked to cancel, nothing sent";
}

// The same roads with Kannel handing the SMS to the (fake) phone network:
// what is cancelled in time never reaches it.
class CancelRoadKannelTest : public CancelRoadTest {
protected:
  void SetUp() override {
    if (!kannel_test::KannelInstalled())
      GTEST_SKIP() << "Kannel (packages kannel, kannel-extras) is not installed";
    kannel_.Start();
    CancelRoadTest::SetUp();
  }

  void TearDown() override {
    CancelRoadTest::TearDown();
    kannel_.Stop();
  }

  std::vector<std::string> ServiceArguments() const override {
    return {"--kannel-url", kannel_.SendSmsUrl(),     "--kannel-user",
            "sendora",      "--kannel-password-file", kannel_.PasswordFile()};
  }

  std::vector<std::string> Arrived() const override {
    std::vector<std::string> numbers;
    for (const kannel_test::Received& received : kannel_.Messages())
      numbers.push_back(received.to);
    return numbers;
  }

  sendora_test::TempDir kannelDir_{"sendora-cancel-kannel"};
  kannel_test::CKannel kannel_{kannelDir_.Path()};
};

TEST_F(CancelRoadKannelTest, AReminderDeletedWithCancelNeverReachesThePhoneNetwork) {
  DeletedWithCancelNeverArrives();
}

TEST_F(CancelRoadKannelTest, ARescheduledReminderReachesThePhoneNetworkOnceAtTheNewTime) {
  RescheduledArrivesOnceAtTheNewTime();
}

} // namespace
