// Shared set-up for the tests that drive the window through reference
// selection and searches: a sandbox per test (HOME, a working folder with the
// cascade and the model file, a photo tree, an output folder), photo trees built
// from the face fixtures, the expected log lines, the image windows and the
// opened web addresses.
//
// List this header among the test's sources: UrlRecorder needs moc.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVector>
#include <functional>
#include <memory>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/captions.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/cascadedetector.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "testfiles.h"
#include "tests/modalanswerer.h"
#include "texts/messages.h"

namespace sortivo {

namespace fixture {

inline QString u8(const char *utf8) { return QString::fromUtf8(utf8); }

// The texts the window shows, as the user sees them.
inline const QString hintTitle = u8("AI提示您");
inline const QString completedTitle = u8("已成功完成");
inline const QString cascadeFailedText = u8("加载人脸模型数据文件失败");
inline const QString pauseCaption = u8("暂停搜索");
inline const QString resumeCaption = u8("继续搜索");

inline QString facePhoto(const QString &relative) {
    return QStringLiteral(SORTIVO_TEST_DATA "/faces/") + relative;
}

inline QString runFile(const char *name) { return QStringLiteral(SORTIVO_RUN_DIR "/") + name; }

// ---- log lines ---------------------------------------------------------------

inline QString referenceOpenedLine(const QString &path) { return u8("打开人脸基准照片:") + path; }
inline QString referenceCountLine(int count) {
    return u8("基准照片人脸个数:") + QString::number(count);
}
inline QString entryLine(int photos) {
    return u8("AI开始整理照片，共") + QString::number(photos) + u8("张");
}
inline QString analysisLine(int position, const QString &path) {
    return u8("AI正在分析第") + QString::number(position) + u8("张:") + path;
}
inline QString foundLine(int count, const QString &destination) {
    return u8("AI找到第") + QString::number(count) + u8("张含有相似人脸的照片,已拷贝至") +
           destination;
}
inline QString notCopiedLine(int count, const QString &destination, const QString &reason) {
    return u8("AI找到第") + QString::number(count) + messages::text(messages::foundNotCopied) +
           destination + messages::text(messages::copyFailureReason) + reason;
}
inline QString summaryLine(int count) {
    return u8("AI智能照片整理完毕，共找到") + QString::number(count) + u8("张相似人脸照片");
}
// The summary of a search some of whose copies failed.
inline QString summaryLine(int count, int copyFailures) {
    return summaryLine(count) + u8("，其中") + QString::number(copyFailures) + u8("张未能拷贝");
}

// ---- files -------------------------------------------------------------------

// A fixture photo copied unchanged.
inline bool copyFace(const QString &fixture, const QString &destination) {
    return QDir().mkpath(QFileInfo(destination).absolutePath()) &&
           QFile::copy(facePhoto(fixture), destination);
}

// A fixture photo scaled down, so a search over it costs less; still a real face.
inline bool scaleFace(const QString &fixture, double scale, const QString &destination) {
    const cv::Mat photo = cv::imread(localPath(facePhoto(fixture)), cv::IMREAD_COLOR);
    if (photo.empty() || !QDir().mkpath(QFileInfo(destination).absolutePath())) return false;
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    return cv::imwrite(localPath(destination), scaled);
}

// A photo 7000 pixels wide and 1 high: the search's reduction leaves no rows.
inline bool writeStrip(const QString &destination) {
    return QDir().mkpath(QFileInfo(destination).absolutePath()) &&
           cv::imwrite(localPath(destination), cv::Mat(1, 7000, CV_8UC3, cv::Scalar(90, 120, 150)));
}

// Names of the entries directly in a folder, hidden ones included.
inline QStringList entriesOf(const QString &folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- the sandbox ---------------------------------------------------------------

// One per test: HOME (so Documents is HOME/Documents), the current folder with
// the cascade and a link to the model file, a photo folder and the path of an
// output folder that does not exist yet.
class Sandbox {
public:
    bool open() {
        dir_ = std::make_unique<QTemporaryDir>();
        if (!dir_->isValid()) return false;
        savedHome_ = qgetenv("HOME");
        savedCurrent_ = QDir::currentPath();
        // A desktop's user-dirs.dirs could move Documents out of the sandbox.
        qunsetenv("XDG_CONFIG_HOME");
        home = dir_->filePath(QStringLiteral("home"));
        work = dir_->filePath(QStringLiteral("work"));
        photos = dir_->filePath(QStringLiteral("photos"));
        output = dir_->filePath(QStringLiteral("output"));
        workFolder = home + QStringLiteral("/Documents/Sortivo");
        storedFace = workFolder + QStringLiteral("/myface.jpg");
        qputenv("HOME", QFile::encodeName(home));
        return QDir().mkpath(home) && QDir().mkpath(work) && QDir().mkpath(photos) &&
               QDir::setCurrent(work) && putCascade() && putModel();
    }

    void close() {
        QDir::setCurrent(savedCurrent_);
        qputenv("HOME", savedHome_);
        dir_.reset();
    }

    QString root() const { return dir_->path(); }
    QString path(const QString &relative) const { return dir_->filePath(relative); }
    QString photo(const QString &relative) const { return photos + QLatin1Char('/') + relative; }
    QString cascadeFile() const { return work + QLatin1Char('/') + QString(cascadeFileName); }
    QString modelFile() const { return work + QLatin1Char('/') + QString(modelFileName); }

    // The own detector's self-check picture lies beside the cascade.
    bool putCascade() const {
        const QString checkImage = work + QLatin1Char('/') + QString(detectorCheckImageName);
        return QFile::copy(runFile(cascadeFileName), cascadeFile()) &&
               (QFileInfo::exists(checkImage) ||
                QFile::copy(runFile(detectorCheckImageName), checkImage));
    }
    bool putModel() const { return QFile::link(runFile(modelFileName), modelFile()); }

    QString home, work, photos, output, workFolder, storedFace;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray savedHome_;
    QString savedCurrent_;
};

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
