// The program's icon on a real private session bus: with a watcher there it
// registers a StatusNotifierItem that tests/sni-watcher.py reads and drives
// over D-Bus; without one the XEmbed icon is installed as before, and
// without either the start's one window is the way in. A watcher that goes
// away leaves the icon to an XEmbed tray until a watcher is back.
#include "app/CommandLine.h"
#include "app/Sendora.h"
#include "app/StatusNotifierIcon.h"
#include "app/TaskBarIcon.h"

#include "AppTestHome.h"
#include "GuiWait.h"
#include "NamedCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/frame.h>

#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using sendora_test::ChildOptions;
using sendora_test::ChildProcess;
using sendora_test::operator<<;

const char* const kPython = "/usr/bin/python3";
const char* const kWatcher = SENDORA_SOURCE_DIR "/tests/sni-watcher.py";
// Where the panel of WritePanelConfig shows its first icon.
const int kIconX = 25;
const int kIconY = 13;

class TrayIconTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    home_ = UseAppTestHome("sendora-tray");
    // The panel's settings daemon is started by the bus: its folders are
    // the bus's, so the panel's configuration goes in before the bus starts.
    WritePanelConfig(home_ + "/config/xfce4/xfconf/xfce-perchannel-xml");
    if (!sendora_test::FileExists("/usr/bin/dbus-daemon"))
      return;
    bus_ = StartBus(address_);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    bus_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  void SetUp() override {
    if (!bus_)
      GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs dbus)";
    if (sendora_test::RunProcess({kPython, "-c", "from gi.repository import Gio"}).status != 0)
      GTEST_SKIP() << "python3-gi is not installed (scripts/install-deps.sh installs it)";
    app_.exitRequested_ = false;
    app_.newWindows_.clear();
  }

  void TearDown() override {
    delete app_.statusNotifier_;
    app_.statusNotifier_ = nullptr;
    if (app_.taskBarIcon_) {
      app_.taskBarIcon_->RemoveIcon();
      app_.taskBarIcon_->Destroy();
      app_.taskBarIcon_ = nullptr;
    }
    for (IMessageWindow* window : app_.newWindows_)
      window->GetFrame()->Destroy();
    app_.newWindows_.clear();
    app_.exitRequested_ = false;
    app_.withoutTray_ = false;
    wxYield();
  }

  // A private session bus; its address is the daemon's first line.
  static std::unique_ptr<ChildProcess> StartBus(std::string& address) {
    ChildOptions options;
    options.pipeStdout = true;
    auto bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
        options);
    address = bus->ReadLine(10000);
    return bus;
  }

  // The panel of WritePanelConfig on the given bus, ready once its
  // notification area owns the watcher's name there.
  static std::unique_ptr<ChildProcess> StartPanel(const std::string& address) {
    ChildOptions options;
    options.stdoutFile = options.stderrFile = home_ + "/panel.log";
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
    auto panel = std::make_unique<ChildProcess>(
        std::vector<std::string>{"xfce4-panel", "--disable-wm-check"}, options);
    EXPECT_TRUE(WaitFor([&] { return WatcherOwned(address); }, 10000));
    return panel;
  }

  static bool WatcherOwned(const std::string& address) {
    const std::string command = "dbus-send --bus='" + address +
                                "' --print-reply --dest=org.freedesktop.DBus "
                                "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                                "string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true";
    return std::system(command.c_str()) == 0;
  }

  static void Pause(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      wxYield();
      wxMilliSleep(10);
    }
  }

  static bool HavePanel() { return std::system("command -v xfce4-panel >/dev/null") == 0; }

  // One panel along the top of the screen holding only the notification area.
  static void WritePanelConfig(const std::string& folder) {
    std::filesystem::create_directories(folder);
    sendora_test::WriteFile(folder + "/xfce4-panel.xml",
                            R"xml(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array"><value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/><property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty"><property name="plugin-1" type="string" value="systray"/></property>
</channel>
)xml");
  }

  // A watcher on the private bus, ready once it owns its name.
  static std::unique_ptr<ChildProcess> StartWatcher(std::vector<std::string> words) {
    words.insert(words.begin(), {kPython, kWatcher, "--timeout", "20"});
    ChildOptions options;
    options.pipeStdout = true;
    auto watcher = std::make_unique<ChildProcess>(words, options);
    EXPECT_EQ("watcher ready", watcher->ReadLine(10000));
    return watcher;
  }

  // The watcher calls into this process: the event loop must run while we
  // wait for its next line.
  static std::string NextLine(ChildProcess& watcher, int ms = 10000) {
    std::string line;
    WaitFor([&] { return !(line = watcher.ReadLine(5)).empty(); }, ms);
    return line;
  }

  static nlohmann::json NextItem(ChildProcess& watcher) {
    const std::string line = NextLine(watcher);
    return nlohmann::json::parse(line.empty() ? "{}" : line);
  }

  bool InstallAndWaitForRegistration() {
    const auto start = std::chrono::steady_clock::now();
    if (!app_.InstallTaskBarIcon() || !app_.statusNotifier_)
      return false;
    const bool registered = WaitFor([this] { return app_.statusNotifier_->IsRegistered(); });
    std::printf("[ bench    ] icon registered %lld ms after the install began\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    return registered;
  }

  static std::vector<std::string> Labels(const nlohmann::json& menu) {
    std::vector<std::string> labels;
    for (const auto& child : menu["children"])
      labels.push_back(child.value("type", "") == "separator" ? "-" : child.value("label", "?"));
    return labels;
  }

  static std::wstring Title(IMessageWindow* window) {
    return window->GetFrame()->GetTitle().ToStdWstring();
  }

  std::string Text(const wchar_t* key) { return CStatusNotifierIcon::MenuLabel(app_.GetText(key)); }

  static inline std::unique_ptr<ChildProcess> bus_;
  static inline std::string address_;
  static inline std::string home_;
  SendoraApp& app_ = wxGetApp();
};

TEST_F(TrayIconTest, WatcherSeesTheIconTooltipAndMenuAndActivateOpensOneNewSMSWindow) {
  auto watcher = StartWatcher({"--activate"});
  ASSERT_TRUE(InstallAndWaitForRegistration());
  EXPECT_EQ(nullptr, app_.taskBarIcon_) << "no XEmbed icon beside the item";
  const nlohmann::json item = NextItem(*watcher);
  ASSERT_FALSE(item.contains("error")) << item.dump();
  EXPECT_EQ("sendora", item["Id"]);
  EXPECT_EQ("Communications", item["Category"]);
  EXPECT_EQ("Active", item["Status"]);
  const std::string tooltip(wxString(app_.GetText(L"IDS_TaskBarTooltip")).utf8_str());
  EXPECT_EQ(tooltip, item["ToolTip"][0]);
  EXPECT_EQ(tooltip, item["Title"]);
  EXPECT_EQ("", item["IconName"]) << "the test's icon theme has no sendora picture";
  EXPECT_EQ(nlohmann::json::parse("[[16,16,1024],[32,32,4096],[48,48,9216]]"), item["IconPixmap"]);
  const std::vector<std::string> expected = {
      Text(L"TBI_NewSMS"),   Text(L"TBI_NewReminder"), "-", Text(L"TBI_Messages"),
      Text(L"TBI_Settings"), Text(L"TBI_About"),       "-", Text(L"TBI_Exit")};
  EXPECT_EQ(expected, Labels(item["menu"]));
  for (const auto& child : item["menu"]["children"])
    if (child.contains("label"))
      EXPECT_GT(child.value("icon-data", 0), 0) << child.dump();

  EXPECT_EQ("called Activate", NextLine(*watcher));
  WaitFor([this] { return !app_.newWindows_.empty(); });
  for (int i = 0; i < 20; ++i)
    wxYield(); // a second window would have come by now
  ASSERT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(app_.GetText(L"MD_TitleSMS"), Title(*app_.newWindows_.begin()));
  EXPECT_EQ(0, watcher->Wait(5000));
}

struct ClickCase {
  const char* name;
  const wchar_t* label;
  bool reminderWindow; // else: the program exits
};

class TrayMenuClick : public TrayIconTest, public testing::WithParamInterface<ClickCase> {};

TEST_P(TrayMenuClick, RunsTheEntrysCommand) {
  const std::string label(wxString(app_.GetText(GetParam().label)).utf8_str());
  auto watcher = StartWatcher({"--click", label});
  ASSERT_TRUE(InstallAndWaitForRegistration());
  ASSERT_FALSE(NextItem(*watcher).contains("error"));
  const std::string called = NextLine(*watcher);
  EXPECT_EQ(0u, called.rfind("called Event clicked", 0)) << called;
  if (GetParam().reminderWindow) {
    ASSERT_TRUE(WaitFor([this] { return !app_.newWindows_.empty(); }));
    EXPECT_EQ(app_.GetText(L"MD_TitleReminder"), Title(*app_.newWindows_.begin()));
  } else {
    ASSERT_TRUE(WaitFor([this] { return app_.exitRequested_; }));
    EXPECT_EQ(nullptr, app_.statusNotifier_);
  }
  EXPECT_EQ(0, watcher->Wait(5000));
}

INSTANTIATE_TEST_SUITE_P(Entries, TrayMenuClick,
                         testing::Values(ClickCase{"NewReminder", L"TBI_NewReminder", true},
                                         ClickCase{"Exit", L"TBI_Exit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, ARestartedWatcherGetsTheIconAgain) {
  auto first = StartWatcher({});
  ASSERT_TRUE(InstallAndWaitForRegistration());
  ASSERT_FALSE(NextItem(*first).contains("error"));
  EXPECT_EQ(0, first->Wait(5000));
  ASSERT_TRUE(WaitFor([this] { return !app_.statusNotifier_->IsRegistered(); }));

  auto second = StartWatcher({});
  const nlohmann::json item = NextItem(*second);
  EXPECT_EQ(app_.statusNotifier_->BusName() + "/StatusNotifierItem", item.value("item", ""));
  EXPECT_TRUE(WaitFor([this] { return app_.statusNotifier_->IsRegistered(); }));
  EXPECT_EQ(0, second->Wait(5000));
}

TEST_F(TrayIconTest, WithoutAWatcherOrATrayAWindowOpens) {
  ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "the private display has no tray";
  ASSERT_TRUE(app_.InstallTaskBarIcon());
  EXPECT_EQ(nullptr, app_.statusNotifier_);
  EXPECT_EQ(nullptr, app_.taskBarIcon_);
  EXPECT_EQ(1u, app_.newWindows_.size());
}

struct StartCase {
  const char* name;
  bool showOnStartup; // the setting "show New SMS window on startup"
  AMX_Sendora::CCommandLine asked;
  const wchar_t* title;
};

class StartWithoutTray : public TrayIconTest, public testing::WithParamInterface<StartCase> {};

// Whatever asked for a window at start, the user gets one, not a second
// one from the fallback.
TEST_P(StartWithoutTray, OpensOneWindow) {
  ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "the private display has no tray";
  const bool saved = app_.Settings().showMainWindow_;
  app_.Settings().showMainWindow_ = GetParam().showOnStartup;
  const bool shown = app_.ShowStartWindowAndIcon(GetParam().asked);
  app_.Settings().showMainWindow_ = saved;
  ASSERT_TRUE(shown);
  EXPECT_TRUE(app_.withoutTray_);
  ASSERT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(app_.GetText(GetParam().title), Title(*app_.newWindows_.begin()));
}

AMX_Sendora::CCommandLine Asked(bool newSMS, bool newReminder) {
  AMX_Sendora::CCommandLine asked;
  asked.newSMS = newSMS;
  asked.newReminder = newReminder;
  return asked;
}

INSTANTIATE_TEST_SUITE_P(
    Asked, StartWithoutTray,
    testing::Values(StartCase{"ShowOnStartup", true, Asked(false, false), L"MD_TitleSMS"},
                    StartCase{"NewSMSWord", false, Asked(true, false), L"MD_TitleSMS"},
                    StartCase{"NewReminderWord", false, Asked(false, true), L"MD_TitleReminder"},
                    StartCase{"ShowOnStartupAndNewReminderWord", true, Asked(false, true),
                              L"MD_TitleReminder"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real thing: a panel's notification area hosts the item. A left click
// on it opens a new SMS window, a right click shows the menu.
TEST_F(TrayIconTest, APanelShowsTheIconItsClickOpensOneNewSMSWindowAndItsMenu) {
  if (!HavePanel())
    GTEST_SKIP() << "xfce4-panel is not installed (scripts/install-deps.sh installs it)";
  auto panel = StartPanel(address_);
  ASSERT_TRUE(InstallAndWaitForRegistration());
  Pause(500); // the panel reads the item and draws it
  wxUIActionSimulator click;
  click.MouseMove(kIconX, kIconY);
  click.MouseClick();
  ASSERT_TRUE(WaitFor([this] { return !app_.newWindows_.empty(); }));
  Pause(200);
  EXPECT_EQ(1u, app_.newWindows_.size());
  for (IMessageWindow* window : app_.newWindows_)
    window->GetFrame()->Destroy();
  app_.newWindows_.clear();

  click.MouseMove(kIconX, kIconY);
  click.MouseClick(wxMOUSE_BTN_RIGHT);
  Pause(500);
  if (const char* folder = std::getenv("SENDORA_SCREENSHOTS")) {
    const std::string command = "import -window root -crop 220x200+0+0 +repage '" +
                                std::string(folder) + "/tray-icon-menu.png'";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
  }
  click.Char(WXK_ESCAPE);
}

// The same panel with its watcher out of the program's reach (on a bus of
// its own) is a plain XEmbed tray: the toolkit's icon goes there, and a
// double click on it opens one new SMS window.
TEST_F(TrayIconTest, WithoutAWatcherAnXEmbedTrayGetsTheToolkitsIcon) {
  if (!HavePanel())
    GTEST_SKIP() << "xfce4-panel is not installed (scripts/install-deps.sh installs it)";
  std::string otherAddress;
  auto otherBus = StartBus(otherAddress);
  auto panel = StartPanel(otherAddress);
  ASSERT_TRUE(WaitFor([] { return wxTaskBarIcon::IsAvailable(); }));
  ASSERT_TRUE(app_.InstallTaskBarIcon());
  EXPECT_EQ(nullptr, app_.statusNotifier_);
  ASSERT_NE(nullptr, app_.taskBarIcon_);
  EXPECT_TRUE(app_.newWindows_.empty());
  Pause(500);
  wxUIActionSimulator click;
  click.MouseMove(kIconX, kIconY);
  click.MouseDblClick();
  ASSERT_TRUE(WaitFor([this] { return !app_.newWindows_.empty(); }));
  Pause(200);
  EXPECT_EQ(1u, app_.newWindows_.size());
}

struct WatcherGoneCase {
  const char* name;
  bool xembedTray; // a panel out of the program's bus reach hosts XEmbed icons
};

class WatcherGone : public TrayIconTest, public testing::WithParamInterface<WatcherGoneCase> {
protected:
  void SetUp() override {
    TrayIconTest::SetUp();
    CStatusNotifierIcon::watcherGoneMs = 300;
  }
  void TearDown() override {
    CStatusNotifierIcon::watcherGoneMs = savedGoneMs_;
    TrayIconTest::TearDown();
  }
  const int savedGoneMs_ = CStatusNotifierIcon::watcherGoneMs;
};

// A watcher that stays away leaves the icon to the XEmbed tray where there
// is one, and opens no window unasked where there is none; a watcher that
// comes back takes the item again, and there is one icon.
TEST_P(WatcherGone, TheXEmbedTrayHasTheIconUntilAWatcherIsBack) {
  const bool xembed = GetParam().xembedTray;
  if (xembed && !HavePanel())
    GTEST_SKIP() << "xfce4-panel is not installed (scripts/install-deps.sh installs it)";
  std::string otherAddress;
  std::unique_ptr<ChildProcess> otherBus, panel;
  if (xembed) {
    otherBus = StartBus(otherAddress);
    panel = StartPanel(otherAddress);
    ASSERT_TRUE(WaitFor([] { return wxTaskBarIcon::IsAvailable(); }));
  }
  auto first = StartWatcher({"--stay"});
  ASSERT_TRUE(InstallAndWaitForRegistration());
  ASSERT_FALSE(NextItem(*first).contains("error"));
  EXPECT_EQ(nullptr, app_.taskBarIcon_);
  first->Stop();

  Pause(CStatusNotifierIcon::watcherGoneMs + 500);
  if (xembed) {
    ASSERT_NE(nullptr, app_.taskBarIcon_);
    EXPECT_TRUE(app_.taskBarIcon_->IsIconInstalled());
  } else {
    EXPECT_EQ(nullptr, app_.taskBarIcon_);
  }
  EXPECT_TRUE(app_.newWindows_.empty());
  EXPECT_FALSE(app_.withoutTray_);

  auto second = StartWatcher({});
  EXPECT_FALSE(NextItem(*second).contains("error"));
  EXPECT_TRUE(WaitFor([this] { return app_.statusNotifier_->IsRegistered(); }));
  EXPECT_EQ(nullptr, app_.taskBarIcon_);
  EXPECT_EQ(0, second->Wait(5000));
}

INSTANTIATE_TEST_SUITE_P(Trays, WatcherGone,
                         testing::Values(WatcherGoneCase{"XEmbedTray", true},
                                         WatcherGoneCase{"NoTray", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusNotifierMenuLabel, MnemonicsInTheDbusmenuForm) {
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"New SMS", "New SMS"}, {L"&Settings...", "_Settings..."},
      {L"a_b", "a__b"},        {L"R&&D", "R&D"},
      {L"end&", "end&"},       {L"Выход", "Выход"},
  };
  for (const auto& [text, label] : cases)
    EXPECT_EQ(label, CStatusNotifierIcon::MenuLabel(text)) << label;
}

} // namespace
