/*
 * Publishes the application's tray icon on the session bus as a StatusNotifierItem, with its
 * context menu served as a dbusmenu object. Start opens a private connection, checks that a
 * watcher exists, exports the item and menu objects with this object as their user data, claims a
 * unique bus name and then watches the watcher's name. Each appearance of the watcher triggers an
 * asynchronous registration; a disappearance arms a timer that reports the host gone after
 * watcherGoneMs. The file-local handlers turn incoming calls into calls on the object, whose menu
 * ids come from CTaskBarIcon::MenuEntries. Clicks are handed to the wx event loop with CallAfter,
 * and Stop tears down whatever Start set up and resets the members.
 */
#include "app/StatusNotifierIcon.h"

#include "SessionBus.h"

#include "app/Sendora.h"
#include "app/TaskBarIcon.h"
#include "mlog/Log.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>

namespace {

// Used as the watcher's bus name and, at registration, as its interface name too.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kThemeIcon = "sendora";
// The dbusmenu root; separators are numbered from 1, so no separator takes this id.
constexpr int kRootId = 0;
// The menu never changes, so every GetLayout answers with this one revision.
constexpr unsigned kLayoutRevision = 1;

// Export registers only the first interface parsed from this text; every method listed here
// reaches OnItemCall, which acts only on Activate.
constexpr const char* kItemXml = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
 <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
 <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
 <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
 <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
 <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
 <signal name="NewStatus"><arg name="status" type="s"/></signal>
 <property name="Category" type="s" access="read"/>
 <property name="Id" type="s" access="read"/>
 <property name="Title" type="s" access="read"/>
 <property name="Status" type="s" access="read"/>
 <property name="WindowId" type="i" access="read"/>
 <property name="IconName" type="s" access="read"/>
 <property name="IconPixmap" type="a(iiay)" access="read"/>
 <property name="OverlayIconName" type="s" access="read"/>
 <property name="AttentionIconName" type="s" access="read"/>
 <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
 <property name="ItemIsMenu" type="b" access="read"/>
 <property name="Menu" type="o" access="read"/>
</interface></node>)xml";

// Each method listed here is answered by MenuCall; a method it does not match gets a NotFound
// error.
constexpr const char* kMenuXml = R"xml(<node>
<interface name="com.canonical.dbusmenu">
 <method name="GetLayout"><arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
  <arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/>
  <arg type="(ia{sv}av)" name="layout" direction="out"/></method>
 <method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
  <arg type="a(ia{sv})" name="properties" direction="out"/></method>
 <method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
  <arg type="v" name="value" direction="out"/></method>
 <method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
  <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
 <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
 <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
 <method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
  <arg type="ai" name="idErrors" direction="out"/></method>
 <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
 <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 <property name="Version" type="u" access="read"/>
 <property name="TextDirection" type="s" access="read"/>
 <property name="Status" type="s" access="read"/>
 <property name="IconThemePath" type="as" access="read"/>
</interface></node>)xml";

// Recovers the object from the user data given to the exported objects, the name watch, the timer
// and the registration call.
CStatusNotifierIcon* Self(gpointer data) {
  return static_cast<CStatusNotifierIcon*>(data);
}

// Returns a new connection owned by the caller, or null; any GLib error along the way is logged at
// info level, and Start treats null as no tray icon.
GDBusConnection* ConnectSessionBus() {
  if (!AMX_Sendora::SessionBusKnown())
    return nullptr;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus = nullptr;
  if (address) {
    // A private connection: a bus that goes away must not end the program.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // Only one step can have set the error: the connection is attempted only when an address was
  // found.
  if (error) {
    LOG_INFO(L"No session bus: " << error->message);
    g_error_free(error);
  }
  return bus;
}

// Blocks with GDBus's default timeout; a failed call counts as no owner.
bool NameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

bool RequestName(GDBusConnection* bus, const std::string& name) {
  // The bus's do-not-queue flag: a taken name fails at once instead of waiting; only reply 1,
  // primary owner, counts as success, so every other reply or a failed call returns false.
  constexpr guint32 kDoNotQueue = 4;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  return result == 1;
}

// One picture in the item's form: width, height and ARGB32 pixels in
// network byte order.
GVariant* Pixmap(const wxBitmap& bitmap) {
  const wxImage image = bitmap.ConvertToImage();
  const int width = image.GetWidth();
  const int height = image.GetHeight();
  GVariantBuilder bytes;
  g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Real alpha when the image has it, else its mask decides fully clear or fully opaque; an
      // opaque pure red pixel becomes the bytes 255, 255, 0, 0.
      const guchar alpha = image.HasAlpha()            ? image.GetAlpha(x, y)
                           : image.IsTransparent(x, y) ? 0
                                                       : 255;
      for (guchar byte : {alpha, image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)})
        g_variant_builder_add(&bytes, "y", byte);
    }
  }
  return g_variant_new("(iiay)", width, height, &bytes);
}

// Offers whichever of the three sizes the application has; a missing bitmap is skipped, so the
// array may be empty.
GVariant* IconPixmaps(const SendoraApp& app) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const wchar_t* name : {L"Logo16", L"Logo32", L"Logo48"}) {
    const wxBitmap bitmap = app.GetBitmap(name);
    if (bitmap.IsOk())
      g_variant_builder_add_value(&pixmaps, Pixmap(bitmap));
  }
  return g_variant_builder_end(&pixmaps);
}

// The installed theme's picture when there is one; the host falls back to
// IconPixmap for an empty name, while a name it cannot find may show nothing.
const char* IconName() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // Without a default theme the name is empty and the host uses IconPixmap.
  return theme && gtk_icon_theme_has_icon(theme, kThemeIcon) ? kThemeIcon : "";
}

// Null when the bitmap is bad or PNG encoding fails; MenuItemProperties then leaves out icon-data.
GVariant* PngBytes(const wxBitmap& bitmap) {
  wxMemoryOutputStream out;
  if (!bitmap.IsOk() || !bitmap.ConvertToImage().SaveFile(out, wxBITMAP_TYPE_PNG))
    return nullptr;
  std::string data(out.GetSize(), '\0');
  out.CopyTo(data.data(), data.size());
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
}

// Separators have no command id of their own: they are numbered by their
// place in the menu, below the command ids.
int MenuId(size_t index) {
  const CTaskBarIcon::MenuEntry& entry = CTaskBarIcon::MenuEntries()[index];
  // With a separator at index 1 its id is 2; index plus one keeps 0 free for the root.
  return entry.id == wxID_SEPARATOR ? int(index) + 1 : entry.id;
}

// A linear scan that applies MenuId to each entry; null when no entry maps to the id.
const CTaskBarIcon::MenuEntry* EntryOfMenuId(int id) {
  const auto& entries = CTaskBarIcon::MenuEntries();
  for (size_t i = 0; i < entries.size(); ++i)
    if (MenuId(i) == id)
      return &entries[i];
  return nullptr;
}

void OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  if (g_strcmp0(method, "Activate") == 0)
    Self(data)->Activate();
  // The item's methods return nothing, so every call, handled or not, gets the empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* OnItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* name, GError**, gpointer data) {
  return static_cast<GVariant*>(Self(data)->ItemProperty(name));
}

// The ids of a list that name no menu entry.
GVariant* UnknownIds(GVariant* ids) {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("ai"));
  GVariantIter iter;
  g_variant_iter_init(&iter, ids);
  gint32 id = 0;
  // The root counts as known though no entry maps to it.
  while (g_variant_iter_next(&iter, "i", &id))
    if (id != kRootId && !EntryOfMenuId(id))
      g_variant_builder_add(&out, "i", id);
  return g_variant_builder_end(&out);
}

GVariant* MenuCall(CStatusNotifierIcon& icon, const gchar* method, GVariant* params) {
  if (g_strcmp0(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    // The requested property names are skipped: every property is always sent.
    g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
    // Depth decides the children: for the root, depth 0 gives none and any other value lists every
    // entry.
    return g_variant_new("(u@(ia{sv}av))", kLayoutRevision,
                         static_cast<GVariant*>(icon.MenuLayout(parent, depth)));
  }
  if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariant* ids = g_variant_get_child_value(params, 0);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    gint32 id = 0;
    // An id that names no entry gets an empty property set rather than an error.
    while (g_variant_iter_next(&iter, "i", &id))
      g_variant_builder_add(&out, "(i@a{sv})", id,
                            static_cast<GVariant*>(icon.MenuItemProperties(id)));
    g_variant_unref(ids);
    return g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out));
  }
  if (g_strcmp0(method, "GetProperty") == 0) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* props = static_cast<GVariant*>(icon.MenuItemProperties(id));
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    // The property set is floating and goes into no builder, so it is sunk and dropped here.
    g_variant_unref(g_variant_ref_sink(props));
    // A name the item lacks gives null and so NotFound, as asking a separator for its label does.
    return value ? g_variant_new("(v)", value) : nullptr;
  }
  if (g_strcmp0(method, "Event") == 0) {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // Only clicks run a command; other events such as hovered are accepted and ignored.
    if (g_strcmp0(event, "clicked") == 0)
      icon.RunMenuCommand(id);
    return g_variant_new("()");
  }
  if (g_strcmp0(method, "EventGroup") == 0) {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr))
      if (g_strcmp0(event, "clicked") == 0)
        icon.RunMenuCommand(id);
    g_variant_iter_free(events);
    // Reports no id errors: unknown ids are dropped quietly by RunMenuCommand.
    return g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0));
  }
  // The layout is fixed, so the host never needs to fetch it again before showing.
  if (g_strcmp0(method, "AboutToShow") == 0)
    return g_variant_new("(b)", FALSE);
  if (g_strcmp0(method, "AboutToShowGroup") == 0) {
    GVariant* ids = g_variant_get_child_value(params, 0);
    GVariant* errors = UnknownIds(ids);
    g_variant_unref(ids);
    // No entry needs an update; the ids naming no entry come back as errors.
    return g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), errors);
  }
  return nullptr;
}

void OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  GVariant* reply = MenuCall(*Self(data), method, params);
  if (reply)
    g_dbus_method_invocation_return_value(invocation, reply);
  else
    g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.NotFound",
                                               method);
}

GVariant* OnMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* name, GError**, gpointer data) {
  return static_cast<GVariant*>(Self(data)->MenuProperty(name));
}

// Returns the registration id, or 0 with the error logged, which Start treats as failure.
unsigned Export(GDBusConnection* bus, const char* xml, const char* path,
                const GDBusInterfaceVTable& table, gpointer data) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GError* error = nullptr;
  const unsigned id = g_dbus_connection_register_object(bus, path, node->interfaces[0], &table,
                                                        data, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (error) {
    LOG_ERROR(L"Cannot export " << path << L": " << error->message);
    g_error_free(error);
  }
  return id;
}

void OnRegisterReply(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply)
    g_variant_unref(reply);
  // Cancelled: the icon is gone, data points nowhere.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  if (error) {
    LOG_WARN(L"The watcher refused the icon: " << error->message);
    g_error_free(error);
  }
  // Only whether a reply came matters: the pointer is not read after its unref.
  Self(data)->OnRegistered(reply != nullptr);
}

} // namespace

CStatusNotifierIcon::CStatusNotifierIcon(SendoraApp& app) : app_(app) {}

CStatusNotifierIcon::~CStatusNotifierIcon() {
  Stop();
}

// Turns wx mnemonics into dbusmenu ones: a literal underscore is doubled, an ampersand before a
// letter becomes an underscore and a doubled ampersand becomes one. "E&xit_now" becomes
// "E_xit__now", "Save && Quit" becomes "Save & Quit", and a trailing lone ampersand stays as it
// is.
std::string CStatusNotifierIcon::MenuLabel(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'_') {
      out += L"__";
    } else if (text[i] == L'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != L'&')
        out += L'_';
      out += text[i];
    } else {
      out += text[i];
    }
  }
  return std::string(wxString(out).utf8_str());
}

bool CStatusNotifierIcon::Start() {
  MLOG_SCOPE(L"CStatusNotifierIcon::Start");
  // Kept only for the log of how long registration took.
  started_ = std::chrono::steady_clock::now();
  bus_ = ConnectSessionBus();
  // Handed to each registration call, so Stop can cut off a reply that arrives after it.
  cancel_ = g_cancellable_new();
  // With no watcher now, Start gives up and sets up no watch, so a watcher that starts later goes
  // unnoticed by this object.
  if (!bus_ || !NameHasOwner(bus_, kWatcher)) {
    Stop();
    return false;
  }
  // One table serves every instance; the instance arrives as the user data.
  static const GDBusInterfaceVTable kItem = {OnItemCall, OnItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable kMenu = {OnMenuCall, OnMenuProperty, nullptr, {}};
  itemObject_ = Export(bus_, kItemXml, kItemPath, kItem, this);
  menuObject_ = Export(bus_, kMenuXml, kMenuPath, kMenu, this);
  // Counts every Start in the process: pid 4242 on its second Start asks for
  // org.kde.StatusNotifierItem-4242-2.
  static int instance = 0;
  busName_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
  // The objects are exported before the name is claimed, so the name serves the item from the
  // moment it exists.
  if (!itemObject_ || !menuObject_ || !RequestName(bus_, busName_)) {
    Stop();
    return false;
  }
  // GLib reports the name's current state once after the watch starts; the first registration
  // therefore comes through OnWatcherAppeared, not from Start itself.
  watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        Self(data)->OnWatcherAppeared();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { Self(data)->OnWatcherVanished(); }, this,
      nullptr);
  return true;
}

// Undoes Start in reverse: timer and watch first so no callback reaches the object, then the
// exports, then the pending registration, then the connection.
void CStatusNotifierIcon::Stop() {
  StopGoneTimer();
  if (watch_)
    g_bus_unwatch_name(watch_);
  if (bus_ && itemObject_)
    g_dbus_connection_unregister_object(bus_, itemObject_);
  if (bus_ && menuObject_)
    g_dbus_connection_unregister_object(bus_, menuObject_);
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    cancel_ = nullptr;
  }
  if (bus_) {
    // Closing the connection drops the name: the watcher forgets the item.
    // Flushed first: the answer to the menu's Exit is still queued.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // Reset so that a second call, such as the destructor's after a failed Start, does nothing.
  watch_ = itemObject_ = menuObject_ = 0;
  bus_ = nullptr;
  registered_ = false;
}

void CStatusNotifierIcon::StopGoneTimer() {
  // The callback zeroes goneTimer_ before its source ends, so only a live source is removed here.
  if (goneTimer_)
    g_source_remove(goneTimer_);
  goneTimer_ = 0;
}

// Runs again on each restart of the watcher, re-registering the item; cancelling the gone timer
// means a restart inside watcherGoneMs is never reported.
void CStatusNotifierIcon::OnWatcherAppeared() {
  StopGoneTimer();
  registered_ = false;
  // No reply type is given, so any reply counts as acceptance.
  g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_, OnRegisterReply, this);
}

void CStatusNotifierIcon::OnWatcherVanished() {
  registered_ = false;
  StopGoneTimer();
  // The loss is reported only if the watcher stays away for watcherGoneMs; a second vanishing
  // restarts the wait.
  goneTimer_ = g_timeout_add(
      watcherGoneMs,
      [](gpointer data) {
        Self(data)->OnWatcherGone();
        return G_SOURCE_REMOVE;
      },
      this);
}

void CStatusNotifierIcon::OnWatcherGone() {
  goneTimer_ = 0;
  LOG_INFO(L"The watcher is gone");
  app_.IconHostGone();
}

// After a watcher restart the logged time still counts from Start, not from the reappearance.
void CStatusNotifierIcon::OnRegistered(bool accepted) {
  registered_ = accepted;
  if (!accepted)
    return;
  LOG_INFO(L"Icon registered with the watcher after "
           << std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started_)
                  .count()
           << L" ms");
  app_.IconHosted();
}

void CStatusNotifierIcon::Activate() {
  // Bus handlers run inside GLib's dispatch; the action waits for the wx event loop.
  wxTheApp->CallAfter([&app = app_] { app.OnTaskBar_DefaultAction(); });
}

void CStatusNotifierIcon::RunMenuCommand(int id) {
  const CTaskBarIcon::MenuEntry* entry = EntryOfMenuId(id);
  // Unknown ids and separators do nothing.
  if (!entry || entry->id == wxID_SEPARATOR)
    return;
  wxTheApp->CallAfter(
      [&app = app_, command = entry->id] { CTaskBarIcon::RunCommand(app, command); });
}

// Returns a new floating GVariant for GDBus to take; the tooltip text is fetched on every read,
// whichever property is asked.
void* CStatusNotifierIcon::ItemProperty(const char* name) {
  const std::string tooltip(wxString(app_.GetText(L"IDS_TaskBarTooltip")).utf8_str());
  if (g_strcmp0(name, "Category") == 0)
    return g_variant_new_string("Communications");
  if (g_strcmp0(name, "Id") == 0)
    return g_variant_new_string("sendora");
  if (g_strcmp0(name, "Title") == 0)
    return g_variant_new_string(tooltip.c_str());
  if (g_strcmp0(name, "Status") == 0)
    return g_variant_new_string("Active");
  if (g_strcmp0(name, "WindowId") == 0)
    return g_variant_new_int32(0);
  if (g_strcmp0(name, "IconName") == 0)
    return g_variant_new_string(IconName());
  if (g_strcmp0(name, "IconPixmap") == 0)
    return IconPixmaps(app_);
  // No icon in the tooltip: only its title carries the text, with an empty description.
  if (g_strcmp0(name, "ToolTip") == 0)
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), tooltip.c_str(),
                         "");
  // False lets a primary click send Activate, with the menu kept for the context click.
  if (g_strcmp0(name, "ItemIsMenu") == 0)
    return g_variant_new_boolean(FALSE);
  if (g_strcmp0(name, "Menu") == 0)
    return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string(""); // OverlayIconName, AttentionIconName
}

// Version 3 of the dbusmenu protocol; any name not matched gets the empty IconThemePath list.
void* CStatusNotifierIcon::MenuProperty(const char* name) {
  if (g_strcmp0(name, "Version") == 0)
    return g_variant_new_uint32(3);
  if (g_strcmp0(name, "TextDirection") == 0)
    return g_variant_new_string(wxTheApp->GetLayoutDirection() == wxLayout_RightToLeft ? "rtl"
                                                                                       : "ltr");
  if (g_strcmp0(name, "Status") == 0)
    return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0); // IconThemePath
}

// The root marks that it holds a submenu, a separator carries only its type, a command its label
// and, if encodable, its picture as PNG; an unknown id gets an empty set.
void* CStatusNotifierIcon::MenuItemProperties(int id) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  const CTaskBarIcon::MenuEntry* entry = id == kRootId ? nullptr : EntryOfMenuId(id);
  if (id == kRootId) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (entry && entry->id == wxID_SEPARATOR) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else if (entry) {
    g_variant_builder_add(&props, "{sv}", "label",
                          g_variant_new_string(MenuLabel(app_.GetText(entry->text)).c_str()));
    if (GVariant* png = PngBytes(app_.GetBitmap(entry->picture, 0)))
      g_variant_builder_add(&props, "{sv}", "icon-data", png);
  }
  return g_variant_builder_end(&props);
}

// Builds the tree recursively: only the root with nonzero depth gets children, each entry as a
// leaf. GetLayout(0, -1) gives the root with one child per entry; asking for a command's id gives
// that entry alone, and an unknown id gives that id with empty properties.
void* CStatusNotifierIcon::MenuLayout(int parent, int depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent == kRootId && depth != 0) {
    for (size_t i = 0; i < CTaskBarIcon::MenuEntries().size(); ++i)
      g_variant_builder_add(&children, "v", MenuLayout(MenuId(i), 0));
  }
  return g_variant_new("(i@a{sv}av)", parent, static_cast<GVariant*>(MenuItemProperties(parent)),
                       &children);
}
