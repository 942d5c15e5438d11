// The road of an SMS as a user takes it: from the notification-area menu a
// new SMS window, recipients and text typed with real keystrokes, Send, and
// the message delivered by the real gateway service and stored as sent.
#include "app/Sendora.h"
#include "sending/DeliveryStates.h"
#include "ui/MainWindow.h"
#include "ui/RecipientDialogs.h"

#include "AppTestHome.h"
#include "GatewayTestSupport.h"
#include "GuiWait.h"
#include "NamedCases.h"
#include "RoadSupport.h"
#include "Screenshot.h"
#include "SmtpTestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {

using sendora_test::operator<<;

// A message box whose text is checked: how it starts, and what it holds
// further on.
class ExpectInfo : public wxExpectModalBase<wxMessageDialog> {
public:
  explicit ExpectInfo(std::string start, std::vector<std::string> holds = {})
      : start_(std::move(start)), holds_(std::move(holds)) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    const std::string text = dialog->GetMessage().ToStdString();
    EXPECT_EQ(0u, text.find(start_)) << text;
    for (const std::string& part : holds_)
      EXPECT_NE(std::string::npos, text.find(part)) << part << " in " << text;
    return wxID_OK;
  }

private:
  std::string start_;
  std::vector<std::string> holds_;
};

// The invalid-recipients dialog, answered with Send.
class ExpectInvalidRecipients : public wxExpectModalBase<CInvalidRecipientsDlg> {
public:
  explicit ExpectInvalidRecipients(int rows) : rows_(rows) {}

protected:
  int OnInvoked(CInvalidRecipientsDlg* dialog) const override {
    EXPECT_EQ(rows_, dialog->invalidList_->GetItemCount());
    return wxID_OK;
  }

private:
  int rows_;
};

class SendRoadTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    home_ = UseAppTestHome("sendora-road",
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:jo1\r\nFN:John Smith\r\n"
                           "TEL;TYPE=cell:0412 345 678\r\nEMAIL:john@example.org\r\nEND:VCARD\r\n");
  }

  void SetUp() override {
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    ASSERT_NO_FATAL_FAILURE(road_test::FreshServiceAndStores(app_, home_, service_));
  }

  void TearDown() override {
    road_test::DestroyMessageWindows();
    service_.reset();
  }

  CMainWindow* NewSmsFromTheIcon() { return road_test::NewSmsFromTheIcon(app_); }

  static void Click(CMainWindow* window, int id) { road_test::Click(window, id); }

  std::vector<nlohmann::json> Delivered() const { return gateway_test::Outbox(service_->outbox()); }

  SendoraApp& app_ = wxGetApp();
  std::unique_ptr<gateway_test::Gatewayd> service_;
  static inline std::string home_;
};

TEST_F(SendRoadTest, TypedAndSentFromTheIconTheSmsIsDeliveredAndStoredAsSent) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  ASSERT_NO_FATAL_FAILURE(road_test::TypeJohnAndANumber(window));
  wxUIActionSimulator sim;
  window->messageText->SetFocus();
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == window->messageText; }));
  sim.Text("Dinner at eight");
  ASSERT_TRUE(WaitFor([&] { return window->messageText->GetValue() == "Dinner at eight"; }))
      << window->messageText->GetValue();
  Screenshot(window, "message-window-sending");

  Click(window, MainWindow_::ID_Send);
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }))
      << "the window closes after the send";
  const std::vector<nlohmann::json> delivered = Delivered();
  ASSERT_EQ(2u, delivered.size());
  std::set<std::string> numbers;
  for (const nlohmann::json& line : delivered) {
    numbers.insert(line["to"].get<std::string>());
    EXPECT_EQ("Dinner at eight", line["text"].get<std::string>());
  }
  EXPECT_EQ((std::set<std::string>{"+61412345678", "+61412999000"}), numbers);
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  EXPECT_EQ(L"Dinner at eight", app_.Messages().Get(CSMSMessage::Sent, 0).text_);
  CSMSMessageList onDisk;
  onDisk.Load(L"Messages.dat");
  ASSERT_EQ(1u, onDisk.GetCount(CSMSMessage::Sent));
  // Each SMS is kept with its key, for asking the service what became of it.
  const std::vector<CDelivery>& deliveries = onDisk.Get(CSMSMessage::Sent, 0).deliveries_;
  ASSERT_EQ(2u, deliveries.size());
  std::set<std::wstring> keys, storedNumbers;
  for (const CDelivery& delivery : deliveries) {
    EXPECT_EQ(CDelivery::Accepted, delivery.state_);
    keys.insert(delivery.key_);
    storedNumbers.insert(delivery.number_);
  }
  EXPECT_EQ((std::set<std::wstring>{L"0412 345 678", L"0412 999 000"}), storedNumbers);
  EXPECT_EQ(2u, keys.size());
  EXPECT_EQ(0u, keys.count(L""));
}

// The Messages page asks the service what became of the SMS: the stored
// deliveries turn Delivered, in the store and in Messages.dat.
TEST_F(SendRoadTest, TheMessagesPageShownRefreshesTheStates) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("0412 999 001; 0412 999 002; 0412 999 003");
  window->messageText->SetValue("States");
  Click(window, MainWindow_::ID_Send);
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }));
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  ASSERT_EQ(3u, app_.Messages().Get(CSMSMessage::Sent, 0).deliveries_.size());

  app_.OnTaskBar_Messages();
  auto allDelivered = [&](const CSMSMessageList& store) {
    for (const CDelivery& delivery : store.Get(CSMSMessage::Sent, 0).deliveries_)
      if (delivery.state_ != CDelivery::Delivered)
        return false;
    return true;
  };
  ASSERT_TRUE(WaitFor([&] { return allDelivered(app_.Messages()); }, 20000));
  EXPECT_TRUE(app_.States().StatesAvailable());
  CSMSMessageList onDisk;
  onDisk.Load(L"Messages.dat");
  EXPECT_TRUE(allDelivered(onDisk));
}

// The question about a send time that has passed.
class ExpectPastTime : public wxExpectModalBase<wxMessageDialog> {
public:
  explicit ExpectPastTime(int answer) : answer_(answer) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_NE(std::string::npos,
              dialog->GetMessage().find("has passed. Send it now, or pick another time?"))
        << dialog->GetMessage();
    EXPECT_EQ("Send now", dialog->GetYesLabel());
    EXPECT_EQ("Pick another time", dialog->GetNoLabel());
    return answer_;
  }

private:
  int answer_;
};

// A draft saved yesterday, reopened and set to go later, has yesterday's
// time in its pickers: the window says that it has passed, and Send asks.
// Picking another time sends nothing; sending now delivers it and lists it
// as sent, not as a pending reminder.
TEST_F(SendRoadTest, APastSendTimeIsShownAndSendAsksToSendNowOrPickAnotherTime) {
  CSMSMessage draft(CSMSMessage::Draft, app_.Settings());
  draft.text_ = L"Call the plumber";
  draft.recipients_.data_ = {CContact(L"", L"0412 999 007", L"")};
  draft.date_ = AMX_Sendora::DateText(std::time(nullptr) - 24 * 3600);
  const auto id = app_.Messages().AddMessage(draft);
  app_.OpenWindow(static_cast<uint32_t>(id));
  auto* window = dynamic_cast<CMainWindow*>(app_.openWindows_.at(static_cast<uint32_t>(id)));
  ASSERT_NE(nullptr, window);
  window->sendLaterCheck->SetValue(true);
  wxCommandEvent tick(wxEVT_CHECKBOX, window->sendLaterCheck->GetId());
  tick.SetEventObject(window->sendLaterCheck);
  window->sendLaterCheck->ProcessWindowEvent(tick);
  window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_NE(wxNOT_FOUND, window->counterNote->GetLabel().Find("The chosen time has passed"));

  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectPastTime(wxID_NO));
  EXPECT_TRUE(Delivered().empty());
  EXPECT_TRUE(window->sendLaterCheck->GetValue());
  EXPECT_EQ(1u, app_.openWindows_.size()) << "the window stays for another time";

  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectPastTime(wxID_YES));
  ASSERT_TRUE(WaitFor([&] { return app_.openWindows_.empty(); }));
  EXPECT_EQ(1u, Delivered().size());
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessage::Reminder)) << "nothing pending";
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  EXPECT_FALSE(app_.Messages().Get(CSMSMessage::Sent, 0).isSendLater_);
}

// "Kim" has no number: the invalid-recipients dialog asks; Send goes on.
TEST_F(SendRoadTest, AnInvalidRecipientIsAskedAboutAndTheOthersServed) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("Kim::; 0412 999 001");
  window->messageText->SetValue("Hello");
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectInvalidRecipients(1));
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }));
  ASSERT_EQ(1u, Delivered().size());
  EXPECT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  // Kim, who has no number, is not kept as a contact; the number is.
  ASSERT_EQ(1u, app_.OwnContacts().data_.size());
  EXPECT_EQ(L"0412 999 001", app_.OwnContacts().data_[0].mobileNumber_);
  CContactsList onDisk;
  onDisk.Load(app_.OwnContacts().fileName_);
  EXPECT_EQ(1u, onDisk.data_.size());
}

// Nobody could be sent to: the user is told, nothing is stored, the window
// stays with its message.
TEST_F(SendRoadTest, ASendThatReachedNobodyIsNotStored) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("Kim::");
  window->messageText->SetValue("Hello");
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectInvalidRecipients(1),
                ExpectInfo("No SMS was sent"));
  EXPECT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessageList::All));
  EXPECT_TRUE(Delivered().empty());
}

// E-mail copies ticked, no SMTP server: the SMS goes, the user is told once.
TEST_F(SendRoadTest, CopiesWithoutAnSmtpServerAreSkippedAndTheSmsStands) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("Ann:0412 999 002:ann@example.org");
  window->messageText->SetValue("Hello");
  window->ccToEmailCheck->SetValue(true);
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectInfo("No e-mail copies were sent"));
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }));
  EXPECT_EQ(1u, Delivered().size());
  EXPECT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
}

// A refused account stops the send: the error is shown, nothing is stored.
TEST_F(SendRoadTest, AFatalRefusalKeepsTheWindowAndStoresNothing) {
  app_.Settings().installCode_ = L"000000";
  ASSERT_TRUE(app_.Settings().Apply().empty());
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("0412 999 003");
  window->messageText->SetValue("Hello");
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("send error"));
  EXPECT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(L"Hello", window->messageText->GetValue());
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessageList::All));
}

} // namespace

namespace {

using sendora_test::operator<<;

// A send shows its progress once it runs longer than the delay (here at
// once) and still ends as usual: the progress goes away by itself instead
// of waiting for a click at the end (no modal dialog is met).
TEST_F(SendRoadTest, ASendShowingItsProgressEndsAsUsual) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->progressDelayMs_ = 0;
  window->recipientsText->SetValue("0412 999 004; 0412 999 005; 0412 999 006");
  window->messageText->SetValue("Hello");
  Click(window, MainWindow_::ID_Send);
  EXPECT_EQ(1, window->progressShown_);
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }));
  EXPECT_EQ(3u, Delivered().size());
  for (wxWindow* w : wxTopLevelWindows)
    EXPECT_FALSE(w->IsShown() && w->IsKindOf(wxCLASSINFO(wxGenericProgressDialog)))
        << "the progress is gone";
}

} // namespace

namespace {

using sendora_test::operator<<;

// What a send that did not reach everyone leaves: the boxes the user is
// shown (in order, each by the start of its text), what is stored as sent,
// and what stays in the window.
struct ShortSendCase {
  const char* name;
  const char* recipients;
  int sendLaterDays;                 // 0: now
  std::vector<std::string> smtpArgs; // SMS by mail through this server when given
  std::vector<std::string> boxes;
  size_t stored;                 // recipients of the message stored as sent; 0: none stored
  std::vector<std::string> kept; // numbers that must stay in the field
};

const char kRefusedHeading[] = "The SMS service did not take the SMS for these recipients:\n";
const char kPartly[] = "The SMS went to 1 of 2 recipients";

class ShortSend : public SendRoadTest, public testing::WithParamInterface<ShortSendCase> {};

INSTANTIATE_TEST_SUITE_P(
    Road, ShortSend,
    testing::Values(
        ShortSendCase{"RefusedForEveryoneASendLaterTooFarAhead",
                      "0412 999 010",
                      400,
                      {},
                      {std::string(kRefusedHeading) + "0412 999 010: the delivery time is not"},
                      0,
                      {"0412 999 010"}},
        ShortSendCase{"RefusedForEveryoneEighteenDigits",
                      "123456789012345678",
                      0,
                      {},
                      {std::string(kRefusedHeading) +
                       "123456789012345678: this is not a valid mobile number"},
                      0,
                      {"123456789012345678"}},
        ShortSendCase{"OneRefusedOneServed",
                      "0412 999 011; 123456789012345678",
                      0,
                      {},
                      {kRefusedHeading, kPartly},
                      1,
                      {"123456789012345678"}},
        ShortSendCase{
            "SmsByMailAndTheMailServerStopsAfterOne",
            "0412 999 015; 0412 999 016",
            0,
            {"--store", "--max-mails", "1"},
            {"Incorrect response code to command 'End of message': Response<452", kPartly},
            1,
            {}}),
    sendora_test::CaseName());

// A message stored as sent went to the recipients it lists; what did not
// go stays in the window, its text kept, ready to be sent to them.
TEST_P(ShortSend, WhatWentIsStoredAndTheRestStaysInTheWindow) {
  const ShortSendCase& c = GetParam();
  std::unique_ptr<MailTest::SmtpTestServer> smtp;
  if (!c.smtpArgs.empty()) {
    smtp = std::make_unique<MailTest::SmtpTestServer>(c.smtpArgs);
    ASSERT_TRUE(smtp->Ok());
    app_.Settings().smtpAddress_ = L"localhost";
    app_.Settings().smtpPort_ = static_cast<uint32_t>(smtp->Port());
    app_.Settings().smtpUser_ = L"user";
    app_.Settings().smtpPassword_ = L"secret";
    app_.Settings().useSMTP_ = true;
    app_.Settings().sendLump_ = false;
  }
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue(c.recipients);
  window->messageText->SetValue("Hello");
  if (c.sendLaterDays != 0) {
    window->sendLaterCheck->SetValue(true);
    window->datePicker->SetValue(wxDateTime::Now() + wxDateSpan::Days(c.sendLaterDays));
  }
  auto send = [&] { Click(window, MainWindow_::ID_Send); };
  if (c.boxes.size() == 1) {
    wxTEST_DIALOG(send(), ExpectInfo(c.boxes[0]));
  } else {
    wxTEST_DIALOG(send(), ExpectInfo(c.boxes[0]), ExpectInfo(c.boxes[1]));
  }
  app_.Settings().useSMTP_ = false;
  app_.Settings().sendLump_ = true;

  ASSERT_EQ(1u, app_.newWindows_.size()) << "the window stays";
  EXPECT_EQ(L"Hello", window->messageText->GetValue());
  // Typed recipients became own contacts only where the SMS went.
  EXPECT_EQ(c.stored, app_.OwnContacts().data_.size());
  // Every recipient is either in the stored message or still in the field.
  std::multiset<std::string> seen;
  const CContactsList inTheField = window->Recipients().Controller().ResolveRecipientsList();
  for (const CContact& to : inTheField.data_)
    seen.insert(AMX::Convert::Wide2UTF8(to.mobileNumber_));
  for (const std::string& number : c.kept)
    EXPECT_EQ(1u, seen.count(number)) << number << " stays";
  ASSERT_EQ(c.stored == 0 ? 0u : 1u, app_.Messages().GetCount(CSMSMessageList::All));
  if (c.stored != 0) {
    const CSMSMessage& stored = app_.Messages().Get(CSMSMessage::Sent, 0);
    EXPECT_EQ(c.stored, stored.recipients_.data_.size());
    EXPECT_EQ(c.stored, stored.deliveries_.size());
    for (const CContact& to : stored.recipients_.data_)
      seen.insert(AMX::Convert::Wide2UTF8(to.mobileNumber_));
  }
  std::multiset<std::string> all;
  for (std::string rest = c.recipients; !rest.empty();) {
    const size_t end = rest.find("; ");
    all.insert(rest.substr(0, end));
    rest = end == std::string::npos ? "" : rest.substr(end + 2);
  }
  EXPECT_EQ(all, seen);
  if (!smtp) {
    EXPECT_EQ(c.stored, Delivered().size());
  }
}

struct CopyCase {
  const char* name;
  std::vector<std::string> smtpArgs; // {} => no server listens
  std::vector<std::string> noticeHolds;
  std::vector<std::string> arrived;
};

class FailingCopies : public SendRoadTest, public testing::WithParamInterface<CopyCase> {};

INSTANTIATE_TEST_SUITE_P(
    Road, FailingCopies,
    testing::Values(CopyCase{"ServerDown",
                             {},
                             {"\"Ann\" <ann@example.org>: SMTP error:\nConnection refused",
                              "\"Bob\" <bob@example.org>: SMTP error:\nConnection refused"},
                             {}},
                    CopyCase{"RefusingOneAddress",
                             {"--store", "--refuse", "ann@example.org"},
                             {"\"Ann\" <ann@example.org>: SMTP error:\nIncorrect response code"},
                             {"bob@example.org"}}),
    sendora_test::CaseName());

// The copies are a result of their own: the SMS went, so the message is
// stored and the window closes; the notice names the copies that failed.
TEST_P(FailingCopies, TheSmsIsStoredAndTheNoticeNamesTheCopies) {
  std::unique_ptr<MailTest::SmtpTestServer> smtp;
  int port = sendora_test::FreePort();
  if (!GetParam().smtpArgs.empty()) {
    smtp = std::make_unique<MailTest::SmtpTestServer>(GetParam().smtpArgs);
    ASSERT_TRUE(smtp->Ok());
    port = smtp->Port();
  }
  app_.Settings().smtpAddress_ = L"localhost";
  app_.Settings().smtpPort_ = static_cast<uint32_t>(port);
  app_.Settings().smtpUser_ = L"user";
  app_.Settings().smtpPassword_ = L"secret";
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue(
      "Ann:0412 999 012:ann@example.org; Bob:0412 999 013:bob@example.org");
  window->messageText->SetValue("Hello");
  window->ccToEmailCheck->SetValue(true);
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send),
                ExpectInfo("The SMS was sent, but these e-mail copies could not be sent:\n",
                           GetParam().noticeHolds));
  app_.Settings().smtpAddress_ = L"";

  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); })) << "the window closes";
  EXPECT_EQ(2u, Delivered().size());
  EXPECT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  std::vector<std::string> arrived;
  for (const std::string& envelope : smtp ? smtp->Envelopes() : std::vector<std::string>{}) {
    const nlohmann::json parsed = nlohmann::json::parse(envelope);
    for (const nlohmann::json& to : parsed["rcpt_tos"])
      arrived.push_back(to.get<std::string>());
  }
  EXPECT_EQ(GetParam().arrived, arrived);
}

// Messages.dat cannot be written (a folder stands in its place): the user
// learns that the SMS went, and the same window cannot send it twice.
TEST_F(SendRoadTest, SentButNotSavedSaysSoAndDoesNotSendTwice) {
  const fs::path store = fs::path(home_) / "data" / "sendora" / "Messages.dat";
  fs::create_directories(store);
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("0412 999 014");
  window->messageText->SetValue("Hello");
  const std::string saidSo = "The SMS was sent, but it could not be saved in the message history.";
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectInfo(saidSo));
  ASSERT_EQ(1u, app_.newWindows_.size()) << "the window stays";
  EXPECT_EQ(1u, Delivered().size());
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessageList::All));

  window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_FALSE(window->sendToolBar->GetToolEnabled(MainWindow_::ID_Send));
  Click(window, MainWindow_::ID_Send); // an unexpected box would fail the test
  EXPECT_EQ(1u, Delivered().size()) << "not delivered twice";

  window->messageText->SetValue("Hello again");
  window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_TRUE(window->sendToolBar->GetToolEnabled(MainWindow_::ID_Send));
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectInfo(saidSo));
  EXPECT_EQ(2u, Delivered().size());
  fs::remove_all(store);
}

// Cancel in the progress half-way: what went is stored with the
// recipients that got it; the others stay in the window.
TEST_F(SendRoadTest, CancelHalfWayStoresWhatWentAndKeepsTheRest) {
  app_.Settings().sendLump_ = false;
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  std::string recipients;
  const int count = 60;
  for (int i = 0; i < count; ++i)
    recipients += "0412 998 " + std::to_string(100 + i) + "; ";
  window->recipientsText->SetValue(recipients);
  window->messageText->SetValue("Hello");
  window->progressDelayMs_ = 0;
  int steps = 0;
  window->duringSend_ = [&] {
    if (++steps == 2)
      window->CancelSend();
  };
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send), ExpectInfo("Sending was cancelled."),
                ExpectInfo("The SMS went to "));
  app_.Settings().sendLump_ = true;

  const size_t went = Delivered().size();
  ASSERT_GT(went, 0u);
  ASSERT_LT(went, static_cast<size_t>(count));
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  EXPECT_EQ(went, app_.Messages().Get(CSMSMessage::Sent, 0).recipients_.data_.size());
  ASSERT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(count - went, window->Recipients().Controller().ResolveRecipientsList().data_.size());
}

// Exit from the icon while a send shows its progress: the send stops at
// its next step, and only then are the windows closed (after the usual
// question about unsaved messages).
TEST_F(SendRoadTest, ExitDuringASendWaitsForItsEnd) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("0412 999 017; 0412 999 018");
  window->messageText->SetValue("Hello");
  window->progressDelayMs_ = 0;
  bool exited = false;
  window->duringSend_ = [&] {
    if (!exited) {
      exited = true;
      app_.OnTaskBar_Exit();
    }
  };
  wxTEST_DIALOG(
      {
        Click(window, MainWindow_::ID_Send);
        WaitFor([&] { return app_.newWindows_.empty(); });
      },
      ExpectInfo("Sending was cancelled."),
      wxExpectModal<wxMessageDialog>(wxYES).Describe("save before exit"));
  EXPECT_TRUE(app_.newWindows_.empty());
  EXPECT_TRUE(app_.exitRequested_);
  app_.exitRequested_ = false;
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Draft));
}

} // namespace
