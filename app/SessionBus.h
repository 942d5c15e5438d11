// Whether the desktop's session bus can be reached without starting one:
// without an address GLib would autolaunch a bus of its own, which no
// panel or notification service listens on.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace AMX_Sendora {

inline bool SessionBusKnown() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return *address != '\0';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

} // namespace AMX_Sendora
