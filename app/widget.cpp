#include "app/widget.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/captions.h"
#include "app/settings.h"
#include "app/windowhelpers.h"
#include "faces/facedetector.h"
#include "run/folders.h"
#include "run/frontdesk.h"
#include "run/searchengine.h"
#include "texts/messages.h"
#include "ui_widget.h"

using namespace sortivo;

namespace {

QString picturesFolder() {
    const QStringList locations =
        QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    return locations.isEmpty() ? QDir::homePath() : locations.first();
}

// The smallest picture area the window gives way to on a small screen.
constexpr int smallestPictureSide = 200;

// Between the last button and the accurate-mode control.
constexpr int accurateControlGap = 2;

}  // namespace

Widget::Widget(QWidget *parent) : QWidget(parent), ui(new Ui_Widget) {
    ui->setupUi(this);
    ui->label->installEventFilter(this);
    // The status line is as high as a line of Chinese text from the start,
    // so filling it moves nothing.
    ui->labelProgress->setText(messages::text(messages::progressPaused));
    ui->labelProgress->setMinimumHeight(ui->labelProgress->sizeHint().height());
    ui->labelProgress->clear();
    // Made here rather than in the form: it stands outside the layout (see
    // placeAccurateControl) and comes last in the children and the tab order.
    accurateControl = new QCheckBox(this);
    accurateControl->setObjectName(QStringLiteral("checkBoxAccurate"));
    accurateControl->setText(messages::text(messages::accurateControl));
    accurateControl->setToolTip(messages::text(messages::accurateControlTip));
    accurateControl->setAccessibleName(messages::text(messages::accurateControlName));
    accurateControl->setAccessibleDescription(messages::text(messages::accurateControlTip));
    accurateControl->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
    accurateControl->setChecked(
        QSettings().value(QString::fromLatin1(settingKeys::accurateMode), false).toBool());
    connect(accurateControl, &QCheckBox::toggled, this, &Widget::accurateModeToggled);
    takeRoadFromControl();
    setTabOrder(ui->btn_donate, accurateControl);
    ui->btn_donate->installEventFilter(this);
    initWindow();
    restoreFolders();
    // The engine works on its own thread; its reports reach the window queued.
    engine = std::make_unique<SearchEngine>(session);
    engine->moveToThread(&engineThread);
    connect(engine.get(), &SearchEngine::logLine, this, &Widget::appendLog);
    connect(engine.get(), &SearchEngine::referenceFace, this, &Widget::showReferenceFace);
    connect(engine.get(), &SearchEngine::matchingFace, this, &Widget::showMatchingFace);
    // Drawn once the engine has gone on to the next photo (see photoFinished).
    connect(engine.get(), &SearchEngine::photoDone, this,
            [this](const cv::Mat &framed) { finishedPhoto = framed; });
    connect(engine.get(), &SearchEngine::photoFinished, this, &Widget::photoFinished);
    connect(engine.get(), &SearchEngine::passEnded, this, &Widget::passEnded);
    connect(engine.get(), &SearchEngine::referenceAnalysed, this, &Widget::showReferenceAnalysis);
    connect(engine.get(), &SearchEngine::warmedUp, this, [this] { --warmUpsPending; });
    engineThread.setObjectName(QStringLiteral("search engine"));
    engineThread.start();
    warmUpEngine();
    offerLastReference();
    // Nothing to pause yet.
    updatePauseButton();
    // Enter in a folder field takes the folder as its button's dialog would.
    connect(ui->lineEditInput, &QLineEdit::returnPressed, this, [this] {
        acceptTypedFolder(ui->lineEditInput, settingKeys::photoFolder, ui->lineEditOutput);
    });
    connect(ui->lineEditOutput, &QLineEdit::returnPressed, this, [this] {
        acceptTypedFolder(ui->lineEditOutput, settingKeys::outputFolder, ui->btn_image);
    });
}

Widget::~Widget() {
    stopEngine();
    engine.reset();
    delete ui;
}

void Widget::stopEngine() {
    if (engine) engine->requestStop();
    engineThread.quit();
    engineThread.wait();
}

void Widget::initWindow() {
    // Where neither place holds both files, the current folder stands, and the
    // search names the file it misses there.
    const DataFolderLookup lookup = findDataFolder(defaultDataPlaces());
    dataFolder = lookup.folder.isEmpty() ? QDir::currentPath() : lookup.folder;
    const bool cascadeLoaded = loadFaceCascade(faceCascade, cascadeFilePath(dataFolder));
    if (!cascadeLoaded) showHint(messages::text(messages::cascadeLoadFailed));
    // The working folder is set up either way, so the reference face never
    // lands in the root of the file system.
    workFolder = ::workFolder();
    // A fresh Linux home may have no Documents folder yet, so create it too.
    if (!QFileInfo::exists(workFolder)) QDir().mkpath(workFolder);
    if (!cascadeLoaded) return;

    ui->label->setScaledContents(false);
    const QString picturePath = programFileInUserLanguage(QStringLiteral("info.png"));
    cv::Mat picture = cv::imread(localPath(picturePath), cv::IMREAD_COLOR);
    showPreview(picture);
}

// The folders of the last session; on a first start the Pictures folder and a
// folder for the copies beside it. Nothing is created here: the output folder
// is made by a start that passed its checks.
void Widget::restoreFolders() {
    const QSettings settings;
    const QString pictures = picturesFolder();
    const QString besidePictures =
        QDir::cleanPath(pictures + "/../" + messages::text(messages::defaultOutputFolderName));
    ui->lineEditInput->setText(settings.value(settingKeys::photoFolder, pictures).toString());
    ui->lineEditOutput->setText(
        settings.value(settingKeys::outputFolder, besidePictures).toString());
}

void Widget::rememberFolder(const char *key, const QString &folder) {
    if (folder.isEmpty()) return;
    QSettings().setValue(QString::fromLatin1(key), folder);
}

namespace {

// A dialog must start in a folder that exists: given a missing one, Qt's own
// dialog takes its name for the chosen entry and refuses it.
QString firstExisting(const QStringList &candidates) {
    for (const QString &candidate : candidates)
        if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) return candidate;
    return QDir::homePath();
}

}  // namespace

QString Widget::photoFolderDialogStart() const {
    return firstExisting({resolveUserFolder(ui->lineEditInput->text()), picturesFolder()});
}

QString Widget::referenceDialogStart() const {
    return firstExisting(
        {QSettings().value(settingKeys::referenceFolder).toString(), picturesFolder()});
}

void Widget::acceptTypedFolder(QLineEdit *field, const char *key, QWidget *next) {
    if (field->text().isEmpty()) return;
    const QString folder = resolveUserFolder(field->text());
    // The photo folder dialog takes only an existing folder; the output folder
    // is made by the start when it is missing.
    const QFileInfo typed(folder);
    if (field == ui->lineEditInput && !typed.isDir())
        return showHint(messages::text(typed.exists() ? messages::photoFolderNotAFolder
                                                      : messages::photoFolderMissing) +
                        printableText(folder));
    field->setText(folder);
    rememberFolder(key, folder);
    next->setFocus(Qt::TabFocusReason);
}

void Widget::showPreview(const cv::Mat &picture) {
    previewImage = matToQImage(picture);
    showPicture(previewImage, picture);
}

void Widget::showPicture(const QImage &picture, const cv::Mat &pixels) {
    fullPicture = picture;
    fullPicturePixels = pixels;
    scalePictureToArea();
}

// Scaled down to the picture area, keeping its proportions, never enlarged.
void Widget::scalePictureToArea() {
    if (fullPicture.isNull()) return ui->label->setPixmap(QPixmap());
    ui->label->setPixmap(QPixmap::fromImage(pictureFittedInto(fullPicture, pictureAreaSize())));
}

QSize Widget::pictureAreaSize() const {
    // Until the window is laid out the label's size means nothing: the area
    // is then as wide as the window's contents and as high as it may grow.
    const QMargins margins = layout()->contentsMargins();
    return isVisible()
               ? ui->label->contentsRect().size()
               : QSize(width() - margins.left() - margins.right(), ui->label->maximumHeight());
}

bool Widget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ui->label && event->type() == QEvent::Resize) scalePictureToArea();
    if (watched == ui->btn_donate &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeAccurateControl();
    return QWidget::eventFilter(watched, event);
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

// ---- fitting the screen ------------------------------------------------------

void Widget::fitInto(const QRect &available, const QMargins &frame) {
    const QSize formSize(1037, 835);
    const QSize formPicture(600, 600);
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());

    // What the window needs with the form's picture area; the rest of the form
    // keeps its sizes, so only the picture area can give way. The picture's
    // own column caches its sizes too, so both layouts are recomputed.
    const auto relayout = [this] {
        ui->verticalLayout1->invalidate();
        layout()->invalidate();
    };
    ui->label->setMinimumSize(formPicture);
    ui->label->setMaximumSize(4000, formPicture.height());
    relayout();
    const QSize needed = layout()->totalMinimumSize();

    const int tooHigh = std::max(0, needed.height() - room.height());
    const int tooWide = std::max(0, needed.width() - room.width());
    const int pictureHeight = std::max(smallestPictureSide, formPicture.height() - tooHigh);
    const int pictureWidth = std::max(smallestPictureSide, formPicture.width() - tooWide);
    ui->label->setMinimumSize(pictureWidth, pictureHeight);
    // A shrunk picture area keeps its height, so the log below it gets the rest.
    ui->label->setMaximumSize(4000, pictureHeight);
    relayout();

    const QSize size(
        std::min(formSize.width(), std::max(room.width(), minimumSizeHint().width())),
        std::min(formSize.height(), std::max(room.height(), minimumSizeHint().height())));
    resize(size);
    // A window partly off the screen is brought back onto it.
    const QRect frameRect(pos(), size.grownBy(frame));
    if (!available.contains(frameRect)) {
        const int x =
            std::clamp(frameRect.left(), available.left(),
                       std::max(available.left(), available.right() + 1 - frameRect.width()));
        const int y =
            std::clamp(frameRect.top(), available.top(),
                       std::max(available.top(), available.bottom() + 1 - frameRect.height()));
        move(x, y);
    }
}

// The window manager's frame as far as it is known. A window not framed yet
// (or framed late) is allowed the title bar most window managers add.
QMargins Widget::frameMargins() const {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return {known.left(), std::max(known.top(), titleBar), known.right(), known.bottom()};
}

void Widget::fitToScreen() {
    followsScreen = true;
    const QScreen *shownOn = screen();
    if (!shownOn) return;
    fitInto(shownOn->availableGeometry(), frameMargins());
}

void Widget::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The real frame is known once the window manager has framed the window.
    if (!followsScreen || fittedAfterShow) return;
    fittedAfterShow = true;
    QTimer::singleShot(0, this, [this] { fitToScreen(); });
}

// ---- simple actions ------------------------------------------------------------

void Widget::closeEvent(QCloseEvent *) {
    quitRequested = true;
    endForQuit();
}

void Widget::endForQuit() {
    // The photo in hand is finished first, and what the engine reported up to
    // then is shown, as for a pause.
    stopEngine();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QCoreApplication::exit(0);
}

void Widget::on_btn_quit_clicked() {
    ui->label->setPixmap(QPixmap());
    fullPicture = QImage();
    fullPicturePixels.release();
    quitRequested = true;
    endForQuit();
}

void Widget::on_pushButtonInput_clicked() {
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, QString(), photoFolderDialogStart(), QFileDialog::ShowDirsOnly);
    // Cancelled: the field keeps the folder it had.
    if (chosen.isEmpty()) return;
    ui->lineEditInput->setText(chosen);
    rememberFolder(settingKeys::photoFolder, chosen);
}

void Widget::on_pushButtonOutput_clicked() {
    const QString start =
        firstExisting({resolveUserFolder(ui->lineEditOutput->text()), photoFolderDialogStart()});
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, QString(), start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return;
    ui->lineEditOutput->setText(chosen);
    rememberFolder(settingKeys::outputFolder, chosen);
}

// Reached from QObject's destructor, after every member of the window is
// gone: it may touch nothing of the window, only the application.
void Widget::on_Widget_destroyed() { QCoreApplication::exit(0); }
