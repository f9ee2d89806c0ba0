// Drives the window in tests, on top of the engine sandbox: its parts, its
// log, reference selection and searches through its buttons, the image
// windows and the opened web addresses.
//
// List this header among the test's sources: UrlRecorder needs moc.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVector>
#include <algorithm>
#include <functional>
#include <opencv2/highgui.hpp>

#include "app/captions.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "tests/enginesandbox.h"
#include "tests/modalanswerer.h"

namespace sortivo {

namespace fixture {

// The texts the window shows, as the user sees them.
inline const QString hintTitle = u8("AI提示您");
inline const QString completedTitle = u8("已成功完成");
inline const QString cascadeFailedText = u8("加载人脸模型数据文件失败");
inline const QString pauseCaption = u8("暂停搜索");
inline const QString resumeCaption = u8("继续搜索");

// ---- the window ----------------------------------------------------------------

template <typename T>
T *part(Widget &window, const char *name) {
    return window.findChild<T *>(QString::fromLatin1(name));
}

inline QPushButton *button(Widget &window, const char *name) {
    return part<QPushButton>(window, name);
}

inline QTextBrowser *logPane(Widget &window) { return part<QTextBrowser>(window, "textBrowser"); }

inline QStringList logLines(Widget &window) {
    const QString text = logPane(window)->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The log without the line that says where the record of copies is, for
// tests of what a search found and copied (the record has tests of its own).
inline QStringList logWithoutRecord(Widget &window) {
    const QString recordLine = messages::text(messages::copyRecordLine).arg(QString());
    QStringList lines = logLines(window);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const QString &line) { return line.startsWith(recordLine); }),
                lines.end());
    return lines;
}

inline void setFolders(Widget &window, const QString &photos, const QString &output) {
    part<QLineEdit>(window, "lineEditInput")->setText(photos);
    part<QLineEdit>(window, "lineEditOutput")->setText(output);
}

inline QPixmap shownPicture(Widget &window) {
    return part<QLabel>(window, "label")->pixmap(Qt::ReturnByValue);
}

// Builds the window; null (and a failure recorded) when it opens a box.
inline std::unique_ptr<Widget> openWindow() {
    ModalAnswerer answerer;
    auto window = std::make_unique<Widget>();
    if (!answerer.messageBoxes().isEmpty()) return nullptr;
    return window;
}

// Clicks `target` and, when that set the engine working (a search, a
// reference photo's analysis), waits until the window has shown the outcome.
inline bool clickAndWait(Widget &window, QPushButton *target, int timeoutMs = 300000) {
    target->click();
    return QTest::qWaitFor([&window] { return !window.engineBusy(); }, timeoutMs);
}

// Chooses a reference photo through the file dialog; `boxTitle` is the title
// of the box the selection is expected to show, or null for none.
inline void chooseReference(Widget &window, ModalAnswerer &answerer, const QString &path,
                            const QString &boxTitle = QString()) {
    answerer.chooseFile(path);
    if (!boxTitle.isNull()) answerer.closeMessageBox(boxTitle);
    clickAndWait(window, button(window, "btn_image"));
}

// Runs `action` once, the first time a log line starting with `prefix` is
// appended. The action runs inside the code that wrote the line, so actions
// that should reach the window through its event loop post their work.
inline void onLogLine(Widget &window, const QString &prefix, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    QTextBrowser *log = logPane(window);
    QObject::connect(log, &QTextEdit::textChanged, log, [log, prefix, action, fired] {
        if (*fired) return;
        if (!log->document()->lastBlock().text().startsWith(prefix)) return;
        *fired = true;
        action();
    });
}

// Posts a click, so the window gets it from its event loop, as from a user.
inline void postClick(QPushButton *target) {
    QMetaObject::invokeMethod(target, "click", Qt::QueuedConnection);
}

// Top-level image windows of the given identity.
inline QList<QWidget *> imageWindows(const char *identity) {
    QList<QWidget *> found;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String(identity)) found << window;
    return found;
}

// Closes every image window, so the next test starts without any.
inline void closeImageWindows() {
    cv::destroyAllWindows();
    QCoreApplication::processEvents();
}

}  // namespace fixture

// Records the web addresses the program opens instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    struct Opened {
        QUrl url;
        int boxesSeen;   // message boxes the answerer had seen by then
        bool modalOpen;  // a modal dialog was still open
    };

    explicit UrlRecorder(const ModalAnswerer *answerer = nullptr) : answerer_(answerer) {
        for (const char *scheme : schemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }

    ~UrlRecorder() override {
        for (const char *scheme : schemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    const QVector<Opened> &opened() const { return opened_; }

    // The help page beside the program, opened after every completed search.
    static QUrl helpPage() {
        return QUrl::fromLocalFile(QFileInfo(QCoreApplication::applicationDirPath() +
                                             QLatin1Char('/') +
                                             QString::fromLatin1(helpPageFileName))
                                       .canonicalFilePath());
    }

public slots:
    void open(const QUrl &url) {
        opened_.append({url, answerer_ ? answerer_->messageBoxes().size() : -1,
                        QApplication::activeModalWidget() != nullptr});
    }

private:
    // Web pages, and files and folders (the help page, the output folder).
    static constexpr const char *schemes[] = {"https", "http", "file"};
    const ModalAnswerer *answerer_;
    QVector<Opened> opened_;
};

}  // namespace sortivo
