/*
 * Forwards each wait for a table lock to a LockWaitFace through an engine watcher that is
 * installed on construction and removed on destruction, keeping waiting_ in step with it.
 */
#include "window/lock_wait.h"

#include "engine/port/file.h"
#include "window/texts.h"

namespace window {

std::string LockWaitText(const std::string& path, int waited_ms, int timeout_ms) {
  const std::string dir = px::DirName(path);
  // Seconds are whole and truncated: 2999 ms waited of 20000 reads "2 s of 20".
  return "Waiting for the table " + px::BaseName(path) + (dir.empty() ? "" : " in " + dir) +
         ", which another program keeps locked (" + std::to_string(waited_ms / 1000) + " s of " +
         std::to_string(timeout_ms / 1000) + "). \"" + text::kButton2 + "\" ends the program.";
}

LockWaitNotice::LockWaitNotice(LockWaitFace& face) {
  // The watcher holds this and face by reference, so the face must outlive this notice.
  px::SetLockWaitWatcher([this, &face](const std::string& path, int waited_ms, int timeout_ms, bool ended) {
    if (ended) {
      waiting_ = false;
      face.WaitEnded();
      return true;
    }
    waiting_ = true;
    return face.ShowWaiting(LockWaitText(path, waited_ms, timeout_ms));
  });
}

LockWaitNotice::~LockWaitNotice() { px::SetLockWaitWatcher(nullptr); }

}  // namespace window
