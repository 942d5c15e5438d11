// A notification of the program reaching a notification service on a
// private session bus: the toolkit's notification message goes through
// libnotify to org.freedesktop.Notifications, served here by a small
// stand-in (notification_service.py), as no notification daemon runs here.
#include "app/Sendora.h"
#include "ui/MainWindow.h"

#include "AppTestHome.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <thread>

namespace {

// Each test gets its own dbus-daemon and notification service, started in SetUp and stopped in
// TearDown, so no bus state carries from one test to the next.
class DesktopNotification : public testing::Test {
protected:
  static void SetUpTestSuite() { UseAppTestHome("sendora-notify"); }

  void SetUp() override {
    // The daemon creates its socket file "bus" inside the temporary folder. The same address goes
    // to the daemon, to the service and to the environment, so all three meet on one bus.
    const std::string address = "unix:path=" + bus_ / "bus";
    bus_daemon_ = std::make_unique<sendora_test::ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--session", "--address=" + address, "--nofork", "--nopidfile"});
    // With --nofork the daemon's socket may not exist yet when the child starts. The loop polls
    // every 20 ms for up to 10 seconds and then goes on either way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(bus_ / "bus") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sendora_test::ChildOptions options;
    // Piping stdout lets the test read the service's lines: first "ready", then one JSON line for
    // each notification it receives.
    options.pipeStdout = true;
    service_ = std::make_unique<sendora_test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3",
                                 SENDORA_SOURCE_DIR "/tests/app/notification_service.py", address},
        options);
    ASSERT_EQ(service_->ReadLine(20000), "ready");
    // The variable is set only once the service is ready. The program's notification call then
    // reaches the private bus and not any real session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  void TearDown() override {
    // The variable is cleared first, then the processes are ended in the reverse of their start
    // order.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    service_.reset();
    bus_daemon_.reset();
  }

  sendora_test::TempDir bus_{"sendora-bus"};
  std::unique_ptr<sendora_test::ChildProcess> bus_daemon_;
  std::unique_ptr<sendora_test::ChildProcess> service_;
};

TEST_F(DesktopNotification, ASendToOneRecipientIsNotifiedOnce) {
  SendOutcome outcome;
  CContact anna;
  anna.name_ = L"Anna";
  anna.mobileNumber_ = L"0412 000 111";
  outcome.accepted.data_.push_back(anna);
  wxGetApp().WindowHost().sent(outcome);

  // The service prints what it was shown as JSON with "summary" and "body" fields.
  const nlohmann::json shown = nlohmann::json::parse(service_->ReadLine(20000));
  EXPECT_EQ(shown["body"], "SMS sent to Anna");
  EXPECT_EQ(shown["summary"], "Sendora - send SMS");
  // An empty line after the short wait means no second notification arrived.
  EXPECT_EQ(service_->ReadLine(500), "") << "one notification";
}

} // namespace
