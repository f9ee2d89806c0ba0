#include "app/widget.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/settings.h"
#include "app/windowhelpers.h"
#include "faces/facedetector.h"
#include "run/messages.h"
#include "ui_widget.h"

namespace {

constexpr int accurateControlGap = 2;

QString documentsFolder() {
    const QStringList locations =
        QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return locations.isEmpty() ? QDir::homePath() : locations.first();
}

}  // namespace

Widget::Widget(QWidget *parent) : QWidget(parent), ui(new Ui_Widget) {
    ui->setupUi(this);
    // Made here rather than in the form: it stands outside the layout (see
    // placeAccurateControl) and comes last in the children and the tab order.
    accurateControl = new QCheckBox(this);
    accurateControl->setObjectName(QStringLiteral("checkBoxAccurate"));
    accurateControl->setText(messages::text(messages::accurateControl));
    accurateControl->setToolTip(messages::text(messages::accurateControlTip));
    accurateControl->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
    accurateControl->setChecked(QSettings().value(accurateSettingKey, false).toBool());
    connect(accurateControl, &QCheckBox::toggled, this, &Widget::accurateModeToggled);
    ui->btn_donate->installEventFilter(this);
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

// The button row spreads its spare width evenly around its buttons, so any
// widget added to it would move them all. The control stands outside the
// layout instead, in the space after the last button (about 55 pixels at the
// window's size), at the buttons' height.
void Widget::placeAccurateControl() {
    const QRect last = ui->btn_donate->geometry();
    const int left = last.right() + 1 + accurateControlGap;
    accurateControl->setGeometry(left, last.top(), std::max(0, width() - left), last.height());
}

bool Widget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ui->btn_donate &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeAccurateControl();
    return QWidget::eventFilter(watched, event);
}

void Widget::showPreview(const cv::Mat &picture) {
    previewImage = matToQImage(picture);
    ui->label->setPixmap(QPixmap::fromImage(previewImage));
}

void Widget::appendLog(const QString &line) { ui->textBrowser->append(line); }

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
