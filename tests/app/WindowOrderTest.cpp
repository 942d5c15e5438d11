// Under a real window manager (openbox on the private display), every window
// the user opens comes to the front with the focus in its first field: a
// draft opened from the Messages page, a New SMS while the options window is
// up. The stacking and the active window are read from the window manager's
// own root-window properties.
#include "amx/AMXException.h"
#include "ui/MainWindow.h"
#include "app/Sendora.h"
#include "ui/OptionsDlg.h"

#include "AppTestHome.h"
#include "GuiWait.h"
#include "TestSupport.h"

#include "controls/VirtualListCtrl.h"

#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Xprop(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xprop"};
  argv.insert(argv.end(), args.begin(), args.end());
  return sendora_test::RunProcess(argv, {}, 10000).out;
}

// The window ids after "# " of an xprop line, in order.
std::vector<std::string> WindowIds(const std::string& line) {
  std::vector<std::string> ids;
  const auto hash = line.find("# ");
  if (hash == std::string::npos)
    return ids;
  std::istringstream list(line.substr(hash + 2));
  for (std::string id; std::getline(list, id, ',');)
    ids.push_back(id.substr(id.find_first_not_of(' ')));
  return ids;
}

std::string TitleOf(const std::string& id) {
  const std::string line = Xprop({"-id", id, "_NET_WM_NAME"});
  const auto open = line.find('"');
  return open == std::string::npos ? std::string()
                                   : line.substr(open + 1, line.rfind('"') - open - 1);
}

// Titles of the managed windows, bottom first.
std::vector<std::string> StackedTitles() {
  std::vector<std::string> titles;
  for (const std::string& id : WindowIds(Xprop({"-root", "_NET_CLIENT_LIST_STACKING"})))
    titles.push_back(TitleOf(id));
  return titles;
}

std::string ActiveTitle() {
  const std::vector<std::string> ids = WindowIds(Xprop({"-root", "_NET_ACTIVE_WINDOW"}));
  return ids.empty() || ids.front() == "0x0" ? std::string() : TitleOf(ids.front());
}

class WindowOrderTest : public testing::Test {
protected:
  // One window manager for the display, as a desktop has.
  static void SetUpTestSuite() {
    home_ = UseAppTestHome("sendora-order");
    wm_ = std::make_unique<sendora_test::ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"});
  }
  static void TearDownTestSuite() { wm_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(WaitFor(
        [] {
          return Xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                 std::string::npos;
        },
        10000))
        << "openbox did not start";
    const fs::path data = fs::path(home_) / "data" / "sendora";
    fs::create_directories(data);
    app_.Settings() = CSettings();
    app_.Messages().Clear();
    try {
      app_.Messages().Load(L"Messages.dat");
    } catch (const CAMXException&) {
    }
    app_.newWindows_.clear();
    app_.openWindows_.clear();
    if (!app_.optionsDialog_)
      ASSERT_TRUE(app_.CreateOptionsWindow());
  }

  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* window = dynamic_cast<CMainWindow*>(w); window && !window->IsBeingDeleted())
        window->Destroy();
    if (app_.optionsDialog_)
      app_.optionsDialog_->Hide();
    wxYield();
  }

  // The options window on its Messages page, in front and active.
  void ShowMessagesPage() {
    app_.OnTaskBar_Messages();
    ASSERT_TRUE(WaitFor([&] { return app_.optionsDialog_->IsActive(); }));
  }

  // New SMS from the icon: the window comes to the front, focus in the recipients.
  CMainWindow* OpenNewSmsInFront() {
    app_.OnTaskBar_NewSMS();
    if (app_.newWindows_.size() != 1) {
      ADD_FAILURE() << app_.newWindows_.size() << " new windows";
      return nullptr;
    }
    auto* window = dynamic_cast<CMainWindow*>(*app_.newWindows_.begin());
    if (!window) {
      ADD_FAILURE() << "not a message window";
      return nullptr;
    }
    ExpectInFront(window, window->recipientsText);
    return window;
  }

  // The window is on top of the stack, active, with the focus in field
  // (when given).
  static void ExpectInFront(wxTopLevelWindow* window, wxWindow* field) {
    const std::string title = window->GetTitle().ToStdString();
    EXPECT_TRUE(WaitFor([&] {
      const std::vector<std::string> stack = StackedTitles();
      return !stack.empty() && stack.back() == title && ActiveTitle() == title &&
             (!field || wxWindow::FindFocus() == field);
    })) << "top: "
        << (StackedTitles().empty() ? "" : StackedTitles().back()) << ", active: " << ActiveTitle();
  }

  SendoraApp& app_ = wxGetApp();
  static inline std::unique_ptr<sendora_test::ChildProcess> wm_;
  static inline std::string home_;
};

TEST_F(WindowOrderTest, ADraftDoubleClickedOnTheMessagesPageComesToTheFront) {
  CSMSMessage draft(CSMSMessage::Draft, app_.Settings());
  draft.text_ = L"A draft";
  app_.Messages().AddMessage(draft);
  app_.RefreshMessageList();
  ASSERT_NO_FATAL_FAILURE(ShowMessagesPage());
  auto* list = app_.optionsDialog_->messageList_;
  wxRect row;
  ASSERT_TRUE(list->GetItemRect(0, row));
  wxUIActionSimulator sim;
  sim.MouseMove(list->ClientToScreen(row.GetPosition() + wxPoint(20, row.height / 2)));
  wxYield();
  sim.MouseDblClick();
  ASSERT_TRUE(WaitFor([&] { return app_.openWindows_.size() == 1; }));
  auto* window = dynamic_cast<CMainWindow*>(app_.openWindows_.begin()->second);
  ASSERT_NE(nullptr, window);
  ExpectInFront(window, window->recipientsText);
}

TEST_F(WindowOrderTest, ANewSmsOpenedWhileTheOptionsWindowIsUpComesToTheFront) {
  ASSERT_NO_FATAL_FAILURE(ShowMessagesPage());
  ASSERT_NO_FATAL_FAILURE(OpenNewSmsInFront());
}

TEST_F(WindowOrderTest, TheOptionsWindowOpenedFromAMessageWindowComesToTheFront) {
  ASSERT_NO_FATAL_FAILURE(ShowMessagesPage());
  CMainWindow* window = nullptr;
  ASSERT_NO_FATAL_FAILURE(window = OpenNewSmsInFront());
  ASSERT_NE(nullptr, window);
  wxCommandEvent click(wxEVT_TOOL, MainWindow_::ID_Options);
  window->ProcessWindowEvent(click);
  ExpectInFront(app_.optionsDialog_, nullptr);
}

} // namespace
