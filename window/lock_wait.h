// While an operation waits for another program's table lock (up to 20 s before it fails), the
// window shows that it waits and for what, and the operator can end the program: the face's
// LockWaitFace is told, about every 100 ms once the wait has lasted 300 ms, and while it is
// told it processes its events with input only for "Sair" and the close box. A close then
// gives the wait up; the operation fails, and the face shows no box for it (the window is
// closing).
#pragma once

#include <string>

namespace window {

// "Waiting for the table NFeBase_2013.DB in E:\ravelo, which another program keeps locked
// (3 s of 20). "Sair" ends the program." (UTF-8)
std::string LockWaitText(const std::string& path, int waited_ms, int timeout_ms);

class LockWaitFace {
 public:
  virtual ~LockWaitFace() = default;
  // Shows the text where the operator sees it and processes the face's events; false once the
  // operator has asked the window to close.
  virtual bool ShowWaiting(const std::string& text) = 0;
  // The wait is over: the text goes.
  virtual void WaitEnded() = 0;
};

// Tells the face of every wait for a table lock while it lives (one at a time in a process).
class LockWaitNotice {
 public:
  explicit LockWaitNotice(LockWaitFace& face);
  ~LockWaitNotice();
  LockWaitNotice(const LockWaitNotice&) = delete;
  LockWaitNotice& operator=(const LockWaitNotice&) = delete;
  // Whether a wait is being shown now (the face's handlers must not start table operations).
  bool waiting() const { return waiting_; }

 private:
  bool waiting_ = false;
};

}  // namespace window
