// The road of an SMS to the phone network: a message window opened from the
// notification-area menu, recipients typed with real keystrokes, Send; the
// real gateway service hands the message on to a real Kannel, whose fake
// SMSC logs what reached the network and reports it delivered.
#include "app/Sendora.h"
#include "ui/MainWindow.h"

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

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using AMX::Convert::UTF82Wide;
using kannel_test::Received;

namespace {

using sendora_test::operator<<;

struct RoadCase {
  const char* name;
  const char* text;   // UTF-8
  const char* coding; // as fakesmsc names it
};

const RoadCase kRoadCases[] = {
    {"CyrillicAsUcs2", "Привет! Ужин в восемь?", "ucs-2"},
    {"GsmAsSevenBit", "Dinner at 8 {Anna}, 5 € [ok]", "text"},
};

class KannelRoadTest : public testing::TestWithParam<RoadCase> {
protected:
  static void SetUpTestSuite() {
    home_ = UseAppTestHome("sendora-kannel-road",
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:jo1\r\nFN:John Smith\r\n"
                           "TEL;TYPE=cell:0412 345 678\r\nEND:VCARD\r\n");
  }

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

  static int LinesWith(const std::string& text, const std::string& part) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      n += line.find(part) != std::string::npos;
    return n;
  }

  SendoraApp& app_ = wxGetApp();
  sendora_test::TempDir kannelDir_{"sendora-kannel-road"};
  kannel_test::CKannel kannel_{kannelDir_.Path()};
  std::string serviceDir_;
  std::unique_ptr<gateway_test::Gatewayd> service_;
  static inline std::string home_;
};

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
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }))
      << "the window closes after the send";
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  EXPECT_EQ(UTF82Wide(text), app_.Messages().Get(CSMSMessage::Sent, 0).text_);
  CSMSMessageList onDisk;
  onDisk.Load(L"Messages.dat");
  ASSERT_EQ(1u, onDisk.GetCount(CSMSMessage::Sent));
  EXPECT_EQ(UTF82Wide(text), onDisk.Get(CSMSMessage::Sent, 0).text_);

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
  EXPECT_TRUE(WaitFor([&] { return LinesWith(OutboxPrintout(), "[delivered ") == 2; }, 20000))
      << OutboxPrintout();
}

INSTANTIATE_TEST_SUITE_P(, KannelRoadTest, testing::ValuesIn(kRoadCases), sendora_test::CaseName());

} // namespace
