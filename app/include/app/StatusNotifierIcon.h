// The program's icon as a StatusNotifierItem on the session bus, for the
// panels that host those instead of (or besides) XEmbed tray icons. It shows
// the same picture, tooltip and menu as CTaskBarIcon; the menu is exported
// over com.canonical.dbusmenu and its entries run CTaskBarIcon's commands.
// The host's primary click (Activate) is the icon's default action. When
// the watcher is gone for good the application is told (IconHostGone), and
// again when a later watcher has taken the item (IconHosted).
//
// Everything runs on the GUI thread: GDBus hands its calls to the GLib main
// context the toolkit's event loop runs, and commands are posted with
// CallAfter so a method call is answered before a command opens a dialog.
#pragma once

#include <chrono>
#include <string>

class SendoraApp;
struct _GDBusConnection;
struct _GCancellable;

class CStatusNotifierIcon {
public:
  explicit CStatusNotifierIcon(SendoraApp& app);
  ~CStatusNotifierIcon();
  CStatusNotifierIcon(const CStatusNotifierIcon&) = delete;
  CStatusNotifierIcon& operator=(const CStatusNotifierIcon&) = delete;

  // True when a watcher owns its name on the session bus: the item is then
  // exported and registered with it, and again with every later watcher
  // (a restarted panel). False leaves nothing on the bus.
  bool Start();
  // True once a watcher has accepted the registration.
  bool IsRegistered() const { return registered_; }
  // How long the watcher may be gone (a panel restarting) before the
  // application is told to show its icon some other way.
  static inline int watcherGoneMs = 3000;
  const std::string& BusName() const { return busName_; }

  // The text of a menu label in the dbusmenu form: '_' marks the mnemonic.
  // "&Settings..." => "_Settings...", "a_b" => "a__b", "R&&D" => "R&D".
  static std::string MenuLabel(const std::wstring& text);

  // Called by the D-Bus glue; public only for it.
  void OnWatcherAppeared();
  void OnWatcherVanished();
  void OnRegistered(bool accepted);
  void OnWatcherGone();
  void Activate();
  void RunMenuCommand(int id);
  void* ItemProperty(const char* name);
  void* MenuProperty(const char* name);
  void* MenuLayout(int parent, int depth);
  void* MenuItemProperties(int id);

private:
  void Stop();
  void StopGoneTimer();

  SendoraApp& app_;
  _GDBusConnection* bus_ = nullptr;
  _GCancellable* cancel_ = nullptr;
  unsigned itemObject_ = 0;
  unsigned menuObject_ = 0;
  unsigned watch_ = 0;
  unsigned goneTimer_ = 0;
  std::string busName_;
  bool registered_ = false;
  std::chrono::steady_clock::time_point started_;
};
