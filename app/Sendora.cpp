/*
 * Runs the wx application: it starts the program, keeps it to one instance per user, and owns the
 * state every window works on, such as resources, settings, stored messages, contacts, the address
 * book and the delivery-state refresher. OnInit loads resources and checks for a running instance,
 * handing the request over if one answers. It then reads settings and the command line, starts
 * loading the records, builds the options dialog, starts the states timer and shows the start
 * window and tray icon. Message windows come from a factory and are tracked in two containers: new
 * ones by pointer, stored ones by message id, and their MessageWindowHost callbacks report back
 * here. OnTaskBar_Exit ends the program in steps: it waits for running sends, asks about unsaved
 * messages, closes every window and only then leaves the main loop.
 */
#include "app/Sendora.h"

#include "Common/ResourceBitmaps.h"
#include "SessionBus.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "app/StatusNotifierIcon.h"
#include "app/TaskBarIcon.h"
#include "gateway/AMX_API.h"
#include "gateway/ServerList.h"
#include "mail/Mail.h"
#include "mlog/Log.h"
#include "platform/Paths.h"
#include "platform/WindowKind.h"
#include "records/MessagePrint.h"
#include "sending/DeliveryStates.h"
#include "sending/Notifications.h"
#include "text/Format.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDlg.h"

#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/notifmsg.h>

#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cwchar>

// Registers SendoraApp as the application class without defining main; the program's own main
// passes the arguments in through SetArguments.
wxIMPLEMENT_APP_NO_MAIN(SendoraApp);

using AMX::Convert::Wide2UTF8;

namespace {

// Name of the single-instance lock; every start must use the same name for IsAnotherRunning to see
// the others.
const wchar_t kInstanceName[] = L"AMX_Sendora";

// Keeps the trailing slash so that file names can be appended directly, as LoadResources does:
// "/opt/x/sendora" gives "/opt/x/", and a bare name gives an empty folder.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The name without its folder and last extension: "/usr/bin/sendora.bin" gives "sendora". A
// leading dot, as in ".sendora", is kept as part of the name.
std::wstring FileStem(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

bool FileExists(const std::wstring& path) {
  struct stat st;
  return stat(Wide2UTF8(path).c_str(), &st) == 0;
}

// Decimal value of a command-line word; false when it is not a number.
bool ReadLong(const std::wstring& text, long& value) {
  // Stricter than the port reading in ApplyCommandLine: an empty word, trailing text such as
  // "12abc" or an out-of-range number all give false, and value is then left untouched.
  if (text.empty())
    return false;
  wchar_t* end = nullptr;
  errno = 0;
  long v = std::wcstol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != L'\0')
    return false;
  value = v;
  return true;
}

} // namespace

// Maps each listed id to a language number from 2 to 12; any other id gives 1.
AMX_LanguageID LanguageFromWindowsID(long id) {
  switch (id) {
  case 1031: return 2;
  case 1036: return 3;
  case 1040: return 4;
  case 1034: return 5;
  case 1043: return 6;
  case 1053: return 7;
  case 1030: return 8;
  case 2070: return 9;
  case 1063: return 10;
  case 1049: return 11;
  case 2052: return 12;
  default: return 1;
  }
}

// Every message window comes from windowFactory_, and a messageID of -1 asks for a new message.
// The address book exists from the start with its default group text, which OnInit replaces with
// the translated one. The timer's owner is the app, so OnStatesTimer receives its events.
SendoraApp::SendoraApp() : wab_(std::make_unique<CWAB>()) {
  windowFactory_ = [this](bool isReminder, int64_t messageID) -> IMessageWindow* {
    return new CMainWindow(WindowHost(), messageID, isReminder);
  };
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
    wxImage::AddHandler(new wxPNGHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO))
    wxImage::AddHandler(new wxICOHandler);
  statesTimer_.SetOwner(this);
  Bind(wxEVT_TIMER, &SendoraApp::OnStatesTimer, this, statesTimer_.GetId());
}

SendoraApp::~SendoraApp() = default;

void SendoraApp::SetArguments(int argc, char** argv) {
  // Read before the toolkit takes DESKTOP_STARTUP_ID out of the environment.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* id = std::getenv(name); id && *id)
      startupID_ = id;
  // Once filled, these words take precedence over wx's argv in Arguments.
  arguments_.clear();
  for (int i = 0; i < argc; ++i)
    arguments_.push_back(AMX::Convert::UTF82Wide(argv[i]));
}

// Falls back to wx's own argv when SetArguments was never called.
std::vector<std::wstring> SendoraApp::Arguments() const {
  if (!arguments_.empty())
    return arguments_;
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(argv[i].ToStdWstring());
  return args;
}

// Worked out once and cached in exePath_; the result ends with a slash or is empty.
std::wstring SendoraApp::GetExePath() const {
  if (!exePath_.empty())
    return exePath_;
  const std::vector<std::wstring> args = Arguments();
  exePath_ = FolderOf(args.empty() ? std::wstring() : args.front());
  if (exePath_.empty()) {
    // Started through PATH: the executable's real folder, not the current one.
    char buf[PATH_MAX];
    // readlink adds no NUL, so the length n bounds the string. On failure exePath_ stays empty,
    // and the resource file is then looked for by a bare name.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
      exePath_ = FolderOf(AMX::Convert::UTF82Wide(std::string(buf, n)));
  }
  LOG_DEBUG(LVN(L"exePath", exePath_));
  return exePath_;
}

std::wstring SendoraApp::GetText(const std::wstring& key) const {
  // A missing text shows the key itself, so an untranslated entry stays visible instead of blank.
  std::wstring text = resources_.GetString(key, L"", AMX::kCurrentLanguage);
  return text.empty() ? key : text;
}

wxBitmap SendoraApp::GetBitmap(const std::wstring& key, AMX_LanguageID lang) const {
  return AMX::wx::GetBitmap(resources_, key, lang);
}

void SendoraApp::ShowMessage(const std::wstring& text, const std::wstring& caption, long style) {
  wxMessageBox(text, caption, style | wxOK);
}

bool SendoraApp::LoadResources() {
  MLOG_SCOPE(L"SendoraApp::LoadResources");
  // The file beside the executable wins; the installed one is used only when the local one is
  // absent and the installed one exists.
  std::wstring file = GetExePath() + L"Resources.dat";
  // An installed build keeps its data under <prefix>/share/sendora.
  std::wstring installed = GetExePath() + L"../share/sendora/Resources.dat";
  if (!FileExists(file) && FileExists(installed))
    file = installed;
  try {
    resources_.Load(file);
    return true;
  } catch (const CAMXException& e) {
    ShowMessage(e.what(), GetText(L"Fatal error"), wxICON_ERROR);
    return false;
  }
}

// The checker is created once and kept, which keeps the lock held for as long as the process
// lives.
bool SendoraApp::CheckSingleInstance() {
  MLOG_SCOPE(L"SendoraApp::CheckSingleInstance");
  if (!singleInstance_) {
    // The lock of an instance that died is replaced without a word to the user.
    wxLogNull quiet;
    singleInstance_ = std::make_unique<wxSingleInstanceChecker>();
    singleInstance_->Create(kInstanceName);
  }
  // Listening begins only once this instance holds the lock; Listen relies on that lock when it
  // removes a stale socket.
  if (!singleInstance_->IsAnotherRunning()) {
    ListenForSecondStarts();
    return true;
  }
  // main found nobody listening: that instance may have been still starting.
  const bool askAgain = !handOver_ || *handOver_ == AMX_Sendora::HandOverResult::NoPeer;
  if (askAgain && HandOverToRunningInstance())
    return false;
  ShowMessage(GetText(L"IDS_ERR_AlreadyRunning"), GetText(L"IDS_ERR_AlreadyRunningTitle"),
              wxICON_EXCLAMATION);
  return false;
}

void SendoraApp::ListenForSecondStarts() {
  using AMX_Sendora::HandOver;
  instanceChannel_ = std::make_unique<AMX_Sendora::CInstanceChannel>(
      AMX_Sendora::InstanceSocketPath(), [this](const HandOver& asked) {
        auto opened = std::make_shared<std::promise<bool>>();
        // Answered once the GUI thread takes the request: a window that
        // cannot be made is reported here, to the user at the screen.
        CallAfter([this, asked, opened] {
          opened->set_value(true);
          ShowNewWindow(asked.request == AMX_Sendora::InstanceRequest::NewReminder,
                        asked.startupID);
        });
        return opened->get_future();
      });
  if (!instanceChannel_->Listen())
    LOG_WARN(L"A second start will only be told that the program runs");
}

// Reads arguments_ rather than Arguments(). The request is a reminder only when new_reminder was
// given; otherwise it is a new SMS, even without new_sms.
bool SendoraApp::HandOverToRunningInstance() {
  const AMX_Sendora::CCommandLine asked = AMX_Sendora::ParseCommandLineWords(arguments_);
  // "exit" asks for no window: the warning tells that nothing was done.
  if (asked.exit)
    return false;
  const auto started = std::chrono::steady_clock::now();
  handOver_ =
      AMX_Sendora::AskRunningInstance(AMX_Sendora::InstanceSocketPath(),
                                      {asked.newReminder ? AMX_Sendora::InstanceRequest::NewReminder
                                                         : AMX_Sendora::InstanceRequest::NewSMS,
                                       startupID_},
                                      kHandOverMs);
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  LOG_INFO(L"Hand-over to the running instance " << LV(static_cast<int>(*handOver_)) << LV(ms));
  // Only Done counts as handed over; CheckSingleInstance then returns false and the start ends
  // without a message.
  handedOver_ = *handOver_ == AMX_Sendora::HandOverResult::Done;
  return handedOver_;
}

void SendoraApp::LoadSettings() {
  try {
    settings_.Load(L"Settings.dat");
  } catch (const CAMXException&) {
    // First run or a damaged file: the defaults stay; the loader logged why.
  }
}

void SendoraApp::LoadRecords() {
  // A missing or damaged store starts empty; each loader logged its reason.
  // The messages are read while the start goes on: whatever needs them
  // waits for them, and the options window lists them once they are in.
  try {
    // The completion callback may run off the GUI thread, so CallAfter moves FinishLoading and the
    // refreshes onto it.
    messages_.LoadInBackground(L"Messages.dat", [this] {
      CallAfter([this] {
        messages_.FinishLoading();
        RefreshMessageList();
        // RefreshStates skipped the states while loading, so they are asked for here, but only if
        // the Messages page is the one showing.
        if (optionsDialog_ && optionsDialog_->IsShown() &&
            optionsDialog_->notebook_->GetSelection() == OptionsDlg_::PageMessages)
          RefreshStates();
      });
    });
  } catch (const CAMXException&) {
  }
  try {
    ownContacts_.Load(L"Contacts.dat");
  } catch (const CAMXException&) {
  }
}

// Made again with the translated group text if wab_ was emptied.
CWAB& SendoraApp::AddressBook() {
  if (!wab_)
    wab_ = std::make_unique<CWAB>(GetText(L"<Group>"));
  return *wab_;
}

// Each window gets pointers into this app's state and callbacks bound to this, so the app must
// outlive every window.
MessageWindowHost SendoraApp::WindowHost() {
  MessageWindowHost host;
  host.settings = &settings_;
  host.messages = &messages_;
  host.ownContacts = &ownContacts_;
  host.addressBook = &AddressBook();
  host.text = [this](const std::wstring& key) { return GetText(key); };
  host.bitmap = [this](const std::wstring& key) { return GetBitmap(key); };
  host.sendViaSMTP = [this](const std::wstring& subject) { SendViaSMTP(subject); };
  host.setActiveModalWindow = [this](wxDialog* dialog) { SetActiveModalWindow(dialog); };
  host.messagesChanged = [this] { RefreshMessageList(); };
  host.sendEnded = [this] { SendEnded(); };
  host.sent = [this](const SendOutcome& outcome) { SendDone(outcome); };
  // -1 marks a new message, tracked by pointer in newWindows_; any other id is a stored message in
  // openWindows_.
  host.closed = [this](IMessageWindow* window, int64_t messageID) {
    if (messageID == -1)
      WindowClosed(window);
    else
      WindowClosed(static_cast<uint32_t>(messageID));
  };
  host.showMessages = [this] { OnTaskBar_Messages(); };
  host.showSettings = [this] { OnTaskBar_Settings(); };
  host.showAbout = [this] { OnTaskBar_About(); };
  host.exeFolder = [this] { return GetExePath(); };
  return host;
}

bool SendoraApp::CreateOptionsWindow() {
  auto text = [this](const std::wstring& key) { return GetText(key); };
  auto bitmap = [this](const std::wstring& key) { return GetBitmap(key); };
  OptionsHost host;
  host.messages = &messages_;
  host.ownContacts = &ownContacts_;
  host.newSMS = [this] { OnTaskBar_NewSMS(); };
  host.newReminder = [this] { OnTaskBar_NewReminder(); };
  host.openMessage = [this](uint32_t messageID) { OpenWindow(messageID); };
  host.printMessage = [this](const CSMSMessage& message) {
    AMX_Sendora::PrintMessage(message, settings_,
                              [this](const std::wstring& key) { return GetText(key); });
  };
  host.setActiveModalWindow = [this](wxDialog* dialog) { SetActiveModalWindow(dialog); };
  host.settings = &settings_;
  host.lastErrorText = [this] { return GetLastErrorText(); };
  host.sendViaSMTP = [this](const std::wstring& subject, const std::wstring& from) {
    SendViaSMTP(subject, from);
  };
  host.releaseText = [this] {
    return resources_.GetString(L"Release", L"", AMX::kNeutralLanguage);
  };
  host.interfaceLanguage = resources_.GetLanguage();
  host.languages = resources_.GetSupportedLanguages();
  host.textIn = [this](const std::wstring& key, AMX_LanguageID language) {
    std::wstring text = resources_.GetString(key, L"", language);
    return text.empty() ? key : text;
  };
  // Copies the library's table into entries; a null name or domain becomes empty, and a null table
  // gives an empty list.
  host.countryCodes = [] {
    const AMX_CountryCode* first = nullptr;
    const int count = AMX_GetCountryCodes(&first);
    std::vector<AMX_Sendora::CountryEntry> entries;
    for (int i = 0; first != nullptr && i < count; ++i)
      entries.push_back({AMX::Convert::UTF82Wide(first[i].name ? first[i].name : ""), first[i].code,
                         first[i].domain ? first[i].domain : ""});
    return entries;
  };
  host.setupLogging = [](const std::string& fileName, bool on) {
    SetupLogging(fileName, AMX::Logger::GetLoggingSystem(), on);
  };
  host.applySettings = [this] { return settings_.Apply(); };
  host.refreshStates = [this] { RefreshStates(); };
  host.statesAvailable = [this] { return States().StatesAvailable(); };
  optionsDialog_ = new COptionsDialog(nullptr, text, bitmap, std::move(host));
  // Switching to the Messages page refreshes the delivery states; Skip lets the notebook's own
  // handling run as well.
  optionsDialog_->notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
    if (event.GetSelection() == OptionsDlg_::PageMessages)
      RefreshStates();
    event.Skip();
  });
  AMX_Sendora::StackAsNormalWindow(optionsDialog_);
  SetTopWindow(optionsDialog_);
  return true;
}

bool SendoraApp::InstallTaskBarIcon() {
  MLOG_SCOPE(L"SendoraApp::InstallTaskBarIcon");
  // Panels that host icons over D-Bus come first: most of today's panels
  // do, and under Wayland nothing else shows.
  statusNotifier_ = new CStatusNotifierIcon(*this);
  if (statusNotifier_->Start())
    return true;
  delete statusNotifier_;
  statusNotifier_ = nullptr;
  if (!wxTaskBarIcon::IsAvailable()) {
    // Without a notification area an icon would leave an invisible program
    // that a second start calls already running: open a window instead.
    LOG_WARN(L"No notification area: the program is reached through its windows");
    withoutTray_ = true;
    // The window the start asked for is that window already.
    if (openWindows_.empty() && newWindows_.empty())
      ShowNewWindow(false);
    // Succeeds only when a window is open, since without a tray that window is the only way into
    // the program.
    return !openWindows_.empty() || !newWindows_.empty();
  }
  if (InstallXEmbedIcon())
    return true;
  std::wstring text = GetText(L"IDS_ERR_CantCreateTaskBarIcon");
  LOG_ERROR(text);
  ShowMessage(text, GetText(L"Fatal error"), wxICON_ERROR);
  return false;
}

bool SendoraApp::InstallXEmbedIcon() {
  // taskBarIcon_ is set even when installing fails, so callers remove it with RemoveXEmbedIcon.
  // Without the Logo16 bitmap the icon stays invalid and the install fails.
  taskBarIcon_ = new CTaskBarIcon(this);
  wxIcon icon;
  wxBitmap logo = GetBitmap(L"Logo16");
  if (logo.IsOk())
    icon.CopyFromBitmap(logo);
  return icon.IsOk() && taskBarIcon_->SetIcon(icon, GetText(L"IDS_TaskBarTooltip"));
}

void SendoraApp::RemoveXEmbedIcon() {
  if (!taskBarIcon_)
    return;
  taskBarIcon_->RemoveIcon();
  // Destroy leaves the freeing to wx; clearing the pointer is what IconHostGone and later calls
  // here test.
  taskBarIcon_->Destroy();
  taskBarIcon_ = nullptr;
}

void SendoraApp::IconHostGone() {
  // With no tray either, nothing is opened unasked: the icon comes back with
  // the next watcher, and a start from the launcher reaches this instance.
  if (taskBarIcon_ || exiting_ || !wxTaskBarIcon::IsAvailable())
    return;
  LOG_INFO(L"The icon goes to the XEmbed tray");
  if (!InstallXEmbedIcon()) {
    LOG_ERROR(L"The XEmbed tray took no icon");
    RemoveXEmbedIcon();
  }
}

void SendoraApp::IconHosted() {
  // One icon: the watcher's host shows the item now.
  RemoveXEmbedIcon();
}

bool SendoraApp::ShowStartWindowAndIcon(const AMX_Sendora::CCommandLine& asked) {
  // A window opens when the settings ask for one or the command line names one, and new_reminder
  // wins over new_sms. It opens before the icon, so InstallTaskBarIcon without a tray finds it
  // already there.
  if (settings_.showMainWindow_ || asked.newSMS || asked.newReminder)
    ShowNewWindow(asked.newReminder);
  return InstallTaskBarIcon();
}

bool SendoraApp::OnInit() {
  MLOG_SCOPE(L"SendoraApp::OnInit");
  LOG_DEBUG(L"Called");
  const std::vector<std::wstring> args = Arguments();
  if (!args.empty())
    AMX_Sendora::SetApplicationName(FileStem(args.front()));

  if (!LoadResources())
    return false;
  // Comes before settings and records, so a start that hands over never reads the data files.
  if (!CheckSingleInstance())
    return false;
  LoadSettings();
  AMX_SetLogger(AMX::Logger::GetLogger());
  try {
    // Returns false for exit, after logging and any lang choice have already been applied.
    if (!ParseCommandLine())
      return false;
  } catch (const CAMXException&) {
    // A malformed server entry: the reason is in the log; nothing to show.
    return false;
  }
  // The language is taken from settings only after ApplyCommandLine, so a lang argument saved
  // there takes effect now.
  resources_.SetLanguage(settings_.language_);
  wab_->SetGroupText(GetText(L"<Group>"));
  settings_.Apply();
  LoadRecords();
  if (!CreateOptionsWindow())
    return false;
  // Minutes turned into milliseconds: 5 minutes would be 300000.
  statesTimer_.Start(kStatesRefreshMinutes * 60 * 1000);
  // Parsed again here for the window flags, which ApplyCommandLine leaves unused.
  const AMX_Sendora::CCommandLine asked = AMX_Sendora::ParseCommandLineWords(args);
  if (!ShowStartWindowAndIcon(asked))
    return false;
  // The launcher's busy pointer ends with the first window shown; a start
  // that shows only the icon ends it here.
  gdk_notify_startup_complete();
  return true;
}

int SendoraApp::OnExit() {
  MLOG_SCOPE(L"SendoraApp::OnExit");
  LOG_DEBUG(L"Called");
  // The timer stops before the reset, so OnStatesTimer cannot make states_ again through States().
  statesTimer_.Stop();
  states_.reset();
  // A reading still under way is called off before the toolkit goes, so it
  // posts nothing to an application that is ending.
  if (messages_.IsLoading())
    messages_.Clear();
  return wxApp::OnExit();
}

bool SendoraApp::ParseCommandLine() {
  return ParseCommandLine(Arguments());
}

bool SendoraApp::ParseCommandLine(const std::vector<std::wstring>& args) {
  return ApplyCommandLine(AMX_Sendora::ParseCommandLineWords(args));
}

bool SendoraApp::ApplyCommandLine(const AMX_Sendora::CCommandLine& asked) {
  MLOG_SCOPE(L"SendoraApp::ParseCommandLine");
  // The windows asked for are opened by OnInit or the running instance.
  const auto& [debug, debugFile, serverGiven, serverAddr, serverPort, langGiven, lang, exit, newSMS,
               newReminder] = asked;
  // Either word turns logging on and marks it enabled in the settings; without them logging is
  // switched off for now, and loggingEnabled_ keeps its value.
  if (debug || !debugFile.empty()) {
    SetupLogging(AMX::Convert::Wide2FileName(debugFile), AMX::Logger::GetLoggingSystem(), debug);
    settings_.loggingEnabled_ = true;
  } else {
    SetupLogging(std::string(), AMX::Logger::GetLoggingSystem(), false);
  }
  LOG_DEBUG(L"Called " << LV(debug) << LV(debugFile) << LV(serverAddr) << LV(serverPort) << LV(lang)
                       << LV(exit));

  if (serverGiven) {
    // Read as wcstol reads it: leading digits count, what follows is ignored.
    const long port = std::wcstol(serverPort.c_str(), nullptr, 10);
    if (port <= 0 || port > 65535)
      LOG_ERROR(L"Incorrect value of port " << LV(serverPort));
    // A server_addr replaces the whole list; without one, the list comes from the resources.
    AMX_ClearServerAddressList();
    AMX_AddServerAddress(Wide2UTF8(serverAddr).c_str(), static_cast<int>(port), false);
  } else {
    AddServersFromResources();
  }

  long langID = -1;
  // -1 also stands for "not read", so lang -1 is ignored. The choice is saved at once, and a
  // failed save is shown but does not stop the start.
  if (langGiven && ReadLong(lang, langID) && langID != -1) {
    settings_.language_ = LanguageFromWindowsID(langID);
    try {
      settings_.Save();
    } catch (const CAMXException& e) {
      ShowMessage(e.what(), GetText(L"IDS_ERR_Title"), wxICON_ERROR);
    }
  }
  exitWordGiven_ = exit;
  return !exit;
}

void SendoraApp::AddServersFromResources() {
  AMX_Sendora::AddServersFromResources([this](const std::wstring& key) {
    return resources_.GetString(key, L"", AMX::kNeutralLanguage);
  });
}

std::wstring SendoraApp::GetLastErrorText() {
  return AMX_Sendora::GetLastErrorText([this](const std::wstring& key) {
    return resources_.GetString(key, L"", AMX::kCurrentLanguage);
  });
}

void SendoraApp::SendViaSMTP(const std::wstring& subject, const std::wstring& from) {
  // Works on a copy, so a from address given by the options dialog applies to this send only and
  // never reaches the saved settings.
  CSettings settings = settings_;
  if (!from.empty())
    settings.email_ = from;
  AMX_Sendora::SendViaSMTP(settings,
                           settings_.GatewayMailAddress(resources_.GetString(
                               L"gatewayMailAddress", L"", AMX::kNeutralLanguage)),
                           subject, GetText(L"IDS_ERR_SMTPBufferIsEmpty"),
                           [this](const std::wstring& key) { return GetText(key); });
}

void SendoraApp::Check4Exit() {
  // Does something only after OnTaskBar_Exit set exitRequested_; window closes and modal changes
  // call it, so an exit under way can finish once they settle.
  if (!exitRequested_)
    return;
  MLOG_SCOPE(L"SendoraApp::Check4Exit");
  LOG_DEBUG(L"Called");
  RemoveXEmbedIcon();
  ExitMainLoop();
}

// Cascades windows. The first keeps its own position, and each later one moves 20 pixels right and
// down. A window that would cross the work area's right or bottom edge goes back to 20: at 600
// pixels wide on a 1280-wide area, x = 700 fails because 1300 > 1280, and x becomes 20.
void SendoraApp::PlaceWindow(wxWindow* window) {
  if (lastWindowX_ == -1 || lastWindowY_ == -1) {
    window->GetPosition(&lastWindowX_, &lastWindowY_);
  } else {
    lastWindowX_ += 20;
    lastWindowY_ += 20;
  }
  wxSize size = window->GetSize();
  wxRect work = wxDisplay(window).GetClientArea();
  if (lastWindowX_ + size.x > work.width)
    lastWindowX_ = 20;
  if (lastWindowY_ + size.y > work.height)
    lastWindowY_ = 20;
  window->Move(lastWindowX_, lastWindowY_);
}

IMessageWindow* SendoraApp::CreateNewWindow(bool isReminder) {
  MLOG_SCOPE(L"SendoraApp::CreateNewWindow");
  if (!windowFactory_)
    return nullptr;
  IMessageWindow* window = windowFactory_(isReminder, -1);
  if (!window)
    return nullptr;
  // Stays in newWindows_ until WindowClosed(IMessageWindow*) removes it.
  newWindows_.insert(window);
  PlaceWindow(window->GetFrame());
  LOG_DEBUG(L"Created new window " << LV(isReminder) << LVN(L"wnd", window));
  return window;
}

void SendoraApp::ShowNewWindow(bool isReminder, const std::string& startupID) {
  IMessageWindow* window = CreateNewWindow(isReminder);
  if (!window) {
    ShowMessage(GetText(L"IDS_MessageWindowUnavailable"), GetText(L"IDS_InfoTitle"),
                wxICON_INFORMATION);
    return;
  }
  wxFrame* frame = window->GetFrame();
  // The launcher's id lets the desktop end its busy pointer and give the
  // window the focus that the second start asked for.
  if (!startupID.empty())
    gtk_window_set_startup_id(GTK_WINDOW(frame->GetHandle()), startupID.c_str());
  frame->Show();
  frame->Raise();
}

void SendoraApp::OpenWindow(uint32_t messageID) {
  MLOG_SCOPE(L"SendoraApp::OpenWindow");
  IMessageWindow* window = nullptr;
  auto found = openWindows_.find(messageID);
  // One window per stored message: an id already open is raised again instead of opened twice.
  if (found != openWindows_.end()) {
    window = found->second;
  } else {
    if (!windowFactory_ || !(window = windowFactory_(false, messageID)))
      return;
    openWindows_[messageID] = window;
    PlaceWindow(window->GetFrame());
    LOG_DEBUG(L"Open window " << LV(messageID));
  }
  window->GetFrame()->Show();
  window->GetFrame()->Raise();
}

void SendoraApp::WindowClosed(uint32_t messageID) {
  MLOG_SCOPE(L"SendoraApp::WindowClosed");
  if (openWindows_.erase(messageID) == 0)
    LOG_ERROR(L"Window not found " << LV(messageID));
  // Closing the last window exits only when there is no tray; Check4Exit then completes an exit
  // that is already under way.
  ExitWithTheLastWindow();
  Check4Exit();
}

void SendoraApp::WindowClosed(IMessageWindow* window) {
  MLOG_SCOPE(L"SendoraApp::WindowClosed");
  if (newWindows_.erase(window) == 0)
    LOG_ERROR(L"Window not found <" << static_cast<void*>(window) << L">");
  ExitWithTheLastWindow();
  Check4Exit();
}

void SendoraApp::ExitWithTheLastWindow() {
  // Posted rather than called, so the exit runs only after the current close handler has returned.
  if (withoutTray_ && !exiting_ && !exitRequested_ && openWindows_.empty() && newWindows_.empty())
    CallAfter([this] { OnTaskBar_Exit(); });
}

void SendoraApp::SetActiveModalWindow(wxDialog* dialog) {
  MLOG_SCOPE(L"SendoraApp::SetActiveModalWindow");
  LOG_DEBUG(LVN(L"wnd", static_cast<void*>(dialog)));
  activeModalWindow_ = dialog;
  // Each change of modal window gives a pending exit a chance to finish.
  Check4Exit();
}

void SendoraApp::RefreshMessageList() {
  if (optionsDialog_)
    optionsDialog_->RefreshMessageList();
}

void SendoraApp::SendEnded() {
  // Used once per wait: OnTaskBar_Exit set the flag, and the exit is retried after the send. With
  // two sends running, the first to end retries; that retry finds the other still sending and
  // waits again.
  if (!exitAfterSend_)
    return;
  exitAfterSend_ = false;
  CallAfter([this] { OnTaskBar_Exit(); });
}

void SendoraApp::OpenOptionsPage(int page) {
  if (optionsDialog_)
    optionsDialog_->ShowPage(page);
  if (page == OptionsDlg_::PageMessages)
    RefreshStates();
}

AMX_Sendora::CStateRefresher& SendoraApp::States() {
  // Made on first use; its results come back through CallAfter on the GUI thread.
  if (!states_)
    states_ = std::make_unique<AMX_Sendora::CStateRefresher>(
        messages_, [this](std::function<void()> task) { CallAfter(std::move(task)); },
        [this](const AMX_Sendora::StateRefresh& result) { StatesRefreshed(result); });
  return *states_;
}

bool SendoraApp::AnySending() const {
  for (const auto& entry : openWindows_)
    if (entry.second->IsSending())
      return true;
  for (IMessageWindow* window : newWindows_)
    if (window->IsSending())
      return true;
  return false;
}

void SendoraApp::RefreshStates() {
  MLOG_SCOPE(L"SendoraApp::RefreshStates");
  // The library takes one request at a time: a send must not wait behind
  // the refresher's.
  if (exiting_ || AnySending()) {
    LOG_DEBUG(L"Not now: a send runs or the program ends");
    return;
  }
  // The Messages page would wait for the messages still being read; their
  // arrival asks again.
  if (messages_.IsLoading())
    return;
  States().Refresh();
}

void SendoraApp::OnStatesTimer(wxTimerEvent&) {
  // The tick only asks; RefreshStates can still decline while a send runs or messages load.
  if (States().WorthAsking())
    RefreshStates();
}

void SendoraApp::StatesRefreshed(const AMX_Sendora::StateRefresh& result) {
  if (!result.changes.empty() || result.notOffered)
    RefreshMessageList();
  const Text::Lookup text = [this](const std::wstring& key) { return GetText(key); };
  if (const std::optional<std::wstring> notice = AMX_Sendora::FailureNotice(result.changes, text))
    Notify(*notice);
}

void SendoraApp::SendDone(const SendOutcome& outcome) {
  const Text::Lookup text = [this](const std::wstring& key) { return GetText(key); };
  if (const std::optional<std::wstring> notice = AMX_Sendora::SentNotice(outcome, text))
    Notify(*notice);
}

void SendoraApp::Notify(const std::wstring& text) {
  MLOG_SCOPE(L"SendoraApp::Notify");
  LOG_DEBUG(LV(text));
  if (!AMX_Sendora::SessionBusKnown()) {
    // The toolkit would start a bus of its own for each notification.
    LOG_DEBUG(L"No session bus: no notification");
    return;
  }
  wxNotificationMessage message(GetText(L"IDS_TaskBarTooltip"), text);
  if (!message.Show())
    LOG_WARN(L"The desktop took no notification");
}

void SendoraApp::OnTaskBar_NewSMS() {
  ShowNewWindow(false);
}
void SendoraApp::OnTaskBar_NewReminder() {
  ShowNewWindow(true);
}
void SendoraApp::OnTaskBar_Settings() {
  OpenOptionsPage(OptionsDlg_::PageAccount);
}
void SendoraApp::OnTaskBar_About() {
  OpenOptionsPage(OptionsDlg_::PageAbout);
}
void SendoraApp::OnTaskBar_Messages() {
  OpenOptionsPage(OptionsDlg_::PageMessages);
}

// Returns false only on Cancel. No closes without saving, and Yes saves every modified window as a
// draft. The count fills IDS_ConfirmSaveAll, so two unsaved windows put 2 in the question.
bool SendoraApp::SaveModifiedOnExit(const std::vector<IMessageWindow*>& windows) {
  int openCount = 0;
  for (IMessageWindow* w : windows)
    openCount += w->IsModified() ? 1 : 0;
  LOG_DEBUG(LV(openCount));
  if (openCount == 0)
    return true;
  const int answer =
      wxMessageBox(Text::Formatted(GetText(L"IDS_ConfirmSaveAll"), openCount),
                   GetText(L"IDS_ConfirmSaveAllTitle"), wxYES_NO | wxCANCEL | wxICON_QUESTION);
  if (answer == wxCANCEL)
    return false;
  if (answer == wxYES) {
    LOG_DEBUG(L"Saving messages " << LV(openCount));
    for (IMessageWindow* w : windows)
      if (w->IsModified())
        w->SaveAsDraftForced();
  }
  return true;
}

void SendoraApp::OnTaskBar_Exit() {
  MLOG_SCOPE(L"SendoraApp::OnTaskBar_Exit");
  exiting_ = true;
  // Resets exiting_ on every return, so an exit that is cancelled or waits for a send leaves the
  // program usable; only exitRequested_ marks a real end. While it is set, ExitWithTheLastWindow
  // does not post a second exit for the windows closed here.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{exiting_};
  if (activeModalWindow_) {
    activeModalWindow_->EndModal(wxID_CANCEL);
    activeModalWindow_ = nullptr;
  }
  // A copy, because closing a window calls WindowClosed, which erases from the very containers
  // being walked.
  std::vector<IMessageWindow*> windows;
  for (auto& entry : openWindows_)
    windows.push_back(entry.second);
  windows.insert(windows.end(), newWindows_.begin(), newWindows_.end());
  // Closing a window under its running send would pull the message from
  // under it: the send stops at its next step, keeps what went, and the
  // exit goes on once it has ended.
  for (IMessageWindow* w : windows) {
    if (w->IsSending()) {
      w->CancelSend();
      exitAfterSend_ = true;
    }
  }
  // Returns before any question is asked; SendEnded runs this again once the send is over.
  if (exitAfterSend_) {
    LOG_DEBUG(L"Exit waits for a running send");
    return;
  }

  if (!SaveModifiedOnExit(windows))
    return;
  // A window whose own save question is answered Cancel keeps the program.
  for (IMessageWindow* w : windows) {
    if (!w->GetFrame()->Close()) {
      LOG_DEBUG(L"A window stayed open: exit cancelled");
      return;
    }
  }
  if (optionsDialog_) {
    optionsDialog_->CloseForExit();
    optionsDialog_ = nullptr;
  }
  if (taskBarIcon_)
    taskBarIcon_->RemoveIcon();
  delete statusNotifier_;
  statusNotifier_ = nullptr;
  // Set before leaving the loop, so a Check4Exit from a late close also removes the icon and ends
  // the loop.
  exitRequested_ = true;
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
    loop->Exit();
}
