// The application shell: the title rule, the error-box text rule, the error box and the plain
// message box as the operator sees them, failures that escape an event's handling (shown, then
// the application goes on; a silent abort shows nothing), and the table password prompt.
#include <stdexcept>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "app/application.h"
#include "app/application_title.h"
#include "app/message_boxes.h"
#include "app/password_dialog.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tables/session.h"
#include "tests/app/app_support.h"

using app_testing::BoxWatcher;

namespace {

// An object whose handling of a user event throws what it is told to.
class Thrower : public QObject {
 public:
  // The callable the next user event runs; each case sets it before posting, and it may throw.
  std::function<void()> action;
  // Counts the user events that reached this object, raised before `action` runs so that a
  // throwing action is counted too.
  int handled = 0;
  // Other event types go to QObject::event unchanged. For a user event the count is raised and
  // then `action` runs, so anything it throws leaves event() and goes up through the event's
  // delivery. `true` is returned only when the action returns normally.
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    ++handled;
    action();
    return true;
  }
};

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void TitleRule_data();
  void TitleRule();
  void ErrorTextRule_data();
  void ErrorTextRule();
  void ErrorTextOfNestedAndForeignFailures();
  void ErrorBoxAndPlainBox();
  void FailureInAnEventReachesTheErrorBox();
  void PasswordPrompt();
};

// The cases show the rule. The title is the name after the last separator, where either '/' or '\'
// counts. It is cut at the first period of that name only, so "corrige.v2.exe" gives "corrige" and
// "/opt/app.d/Run" gives "Run". The rest is lowered.
void ShellTest::TitleRule_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  // The first character stays as it is.
  QTest::newRow("windows path") << "C:\\Ravelo\\tabela.exe" << "tabela";
  // "CORRIGEXML.EXE" keeps its first 'C' and lowers the rest, giving "Corrigexml"; "mEU" gives
  // "meu" the same way.
  QTest::newRow("upper case") << "C:\\RAVELO\\CORRIGEXML.EXE" << "Corrigexml";
  QTest::newRow("posix path") << "/usr/local/bin/corrigexml" << "corrigexml";
  QTest::newRow("two periods") << "D:\\x\\corrige.v2.exe" << "corrige";
  QTest::newRow("no period") << "PROGRAMA" << "Programa";
  QTest::newRow("first lower") << "c:\\apps\\mEU.exe" << "meu";
  // Qt lowers what the shared layer's Latin table does not know.
  QTest::newRow("greek") << "C:\\x\\ΑΒΓ.exe" << "Αβγ";
  QTest::newRow("period in folder") << "/opt/app.d/Run" << "Run";
  QTest::newRow("mixed separators") << "C:/a\\b/Outro.exe" << "Outro";
  QTest::newRow("single letter") << "/x/Q.exe" << "Q";
  // An empty path gives an empty title rather than a failure.
  QTest::newRow("empty") << "" << "";
}

void ShellTest::TitleRule() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(app::ApplicationTitleOf(path), title);
}

// A period is added only when the last character is a letter, a digit, '?' or ':'. It is not added
// after '.', '!', ')', ',', '-', a blank or a line break, nor to an empty text.
void ShellTest::ErrorTextRule_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("letter") << "Table does not exist" << "Table does not exist.";
  QTest::newRow("digit") << "BDE error $2501" << "BDE error $2501.";
  QTest::newRow("question mark") << "Delete record?" << "Delete record?.";
  QTest::newRow("colon") << "Table:" << "Table:.";
  QTest::newRow("accented letter") << "Operação não concluída" << "Operação não concluída.";
  QTest::newRow("period") << "Invalid password given." << "Invalid password given.";
  QTest::newRow("exclamation") << "Stop!" << "Stop!";
  QTest::newRow("parenthesis") << "Record locked (by another user)" << "Record locked (by another user)";
  QTest::newRow("comma") << "a," << "a,";
  QTest::newRow("hyphen") << "a -" << "a -";
  QTest::newRow("blank") << "trailing " << "trailing ";
  QTest::newRow("line break") << "File: x\n" << "File: x\n";
  QTest::newRow("empty") << "" << "";
  // Only the very last character counts: a text that already has a period inside, before its line
  // break, still gets one at the end.
  QTest::newRow("engine lines") << "Table does not exist.\nTable: /tmp/x/NFeBase_2013.DB"
                                << "Table does not exist.\nTable: /tmp/x/NFeBase_2013.DB.";
}

// Each row is checked twice, so a plain std::runtime_error and the one-argument
// tables::EDatabaseError must give the same box text.
void ShellTest::ErrorTextRule() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(app::ErrorBoxTextOf(std::make_exception_ptr(std::runtime_error(message.toStdString()))), shown);
  QCOMPARE(app::ErrorBoxTextOf(std::make_exception_ptr(tables::EDatabaseError(message.toStdString()))), shown);
}

void ShellTest::ErrorTextOfNestedAndForeignFailures() {
  // Builds an exception_ptr holding an outer runtime_error with the inner one nested in it, the
  // way std::throw_with_nested joins them.
  auto nested = [](const char* outer, const char* inner) {
    try {
      try {
        throw std::runtime_error(inner);
      } catch (...) {
        std::throw_with_nested(std::runtime_error(outer));
      }
    } catch (...) {
      return std::current_exception();
    }
    // Never reached, because the inner block always throws; it gives the lambda a return on every
    // path.
    return std::exception_ptr();
  };
  // With a nested cause, the inner message is shown, not the outer one, and the period rule still
  // applies.
  QCOMPARE(app::ErrorBoxTextOf(nested("Outer", "Inner cause")), QStringLiteral("Inner cause."));
  // An inner failure with an empty text falls back to the outer message.
  QCOMPARE(app::ErrorBoxTextOf(nested("Outer text", "")), QStringLiteral("Outer text."));
  // Something thrown that is not a std::exception, here an int, gets a fixed text.
  QCOMPARE(app::ErrorBoxTextOf(std::make_exception_ptr(42)), QStringLiteral("An unknown failure occurred."));
}

void ShellTest::ErrorBoxAndPlainBox() {
  BoxWatcher watcher;
  app::ShowErrorBox(QStringLiteral("Something failed."));
  // Queues the button the watcher presses on the next box, here the plain message's OK.
  watcher.Answer(QStringLiteral("OK"));
  app::ShowPlainMessage(QStringLiteral("Procedimento concluido"));
  QCOMPARE(watcher.seen().size(), size_t(2));
  const auto& error = watcher.seen()[0];
  QCOMPARE(error.title, app::ApplicationTitle());
  // The title comes from this test's executable name through the title rule; its first character
  // is lower case and stays so.
  QCOMPARE(error.title, QStringLiteral("app_shell_test"));
  QCOMPARE(error.text, QStringLiteral("Something failed."));
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(error.buttons, QStringList{"OK"});
  const auto& plain = watcher.seen()[1];
  QCOMPARE(plain.title, app::ApplicationTitle());
  QCOMPARE(plain.icon, QMessageBox::NoIcon);
  QCOMPARE(plain.buttons, QStringList{"OK"});
  // The plain box has OK as both its default and its escape button, so Enter and Esc both close
  // it.
  QCOMPARE(plain.default_button, QStringLiteral("OK"));
  QCOMPARE(plain.escape_button, QStringLiteral("OK"));
}

void ShellTest::FailureInAnEventReachesTheErrorBox() {
  BoxWatcher watcher;
  Thrower thrower;
  // `box` is nullptr when no box may appear; otherwise it is the exact text the error box must
  // show.
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* box;  // nullptr: no box
  } cases[] = {
      {"database error", [] { throw tables::EDatabaseError("TOrigemBKP", "Cannot modify a read-only dataset"); },
       "TOrigemBKP: Cannot modify a read-only dataset."},
      {"engine text", [] { throw std::runtime_error("Record locked by another user."); },
       "Record locked by another user."},
      {"silent abort", [] { throw app::EAbort(); }, nullptr},
      {"no failure", [] {}, nullptr},
  };
  // Kept in step with thrower.handled, so each case can wait until its own event has been handled.
  int handled = 0;
  for (const Case& c : cases) {
    watcher.Clear();
    thrower.action = c.action;
    // Posted rather than sent, so the event goes through the application's normal delivery, where
    // an escaping failure is caught.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ++handled;
    // The box is modal inside the event's delivery (Application::notify), so once the handler
    // has run and its delivery has returned here, any box has come and been answered.
    QTRY_COMPARE(thrower.handled, handled);
    if (!c.box) {
      QVERIFY2(watcher.seen().empty(), c.what);
      continue;
    }
    // Exactly one box: a failure is shown once and not again by an outer handler.
    QVERIFY2(watcher.seen().size() == 1, c.what);
    // The two-argument EDatabaseError shows as "name: message", and the box text rule adds the
    // final period.
    QCOMPARE(watcher.seen()[0].text, QString::fromUtf8(c.box));
    QCOMPARE(watcher.seen()[0].icon, QMessageBox::Critical);
  }
  // The application goes on: events are still delivered.
  thrower.action = [] {};
  // After the throwing cases, a further posted event is still delivered, which shows the loop did
  // not end.
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QTRY_COMPARE(thrower.handled, handled + 1);
}

// The table is written with a password, so opening it makes the engine ask the installed provider.
void ShellTest::PasswordPrompt() {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString();
  QCOMPARE(app_testing::WriteInvoices(path, {app_testing::MakeInvoice(1, 1, 1, 735000, "K", "<a/>")}, "2013", "Segredo1"),
           std::string());
  // With the window provider installed, the engine's request for a password opens the dialog,
  // which the watcher answers.
  tables::SetPasswordProvider(app::WindowPasswordProvider());
  BoxWatcher watcher;
  // Returns the engine's error text, or "opened N" with the visible row count, so one comparison
  // covers both outcomes.
  auto open = [&] {
    tables::NfeComponents c;
    c.TOrigemBKP.SetDatabaseName(path);
    try {
      c.TOrigemBKP.OpenTable();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("opened ") + std::to_string(c.TOrigemBKP.ViewRowCount());
  };
  // Cancel: the engine's own failure comes back.
  watcher.Answer(QStringLiteral("Cancel"));
  const std::string cancelled = open();
  // Cancelling gives up, and the engine's failure about the password comes back as the open's
  // error.
  QVERIFY2(QString::fromStdString(cancelled).contains(QStringLiteral("password"), Qt::CaseInsensitive), cancelled.c_str());
  QCOMPARE(watcher.seen().size(), size_t(1));
  QCOMPARE(watcher.seen()[0].title, QStringLiteral("Enter password"));
  QCOMPARE(watcher.seen()[0].class_name, QStringLiteral("app::PasswordDialog"));
  QVERIFY(watcher.seen()[0].buttons.contains(QStringLiteral("&OK")));
  QVERIFY(watcher.seen()[0].buttons.contains(QStringLiteral("Cancel")));
  QCOMPARE(watcher.seen()[0].default_button, QStringLiteral("&OK"));
  // A wrong password is asked again; the right one opens the table.
  watcher.Clear();
  // Two answers are queued: the wrong text is typed and OK pressed, the engine asks again, and the
  // second answer types the right one.
  watcher.Answer(QStringLiteral("type:wrong|&OK"));
  watcher.Answer(QStringLiteral("type:Segredo1|&OK"));
  QCOMPARE(open(), std::string("opened 1"));
  // Two prompts were seen, one for each attempt.
  QCOMPARE(watcher.seen().size(), size_t(2));
  // The prompt's input is masked, and emptied once taken.
  app::PasswordDialog dialog(false);
  QCOMPARE(dialog.edit()->echoMode(), QLineEdit::Password);
  dialog.edit()->setText(QStringLiteral("Segredo1"));
  // TakePassword returns the typed text as bytes and empties the edit, as the next check requires.
  QCOMPARE(dialog.TakePassword(), std::string("Segredo1"));
  QCOMPARE(dialog.edit()->text(), QString());
  // Clears the provider so that no later table open in this process brings up the window prompt.
  tables::SetPasswordProvider(nullptr);
}

int main(int argc, char** argv) {
  // The application object is built before qExec, because the boxes take their title from it and
  // failures in events are caught in its delivery.
  app::Application application(argc, argv);
  ShellTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "shell_test.moc"
