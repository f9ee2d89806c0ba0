// The support window: a picture beside the executable in an image window of its own.
#include <QCoreApplication>
#include <QUrl>
#include <opencv2/imgcodecs.hpp>

#include "app/captions.h"
#include "app/settings.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "run/frontdesk.h"
#include "texts/messages.h"

using namespace sortivo;

void Widget::on_btn_donate_clicked() {
    const QString picturePath = programFileInUserLanguage(QStringLiteral("wechat.jpg"));
    const cv::Mat picture = cv::imread(localPath(picturePath), cv::IMREAD_COLOR);
    // imread returns an empty matrix rather than throwing when the file is missing or cannot be
    // decoded, so both cases end in the hint.
    if (picture.empty()) {
        showHint(messages::text(messages::supportPictureMissing) + picturePath);
        return;
    }
    // host() leaves out the scheme and the trailing slash, so the title ends in the bare domain
    // name.
    const QString title =
        messages::text(messages::supportWindowTitle) + QUrl(productSiteAddress).host();
    showImageWindow(supportWindowId, title, picture, frameGeometry().center());
}
