// Small helpers shared by the window's actions.
#pragma once

#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <opencv2/core.hpp>
#include <string>

#include "faces/facedetector.h"

namespace sortivo {

// Shows a message box titled "AI提示您" without a parent window.
void showHint(const QString &text);

// The same box, but the caller goes on while it is open: a running search
// keeps working behind it.
void showHintWithoutWaiting(const QString &text);

// Shows a picture in an OpenCV image window, reusing the window of the same
// identity. OpenCV's Qt windows keep only Latin-1 names, so each window is
// known by an ASCII identity and gets its (Chinese) title set afterwards.
// A new window opens at `position` (screen coordinates), moved as little as
// needed to lie wholly on the screen; one the user has moved stays where it is.
// Room for a window manager's frame around an image window that is not shown
// yet: its title bar above, thin borders elsewhere.
inline constexpr QMargins imageWindowFrame(8, 40, 8, 8);

// The top-left corner nearest to `wanted` at which a window of `size`, frame
// included, lies inside `available` (a screen's available geometry); against
// the top-left edges when it is larger.
QPoint placedInside(const QPoint &wanted, const QSize &size, const QRect &available);

// A file the program ships (a picture, the help page) in the user's language,
// as programFilePath finds it: "info_en.png" for "info.png" in English, else
// the program's own file.
QString programFileInUserLanguage(const QString &name);

void showImageWindow(const char *identity, const QString &title, const cv::Mat &picture,
                     const QPoint &position);

// `picture` scaled down to fit into `area`, keeping its proportions; a picture
// that fits is returned as it is. Null when it cannot be scaled.
QImage pictureFittedInto(const QImage &picture, const QSize &area);

// Identities of the program's image windows.
inline constexpr char referenceWindowId[] = "Sortivo reference face";
inline constexpr char matchWindowId[] = "Sortivo matching face";
inline constexpr char supportWindowId[] = "Sortivo support";

}  // namespace sortivo
