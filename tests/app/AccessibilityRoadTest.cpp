// The message window as assistive technology sees it: the sendora program
// on the accessibility bus of a private D-Bus session, driven by a pyatspi
// script that checks the controls' names and roles and sends one SMS to a
// local sendora-gatewayd through the accessibility interfaces alone.
#include "amx/AMXException.h"
#include "platform/Paths.h"
#include "records/Settings.h"

#include "GatewayTestSupport.h"
#include "RoadSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kDriver = SENDORA_SOURCE_DIR "/tests/app/a11y_message_window.py";

// Why the accessibility road cannot run here, "" when it can.
std::string MissingTools() {
  if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
    return "at-spi-bus-launcher is missing (package at-spi2-core)";
  if (sendora_test::RunProcess({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0)
    return "pyatspi is missing (package python3-pyatspi)";
  if (sendora_test::RunProcess({"dbus-run-session", "--", "true"}).status != 0)
    return "dbus-run-session is missing (package dbus)";
  return "";
}

// Everything the program and the accessibility bus write goes to home.
void UseHome(const std::string& home) {
  const std::string runtime = home + "/run";
  mkdir(runtime.c_str(), 0700);
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"HOME", home},
                                    {"XDG_DATA_HOME", home + "/data"},
                                    {"XDG_CONFIG_HOME", home + "/config"},
                                    {"XDG_CACHE_HOME", home + "/cache"},
                                    {"XDG_RUNTIME_DIR", runtime},
                                    {"GSETTINGS_BACKEND", "memory"}})
    setenv(name, value.c_str(), 1);
  AMX_Sendora::SetApplicationName(L"sendora");
}

// Account 4711 opened at the service and stored where the program reads
// its settings; use ASSERT_NO_FATAL_FAILURE.
void StoreOpenAccount(const gateway_test::Gatewayd& service) {
  CSettings settings;
  try {
    settings.Load(L"Settings.dat"); // there is none yet; this names the file
  } catch (const CAMXException&) {
  }
  ASSERT_NO_FATAL_FAILURE(road_test::OpenAccount(settings, service));
  settings.Save();
}

TEST(AccessibilityRoadTest, MessageWindowNamedAndSendsThroughTheAccessibilityBus) {
  if (const std::string why = MissingTools(); !why.empty())
    GTEST_SKIP() << why;
  sendora_test::TempDir home;
  UseHome(home.Path());
  const std::string gateway = home.Path() + "/gateway";
  std::filesystem::create_directories(gateway);
  gateway_test::Gatewayd service(gateway);
  ASSERT_NO_FATAL_FAILURE(StoreOpenAccount(service));

  sendora_test::ChildOptions options;
  options.env = {{"NO_AT_BRIDGE", std::nullopt}, {"GTK_MODULES", std::nullopt}};
  options.stdoutFile = home.Path() + "/driver.out";
  options.stderrFile = home.Path() + "/driver.err";
  sendora_test::ChildProcess driver({"dbus-run-session", "--", "/usr/bin/python3", kDriver, "send",
                                     service.outbox(), "0412 345 678", "Dinner at eight", "--",
                                     SENDORA_BINARY_DIR "/bin/sendora", "server_addr", "127.0.0.1",
                                     "server_port", std::to_string(service.port())},
                                    options);
  EXPECT_EQ(0, driver.Wait(120000))
      << sendora_test::ReadFile(options.stdoutFile) << sendora_test::ReadFile(options.stderrFile);

  const std::vector<nlohmann::json> delivered = gateway_test::Outbox(service.outbox());
  ASSERT_EQ(1u, delivered.size());
  EXPECT_EQ("+61412345678", delivered[0]["to"].get<std::string>());
  EXPECT_EQ("Dinner at eight", delivered[0]["text"].get<std::string>());
}

} // namespace
