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
  // A send runs in the window (its progress lets other commands in).
  virtual bool IsSending() const { return false; }
  // Asks the running send to stop at its next step; what went is kept.
  virtual void CancelSend() {}
};
