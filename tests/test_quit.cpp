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
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "app/widget.h"

using namespace sortivo;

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

// quit-during-search: a search over two photos, quit pressed while the
// first one is analysed, so the search stops after it.
struct SearchRecord {
    QString setupProblem;
    int boxesShown = 0;
};

SearchRecord &searchRecord() {
    static SearchRecord record;
    return record;
}

class BoxCounter : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched))
            ++searchRecord().boxesShown;
        return false;
    }
};

QString searchPhotos(Context &context) { return context.sandbox + QStringLiteral("/photos"); }
QString searchOutput(Context &context) { return context.sandbox + QStringLiteral("/output"); }

void startSearchThenQuit(Context &context) {
    Widget &window = context.window;
    auto *quit = window.findChild<QPushButton *>(QStringLiteral("btn_quit"));
    const QString faces = QStringLiteral(SORTIVO_TEST_DATA "/faces/");
    const QString reference = faces + QStringLiteral("obama/fr__obama_small.jpg");
    const QString model = QStringLiteral("dlib_face_recognition_resnet_model_v1.dat");
    const QString photos = searchPhotos(context);
    if (!QFile::link(QStringLiteral(SORTIVO_RUN_DIR "/") + model,
                     context.sandbox + QLatin1Char('/') + model) ||
        !QDir().mkpath(photos) || !QFile::copy(reference, photos + QStringLiteral("/1.jpg")) ||
        !QFile::copy(faces + QStringLiteral("kit_harington/fr__kit_harington_john2.jpg"),
                     photos + QStringLiteral("/2.jpg"))) {
        searchRecord().setupProblem = QStringLiteral("cannot prepare the photos and the model");
        quit->click();
        return;
    }

    // The reference photo, through Qt's own file dialog.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [reference] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(reference);
        static_cast<QDialog *>(dialog)->accept();
    });
    answer.start(10);
    window.findChild<QPushButton *>(QStringLiteral("btn_image"))->click();
    answer.stop();
    // The photo is analysed beside the window: the search starts once it is done.
    QEventLoop analysed;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &analysed, [&window, &analysed] {
        if (!window.engineBusy()) analysed.quit();
    });
    poll.start(5);
    analysed.exec();

    window.findChild<QLineEdit *>(QStringLiteral("lineEditInput"))->setText(photos);
    window.findChild<QLineEdit *>(QStringLiteral("lineEditOutput"))->setText(searchOutput(context));
    auto *log = window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    auto posted = std::make_shared<bool>(false);
    QObject::connect(log, &QTextEdit::textChanged, log, [log, quit, posted] {
        if (*posted ||
            !log->document()->lastBlock().text().startsWith(QString::fromUtf8("AI正在分析第0张:")))
            return;
        *posted = true;
        QMetaObject::invokeMethod(quit, "click", Qt::QueuedConnection);
    });
    static BoxCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    window.findChild<QPushButton *>(QStringLiteral("btn_start"))->click();
}

QString checkSearchStopped(Context &context) {
    const SearchRecord &record = searchRecord();
    if (!record.setupProblem.isEmpty()) return record.setupProblem;
    const QString log =
        context.window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"))->toPlainText();
    // The photo in hand was finished; nothing after it, no completion.
    const QString copy = searchOutput(context) + QStringLiteral("/1.jpg");
    const QStringList expected = {
        QString::fromUtf8("AI开始整理照片，共2张"),
        QString::fromUtf8("AI正在分析第0张:") + searchPhotos(context) + QStringLiteral("/1.jpg"),
        QString::fromUtf8("AI找到第1张含有相似人脸的照片,已拷贝至") + copy};
    if (log.split(QLatin1Char('\n')).mid(2) != expected)
        return QStringLiteral("unexpected log:\n") + log;
    if (record.boxesShown != 0) return QStringLiteral("a message box was shown");
    return QFile::exists(copy) ? QString() : QStringLiteral("the matching photo was not copied");
}

// quit-during-reference: quit pressed while a large reference photo is
// analysed beside the window.
struct ReferenceRecord {
    QString setupProblem;
    bool analysingAtQuit = false;
};

ReferenceRecord &referenceRecord() {
    static ReferenceRecord record;
    return record;
}

// A 12-megapixel photo with one face: its analysis takes a second or more at full size.
bool writeLargePhoto(const QString &path) {
    const cv::Mat face = cv::imread(SORTIVO_TEST_DATA "/faces/obama/fr__obama_small.jpg");
    if (face.empty()) return false;
    cv::Mat canvas(3000, 4000, CV_8UC3, cv::Scalar(120, 120, 120));
    cv::Mat middle = canvas(cv::Rect(1200, 900, 1600, 1200));
    cv::resize(face, middle, middle.size());
    return cv::imwrite(QFile::encodeName(path).toStdString(), canvas);
}

void chooseLargeReferenceThenQuit(Context &context) {
    Widget &window = context.window;
    auto *quit = window.findChild<QPushButton *>(QStringLiteral("btn_quit"));
    auto *chooseButton = window.findChild<QPushButton *>(QStringLiteral("btn_image"));
    const QString reference = context.sandbox + QStringLiteral("/large.jpg");
    if (!writeLargePhoto(reference)) {
        referenceRecord().setupProblem = QStringLiteral("cannot write the large photo");
        quit->click();
        return;
    }
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&answer, reference, quit, chooseButton] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) return;
        answer.stop();
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(reference);
        static_cast<QDialog *>(dialog)->accept();
        QTimer::singleShot(100, [quit, chooseButton] {
            // The choice's buttons are off while the photo is analysed.
            referenceRecord().analysingAtQuit = !chooseButton->isEnabled();
            quit->click();
        });
    });
    answer.start(10);
    static BoxCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    chooseButton->click();
}

QString checkReferenceAbandoned(Context &context) {
    const ReferenceRecord &record = referenceRecord();
    if (!record.setupProblem.isEmpty()) return record.setupProblem;
    if (!record.analysingAtQuit) return QStringLiteral("the photo was analysed before quit");
    // Nothing of the choice is shown once quit was pressed.
    const QString log =
        context.window.findChild<QTextBrowser *>(QStringLiteral("textBrowser"))->toPlainText();
    if (!log.isEmpty()) return QStringLiteral("log written after quit:\n") + log;
    return searchRecord().boxesShown == 0 ? QString() : QStringLiteral("a message box was shown");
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
    {"quit-during-search", true, startSearchThenQuit, checkSearchStopped},
    {"quit-during-reference", true, chooseLargeReferenceThenQuit, checkReferenceAbandoned},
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
