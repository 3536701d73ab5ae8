// The application object: a QApplication whose event delivery shows every failure that escapes
// the handling of an event in the standard error box, then goes on.
#pragma once

#include <QApplication>

namespace app {

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace app
