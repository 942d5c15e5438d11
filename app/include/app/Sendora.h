// The application object: owns every long-lived object of the program,
// runs the start-up sequence and keeps the registries of open message
// windows. Everything here runs on the GUI thread.
#pragma once

#include "Common/AMX_ResourceHolder.h"
#include "app/InstanceChannel.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"
#include "records/Settings.h"
#include "records/WindowsAddrBook.h"
#include "ui/MessageWindowItf.h"

#include <wx/app.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace AMX_Sendora {
struct CCommandLine;
class CStateRefresher;
struct StateRefresh;
} // namespace AMX_Sendora
struct SendOutcome;
class CTaskBarIcon;
class CStatusNotifierIcon;
class COptionsDialog;
class wxDialog;
struct MessageWindowHost;

class SendoraApp : public wxApp {
public:
  SendoraApp();
  ~SendoraApp() override;

  bool OnInit() override;
  int OnExit() override;

  bool ParseCommandLine();
  // Parses the words (ParseCommandLineWords) and applies them: logging,
  // the server list, the language (saved at once). False when "exit" was
  // among them.
  bool ParseCommandLine(const std::vector<std::wstring>& args);
  bool ApplyCommandLine(const AMX_Sendora::CCommandLine& asked);
  // Keeps the process's arguments decoded as UTF-8, whatever the locale: the
  // toolkit decodes them by the locale and drops an argument it cannot
  // decode (under the C locale every one that is not ASCII). Called by main
  // before the toolkit starts.
  static void SetArguments(int argc, char** argv);
  // Asks a running instance for the window this start's words ask for (a
  // New SMS window without them); true when it opened it. main asks before
  // the toolkit starts, which keeps the hand-over short.
  static bool HandOverToRunningInstance();
  // Those arguments; the toolkit's when SetArguments was not called.
  std::vector<std::wstring> Arguments() const;
  std::wstring GetExePath() const;
  // The program's folder, as if it had been started from there.
  void SetExePath(std::wstring folder) { exePath_ = std::move(folder); }
  void Check4Exit();

  // Resource text in the current language; the key itself when empty.
  std::wstring GetText(const std::wstring& key) const;
  wxBitmap GetBitmap(const std::wstring& key, AMX_LanguageID lang = AMX::kCurrentLanguage) const;

  void AddServersFromResources();
  std::wstring GetLastErrorText();
  // Mails the gateway's prepared request ("FSM:", "CA1:", "CA2:") to the
  // service's SMS-by-mail address. Raises CAMXException.
  // from: the sender the service answers; the settings' e-mail when empty.
  void SendViaSMTP(const std::wstring& subject, const std::wstring& from = std::wstring());

  // The stores and the address book, which every window shares.
  CSettings& Settings() { return settings_; }
  CSMSMessageList& Messages() { return messages_; }
  CContactsList& OwnContacts() { return ownContacts_; }
  CWAB& AddressBook();
  AMX::ResourceHolder& Resources() { return resources_; }

  // What a message window reaches of the application.
  MessageWindowHost WindowHost();

  // Window registry.
  using WindowFactory = std::function<IMessageWindow*(bool isReminder, int64_t messageID)>;
  void SetWindowFactory(WindowFactory factory) { windowFactory_ = std::move(factory); }
  IMessageWindow* CreateNewWindow(bool isReminder);
  void OpenWindow(uint32_t messageID);
  void WindowClosed(uint32_t messageID);
  void WindowClosed(IMessageWindow* window);
  void SetActiveModalWindow(wxDialog* dialog);
  void PlaceWindow(wxWindow* window);
  // The options window lists the store again; for whoever changed it.
  void RefreshMessageList();
  // A message window's send is over: an exit that waited for it goes on.
  void SendEnded();

  // How often the states of the messages not settled yet are asked for,
  // while there are such messages.
  static const int kStatesRefreshMinutes = 3;
  // Asks the service what became of the SMS not settled yet, unless a
  // refresh runs or a send does; the store and the options window's list
  // are updated when it answers.
  void RefreshStates();
  AMX_Sendora::CStateRefresher& States();

  // Notification-area commands.
  void OnTaskBar_NewSMS();
  void OnTaskBar_NewReminder();
  void OnTaskBar_Settings();
  void OnTaskBar_About();
  void OnTaskBar_Messages();
  void OnTaskBar_DefaultAction() { OnTaskBar_NewSMS(); }
  void OnTaskBar_Exit();

  // Start-up steps that tests drive one by one.
  bool LoadResources();
  bool CheckSingleInstance();
  void LoadSettings();
  void LoadRecords();
  bool CreateOptionsWindow();
  bool InstallTaskBarIcon();
  // The D-Bus icon's watcher is gone for good: an XEmbed tray, if there is
  // one, gets the toolkit's icon until a watcher hosts the item again.
  void IconHostGone();
  void IconHosted();
  // Opens the window the settings or the command line ask for at start, then
  // installs the icon; false when neither an icon nor a window could be had.
  bool ShowStartWindowAndIcon(const AMX_Sendora::CCommandLine& asked);

  CTaskBarIcon* taskBarIcon_ = nullptr;
  CStatusNotifierIcon* statusNotifier_ = nullptr;
  COptionsDialog* optionsDialog_ = nullptr;
  std::map<uint32_t, IMessageWindow*> openWindows_;
  wxDialog* activeModalWindow_ = nullptr;
  std::set<IMessageWindow*> newWindows_;
  int lastWindowX_ = -1;
  int lastWindowY_ = -1;
  bool exitRequested_ = false;
  // No notification area (GNOME without an extension, Wayland): the program
  // is reached through its windows, and closing the last one ends it.
  bool withoutTray_ = false;
  bool exiting_ = false;
  // Exit was chosen while a send ran: it goes on when the send has ended.
  bool exitAfterSend_ = false;

  // Set when "exit" ended the start-up: the process then ends with 0.
  static inline bool exitWordGiven_ = false;
  static inline std::vector<std::wstring> arguments_;
  // Set when the running instance took this start's request: the process
  // then ends quietly with 0.
  static inline bool handedOver_ = false;
  static inline std::optional<AMX_Sendora::HandOverResult> handOver_;
  // The launcher's startup notification id, passed on with the request.
  static inline std::string startupID_;
  // How long a second start waits for the running instance's window.
  static constexpr int kHandOverMs = 3000;

private:
  AMX::ResourceHolder resources_;
  CSettings settings_;
  std::unique_ptr<CWAB> wab_;
  CSMSMessageList messages_;
  CContactsList ownContacts_;

  void ExitWithTheLastWindow();
  // Asks whether to keep the messages of the modified windows as drafts,
  // and keeps them on Yes; false on Cancel.
  bool SaveModifiedOnExit(const std::vector<IMessageWindow*>& windows);
  void ShowMessage(const std::wstring& text, const std::wstring& caption, long style);
  void OpenOptionsPage(int page);
  void ShowNewWindow(bool isReminder, const std::string& startupID = std::string());
  bool InstallXEmbedIcon();
  void RemoveXEmbedIcon();
  // Serves the requests of later starts; only the holder of the lock.
  void ListenForSecondStarts();
  void StatesRefreshed(const AMX_Sendora::StateRefresh& result);
  void SendDone(const SendOutcome& outcome);
  void Notify(const std::wstring& text);
  void OnStatesTimer(wxTimerEvent& event);
  bool AnySending() const;

  std::unique_ptr<wxSingleInstanceChecker> singleInstance_;
  std::unique_ptr<AMX_Sendora::CInstanceChannel> instanceChannel_;
  std::unique_ptr<AMX_Sendora::CStateRefresher> states_;
  wxTimer statesTimer_;
  WindowFactory windowFactory_;
  mutable std::wstring exePath_;
};

wxDECLARE_APP(SendoraApp);

// Interface language of a Windows language identifier; English for any
// identifier not in the table.
AMX_LanguageID LanguageFromWindowsID(long id);
