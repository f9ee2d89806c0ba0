#include "app/widget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QStandardPaths>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "run/messages.h"
#include "run/folders.h"
#include "app/windowhelpers.h"
#include "faces/facedetector.h"
#include "ui_widget.h"

namespace {

QString documentsFolder() {
    const QStringList locations =
        QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return locations.isEmpty() ? QDir::homePath() : locations.first();
}

}  // namespace

Widget::Widget(QWidget *parent) : QWidget(parent), ui(new Ui_Widget) {
    ui->setupUi(this);
    initWindow();
}

Widget::~Widget() {
    session.setPauseRequested(true);
    delete ui;
}

void Widget::initWindow() {
    const bool cascadeLoaded = loadFaceCascade(faceCascade);
    if (!cascadeLoaded) showHint(messages::text(messages::cascadeLoadFailed));
    // The working folder is set up either way, so the reference face never
    // lands in the root of the file system.
    workFolder = documentsFolder() + "/Sortivo";
    // A fresh Linux home may have no Documents folder yet, so create it too.
    if (!QFileInfo::exists(workFolder)) QDir().mkpath(workFolder);
    if (!cascadeLoaded) return;

    ui->label->setScaledContents(false);
    const QString picturePath = QCoreApplication::applicationDirPath() + "/info.png";
    cv::Mat picture = cv::imread(localPath(picturePath), cv::IMREAD_COLOR);
    showPreview(picture);
}

void Widget::showPreview(const cv::Mat &picture) {
    previewImage = matToQImage(picture);
    ui->label->setPixmap(QPixmap::fromImage(previewImage));
}

void Widget::appendLog(const QString &line) { ui->textBrowser->append(printableText(line)); }

QImage Widget::matToQImage(cv::Mat picture) {
    const int channels = picture.channels();
    // An unreadable file gives an empty picture, and no display layout fits
    // pixel kinds other than colour and grey: both show as nothing.
    if (picture.empty() || (channels != 3 && channels != 1)) return QImage();
    QImage::Format format = QImage::Format_Indexed8;
    if (channels == 3) {
        cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
        format = QImage::Format_RGB888;
    }
    return QImage(picture.data, picture.cols, picture.rows,
                  static_cast<int>(picture.cols * channels), format);
}

void Widget::closeEvent(QCloseEvent *) {
    session.setPauseRequested(true);
    QCoreApplication::exit(0);
}

void Widget::on_btn_quit_clicked() {
    ui->label->setPixmap(QPixmap());
    session.setPauseRequested(true);
    QCoreApplication::exit(0);
}

void Widget::on_pushButtonInput_clicked() {
    ui->lineEditInput->setText(QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                                                 QFileDialog::ShowDirsOnly));
}

void Widget::on_pushButtonOutput_clicked() {
    ui->lineEditOutput->setText(QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                                                  QFileDialog::ShowDirsOnly));
}

void Widget::on_Widget_destroyed() {
    session.setPauseRequested(true);
    QCoreApplication::exit(0);
}
