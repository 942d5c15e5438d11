// Waits for an effect of the event loop in a GUI test without a running
// main loop: yields until done() or the time is up; false then.
#pragma once

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>

inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    wxYield();
    wxMilliSleep(2);
  }
  return true;
}
