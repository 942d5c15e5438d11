// The program on a Wayland desktop: a private headless weston
// (run-wayland-test.sh), no X display and no notification area. The real
// executable shows its New SMS window as a native Wayland client; in this
// process the same start-up falls back to that window, a message is sent
// from it to the real gateway service, and the last window closed ends the
// main loop. The compositor has no seat, so nothing is typed or clicked:
// the window's fields and tools are driven directly.
#include "app/Sendora.h"
#include "controls/StringListBox.h"
#include "ui/MainWindow.h"
#include "ui/RecipientDialogs.h"
#include "ui/RecipientField.h"

#include "AppTestHome.h"
#include "GatewayTestSupport.h"
#include "GuiWait.h"
#include "RoadSupport.h"
#include "TestContacts.h"
#include "TestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char kTitle[] = "New SMS - Sendora";

bool OnWayland() {
  return wxGetDisplayInfo().type == wxDisplayWayland && std::getenv("SENDORA_WAYLAND_PROTO");
}

// The toolkit's critical messages that are not about the seat the headless
// compositor lacks (no seat, so no keyboard and no pointer device).
std::vector<std::string> UnexpectedCriticals(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("-CRITICAL **") != std::string::npos &&
        line.find("GDK_IS_SEAT (seat)") == std::string::npos &&
        line.find("GDK_IS_DEVICE (device)") == std::string::npos)
      found.push_back(line);
  return found;
}

bool WaitForText(const std::string& file, const std::regex& pattern, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!std::regex_search(sendora_test::ReadFile(file), pattern)) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// True when the picture at path has a pixel that is not black.
bool HasContent(const std::string& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  bool content = false;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int width = cairo_image_surface_get_width(image);
    for (int y = 0; !content && y < cairo_image_surface_get_height(image); ++y)
      for (int x = 0; !content && x < width; ++x)
        content = (reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF) != 0;
  }
  cairo_surface_destroy(image);
  return content;
}

// The requests that make and place surfaces, from the compositor's log.
std::string SurfaceRequests(const std::string& log) {
  std::string found;
  std::istringstream lines(log);
  const std::regex request(R"(rq (xdg_\w+|wl_subsurface|wl_subcompositor)@)");
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, request))
      found += line + "\n";
  return found;
}

// SENDORA_SCREENSHOTS=folder: the compositor's picture of the screen
// (weston-screenshooter writes it into its working folder) becomes
// folder/name.png. Where the headless compositor never repaints (seen on a
// virtual machine: no client ever got a frame callback and the picture was
// black), no picture is kept: a black one would only mislead.
void CompositorScreenshot(const char* name) {
  const char* folder = std::getenv("SENDORA_SCREENSHOTS");
  if (!folder)
    return;
  const std::string target = std::string(folder) + "/" + name + ".png";
  for (int i = 0; i < 30; ++i) {
    wxYield();
    wxMilliSleep(10);
  }
  const sendora_test::TempDir shots("sendora-wl-shot");
  const std::string command = "cd '" + shots.Path() + "' && timeout 10 weston-screenshooter";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
  for (const fs::directory_entry& entry : fs::directory_iterator(shots.Path()))
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
  if (!HasContent(target)) {
    std::cerr << "The compositor showed nothing (it never repainted): no " << target << "\n";
    fs::remove(target);
  }
}

class WaylandTest : public testing::Test {
protected:
  static void SetUpTestSuite() { home_ = UseAppTestHome("sendora-wayland"); }

  void SetUp() override {
    ASSERT_TRUE(OnWayland()) << "run through tests/run-wayland-test.sh (GDK_BACKEND=wayland)";
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    ASSERT_NO_FATAL_FAILURE(road_test::FreshServiceAndStores(app_, home_, service_));
    app_.exitRequested_ = false;
    app_.withoutTray_ = false;
  }

  void TearDown() override {
    road_test::DestroyMessageWindows();
    service_.reset();
  }

  // The start-up's last step: with no notification area, the New SMS window.
  CMainWindow* StartWithoutTray() {
    EXPECT_TRUE(app_.InstallTaskBarIcon());
    EXPECT_TRUE(app_.withoutTray_) << "a notification area under Wayland?";
    EXPECT_EQ(nullptr, app_.taskBarIcon_);
    EXPECT_EQ(1u, app_.newWindows_.size());
    return app_.newWindows_.empty() ? nullptr
                                    : dynamic_cast<CMainWindow*>(*app_.newWindows_.begin());
  }

  // Runs the program's main loop with step queued; its exit status, or -1
  // when the loop did not end within 30 s.
  int RunMainLoop(const std::function<void()>& step) {
    bool timedOut = false;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      timedOut = true;
      app_.ExitMainLoop();
    });
    guard.StartOnce(30000);
    app_.CallAfter(step);
    const int status = app_.MainLoop();
    return timedOut ? -1 : status;
  }

  SendoraApp& app_ = wxGetApp();
  std::unique_ptr<gateway_test::Gatewayd> service_;
  static inline std::string home_;
};

// The executable as a user starts it: its window reaches the compositor as
// an xdg_toplevel with the window's title, and GTK complains of nothing but
// the seat the headless compositor does not have.
TEST_F(WaylandTest, TheProgramIsANativeWaylandClientShowingItsNewSmsWindow) {
  const sendora_test::TempDir user("sendora-wl-user");
  const std::string errors = user.Path() + "/stderr.log";
  sendora_test::ChildOptions options;
  options.env = {{"HOME", user.Path()},
                 {"XDG_DATA_HOME", user.Path() + "/data"},
                 {"XDG_CONFIG_HOME", user.Path() + "/config"},
                 {"SENDORA_ADDRESSBOOK", user.Path() + "/book.vcf"},
                 {"WAYLAND_DEBUG", "client"}};
  options.stderrFile = errors;
  sendora_test::ChildProcess program({SENDORA_BINARY_DIR "/bin/sendora", "server_addr", "127.0.0.1",
                                      "server_port", std::to_string(service_->port())},
                                     options);
  const std::regex toplevel(std::string(R"(xdg_toplevel@\d+\.set_title\(")") + kTitle + "\"\\)");
  ASSERT_TRUE(WaitForText(errors, toplevel, 30000)) << sendora_test::ReadFile(errors);
  EXPECT_TRUE(WaitForText(std::getenv("SENDORA_WAYLAND_PROTO"), toplevel, 5000))
      << "the compositor saw no such window";
  // Mapped and drawn: the surface got its first frame.
  EXPECT_TRUE(WaitForText(errors, std::regex(R"(xdg_surface@\d+\.ack_configure)"), 5000));
  EXPECT_TRUE(program.Running()) << "the fallback window keeps the program";
  program.Stop();
  EXPECT_EQ(std::vector<std::string>(), UnexpectedCriticals(sendora_test::ReadFile(errors)));
}

// Written and sent from the fallback window: the service has it, the store
// lists it as sent, and the window closing after its send was the last
// one, so the main loop ends with status 0.
TEST_F(WaylandTest, TheFallbackWindowSendsAndItsClosingEndsTheProgram) {
  CMainWindow* window = StartWithoutTray();
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(kTitle, window->GetTitle());
  ASSERT_TRUE(WaitFor([&] { return window->IsShownOnScreen(); }));
  const int status = RunMainLoop([&] {
    window->recipientsText->SetValue("0412 999 003");
    window->messageText->SetValue("Hello from Wayland");
    CompositorScreenshot("wayland-new-sms");
    road_test::Click(window, MainWindow_::ID_Send);
  });
  EXPECT_EQ(0, status) << "-1: the program did not end";
  EXPECT_TRUE(app_.newWindows_.empty());
  const std::vector<nlohmann::json> delivered = gateway_test::Outbox(service_->outbox());
  ASSERT_EQ(1u, delivered.size());
  EXPECT_EQ("+61412999003", delivered[0]["to"].get<std::string>());
  EXPECT_EQ("Hello from Wayland", delivered[0]["text"].get<std::string>());
  ASSERT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
  EXPECT_EQ(L"Hello from Wayland", app_.Messages().Get(CSMSMessage::Sent, 0).text_);
}

// Closed without sending (the compositor's close, as the title bar's
// button): nothing asked, nothing sent, and the program ends.
TEST_F(WaylandTest, ClosingTheUntouchedFallbackWindowEndsTheProgram) {
  CMainWindow* window = StartWithoutTray();
  ASSERT_NE(nullptr, window);
  const int status = RunMainLoop([&] { window->Close(); });
  EXPECT_EQ(0, status) << "-1: the program did not end";
  EXPECT_TRUE(app_.exitRequested_);
  EXPECT_TRUE(app_.newWindows_.empty());
  EXPECT_EQ(std::vector<nlohmann::json>(), gateway_test::Outbox(service_->outbox()));
}

// Typed into the recipients field, "jo" offers its candidates in a list
// that the compositor places under the field, inside the message window
// (a Wayland client cannot place a window of its own on the screen), and
// Down, Enter takes the second one.
TEST_F(WaylandTest, TheCompletionListOpensUnderTheFieldAndTheKeyboardTakesACandidate) {
  app_.OwnContacts().data_ = {sendora_test::Contact(L"j1", L"John Smith", L"0412 345 678"),
                              sendora_test::Contact(L"j2", L"Joanne", L"0412 000 444")};
  CMainWindow* window = StartWithoutTray();
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitFor([&] { return window->IsShownOnScreen(); }));
  wxTextCtrl* field = window->recipientsText;
  auto send = [&](int code, wchar_t ch) {
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = code;
    key.m_uniChar = ch;
    key.SetEventObject(field);
    field->ProcessWindowEvent(key);
  };
  send('j', L'j');
  send('o', L'o');
  CSearchDialog* popup = window->Recipients().Popup();
  ASSERT_TRUE(WaitFor([&] { return popup->IsShownOnScreen(); }));
  EXPECT_EQ(2u, popup->listBox_->Rows().size());
  const wxPoint under = field->GetScreenPosition() + wxPoint(2, field->GetSize().y);
  const std::string proto = std::getenv("SENDORA_WAYLAND_PROTO");
  // The compositor's log, read while the toolkit goes on talking to it.
  const std::regex placed("wl_subsurface@\\d+\\.set_position\\(" + std::to_string(under.x) + ", " +
                          std::to_string(under.y) + "\\)");
  EXPECT_TRUE(WaitFor([&] { return std::regex_search(sendora_test::ReadFile(proto), placed); }))
      << "under the field: " << under.x << "," << under.y << "\n"
      << SurfaceRequests(sendora_test::ReadFile(proto));
  send(WXK_DOWN, 0);
  send(WXK_RETURN, 13);
  EXPECT_EQ("Joanne; ", field->GetValue());
  EXPECT_TRUE(WaitFor([&] { return !popup->IsShown(); }));
}

} // namespace
