#include "app/windowhelpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <opencv2/highgui.hpp>

#include "app/captions.h"
#include "faces/facedetector.h"
#include "texts/messages.h"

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

namespace {

bool imageWindowOpen(const char *identity) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [identity](const QWidget *window) {
        return window->objectName() == QLatin1String(identity);
    });
}

}  // namespace

void showImageWindow(const char *identity, const QString &title, const cv::Mat &picture,
                     const QPoint &position) {
    // OpenCV's Qt backend handles events while it opens a window, until a timer
    // that all its waits share fires. A window opened from inside that wait (a
    // button handled there) takes the timer, and the outer wait never ends. So a
    // window wanted meanwhile is shown once the first one is open.
    static bool openingWindow = false;
    if (openingWindow) {
        const cv::Mat copy = picture.clone();
        QTimer::singleShot(0, [identity, title, copy, position] {
            showImageWindow(identity, title, copy, position);
        });
        return;
    }
    const QScopedValueRollback<bool> opening(openingWindow, true);
    const bool isNew = !imageWindowOpen(identity);
    // Without the toolbar and status bar the window is just the picture.
    cv::namedWindow(identity, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    if (isNew) cv::moveWindow(identity, position.x(), position.y());
    cv::imshow(identity, picture);
    cv::setWindowTitle(identity, title.toUtf8().toStdString());
}

}  // namespace sortivo
