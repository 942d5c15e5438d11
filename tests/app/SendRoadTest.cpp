// The road of an SMS as a user takes it: from the notification-area menu a
// new SMS window, recipients and text typed with real keystrokes, Send, and
// the message delivered by the real gateway service and stored as sent.
#include "app/MainWindow.h"
#include "app/Sendora.h"
#include "ui/RecipientDialogs.h"

#include "AppTestHome.h"
#include "GatewayTestSupport.h"
#include "GuiWait.h"
#include "RoadSupport.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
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

// An information box whose text is checked.
class ExpectInfo : public wxExpectModalBase<wxMessageDialog> {
public:
  explicit ExpectInfo(std::string start) : start_(std::move(start)) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(0u, dialog->GetMessage().ToStdString().find(start_)) << dialog->GetMessage();
    return wxID_OK;
  }

private:
  std::string start_;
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
    const fs::path data = fs::path(home_) / "data" / "sendora";
    fs::remove_all(data);
    fs::create_directories(data);
    fs::remove_all(fs::path(home_) / "gateway"); // a service of its own for each test
    fs::create_directories(fs::path(home_) / "gateway");
    service_ = std::make_unique<gateway_test::Gatewayd>((fs::path(home_) / "gateway").string());
    ASSERT_NO_FATAL_FAILURE(road_test::OpenAccount(app_, *service_));
    road_test::EmptyStores(app_, data);
  }

  void TearDown() override {
    road_test::DestroyMessageWindows();
    service_.reset();
  }

  CMainWindow* NewSmsFromTheIcon() { return road_test::NewSmsFromTheIcon(app_); }

  static void Click(CMainWindow* window, int id) {
    wxCommandEvent click(wxEVT_TOOL, id);
    click.SetEventObject(window);
    window->ProcessWindowEvent(click);
  }

  std::vector<nlohmann::json> Delivered() const { return gateway_test::Outbox(service_->outbox()); }

  SendoraApp& app_ = wxGetApp();
  std::unique_ptr<gateway_test::Gatewayd> service_;
  static inline std::string home_;
};

TEST_F(SendRoadTest, TypedAndSentFromTheIconTheSmsIsDeliveredAndStoredAsSent) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->Raise();
  window->recipientsText->SetFocus();
  ASSERT_TRUE(WaitFor(
      [&] { return window->IsActive() && wxWindow::FindFocus() == window->recipientsText; }));
  wxUIActionSimulator sim;
  sim.Text("jo");
  ASSERT_TRUE(WaitFor([&] { return window->Recipients().Controller().IsSearchDlgShown(); }));
  sim.Char(WXK_RETURN);
  sim.Text("; 0412 999 000");
  ASSERT_TRUE(WaitFor([&] {
    return window->recipientsText->GetValue() == "John Smith; ; 0412 999 000";
  })) << window->recipientsText->GetValue();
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
  ASSERT_EQ(1u, app_.messages_.GetCount(CSMSMessage::Sent));
  EXPECT_EQ(L"Dinner at eight", app_.messages_.Get(CSMSMessage::Sent, 0).text_);
  CSMSMessageList onDisk;
  onDisk.Load(L"Messages.dat");
  EXPECT_EQ(1u, onDisk.GetCount(CSMSMessage::Sent));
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
  CSMSMessage draft(CSMSMessage::Draft, app_.settings_);
  draft.text_ = L"Call the plumber";
  draft.recipients_.data_ = {CContact(L"", L"0412 999 007", L"")};
  draft.date_ = AMX_Sendora::DateText(std::time(nullptr) - 24 * 3600);
  const auto id = app_.messages_.AddMessage(draft);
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
  EXPECT_EQ(0u, app_.messages_.GetCount(CSMSMessage::Reminder)) << "nothing pending";
  ASSERT_EQ(1u, app_.messages_.GetCount(CSMSMessage::Sent));
  EXPECT_FALSE(app_.messages_.Get(CSMSMessage::Sent, 0).isSendLater_);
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
  EXPECT_EQ(1u, app_.messages_.GetCount(CSMSMessage::Sent));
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
  EXPECT_EQ(0u, app_.messages_.GetCount(CSMSMessageList::All));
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
  EXPECT_EQ(1u, app_.messages_.GetCount(CSMSMessage::Sent));
}

// A refused account stops the send: the error is shown, nothing is stored.
TEST_F(SendRoadTest, AFatalRefusalKeepsTheWindowAndStoresNothing) {
  app_.settings_.installCode_ = L"000000";
  ASSERT_TRUE(app_.settings_.Apply().empty());
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  window->recipientsText->SetValue("0412 999 003");
  window->messageText->SetValue("Hello");
  wxTEST_DIALOG(Click(window, MainWindow_::ID_Send),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("send error"));
  EXPECT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(L"Hello", window->messageText->GetValue());
  EXPECT_EQ(0u, app_.messages_.GetCount(CSMSMessageList::All));
}

} // namespace

namespace {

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
