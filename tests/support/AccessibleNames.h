// What a screen reader would announce as an unnamed control.
#pragma once

#include "controls/Accessible.h"

#include <wx/bookctrl.h>
#include <wx/panel.h>
#include <wx/window.h>

#include <string>
#include <vector>

namespace sendora_test {

// The windows under top a user reaches with the keyboard whose native
// widget has no accessible name, each told by its class and position.
// Panels and notebooks only hold controls: their tabs and contents speak.
inline std::vector<std::string> UnnamedControls(wxWindow* top) {
  std::vector<std::string> unnamed;
  for (wxWindow* child : top->GetChildren()) {
    if (child->IsTopLevel())
      continue;
    const bool container = dynamic_cast<wxPanel*>(child) || dynamic_cast<wxBookCtrlBase*>(child);
    if (!container && child->AcceptsFocus() && AMX::wx::AccessibleName(child).empty())
      unnamed.push_back(std::string(wxString(child->GetClassInfo()->GetClassName()).utf8_str()) +
                        " at " + std::to_string(child->GetPosition().x) + "," +
                        std::to_string(child->GetPosition().y));
    for (const std::string& inner : UnnamedControls(child))
      unnamed.push_back(inner);
  }
  return unnamed;
}

} // namespace sendora_test
