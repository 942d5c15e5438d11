// What the application's window registry needs of a message window. The
// message window class implements it; the registry and the exit command
// work on this alone.
#pragma once

#include <cstdint>

class wxFrame;

class IMessageWindow {
public:
  virtual ~IMessageWindow() = default;
  virtual wxFrame* GetFrame() = 0;
  virtual bool IsModified() const = 0;
  // Saves the message as a draft even when it looks unchanged.
  virtual void SaveAsDraftForced() = 0;
};
