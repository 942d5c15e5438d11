#include "platform/WindowKind.h"

#include "mlog/Log.h"

#include <wx/toplevel.h>

#include <dlfcn.h>

namespace AMX_Sendora {

// The one GTK call is looked up in the GTK library that the toolkit already
// uses, so the build needs none of GTK's headers.
void StackAsNormalWindow(wxTopLevelWindow* window) {
  MLOG_SCOPE(L"AMX_Sendora::StackAsNormalWindow");
  using SetTypeHint = void (*)(void* gtkWindow, int hint);
  const int normalHint = 0; // GDK_WINDOW_TYPE_HINT_NORMAL
  auto setTypeHint = reinterpret_cast<SetTypeHint>(dlsym(RTLD_DEFAULT, "gtk_window_set_type_hint"));
  if (!setTypeHint || !window || !window->GetHandle()) {
    LOG_WARN(L"The window keeps its kind: the toolkit's window call is not available");
    return;
  }
  setTypeHint(window->GetHandle(), normalHint);
}

} // namespace AMX_Sendora
