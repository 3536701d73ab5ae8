#include "app/application.h"

#include "app/message_boxes.h"

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // The event's handling is abandoned where it failed; the loop goes on.
    ShowFailure(std::current_exception());
    return true;
  }
}

}  // namespace app
