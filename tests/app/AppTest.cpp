// The application object in-process: command line, notification-area menu,
// options window pages, window registry and the exit command.
#include "app/Sendora.h"
#include "app/TaskBarIcon.h"
#include "gateway/AMX_Internal.h"
#include "platform/Paths.h"
#include "records/SMSMessage.h"
#include "ui/OptionsDlg.h"

#include "NamedCases.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using testing::HasSubstr;

namespace {

using sendora_test::operator<<;

// Frame that acts as a message window for the registry and exit tests: its modified state is fixed
// at construction, and forced saves are only counted, so a test can read which windows exit asked
// to save.
class TestWindow : public wxFrame, public IMessageWindow {
public:
  explicit TestWindow(bool modified) : wxFrame(nullptr, wxID_ANY, "test"), modified_(modified) {}
  wxFrame* GetFrame() override { return this; }
  bool IsModified() const override { return modified_; }
  void SaveAsDraftForced() override { ++saves_; }
  bool modified_;
  int saves_ = 0;
};

// Every test shares the one application object from wxGetApp(), so SetUp undoes the state earlier
// tests leave behind and TearDown empties what they registered.
class AppTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // Static, not a member: the application object outlives the suite and
    // may still write there until the process ends.
    static const sendora_test::TempDir home("sendora-app");
    // HOME and the XDG data and config directories point into the temporary directory, so files
    // the application writes under them stay out of the real home.
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // The menu labels and dialog texts checked below, which must not be raw TBI_ or IDS_ keys, and
    // the menu pictures all come from this resource file.
    wxGetApp().Resources().Load(AMX::Convert::UTF82Wide(SENDORA_BINARY_DIR "/bin/Resources.dat"));
  }

  void SetUp() override {
    // Earlier exit tests set this flag and replaced the settings; both are reset because the
    // application object is not rebuilt between tests.
    app_.exitRequested_ = false;
    app_.Settings() = CSettings();
    // Every test starts as a first run; LoadSettings sets the file saves go to.
    std::remove(AMX::Convert::Wide2UTF8(AMX_Sendora::DataFilePath(L"Settings.dat")).c_str());
    app_.LoadSettings();
    // Command-line server words change the gateway configuration, so it is reset to keep one
    // test's server list from reaching the next.
    AMX_Internal::ResetConfig();
  }

  void TearDown() override {
    // Plain Close only hides the options window (see ClosingTheOptionsWindowOnlyHidesIt), so
    // CloseForExit is used to really end it before the pointer is dropped.
    if (app_.optionsDialog_)
      app_.optionsDialog_->CloseForExit();
    app_.optionsDialog_ = nullptr;
    // Both registries hold raw pointers, often to windows a test has already destroyed or that
    // lived on its stack; clearing them keeps the next test from touching those.
    app_.openWindows_.clear();
    app_.newWindows_.clear();
    // Lets pending closes and destroys run before the next test starts.
    wxYield();
  }

  SendoraApp& app_ = wxGetApp();
};

// One command-line case: name titles the test through CaseName, args are the words after the
// program name, goesOn is the expected return of ParseCommandLine, and language and logging are
// the settings expected afterwards.
struct CommandLineCase {
  const char* name;
  std::vector<std::wstring> args;
  bool goesOn;
  AMX_LanguageID language;
  bool logging;
};

class CommandLineTest : public AppTest, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, WordsTakeEffect) {
  const CommandLineCase& c = GetParam();
  // The first element is the program name, so the case's words begin at the second element.
  std::vector<std::wstring> args{L"sendora"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(app_.ParseCommandLine(args), c.goesOn);
  EXPECT_EQ(app_.Settings().language_, c.language);
  EXPECT_EQ(app_.Settings().loggingEnabled_, c.logging);
}

// Log path that the debug_file cases pass as the word's value.
const std::wstring kLog = L"/tmp/sendora-app-test-log";

// Worked cases: lang 1031 gives language 2 and exit makes the call return false; "2052x" is
// rejected whole and leaves 1, though 2052 alone gives 12; debug_file with no value leaves logging
// off, while a value turns it on.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineTest,
    testing::Values(
        CommandLineCase{"Nothing", {}, true, 1, false},
        CommandLineCase{"Exit", {L"exit"}, false, 1, false},
        CommandLineCase{"ExitUpperCase", {L"EXIT"}, false, 1, false},
        CommandLineCase{"DashAndSlashAreUnknown", {L"-exit", L"/exit"}, true, 1, false},
        CommandLineCase{"LangThenExit", {L"lang", L"1031", L"exit"}, false, 2, false},
        CommandLineCase{"LangUpperCase", {L"LANG", L"1049"}, true, 11, false},
        CommandLineCase{"LangUnlistedIsEnglish", {L"lang", L"1033"}, true, 1, false},
        CommandLineCase{"LangNotANumber", {L"lang", L"2052x"}, true, 1, false},
        CommandLineCase{"LangWithoutValue", {L"lang"}, true, 1, false},
        CommandLineCase{
            "LangRepeatedWithoutValueKeepsTheFirst", {L"lang", L"1031", L"lang"}, true, 2, false},
        CommandLineCase{"LangLastValueWins", {L"lang", L"1031", L"lang", L"1036"}, true, 3, false},
        CommandLineCase{"Debug", {L"debug"}, true, 1, true},
        CommandLineCase{"DebugFileWithoutValue", {L"Debug_File"}, true, 1, false},
        CommandLineCase{"DebugFile", {L"debug_file", kLog}, true, 1, true},
        CommandLineCase{"DebugFileRepeatedWithoutValueKeepsTheFirst",
                        {L"debug_file", kLog, L"debug_file"},
                        true,
                        1,
                        true}),
    sendora_test::CaseName());

// The language is written to Settings.dat during parsing even though exit stops the start; 1036
// maps to 3.
TEST_F(AppTest, LangIsSavedAtOnce) {
  ASSERT_FALSE(app_.ParseCommandLine({L"sendora", L"lang", L"1036", L"exit"}));
  CSettings stored;
  stored.Load(L"Settings.dat");
  EXPECT_EQ(stored.language_, 3);
}

TEST_F(AppTest, ServerWordsReplaceTheResourceList) {
  using AMX_Internal::ServerAddress;
  // Address plus port gives a one-entry list with that port.
  app_.ParseCommandLine({L"sendora", L"server_addr", L"gw.example", L"server_port", L"8443"});
  EXPECT_EQ(AMX_Internal::GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"gw.example", 8443, false}}));

  // The trailing space in "8080 " is still read as port 8080.
  app_.ParseCommandLine({L"sendora", L"server_addr", L"gw.example", L"server_port", L"8080 "});
  EXPECT_EQ(AMX_Internal::GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"gw.example", 8080, false}}));

  // An address without a port gets port 80.
  app_.ParseCommandLine({L"sendora", L"server_addr", L"10.0.0.5"});
  EXPECT_EQ(AMX_Internal::GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"10.0.0.5", 80, false}}));

  // A repeated word without its value keeps the earlier one.
  app_.ParseCommandLine(
      {L"sendora", L"server_addr", L"gw.example", L"server_port", L"8443", L"server_addr"});
  EXPECT_EQ(AMX_Internal::GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"gw.example", 8443, false}}));
  app_.ParseCommandLine(
      {L"sendora", L"server_addr", L"gw.example", L"server_port", L"8443", L"server_port"});
  EXPECT_EQ(AMX_Internal::GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"gw.example", 8443, false}}));

  // A port alone changes nothing: the list comes from the resources.
  app_.ParseCommandLine({L"sendora", L"server_port", L"9000"});
  // Only a port leaves the list from the resources, whose first host is 127.0.0.1.
  auto servers = AMX_Internal::GetConfigSnapshot().transport.servers;
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers.front().host, "127.0.0.1");
}

// Windows language identifiers map to the application's language numbers; 1033, 0, a negative
// value and any other unlisted one all give 1.
TEST(LanguageTable, WindowsIdentifiers) {
  const std::pair<long, AMX_LanguageID> table[] = {
      {1031, 2}, {1036, 3},  {1040, 4},  {1034, 5},  {1043, 6}, {1053, 7}, {1030, 8},
      {2070, 9}, {1063, 10}, {1049, 11}, {2052, 12}, {1033, 1}, {0, 1},    {-5, 1}};
  // Streaming the identifier names the failing entry.
  for (auto [id, lang] : table)
    EXPECT_EQ(LanguageFromWindowsID(id), lang) << id;
}

TEST_F(AppTest, MenuHasEveryCommandWithItsTextAndPicture) {
  CTaskBarIcon icon(&app_);
  std::unique_ptr<wxMenu> menu(icon.CreatePopupMenu());
  // Expected order: two new-item commands, a separator, three commands that open the options
  // window, a separator and exit, eight items in all.
  const int ids[] = {CTaskBarIcon::ID_NewSMS,
                     CTaskBarIcon::ID_NewReminder,
                     wxID_SEPARATOR,
                     CTaskBarIcon::ID_Messages,
                     CTaskBarIcon::ID_Settings,
                     CTaskBarIcon::ID_About,
                     wxID_SEPARATOR,
                     CTaskBarIcon::ID_Exit};
  ASSERT_EQ(menu->GetMenuItemCount(), std::size(ids));
  for (size_t i = 0; i < std::size(ids); ++i) {
    wxMenuItem* item = menu->FindItemByPosition(i);
    if (ids[i] == wxID_SEPARATOR) {
      EXPECT_TRUE(item->IsSeparator()) << i;
      continue;
    }
    EXPECT_EQ(item->GetId(), ids[i]);
    // A label still starting with TBI_ would mean the resource text was not found and the key was
    // shown.
    EXPECT_FALSE(item->GetItemLabelText().StartsWith("TBI_")) << item->GetItemLabelText();
    EXPECT_TRUE(item->GetBitmap().IsOk()) << item->GetItemLabelText();
  }
}

TEST_F(AppTest, MenuCommandsShowTheOptionsWindowOnTheirPage) {
  // The options window is created hidden with seven pages, on the Messages page.
  ASSERT_TRUE(app_.CreateOptionsWindow());
  EXPECT_FALSE(app_.optionsDialog_->IsShown());
  EXPECT_EQ(app_.optionsDialog_->notebook_->GetPageCount(), 7u);
  EXPECT_EQ(app_.optionsDialog_->notebook_->GetSelection(), OptionsDlg_::PageMessages);
  CTaskBarIcon icon(&app_);
  const std::pair<int, int> commands[] = {{CTaskBarIcon::ID_Settings, OptionsDlg_::PageAccount},
                                          {CTaskBarIcon::ID_About, OptionsDlg_::PageAbout},
                                          {CTaskBarIcon::ID_Messages, OptionsDlg_::PageMessages}};
  for (auto [command, page] : commands) {
    // The menu event goes straight to the icon's handlers instead of popping up the menu.
    wxCommandEvent event(wxEVT_MENU, command);
    icon.ProcessEvent(event);
    EXPECT_TRUE(app_.optionsDialog_->IsShown());
    EXPECT_EQ(app_.optionsDialog_->notebook_->GetSelection(), page);
    // Hiding it again makes the next IsShown check prove that command showed the window itself.
    app_.optionsDialog_->Hide();
  }
}

TEST_F(AppTest, ClosingTheOptionsWindowOnlyHidesIt) {
  ASSERT_TRUE(app_.CreateOptionsWindow());
  app_.optionsDialog_->ShowPage(OptionsDlg_::PageAbout);
  wxYield(); // let GTK finish showing it, as it has when a user clicks
  // Close must only hide the window: the application keeps optionsDialog_ and shows it again
  // later, so the window must not be on its way to deletion.
  app_.optionsDialog_->Close();
  wxYield();
  EXPECT_FALSE(app_.optionsDialog_->IsShown());
  EXPECT_FALSE(app_.optionsDialog_->IsBeingDeleted());
}

// Handles the next modal wxMessageDialog in place of a user: it checks that the question names the
// count of modified windows and is not a raw IDS_ key, then answers with the given button.
class ExpectSaveQuestion : public wxExpectModalBase<wxMessageDialog> {
public:
  ExpectSaveQuestion(int answer, const char* count) : answer_(answer), count_(count) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_THAT(dialog->GetMessage().ToStdString(), HasSubstr(count_));
    EXPECT_FALSE(dialog->GetMessage().StartsWith("IDS_"));
    return answer_;
  }

private:
  int answer_;
  const char* count_;
};

TEST_F(AppTest, ExitCancelledLeavesEverything) {
  ASSERT_TRUE(app_.CreateOptionsWindow());
  auto* stored = new TestWindow(true);
  auto* fresh = new TestWindow(true);
  app_.openWindows_[7] = stored;
  app_.newWindows_.insert(fresh);
  // Both windows are modified, so the question counts 2; wxTEST_DIALOG fails if that question is
  // never shown.
  wxTEST_DIALOG(app_.OnTaskBar_Exit(), ExpectSaveQuestion(wxID_CANCEL, "2"));
  EXPECT_FALSE(app_.exitRequested_);
  EXPECT_NE(app_.optionsDialog_, nullptr);
  // Cancel saves nothing, keeps the options window and leaves exit unrequested.
  EXPECT_EQ(stored->saves_ + fresh->saves_, 0);
  EXPECT_FALSE(stored->IsBeingDeleted());
  // Exit was cancelled, so the test destroys its own windows.
  stored->Destroy();
  fresh->Destroy();
}

TEST_F(AppTest, ExitWithYesSavesModifiedWindowsAndClosesAll) {
  ASSERT_TRUE(app_.CreateOptionsWindow());
  auto* modified = new TestWindow(true);
  auto* clean = new TestWindow(false);
  app_.openWindows_[3] = modified;
  app_.newWindows_.insert(clean);
  // Only the modified window is counted, so the question says 1 and only that window gets a forced
  // save.
  wxTEST_DIALOG(app_.OnTaskBar_Exit(), ExpectSaveQuestion(wxID_YES, "1"));
  EXPECT_EQ(modified->saves_, 1);
  EXPECT_EQ(clean->saves_, 0);
  EXPECT_TRUE(app_.exitRequested_);
  EXPECT_EQ(app_.optionsDialog_, nullptr);
  // Runs the pending closes of the windows exit closed before TearDown clears the registries.
  wxYield();
}

TEST_F(AppTest, ExitWithoutWindowsAsksNothing) {
  ASSERT_TRUE(app_.CreateOptionsWindow());
  app_.OnTaskBar_Exit(); // an unexpected question would fail the test
  EXPECT_TRUE(app_.exitRequested_);
}

// Exit arrives while a dialog is modal: CallAfter runs it inside ShowModal's own loop, and exit
// must end that loop with wxID_CANCEL and clear activeModalWindow_.
TEST_F(AppTest, ExitEndsTheModalDialogAsCancelled) {
  wxDialog dialog(nullptr, wxID_ANY, "contact", wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE, "real-modal");
  app_.SetActiveModalWindow(&dialog);
  dialog.CallAfter([this] { app_.OnTaskBar_Exit(); });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(app_.activeModalWindow_, nullptr);
  // Cleared again in case exit did not.
  app_.SetActiveModalWindow(nullptr);
  EXPECT_TRUE(app_.exitRequested_);
}

// WindowClosed by id or by pointer only removes registry entries; an unknown id such as 99 or an
// unregistered window leaves both registries unchanged.
TEST_F(AppTest, UnknownWindowCloseIsIgnoredAndKnownOnesLeave) {
  TestWindow stored(false);
  TestWindow fresh(false);
  app_.openWindows_[5] = &stored;
  app_.newWindows_.insert(&fresh);
  TestWindow stray(false);
  app_.WindowClosed(uint32_t(99));
  app_.WindowClosed(&stray);
  EXPECT_EQ(app_.openWindows_.count(5), 1u);
  EXPECT_EQ(app_.newWindows_.count(&fresh), 1u);
  app_.WindowClosed(uint32_t(5));
  app_.WindowClosed(&fresh);
  EXPECT_TRUE(app_.openWindows_.empty());
  EXPECT_TRUE(app_.newWindows_.empty());
}

TEST_F(AppTest, WindowsCascadeAndWrapAtTheWorkArea) {
  // -1 means no window has been placed yet, so the first keeps its own position.
  app_.lastWindowX_ = app_.lastWindowY_ = -1;
  wxFrame first(nullptr, wxID_ANY, "1", wxPoint(100, 50), wxSize(300, 200));
  app_.PlaceWindow(&first);
  EXPECT_EQ(first.GetPosition(), wxPoint(100, 50));
  wxFrame second(nullptr, wxID_ANY, "2", wxPoint(0, 0), wxSize(300, 200));
  app_.PlaceWindow(&second);
  // Each later window steps 20 right and 20 down from the last: 100,50 becomes 120,70.
  EXPECT_EQ(second.GetPosition(), wxPoint(120, 70));
  app_.lastWindowX_ = 1200;
  wxFrame third(nullptr, wxID_ANY, "3", wxPoint(0, 0), wxSize(300, 200));
  app_.PlaceWindow(&third);
  // With the last x at 1200 the step would pass the work area's right side, so x restarts at 20
  // while y still steps from 70 to 90.
  EXPECT_EQ(third.GetPosition(), wxPoint(20, 90));
}

TEST_F(AppTest, OpeningAStoredMessageTwiceRaisesTheSameWindow) {
  int created = 0;
  // The factory counts each window it makes, so the test can see that the second OpenWindow(5)
  // found the registered window and created none.
  app_.SetWindowFactory([&](bool, int64_t) -> IMessageWindow* {
    ++created;
    return new TestWindow(false);
  });
  app_.OpenWindow(5);
  app_.OpenWindow(5);
  EXPECT_EQ(created, 1);
  ASSERT_EQ(app_.openWindows_.count(5), 1u);
  app_.openWindows_[5]->GetFrame()->Destroy();
  // Later tests use the default factory again.
  app_.SetWindowFactory(nullptr);
}

// A long history, read while the start goes on.
class StoredHistoryTest : public AppTest {
protected:
  // Enough messages that reading is still going on when the first checks run.
  static constexpr std::size_t kStored = 3000;

  void SetUp() override {
    AppTest::SetUp();
    CSMSMessageList store;
    try {
      store.Load(L"Messages.dat");
    } catch (const CAMXException&) {
      // None yet: the path is kept for the save.
    }
    // Whatever Load read is dropped, so the file holds exactly the kStored messages written here.
    store.Clear();
    for (std::size_t i = 0; i < kStored; ++i) {
      CSMSMessage message(CSMSMessage::Sent, true, false, false);
      message.date_ = L"2023-01-01 10:00:00";
      message.text_ = L"stored " + std::to_wstring(i);
      store.AddMessage(message);
    }
    store.Save();
    // The saved bytes are kept to prove exit leaves the file untouched.
    stored_ = sendora_test::ReadFile(Path());
  }

  void TearDown() override {
    AppTest::TearDown();
    // The application's list and the file are cleared so later tests start without this history.
    app_.Messages().Clear();
    std::remove(Path().c_str());
  }

  static std::string Path() {
    return AMX::Convert::Wide2UTF8(AMX_Sendora::DataFilePath(L"Messages.dat"));
  }

  // Runs the event loop until the list has rows or a minute has passed.
  static long RowsOnceListed(wxListCtrl& list) {
    // The one-minute limit keeps a stuck read from hanging the run; the count is returned either
    // way and the caller's assertion fails.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (list.GetItemCount() == 0 && std::chrono::steady_clock::now() < giveUp) {
      wxYield();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return list.GetItemCount();
  }

  std::string stored_;
};

TEST_F(StoredHistoryTest, TheOptionsWindowComesUpAtOnceAndListsEveryMessageOnceRead) {
  // LoadRecords starts the reading and returns before it ends.
  app_.LoadRecords();
  ASSERT_TRUE(app_.CreateOptionsWindow());
  // Nothing waited for the messages: they are filed by the event loop.
  EXPECT_TRUE(app_.Messages().IsLoading());
  wxListCtrl& list = *app_.optionsDialog_->messageList_;
  EXPECT_EQ(list.GetItemCount(), 0);
  // Nor does the Messages page, which the menu shows before they are in.
  app_.OnTaskBar_Messages();
  EXPECT_TRUE(app_.optionsDialog_->IsShown());
  EXPECT_TRUE(app_.Messages().IsLoading());

  // Rows appear in the order stored, with the message text in column 2.
  ASSERT_EQ(RowsOnceListed(list), static_cast<long>(kStored));
  EXPECT_FALSE(app_.Messages().IsLoading());
  EXPECT_EQ(list.GetItemText(0, 2), "stored 0");
  EXPECT_EQ(list.GetItemText(kStored - 1, 2), "stored " + std::to_string(kStored - 1));
}

TEST_F(StoredHistoryTest, ExitWhileReadingWaitsForNothingAndWritesNothing) {
  app_.LoadRecords();
  ASSERT_TRUE(app_.CreateOptionsWindow());
  // Exit is asked for while the messages are still being read.
  app_.OnTaskBar_Exit();
  EXPECT_TRUE(app_.exitRequested_);
  EXPECT_TRUE(app_.Messages().IsLoading());
  app_.Messages().Clear(); // what the store's end does: the reading is called off
  // The file on disk is byte for byte what SetUp saved.
  EXPECT_EQ(sendora_test::ReadFile(Path()), stored_);
}

} // namespace
