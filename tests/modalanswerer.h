// Answers the modal dialogs that the window opens with static calls
// (QMessageBox::about, QFileDialog::getExistingDirectory, ...), so tests drive
// the real production calls without changing them.
//
// Usage, inside a test function (a QApplication must exist):
//
//     ModalAnswerer answerer;                 // watchdog: 10 s
//     answerer.chooseFolder(folder);          // queue one answer per dialog,
//     answerer.closeMessageBox(hintTitle);    // in the order they will open
//     button->click();                        // blocks while the dialogs run
//     QCOMPARE(answerer.pending(), 0);
//     QCOMPARE(answerer.messageBoxes().size(), 1);
//
// How it works: a repeating 10 ms timer looks at
// QApplication::activeModalWidget(). A dialog it has not answered yet is given
// to the first queued step; the step checks the dialog's class (and title) and
// answers it. Polling instead of one-shot timers matters: dialogs can open
// nested inside event pumps, and a one-shot timer may fire before its dialog
// exists. Every dialog is answered once (remembered by QPointer), because a
// closed dialog can stay the active modal widget for a moment.
//
// A dialog that nobody expected, or that does not match the next step, fails
// the running test and is closed, so the test goes on instead of hanging. The
// watchdog fails the test after the given time and closes whatever modal
// dialog is still open.
//
// Every QMessageBox seen is recorded (title, text) in the order it opened,
// whether it was expected or not.
//
// Build the test's main with SORTIVO_QTEST_MAIN: Qt's own (non-native) dialogs
// are the only ones the answerer can operate.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QQueue>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>
#include <QtTest>
#include <functional>

class ModalAnswerer {
public:
    struct SeenBox {
        QString title;
        QString text;
    };

    // One expected dialog: `accepts` says whether the dialog is the expected
    // one, `answer` closes it (accept, reject, key press, ...).
    struct Step {
        QString description;
        std::function<bool(QWidget *)> accepts;
        std::function<void(QWidget *)> answer;
    };

    explicit ModalAnswerer(int watchdogSeconds = 10) : watchdogSeconds_(watchdogSeconds) {
        poller_.setInterval(10);
        QObject::connect(&poller_, &QTimer::timeout, [this] { poll(); });
        poller_.start();
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] { expire(); });
        watchdog_.start(watchdogSeconds * 1000);
    }

    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;

    // Queues a step for the next dialog that opens.
    void expect(Step step) { steps_.enqueue(std::move(step)); }

    // A QMessageBox, with this title when one is given, closed with Enter.
    void closeMessageBox(const QString &title = QString()) {
        expect({QStringLiteral("message box \"%1\"").arg(title),
                [title](QWidget *dialog) {
                    auto *box = qobject_cast<QMessageBox *>(dialog);
                    return box && (title.isNull() || box->windowTitle() == title);
                },
                [](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Enter); }});
    }

    // A file dialog that returns `path`. The path goes into the dialog's file
    // name field: selectFile() was unreliable under the offscreen platform.
    void chooseFile(const QString &path) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        expect({QStringLiteral("file dialog choosing %1").arg(absolute), isFileDialog,
                [this, absolute](QWidget *dialog) {
                    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                    if (!edit) {
                        problem(QStringLiteral("file dialog without its fileNameEdit field"));
                        static_cast<QDialog *>(dialog)->reject();
                        return;
                    }
                    edit->setText(absolute);
                    // accept() is protected in QFileDialog.
                    static_cast<QDialog *>(dialog)->accept();
                }});
    }

    // A file dialog that returns several files: typed into its name field as
    // a user who selects several does, each name within quotes.
    void chooseFiles(const QStringList &paths) {
        QStringList quoted;
        for (const QString &path : paths)
            quoted << QLatin1Char('"') + QFileInfo(path).absoluteFilePath() + QLatin1Char('"');
        const QString typed = quoted.join(QLatin1Char(' '));
        expect({QStringLiteral("file dialog choosing %1").arg(typed), isFileDialog,
                [this, typed](QWidget *dialog) {
                    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                    if (!edit) {
                        problem(QStringLiteral("file dialog without its fileNameEdit field"));
                        static_cast<QDialog *>(dialog)->reject();
                        return;
                    }
                    edit->setText(typed);
                    static_cast<QDialog *>(dialog)->accept();
                }});
    }

    // A folder dialog that returns `folder`.
    void chooseFolder(const QString &folder) {
        const QString absolute = QFileInfo(folder).absoluteFilePath();
        expect({QStringLiteral("folder dialog choosing %1").arg(absolute), isFileDialog,
                [absolute](QWidget *dialog) {
                    auto *fileDialog = static_cast<QFileDialog *>(dialog);
                    fileDialog->setDirectory(absolute);
                    static_cast<QDialog *>(dialog)->accept();
                }});
    }

    // A file or folder dialog that the user cancels.
    void cancelFileDialog() {
        expect({QStringLiteral("file dialog to cancel"), isFileDialog,
                [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); }});
    }

    // Steps queued but not used yet.
    int pending() const { return steps_.size(); }

    // Every message box seen so far, in the order they opened.
    const QVector<SeenBox> &messageBoxes() const { return boxes_; }

    // Unexpected dialogs and the watchdog, as text for failure messages.
    const QStringList &problems() const { return problems_; }

    // Restarts the watchdog, for a test that runs several long phases.
    void rearm() { watchdog_.start(watchdogSeconds_ * 1000); }

private:
    static bool isFileDialog(QWidget *dialog) { return qobject_cast<QFileDialog *>(dialog); }

    bool alreadyHandled(QWidget *dialog) const {
        for (const QPointer<QWidget> &handled : handled_)
            if (handled == dialog) return true;
        return false;
    }

    void poll() {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        if (expired_) {
            // Past the watchdog: close whatever is open, again and again.
            if (!alreadyHandled(dialog)) remember(dialog);
            dismiss(dialog);
            return;
        }
        if (alreadyHandled(dialog)) return;
        remember(dialog);
        if (steps_.isEmpty() || !steps_.head().accepts(dialog)) {
            problem(QStringLiteral("unexpected dialog %1; expected: %2")
                        .arg(describe(dialog), steps_.isEmpty() ? QStringLiteral("none")
                                                                : steps_.head().description));
            dismiss(dialog);
            return;
        }
        const Step step = steps_.dequeue();
        step.answer(dialog);
    }

    void remember(QWidget *dialog) {
        handled_.removeAll(QPointer<QWidget>());
        handled_.append(dialog);
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            boxes_.append({box->windowTitle(), box->text()});
    }

    void expire() {
        QStringList waiting;
        for (const Step &step : steps_) waiting << step.description;
        QWidget *open = QApplication::activeModalWidget();
        problem(
            QStringLiteral("watchdog: still running after %1 s; open dialog: %2; waiting for: %3")
                .arg(watchdogSeconds_)
                .arg(open ? describe(open) : QStringLiteral("none"))
                .arg(waiting.isEmpty() ? QStringLiteral("nothing") : waiting.join(", ")));
        expired_ = true;
    }

    static QString describe(QWidget *dialog) {
        QString text =
            QStringLiteral("%1 \"%2\"")
                .arg(QString::fromLatin1(dialog->metaObject()->className()), dialog->windowTitle());
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            text += QStringLiteral(" with text \"%1\"").arg(box->text());
        return text;
    }

    static void dismiss(QWidget *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            QTest::keyClick(box, Qt::Key_Enter);
            if (!box->isVisible()) return;
        }
        if (auto *modal = qobject_cast<QDialog *>(dialog))
            modal->reject();
        else
            dialog->close();
    }

    void problem(const QString &text) {
        problems_ << text;
        QTest::qFail(qPrintable(text), __FILE__, __LINE__);
    }

    const int watchdogSeconds_;
    QTimer poller_;
    QTimer watchdog_;
    QQueue<Step> steps_;
    QList<QPointer<QWidget>> handled_;
    QVector<SeenBox> boxes_;
    QStringList problems_;
    bool expired_ = false;
};

// QTEST_MAIN for window tests: Qt's own dialogs instead of the platform's, and
// no inherited platform theme (a desktop's gtk3 theme needs a display and
// turns the file dialogs into ones the answerer cannot operate). What the
// window remembers goes to a folder of the test's own, never the user's.
#define SORTIVO_QTEST_MAIN(TestObject)                                                            \
    int main(int argc, char *argv[]) {                                                            \
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);                              \
        qputenv("QT_QPA_PLATFORMTHEME", QByteArray());                                            \
        QApplication app(argc, argv);                                                             \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                  \
        QTemporaryDir settingsFolder;                                                             \
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path()); \
        TestObject tc;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                \
        return QTest::qExec(&tc, argc, argv);                                                     \
    }
