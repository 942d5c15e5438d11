// How a top-level window presents itself to the window manager.
//
// A dialog without an owner, such as the options window, is kept by window
// managers above every other window of the program (openbox, for one, makes
// it transient for the whole application): a message window opened from it
// would appear underneath. Announced as a normal window, it takes its turn
// in the stacking like any other. GUI thread; call before the window is
// first shown.
#pragma once

class wxTopLevelWindow;

namespace AMX_Sendora {

void StackAsNormalWindow(wxTopLevelWindow* window);

} // namespace AMX_Sendora
