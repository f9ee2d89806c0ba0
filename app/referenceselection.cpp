// Choosing the reference photo: count its usable faces, frame and show them,
// and store the one face that the search will look for.
#include <QFileDialog>
#include <QPixmap>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "run/messages.h"
#include "app/widget.h"
#include "app/windowhelpers.h"
#include "faces/facechip.h"
#include "faces/facedetector.h"
#include "ui_widget.h"

namespace {

constexpr int minReferenceFaceWidth = 100;
constexpr int previewHeightLimit = 600;

void drawReferenceFrame(cv::Mat &photo, const cv::Rect &face) {
    cv::rectangle(photo, face, cv::Scalar(0, 255, 0, 0), 5, cv::LINE_8, 0);
}

}  // namespace

void Widget::on_btn_image_clicked() {
    // A new face would change whom the running search looks for halfway.
    if (session.running())
        return showHintWithoutWaiting(messages::text(messages::referenceDuringSearch));
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open Image"), ".", tr("Image Files(*.png *.jpg *.jpeg *.bmp)"));
    if (fileName.isNull()) return;

    cv::Mat photo = cv::imread(localPath(fileName), cv::IMREAD_COLOR);
    cv::CascadeClassifier classifier;
    if (!loadFaceCascade(classifier)) {
        showHint(messages::text(messages::cascadeLoadFailed));
        return;
    }
    // An undecodable photo is treated as one without usable faces.
    FaceList faces;
    if (!photo.empty()) {
        try {
            faces = detectFaces(classifier, photo);
        } catch (const std::exception &) {
            faces.clear();
        }
    }

    std::vector<cv::Rect> usableFaces;
    for (const cv::Rect &face : faces) {
        if (face.width < minReferenceFaceWidth) continue;
        drawReferenceFrame(photo, face);
        usableFaces.push_back(face);
    }

    // Showing the photo reorders its bytes to red-green-blue in place, the
    // order saveReferenceChip expects.
    previewImage = matToQImage(photo);
    const QPixmap pixmap = QPixmap::fromImage(previewImage);
    if (pixmap.isNull()) {
        ui->label->setPixmap(QPixmap());
    } else {
        const int height = std::min(pixmap.height(), previewHeightLimit);
        ui->label->setPixmap(
            pixmap.scaled(ui->label->width(), height, Qt::KeepAspectRatio, Qt::FastTransformation));
    }

    referenceFaceCount = static_cast<int>(usableFaces.size());
    ui->textBrowser->clear();
    appendLog(messages::text(messages::referenceOpened) + fileName);
    appendLog(messages::text(messages::referenceFaceCount) + QString::number(referenceFaceCount));

    if (referenceFaceCount == 0) {
        showHint(messages::text(messages::noUsableReferenceFace));
    } else if (referenceFaceCount > 1) {
        showHint(messages::text(messages::tooManyReferenceFaces));
    } else {
        const QString storedFace = workFolder + "/myface.jpg";
        bool stored = false;
        try {
            stored = saveReferenceChip(photo, usableFaces.front(), localPath(storedFace));
        } catch (const cv::Exception &) {
            stored = false;
        }
        // A search must never run with an older face than the one just chosen.
        if (!stored) {
            referenceFaceCount = 0;
            showHint(messages::text(messages::referenceFaceNotStored) + storedFace);
        }
    }
}
