// Quit and close end the program's event loop with code 0.
//
// One process per case, named by the first argument (ctest runs each case):
// after QCoreApplication::exit a process's later event loops and dialogs
// misbehave, so these cannot share a Qt Test process. Like the program's
// main, this one returns the event loop's result; a failed check after the
// loop returns checkFailed, and a loop that does not end by itself is ended by
// the watchdog with watchdogFired.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/widget.h"

namespace {

constexpr int usageError = 2;
constexpr int checkFailed = 3;
constexpr int watchdogFired = 4;
constexpr auto watchdogTime = std::chrono::seconds(10);

struct Context {
    Widget &window;
    QString sandbox;  // HOME and working folder of this run
};

struct QuitCase {
    const char *name;
    // Qt's default ends the loop when the last window closes; a case turns it
    // off to show that the exit comes from the window itself.
    bool quitOnLastWindowClosed;
    // Runs once the event loop is running.
    std::function<void(Context &)> act;
    // Runs after the loop returned 0; an empty text means passed.
    std::function<QString(Context &)> check;
};

QLabel *pictureArea(Context &context) {
    return context.window.findChild<QLabel *>(QStringLiteral("label"));
}

bool showsPicture(Context &context) {
    return !pictureArea(context)->pixmap(Qt::ReturnByValue).isNull();
}

const QuitCase cases[] = {
    {"quit", true,
     [](Context &context) {
         context.window.findChild<QPushButton *>(QStringLiteral("btn_quit"))->click();
     },
     [](Context &context) {
         return showsPicture(context) ? QStringLiteral("the picture area was not cleared")
                                      : QString();
     }},
    {"close", false, [](Context &context) { context.window.close(); },
     [](Context &context) {
         if (context.window.isVisible()) return QStringLiteral("the window is still open");
         // Unlike quit, closing leaves the picture alone.
         return showsPicture(context) ? QString() : QStringLiteral("the picture area was cleared");
     }},
};

int fail(const QString &text, int code) {
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(text));
    return code;
}

}  // namespace

int main(int argc, char *argv[]) {
    const QuitCase *chosen = nullptr;
    for (const QuitCase &candidate : cases)
        if (argc == 2 && qstrcmp(argv[1], candidate.name) == 0) chosen = &candidate;
    if (!chosen) {
        std::fprintf(stderr, "usage: %s CASE, with CASE one of:", argv[0]);
        for (const QuitCase &candidate : cases) std::fprintf(stderr, " %s", candidate.name);
        std::fprintf(stderr, "\n");
        return usageError;
    }

    // A thread, not a timer: it fires even when the event loop is stuck.
    std::thread([] {
        std::this_thread::sleep_for(watchdogTime);
        std::fprintf(stderr, "FAIL: the event loop did not end within %lld s\n",
                     static_cast<long long>(watchdogTime.count()));
        std::fflush(stderr);
        _exit(watchdogFired);
    }).detach();

    // Its own HOME (Documents becomes HOME/Documents) and working folder,
    // with the cascade, so the window starts up fully and shows its picture.
    QTemporaryDir sandbox;
    if (!sandbox.isValid()) return fail(QStringLiteral("no temporary folder"), checkFailed);
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(sandbox.path()));
    const QString cascade = QStringLiteral("haarcascade_frontalface_alt2.xml");
    if (!QFile::copy(QStringLiteral(SORTIVO_RUN_DIR "/") + cascade, sandbox.filePath(cascade)) ||
        !QDir::setCurrent(sandbox.path()))
        return fail(QStringLiteral("cannot prepare the working folder"), checkFailed);

    // As in the window tests: Qt's own dialogs, no inherited desktop theme.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    qputenv("QT_QPA_PLATFORMTHEME", QByteArray());
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(chosen->quitOnLastWindowClosed);
    Widget window;
    Context context{window, sandbox.path()};
    window.show();
    if (!showsPicture(context))
        return fail(QStringLiteral("no start-up picture before the case ran"), checkFailed);

    QTimer::singleShot(0, &window, [chosen, &context] { chosen->act(context); });
    const int result = application.exec();
    if (result != 0) return fail(QStringLiteral("the event loop returned %1").arg(result), result);
    const QString problem = chosen->check(context);
    if (!problem.isEmpty()) return fail(problem, checkFailed);
    std::printf("PASS: %s\n", chosen->name);
    return result;
}
