// SENDORA_SCREENSHOTS=folder: the windows a GUI test shows are saved there as
// pictures for the documentation (scripts/screenshots.sh), read off the
// display by ImageMagick's import. Without the variable nothing happens.
#pragma once

#include <gtest/gtest.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cstdlib>
#include <string>

inline void Screenshot(wxWindow* window, const char* name, wxWindow* also = nullptr) {
  const char* folder = std::getenv("SENDORA_SCREENSHOTS");
  if (!folder)
    return;
  // Raising the window would put it over a popup it shows.
  if (!also)
    window->Raise();
  for (int i = 0; i < 30; ++i) {
    wxYield();
    wxMilliSleep(10);
  }
  wxRect rect = window->GetScreenRect();
  if (also)
    rect.Union(also->GetScreenRect());
  rect.Inflate(4);
  const std::string command = "import -window root -crop " + std::to_string(rect.width) + "x" +
                              std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                              std::to_string(rect.y) + " +repage '" + folder + "/" + name + ".png'";
  EXPECT_EQ(0, std::system(command.c_str())) << command;
}
