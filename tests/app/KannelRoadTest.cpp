// The road of an SMS to the phone network: a message window opened from the
// notification-area menu, recipients typed with real keystrokes, Send; the
// real gateway service hands the message on to a real Kannel, whose fake
// SMSC logs what reached the network and reports it delivered.
#include "app/Sendora.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDlg.h"

#include "AppTestHome.h"
#include "GatewayTestSupport.h"
#include "GuiWait.h"
#include "KannelHarness.h"
#include "NamedCases.h"
#include "RoadSupport.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using AMX::Convert::UTF82Wide;
using kannel_test::Received;

namespace {

using sendora_test::operator<<;

// One message case: the text typed into the window and the coding Kannel's fake SMSC must report
// for it.
struct RoadCase {
  const char* name;
  const char* text;   // UTF-8
  const char* coding; // as fakesmsc names it
};

// Two cases, one in Cyrillic expected as "ucs-2" and one in GSM characters, including braces,
// brackets and the euro sign, expected as "text". Both must fit one part.
const RoadCase kRoadCases[] = {
    {"CyrillicAsUcs2", "Привет! Ужин в восемь?", "ucs-2"},
    {"GsmAsSevenBit", "Dinner at 8 {Anna}, 5 € [ok]", "text"},
};

class KannelRoad : public testing::Test {
protected:
  // The home folder is set up once for the suite, with a vCard for John Smith. His cell number
  // 0412 345 678 is what later arrives as +61412345678.
  static void SetUpTestSuite() {
    home_ = UseAppTestHome("sendora-kannel-road",
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:jo1\r\nFN:John Smith\r\n"
                           "TEL;TYPE=cell:0412 345 678\r\nEND:VCARD\r\n");
  }

  // Kannel starts before the service because the service's arguments carry Kannel's send URL and
  // password file. Both the data and the gateway folders are wiped each test, so no messages or
  // outbox from an earlier test remain.
  void SetUp() override {
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    if (!kannel_test::KannelInstalled())
      GTEST_SKIP() << "Kannel (packages kannel, kannel-extras) is not installed";
    kannel_.Start();

    const fs::path data = fs::path(home_) / "data" / "sendora";
    fs::remove_all(data);
    fs::create_directories(data);
    serviceDir_ = (fs::path(home_) / "gateway").string();
    fs::remove_all(serviceDir_);
    fs::create_directories(serviceDir_);
    service_ = std::make_unique<gateway_test::Gatewayd>(
        serviceDir_,
        std::vector<std::string>{"--kannel-url", kannel_.SendSmsUrl(), "--kannel-user", "sendora",
                                 "--kannel-password-file", kannel_.PasswordFile()});
    ASSERT_NO_FATAL_FAILURE(road_test::OpenAccount(app_, *service_));
    road_test::EmptyStores(app_, data);
  }

  // Teardown runs in reverse order of setup: windows first, then the service that talks to Kannel,
  // then Kannel itself.
  void TearDown() override {
    road_test::DestroyMessageWindows();
    service_.reset();
    kannel_.Stop();
  }

  CMainWindow* NewSmsFromTheIcon() { return road_test::NewSmsFromTheIcon(app_); }

  // The service's --print-outbox, where each message handed on stands.
  std::string OutboxPrintout() const {
    return sendora_test::RunProcess({gateway_test::GatewaydPath(), "--print-outbox", "--db",
                                     serviceDir_ + "/gateway.db"})
        .out;
  }

  // The comparison yields a bool, which adds 0 or 1 per line, giving the number of lines that
  // contain part.
  static int LinesWith(const std::string& text, const std::string& part) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      n += line.find(part) != std::string::npos;
    return n;
  }

  SendoraApp& app_ = wxGetApp();
  sendora_test::TempDir kannelDir_{"sendora-kannel-road"};
  // kannelDir_ is declared just before kannel_, so its folder exists when kannel_ is constructed
  // with its path.
  kannel_test::CKannel kannel_{kannelDir_.Path()};
  std::string serviceDir_;
  std::unique_ptr<gateway_test::Gatewayd> service_;
  static inline std::string home_;
};

class KannelRoadTest : public KannelRoad, public testing::WithParamInterface<RoadCase> {};

TEST_P(KannelRoadTest, TypedAndSentTheSmsReachesThePhoneNetworkAndIsReportedDelivered) {
  const RoadCase& c = GetParam();
  const std::string text = c.text;
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  ASSERT_NO_FATAL_FAILURE(road_test::TypeJohnAndANumber(window));
  // The text goes in whole: the test display has no Cyrillic keyboard map.
  window->messageText->SetValue(wxString::FromUTF8(text));
  Screenshot(window, (std::string("kannel-road-") + c.name).c_str());

  road_test::Click(window, MainWindow_::ID_Send);
  // The window leaves newWindows_ once the send is done, so an empty map means the send finished.
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }))
      << "the window closes after the send";
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  EXPECT_EQ(UTF82Wide(text), app_.Messages().Get(CSMSMessage::Sent, 0).text_);
  // The store is reloaded from Messages.dat to check that the text was saved to disk, not just
  // held in memory.
  CSMSMessageList onDisk;
  onDisk.Load(L"Messages.dat");
  ASSERT_EQ(1u, onDisk.GetCount(CSMSMessage::Sent));
  EXPECT_EQ(UTF82Wide(text), onDisk.Get(CSMSMessage::Sent, 0).text_);

  // At least two messages are awaited, one for John and one for the typed number. Each must come
  // from the account's number in the case's coding, in one part.
  ASSERT_TRUE(WaitFor([&] { return kannel_.Messages().size() >= 2; }, 20000))
      << kannel_.Messages().size() << " messages reached the phone network";
  std::set<std::string> numbers;
  for (const Received& r : kannel_.Messages()) {
    SCOPED_TRACE(r.to);
    numbers.insert(r.to);
    EXPECT_EQ("+61400123456", r.from);
    EXPECT_EQ(c.coding, r.coding);
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(1, r.parts);
  }
  EXPECT_EQ((std::set<std::string>{"+61412345678", "+61412999000"}), numbers);
  // The service's outbox must mark both messages delivered, as Kannel's delivery reports come
  // back.
  EXPECT_TRUE(WaitFor([&] { return LinesWith(OutboxPrintout(), "[delivered ") == 2; }, 20000))
      << OutboxPrintout();
}

// The prefix is empty; CaseName names each instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(, KannelRoadTest, testing::ValuesIn(kRoadCases), sendora_test::CaseName());

// The user learns what the network did: of three recipients the network
// refuses one, and the Messages page says how many got it and why the
// other did not; the sent message lists each recipient with its state.
TEST_F(KannelRoad, ThePhoneNetworkRefusingOneOfThreeIsShownWithItsReason) {
  CMainWindow* window = NewSmsFromTheIcon();
  ASSERT_NE(nullptr, window);
  ASSERT_NO_FATAL_FAILURE(road_test::TypeJohnAndANumber(window));
  // A third recipient, one the fake network refuses, is appended after a "; " separator.
  window->recipientsText->AppendText(wxString("; ") + kannel_test::kUnroutableNumber);
  window->messageText->SetValue("Dinner at 8?");
  road_test::Click(window, MainWindow_::ID_Send);
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }));
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  // The position of the first sent message among all messages, used as its ID below.
  const auto id = app_.Messages().GetRealIndex(CSMSMessage::Sent, 0);
  ASSERT_EQ(3u, app_.Messages().Get(id).deliveries_.size());

  // The Messages page asks when it is shown; the Refresh tool asks again
  // until the reports are in.
  if (!app_.optionsDialog_)
    ASSERT_TRUE(app_.CreateOptionsWindow());
  app_.OnTaskBar_Messages();
  COptionsDialog* options = app_.optionsDialog_;
  ASSERT_NE(nullptr, options);
  // True only once every delivery has a final state.
  auto settled = [&] {
    for (const CDelivery& d : app_.Messages().Get(id).deliveries_)
      if (!d.IsFinal())
        return false;
    return true;
  };
  // During the first second the test relies on the page's own request when shown. After that every
  // poll asks again through RefreshStates.
  const auto askedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor(
      [&] {
        if (std::chrono::steady_clock::now() - askedAt > std::chrono::seconds(1))
          app_.RefreshStates();
        return settled();
      },
      30000))
      << "states not final";
  // Keyed by number, since the three recipients have distinct numbers.
  std::map<std::wstring, CDelivery> byNumber;
  for (const CDelivery& d : app_.Messages().Get(id).deliveries_)
    byNumber[d.number_] = d;
  const CDelivery& refused = byNumber[UTF82Wide(kannel_test::kUnroutableNumber)];
  EXPECT_EQ(CDelivery::Refused, refused.state_);
  EXPECT_NE(std::wstring::npos, refused.reason_.find(L"rejected by SMSC")) << refused.reason_;
  EXPECT_EQ(2, std::count_if(byNumber.begin(), byNumber.end(), [](const auto& entry) {
              return entry.second.state_ == CDelivery::Delivered;
            }));

  // The list is rebuilt so that its status column reflects the settled states: 2 of 3 delivered,
  // followed by the refusal's reason.
  options->RefreshMessageList();
  const std::string status =
      options->GetMessageItemText(0, OptionsDlg_::ColumnStatus).ToStdString(wxConvUTF8);
  EXPECT_EQ(0u, status.find("2 of 3 delivered; failed: ")) << status;
  EXPECT_NE(std::string::npos, status.find("rejected by SMSC")) << status;
  Screenshot(options, "kannel-road-states");

  // The sent message, opened, names each recipient with its state.
  app_.OpenWindow(id);
  // at throws if OpenWindow did not register a window under this ID.
  auto* sent = dynamic_cast<CMainWindow*>(app_.openWindows_.at(id));
  ASSERT_NE(nullptr, sent);
  // Column 0 holds the name, or the number as typed when no contact matches, and column 2 holds
  // the state; each row is read as "name state".
  ASSERT_EQ(3, sent->deliveriesList->GetItemCount());
  std::set<std::string> rows;
  for (long row = 0; row < 3; ++row)
    rows.insert((sent->deliveriesList->GetItemText(row, 0) + " " +
                 sent->deliveriesList->GetItemText(row, 2))
                    .ToStdString(wxConvUTF8));
  EXPECT_EQ((std::set<std::string>{"John Smith Delivered", "0412 999 000 Delivered",
                                   std::string(kannel_test::kUnroutableNumber) + " Refused"}),
            rows);
  road_test::DestroyMessageWindows();
}

} // namespace
