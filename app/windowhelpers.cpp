#include "app/windowhelpers.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "app/captions.h"
#include "faces/facedetector.h"
#include "run/frontdesk.h"
#include "texts/messages.h"
#include "texts/translation.h"

namespace sortivo {

void showHint(const QString &text) {
    QMessageBox::about(nullptr, messages::text(messages::hintTitle), text);
}

void showHintWithoutWaiting(const QString &text) {
    auto *box = new QMessageBox(QMessageBox::NoIcon, messages::text(messages::hintTitle), text,
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QImage pictureFittedInto(const QImage &picture, const QSize &area) {
    if (picture.isNull() || (picture.width() <= area.width() && picture.height() <= area.height()))
        return picture;
    const QSize fitted = picture.size().scaled(area, Qt::KeepAspectRatio);
    if (fitted.isEmpty()) return QImage();
    if (picture.format() != QImage::Format_RGB888)
        return picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A search shows several photos of a few megapixels a second while both
    // cores are busy. Halving by averaging 2x2 pixels while the picture is at
    // least twice too large, then one linear step, costs about a third of
    // Qt's smooth scaling (which first converts the whole picture to 32 bits).
    try {
        cv::Mat step(picture.height(), picture.width(), CV_8UC3,
                     const_cast<uchar *>(picture.constBits()),
                     static_cast<size_t>(picture.bytesPerLine()));
        while (step.cols >= 2 * fitted.width() && step.rows >= 2 * fitted.height()) {
            cv::Mat half;
            cv::resize(step, half, cv::Size(step.cols / 2, step.rows / 2), 0, 0, cv::INTER_LINEAR);
            step = half;
        }
        QImage result(fitted, QImage::Format_RGB888);
        if (result.isNull()) return QImage();
        cv::Mat target(result.height(), result.width(), CV_8UC3, result.bits(),
                       static_cast<size_t>(result.bytesPerLine()));
        cv::resize(step, target, target.size(), 0, 0, cv::INTER_LINEAR);
        return result;
    } catch (const std::exception &) {
        // OpenCV or memory: nothing is shown rather than a fault.
        return QImage();
    }
}

namespace {

bool imageWindowOpen(const char *identity) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [identity](const QWidget *window) {
        return window->objectName() == QLatin1String(identity);
    });
}

}  // namespace

QString programFileInUserLanguage(const QString &name) {
    const QString translated = programFilePath(fileNameIn(systemLanguage(), name));
    return QFileInfo::exists(translated) ? translated : programFilePath(name);
}

QPoint placedInside(const QPoint &wanted, const QSize &size, const QRect &available) {
    const int x = std::min(wanted.x(), available.x() + available.width() - size.width());
    const int y = std::min(wanted.y(), available.y() + available.height() - size.height());
    return {std::max(x, available.x()), std::max(y, available.y())};
}

void showImageWindow(const char *identity, const QString &title, const cv::Mat &picture,
                     const QPoint &wanted) {
    // OpenCV's Qt backend handles events while it opens a window, until a timer
    // that all its waits share fires. A window opened from inside that wait (a
    // button handled there) takes the timer, and the outer wait never ends. So a
    // window wanted meanwhile is shown once the first one is open.
    static bool openingWindow = false;
    if (openingWindow) {
        const cv::Mat copy = picture.clone();
        QTimer::singleShot(
            0, [identity, title, copy, wanted] { showImageWindow(identity, title, copy, wanted); });
        return;
    }
    const QScopedValueRollback<bool> opening(openingWindow, true);
    // Wholly on the screen it would open on, frame included.
    QScreen *screen = QGuiApplication::screenAt(wanted);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize framed = QSize(picture.cols, picture.rows).grownBy(imageWindowFrame);
    const QPoint position =
        screen ? placedInside(wanted, framed, screen->availableGeometry()) : wanted;
    const bool isNew = !imageWindowOpen(identity);
    // Without the toolbar and status bar the window is just the picture.
    cv::namedWindow(identity, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    if (isNew) cv::moveWindow(identity, position.x(), position.y());
    cv::imshow(identity, picture);
    cv::setWindowTitle(identity, title.toUtf8().toStdString());
}

}  // namespace sortivo
