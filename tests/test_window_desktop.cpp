// The window on a person's desktop: it fits small screens, shows whole photos,
// remembers its folders, shows the progress, offers the copies at the end,
// speaks Chinese in Qt's own dialogs, takes folders typed with Enter, carries
// its icon, and keeps the face distances off standard error.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QIcon>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

#include "app/application.h"
#include "faces/facedetector.h"
#include "faces/matchrule.h"
#include "tests/windowdriver.h"

using namespace sortivo;
using namespace fixture;

// addColumn<QMargins> and QFETCH(QMargins, ...) store the value in a QVariant, which needs the
// type known to Qt's metatype system.
Q_DECLARE_METATYPE(QMargins)

namespace {

const QString pausedPrefix = u8("已暂停");
const QString openFolderCaption = u8("打开输出目录");

// Shared edges count as inside, so a widget flush with the window border passes. A null rectangle
// on either side gives false.
bool insideOf(const QRect &outer, const QRect &inner) { return outer.contains(inner); }

// Gives the widget's rectangle in the window's coordinates, comparable with window->rect() however
// deeply the widget is nested. mapTo requires that window is an ancestor of widget.
QRect geometryIn(QWidget *window, QWidget *widget) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// A fixture face photo scaled to `height` pixels and pasted in the middle of
// a grey canvas of the given size.
bool writeCanvas(const QString &fixture, const QSize &canvasSize, int height,
                 const QString &destination) {
    const cv::Mat face = cv::imread(localPath(facePhoto(fixture)), cv::IMREAD_COLOR);
    if (face.empty()) return false;
    cv::Mat scaled;
    // The factor comes from the height alone and is used for both axes, so the face keeps its
    // proportions. A source 500 pixels high with height 1000 is doubled in width as well.
    const double factor = double(height) / face.rows;
    cv::resize(face, scaled, cv::Size(), factor, factor, cv::INTER_CUBIC);
    cv::Mat canvas(canvasSize.height(), canvasSize.width(), CV_8UC3, cv::Scalar(128, 128, 128));
    // The scaled photo must fit the canvas in both directions, because OpenCV throws for a region
    // that reaches outside the matrix. For the 400x300 canvas and height 240, y is (300 - 240) / 2
    // = 30; when height equals the canvas height, y is 0.
    const cv::Rect where((canvas.cols - scaled.cols) / 2, (canvas.rows - scaled.rows) / 2,
                         scaled.cols, scaled.rows);
    // canvas(where) is a view on the canvas pixels, not a copy. It has the size and type of
    // scaled, so copyTo writes into the canvas instead of allocating a new matrix.
    scaled.copyTo(canvas(where));
    // imwrite does not create folders, so mkpath has to run first; && skips the writing if that
    // fails.
    return QDir().mkpath(QFileInfo(destination).absolutePath()) &&
           cv::imwrite(localPath(destination), canvas);
}

// Counts clearly green pixels, which tell whether a face frame was drawn. The grey canvas cannot
// count: its green value of 128 is below the limit of 200.
int greenPixels(const QImage &image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits leave room for colours blended or compressed a little when the picture is
            // reduced, so an exact (0, 255, 0) is not required.
            if (c.green() > 200 && c.red() < 80 && c.blue() < 80) ++count;
        }
    return count;
}

// One character from the CJK Unified Ideographs block is enough, so a caption with a Latin
// shortcut letter, such as 确定(O), still passes. Latin text, digits and punctuation alone do not.
bool hasChinese(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Distances written while examining: the messages of the distance category.
QStringList *capturedDistances = nullptr;
// A message handler is a plain function pointer and cannot carry a capture, hence the global list.
// While it is installed, messages that do not match are dropped, not handed on to the previous
// handler.
void captureDistance(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (capturedDistances && type == QtDebugMsg &&
        qstrcmp(context.category, "sortivo.distance") == 0)
        capturedDistances->append(message);
}

}  // namespace

// Qt Test calls init and cleanup around each test function, and around each data row where a _data
// function supplies rows, so every row gets its own sandbox, settings and window. The tests drive
// a real Widget by its object names. Modal dialogs are answered by expectations queued before the
// click that opens them, and pending() == 0 afterwards proves that each expected dialog did
// appear.
class TestWindowDesktop : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fitsScreen_data();
    void fitsScreen();
    void wholePhoto_data();
    void wholePhoto();

    void firstStartAndRefusedStartCreateNothing();
    void foldersSurviveRestart();
    void referenceDialogOpensInLastFolder();
    void referenceDialogOffersTheModesFormats();
    void enterInFolderField_data();
    void enterInFolderField();

    void progressLine();
    void completionOffersOutputFolder();

    void qtDialogsInChinese();
    void iconAndDesktopEntry();
    void distancesOnlyWhenAsked();

private:
    Sandbox sandbox;
    // Owned here so that cleanup can destroy it even when a check left the test function early.
    // Tests reset it themselves to imitate a restart.
    std::unique_ptr<Widget> window;
};

void TestWindowDesktop::init() {
    QVERIFY(sandbox.open());
    // Folders accepted by an earlier row are kept in QSettings and would otherwise fill the fields
    // of the next window.
    QSettings().clear();
}

// Runs after failed rows too. The window goes first, so it does not outlive the folders it works
// with.
void TestWindowDesktop::cleanup() {
    window.reset();
    closeImageWindows();
    sandbox.close();
}

// ---- the screen ----------------------------------------------------------------------

void TestWindowDesktop::fitsScreen_data() {
    // The area a window may use, in device-independent pixels; the frame column holds what the
    // window manager adds around the window, and formSizes says whether the form is expected to
    // keep its full 1037x835.
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<bool>("formSizes");
    const QMargins none;
    // The order is left, top, right, bottom. This frame adds 2 pixels to the width and 31 to the
    // height, so the full form takes 1039x866 on the screen.
    const QMargins titleBar(1, 30, 1, 1);
    QTest::newRow("1366x768, no window manager") << QRect(0, 0, 1366, 768) << none << false;
    QTest::newRow("1280x720, no window manager") << QRect(0, 0, 1280, 720) << none << false;
    // The panel takes 32 of the 768 pixels. With 31 more for the frame, 736 - 31 = 705 remain for
    // a form that would like 835.
    QTest::newRow("1366x768, title bar and panel") << QRect(0, 0, 1366, 736) << titleBar << false;
    // 2560x1600 at twice the scale is 1280x800 in the window's pixels.
    QTest::newRow("2560x1600 at 2x, title bar") << QRect(0, 0, 1280, 800) << titleBar << false;
    // The area starts at x = 1920, so a window placed relative to 0,0 would have the right size
    // and still fail the containment check.
    QTest::newRow("second screen at an offset") << QRect(1920, 0, 1366, 768) << none << false;
    QTest::newRow("1280x1024, no window manager") << QRect(0, 0, 1280, 1024) << none << true;
    // 1039x866 with the frame fits into 1920x1048, so the form must stay as it is even with a
    // title bar.
    QTest::newRow("1920x1080, title bar and panel") << QRect(0, 0, 1920, 1048) << titleBar << true;
}

void TestWindowDesktop::fitsScreen() {
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(bool, formSizes);
    window = openWindow();
    QVERIFY(window);
    // The row's area and frame are passed in, standing in for the real screen, so screens of many
    // sizes can be tried on one machine.
    window->fitInto(available, frame);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto *label = part<QLabel>(*window, "label");
    if (formSizes) {
        // Nothing changes on a large screen.
        QCOMPARE(window->size(), QSize(1037, 835));
        QCOMPARE(label->minimumSize(), QSize(600, 600));
        QCOMPARE(label->maximumSize(), QSize(4000, 600));
        // The layout gives the label its height while events are processed, so the check is
        // repeated until it holds or times out.
        QTRY_COMPARE(label->height(), 600);
    } else {
        // The picture area is what must give way: its 600 pixel minimum may not survive on a
        // screen too low for the form.
        QVERIFY(label->minimumHeight() < 600);
    }
    // The whole window, frame included, on the screen.
    const QRect frameRect(window->pos(), window->size().grownBy(frame));
    QVERIFY2(insideOf(available, frameRect), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                            .arg(frameRect.x())
                                                            .arg(frameRect.y())
                                                            .arg(frameRect.width())
                                                            .arg(frameRect.height())));
    // Every widget inside the window, the log with at least three lines.
    for (const char *name : {"label", "lineEditInput", "lineEditOutput", "btn_image", "btn_donate",
                             "textBrowser", "labelProgress"}) {
        QWidget *widget = part<QWidget>(*window, name);
        QVERIFY2(insideOf(window->rect(), geometryIn(window.get(), widget)), name);
    }
    QTextBrowser *log = logPane(*window);
    // Measured in the log's own font, so the demand for three lines grows with the font size.
    QVERIFY2(log->height() >= 3 * log->fontMetrics().lineSpacing(),
             qPrintable(QString::number(log->height())));
    // The status line shows a whole line of text.
    auto *status = part<QLabel>(*window, "labelProgress");
    // A label that is never shown serves as a ruler: its size hint is the height Chinese text
    // needs in the status line's font. Chinese glyphs may come from a taller fallback font, so
    // Latin text would be too weak a measure.
    QLabel chinese(u8("已暂停：已分析"));
    chinese.setFont(status->font());
    QVERIFY2(status->height() >= chinese.sizeHint().height(),
             qPrintable(QString::number(status->height())));
}

void TestWindowDesktop::wholePhoto_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QSize>("photoSize");
    QTest::addColumn<int>("faceHeight");  // of the pasted photo
    QTest::addColumn<bool>("smallScreen");
    QTest::newRow("portrait phone photo")
        << "obama/fr__obama2.jpg" << QSize(3024, 4032) << 4032 << false;
    QTest::newRow("portrait phone photo, 1366x768 screen")
        << "obama/fr__obama2.jpg" << QSize(3024, 4032) << 4032 << true;
    // Six times as wide as high, so here the width limits the scale, where the portrait photos are
    // limited by the height.
    QTest::newRow("panorama") << "obama/fr__obama_small.jpg" << QSize(6000, 1000) << 1000 << false;
    // The photo is smaller than the picture area and is expected at its own 400x300. The face is
    // 240 high and leaves 30 grey pixels above and below.
    QTest::newRow("small photo, never enlarged")
        << "obama/fr__obama_small.jpg" << QSize(400, 300) << 240 << false;
}

// Checks the picture twice, once after choosing the reference and once after a search over the
// same file, because the search shows a reduced photo whose size has to be worked out separately.
void TestWindowDesktop::wholePhoto() {
    QFETCH(QString, fixture);
    QFETCH(QSize, photoSize);
    QFETCH(int, faceHeight);
    QFETCH(bool, smallScreen);
    const QString path = sandbox.photo("reference.jpg");
    QVERIFY(writeCanvas(fixture, photoSize, faceHeight, path));

    window = openWindow();
    QVERIFY(window);
    if (smallScreen) window->fitInto(QRect(0, 0, 1366, 768), QMargins());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ModalAnswerer answerer(60);
    chooseReference(*window, answerer, path);
    QCOMPARE(answerer.pending(), 0);
    // value(1) gives an empty string when the log has fewer than two lines, so a missing line
    // fails the comparison instead of stopping the program as at(1) could.
    QCOMPARE(logLines(*window).value(1), referenceCountLine(1));

    // The whole photo, frame included, within the picture area.
    auto *label = part<QLabel>(*window, "label");
    // contentsRect leaves out the label's own border, which is not available to the picture.
    const QSize area = label->contentsRect().size();
    const QPixmap shown = shownPicture(*window);
    // Only a photo too large in at least one direction is scaled. In an area of 1000x600, for
    // example, 3024x4032 becomes 450x600, while 400x300 stays 400x300.
    const QSize expected = photoSize.width() <= area.width() && photoSize.height() <= area.height()
                               ? photoSize
                               : photoSize.scaled(area, Qt::KeepAspectRatio);
    QCOMPARE(shown.size(), expected);
    QVERIFY(shown.width() <= area.width() && shown.height() <= area.height());
    QVERIFY2(greenPixels(shown.toImage()) > 0, "the face frame is not shown");

    // A search over the same photo shows its reduced picture the same way.
    setFolders(*window, sandbox.photos, sandbox.output);
    UrlRecorder urls(&answerer);
    // Queued before the click because the box opens while clickAndWait is still running and has to
    // be answered there.
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().last().text, summaryLine(1));
    // The expected size starts from the reduced photo, not the original. If the reduced photo
    // already fits the area, it must be shown without further scaling.
    const cv::Size reducedSize = reducedPhotoSize(cv::Size(photoSize.width(), photoSize.height()));
    const QSize reduced(reducedSize.width, reducedSize.height);
    const QPixmap searched = shownPicture(*window);
    QCOMPARE(searched.size(), reduced.width() <= area.width() && reduced.height() <= area.height()
                                  ? reduced
                                  : reduced.scaled(area, Qt::KeepAspectRatio));
    QVERIFY2(greenPixels(searched.toImage()) > 0, "the face frame is not shown");
}

// ---- remembered folders ------------------------------------------------------------------

void TestWindowDesktop::firstStartAndRefusedStartCreateNothing() {
    // The folder has to exist before the window opens, since the window is expected to offer it as
    // the photo folder.
    const QString pictures = sandbox.home + QStringLiteral("/Pictures");
    QVERIFY(QDir().mkpath(pictures));
    window = openWindow();
    QVERIFY(window);
    QCOMPARE(part<QLineEdit>(*window, "lineEditInput")->text(), pictures);
    // The output folder is only suggested in the field; the listing of the home folder below
    // proves that it was not made.
    const QString output = sandbox.home + u8("/Sortivo整理的照片");
    QCOMPARE(part<QLineEdit>(*window, "lineEditOutput")->text(), output);

    // No reference photo yet: refused, and nothing made.
    ModalAnswerer answerer;
    answerer.closeMessageBox(hintTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().at(0).text, messages::text(messages::chooseReferencePhoto));
    // The complete listing is compared, so any additional entry in the home folder fails the test,
    // whatever its name.
    QCOMPARE(entriesOf(sandbox.home), QStringList({"Documents", "Pictures"}));
    // A refused start remembers nothing either.
    QVERIFY(!QSettings().contains(QString::fromLatin1(settingKeys::outputFolder)));
}

// Covers both ways of setting a folder: the photo folder through the dialog, the output folder
// typed and confirmed with Enter. Neither depends on starting a search.
void TestWindowDesktop::foldersSurviveRestart() {
    QVERIFY(copyFace("obama/fr__obama_small.jpg", sandbox.photo("a.jpg")));
    const QString output = sandbox.path(u8("整理/结果"));
    window = openWindow();
    QVERIFY(window);
    {
        ModalAnswerer answerer;
        answerer.chooseFolder(sandbox.photos);
        button(*window, "pushButtonInput")->click();
        QCOMPARE(answerer.pending(), 0);
    }
    auto *outputField = part<QLineEdit>(*window, "lineEditOutput");
    outputField->setText(output);
    // setText alone does not count as user input; the Return key makes the field report that
    // editing is finished.
    QTest::keyClick(outputField, Qt::Key_Return);
    // The first window is destroyed before the second is created, so the second can know the
    // folders only from what was stored.
    window.reset();

    // A new window, as after a restart, offers both folders again.
    window = openWindow();
    QVERIFY(window);
    QCOMPARE(part<QLineEdit>(*window, "lineEditInput")->text(), sandbox.photos);
    QCOMPARE(part<QLineEdit>(*window, "lineEditOutput")->text(), output);
    // Taking a typed folder creates nothing; the start does.
    QVERIFY(!QFileInfo::exists(output));
}

void TestWindowDesktop::referenceDialogOpensInLastFolder() {
    const QString pictures = sandbox.home + QStringLiteral("/Pictures");
    QVERIFY(QDir().mkpath(pictures));
    const QString referenceFolder = sandbox.path(u8("基准 照片"));
    QVERIFY(copyFace("obama/fr__obama_small.jpg", referenceFolder + QStringLiteral("/me.jpg")));

    QStringList startFolders;
    // Queues an expectation made of a description, a test that recognises the dialog, and an
    // action. The action notes the folder the dialog opened in and then cancels, so that looking
    // does not itself change the remembered folder.
    auto recordThenCancel = [&startFolders](ModalAnswerer &answerer) {
        answerer.expect({QStringLiteral("reference dialog to cancel"),
                         [](QWidget *dialog) { return qobject_cast<QFileDialog *>(dialog); },
                         [&startFolders](QWidget *dialog) {
                             startFolders
                                 << static_cast<QFileDialog *>(dialog)->directory().absolutePath();
                             static_cast<QDialog *>(dialog)->reject();
                         }});
    };
    window = openWindow();
    QVERIFY(window);
    {
        ModalAnswerer answerer;
        // The first dialog is cancelled and must have opened in Pictures. The second picks me.jpg,
        // which sets the folder that the next window has to offer.
        recordThenCancel(answerer);
        clickAndWait(*window, button(*window, "btn_image"));
        answerer.chooseFile(referenceFolder + QStringLiteral("/me.jpg"));
        clickAndWait(*window, button(*window, "btn_image"));
        QCOMPARE(answerer.pending(), 0);
    }
    window.reset();
    window = openWindow();
    QVERIFY(window);
    {
        ModalAnswerer answerer;
        recordThenCancel(answerer);
        clickAndWait(*window, button(*window, "btn_image"));
        QCOMPARE(answerer.pending(), 0);
    }
    // First Pictures, then where the last reference photo came from.
    QCOMPARE(startFolders, QStringList({pictures, referenceFolder}));
}

// The dialog offers what the chosen mode reads: phone formats on the accurate
// mode only, and every JPEG name on both.
void TestWindowDesktop::referenceDialogOffersTheModesFormats() {
    QStringList filters;
    auto recordThenCancel = [&filters](ModalAnswerer &answerer) {
        answerer.expect({QStringLiteral("reference dialog to cancel"),
                         [](QWidget *dialog) { return qobject_cast<QFileDialog *>(dialog); },
                         [&filters](QWidget *dialog) {
                             // Appends the dialog's whole filter list, so the final comparison
                             // also proves that each mode offers exactly one filter.
                             filters << static_cast<QFileDialog *>(dialog)->nameFilters();
                             static_cast<QDialog *>(dialog)->reject();
                         }});
    };
    window = openWindow();
    QVERIFY(window);
    // The order matters: the plain mode comes first, and the expected list below follows it.
    for (const bool accurate : {false, true}) {
        part<QCheckBox>(*window, "checkBoxAccurate")->setChecked(accurate);
        ModalAnswerer answerer;
        recordThenCancel(answerer);
        clickAndWait(*window, button(*window, "btn_image"));
        QCOMPARE(answerer.pending(), 0);
    }
    QCOMPARE(filters,
             QStringList({u8("图片文件(*.png *.jpg *.jpeg *.bmp *.jpe)"),
                          u8("图片文件(*.png *.jpg *.jpeg *.bmp *.jpe *.heic *.heif *.webp)")}));
}

void TestWindowDesktop::enterInFolderField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");     // {root} is the sandbox
    QTest::addColumn<QString>("accepted");  // empty: refused with a box
    QTest::addColumn<QString>("nextFocus");

    // A relative path counts from the home folder, not from the working directory: {root}/home
    // joined with ../photos/ gives {root}/photos, and the trailing slash goes.
    QTest::newRow("photo folder, home-relative") << "lineEditInput"
                                                 << "../photos/"
                                                 << "{root}/photos"
                                                 << "lineEditOutput";
    // A missing photo folder is refused, and the focus stays in the field so the text can be
    // corrected at once.
    QTest::newRow("photo folder missing") << "lineEditInput"
                                          << "{root}/nowhere" << QString() << "lineEditInput";
    // The leading ~ stands for the home folder and the ./ part is folded away. An output folder
    // need not exist yet, so this is accepted without a box.
    QTest::newRow("output folder, not there yet") << "lineEditOutput"
                                                  << "~/copies/./anna"
                                                  << "{root}/home/copies/anna"
                                                  << "btn_image";
}

// Types a folder and presses Enter, then checks the four effects together: the box, the field's
// text, the stored setting and where the focus goes. An empty accepted column turns the row into a
// refusal.
void TestWindowDesktop::enterInFolderField() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, accepted);
    QFETCH(QString, nextFocus);
    typed.replace(QStringLiteral("{root}"), sandbox.root());
    accepted.replace(QStringLiteral("{root}"), sandbox.root());

    window = openWindow();
    QVERIFY(window);
    window->show();
    window->activateWindow();
    // Keyboard focus is only given to a widget in an active window, so the test waits for
    // activation before it sets the focus.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *edit = window->findChild<QLineEdit *>(field);
    edit->setFocus();
    edit->setText(typed);

    ModalAnswerer answerer;
    if (accepted.isEmpty()) answerer.closeMessageBox(hintTitle);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(answerer.pending(), 0);
    const QString key =
        QString::fromLatin1(field == QLatin1String("lineEditInput") ? settingKeys::photoFolder
                                                                    : settingKeys::outputFolder);
    if (accepted.isEmpty()) {
        // The expected message is chosen by looking at the disk. {root}/nowhere does not exist, so
        // it is the missing-folder message; a row that named an existing file would get the other
        // one.
        const QString missing =
            messages::text(QFileInfo::exists(typed) ? messages::photoFolderNotAFolder
                                                    : messages::photoFolderMissing);
        QVERIFY2(answerer.messageBoxes().at(0).text.startsWith(missing),
                 qPrintable(answerer.messageBoxes().at(0).text));
        // The box must name the refused folder at its end, here "nowhere".
        QVERIFY(answerer.messageBoxes().at(0).text.endsWith(QFileInfo(typed).fileName()));
        // A refusal leaves the typed text untouched and stores nothing.
        QCOMPARE(edit->text(), typed);
        QVERIFY(!QSettings().contains(key));
    } else {
        QVERIFY(answerer.messageBoxes().isEmpty());
        QCOMPARE(edit->text(), accepted);
        QCOMPARE(QSettings().value(key).toString(), accepted);
    }
    // The window's own focus, whether or not the box gave the activation back.
    QVERIFY(window->focusWidget());
    QCOMPARE(window->focusWidget()->objectName(), nextFocus);
    // Holds for every row: accepting ~/copies/./anna must not create even its parent folder.
    QVERIFY(!QFileInfo::exists(sandbox.root() + QStringLiteral("/home/copies")));
}

// ---- progress and completion -------------------------------------------------------------

void TestWindowDesktop::progressLine() {
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("1.jpg")));
    QVERIFY(scaleFace("_noface/dlib__dogs.jpg", 0.4, sandbox.photo("2.jpg")));
    QVERIFY(scaleFace("biden/fr__biden2.jpg", 0.3, sandbox.photo("3.jpg")));
    window = openWindow();
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ModalAnswerer answerer(60);
    chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    setFolders(*window, sandbox.photos, sandbox.output);
    auto *status = part<QLabel>(*window, "labelProgress");
    QVERIFY(status->text().isEmpty());

    // The specified widgets stay where they are while the line changes.
    QMap<QString, QRect> before;
    const char *const specified[] = {"label",     "lineEditInput", "lineEditOutput",
                                     "btn_image", "btn_start",     "btn_stop",
                                     "btn_quit",  "btn_donate",    "textBrowser"};
    for (const char *name : specified)
        before[name] = geometryIn(window.get(), part<QWidget>(*window, name));

    // Paused after the first photo.
    QPushButton *pause = button(*window, "btn_stop");
    // Hooked to the log line of the photo with index 0 and set before the start, since that line
    // is written while clickAndWait is already running. The count then reads 1/3.
    onLogLine(*window, analysisLine(0, QString()), [pause] { postClick(pause); });
    clickAndWait(*window, button(*window, "btn_start"));
    QVERIFY2(status->text().startsWith(pausedPrefix), qPrintable(status->text()));
    QVERIFY2(status->text().contains(QStringLiteral("1/3")), qPrintable(status->text()));

    // Resumed to the end: all three examined, one found.
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, pause);
    QCOMPARE(answerer.pending(), 0);
    // The speed depends on the machine, so any digits, dots or dashes are accepted there.
    // Everything else is fixed, and the anchors rule out additional text on either side.
    const QRegularExpression done(u8("^已分析 3/3 张  [0-9.-]+ 张/秒  剩余 0秒  找到 1 张$"));
    QVERIFY2(done.match(status->text()).hasMatch(), qPrintable(status->text()));
    for (const char *name : specified)
        QCOMPARE(geometryIn(window.get(), part<QWidget>(*window, name)), before[name]);
}

void TestWindowDesktop::completionOffersOutputFolder() {
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("1.jpg")));
    window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer(60);
    chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    setFolders(*window, sandbox.photos, sandbox.output);

    UrlRecorder urls(&answerer);
    QStringList buttons;
    // Written out by hand because this box must be answered with one particular button, not merely
    // closed. The title check keeps it from answering some other message box.
    answerer.expect({QStringLiteral("completion box, open the output folder"),
                     [](QWidget *dialog) {
                         auto *box = qobject_cast<QMessageBox *>(dialog);
                         return box && box->windowTitle() == completedTitle;
                     },
                     [&buttons](QWidget *dialog) {
                         auto *box = static_cast<QMessageBox *>(dialog);
                         QAbstractButton *open = nullptr;
                         // Every caption is collected, not only the wanted one, so a failure
                         // message can show which buttons the box did have.
                         for (QAbstractButton *candidate : box->buttons()) {
                             buttons << candidate->text();
                             if (candidate->text() == openFolderCaption) open = candidate;
                         }
                         if (open) open->click();
                     }});
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QVERIFY2(buttons.contains(openFolderCaption), qPrintable(buttons.join(", ")));
    QCOMPARE(answerer.messageBoxes().at(0).text, summaryLine(1));

    // The output folder through the desktop, then the help page.
    QCOMPARE(urls.opened().size(), 2);
    QCOMPARE(urls.opened().at(0).url, QUrl::fromLocalFile(sandbox.output));
    QCOMPARE(urls.opened().at(1).url, UrlRecorder::helpPage());
    // The help page must be a file that really exists on disk, not just a well-formed address.
    QVERIFY(QFileInfo(urls.opened().at(1).url.toLocalFile()).isFile());
}

// ---- the desktop ---------------------------------------------------------------------------

void TestWindowDesktop::qtDialogsInChinese() {
    // Must come before the dialogs below are built, since they fetch their standard captions
    // through the installed translators.
    QVERIFY(installQtTranslations(*qApp));

    QMessageBox box(QMessageBox::NoIcon, hintTitle, u8("正文"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes);
    // show() returns at once, where exec() would block in its own event loop until somebody
    // answered the box.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    for (QAbstractButton *standard : box.buttons())
        QVERIFY2(hasChinese(standard->text()), qPrintable(standard->text()));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), u8("确定"));
    box.close();

    // Qt's own file dialog, as the window opens it.
    QFileDialog dialog(nullptr, QString(), sandbox.root());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(hasChinese(dialog.windowTitle()));
    // lookInLabel and buttonBox are object names inside Qt's own widget dialog. A change of Qt's
    // internal names would show here as a null pointer, not as a wrong caption.
    auto *lookIn = dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"));
    QVERIFY(lookIn);
    QVERIFY2(hasChinese(lookIn->text()), qPrintable(lookIn->text()));
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    for (QAbstractButton *dialogButton : buttons->buttons())
        QVERIFY2(hasChinese(dialogButton->text()), qPrintable(dialogButton->text()));
    dialog.close();
}

void TestWindowDesktop::iconAndDesktopEntry() {
    // An installed icon theme wins over the built-in icon.
    const QString themes = sandbox.path("icons");
    const QString themed = themes + QStringLiteral("/hicolor/48x48/apps/") +
                           QString::fromLatin1(desktopEntryId) + QStringLiteral(".png");
    QVERIFY(QDir().mkpath(QFileInfo(themed).absolutePath()));
    // A plain red square is easy to tell from the built-in icon: the pixel at 24,24, the middle of
    // 48x48, decides which of the two was used.
    QImage red(48, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(themed));
    // Qt finds icons in a theme through its index.theme, and the Directories entry has to match
    // the folder in which the PNG was saved.
    QVERIFY(writeFile(themes + QStringLiteral("/hicolor/index.theme"),
                      "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                      "[48x48/apps]\nSize=48\nType=Fixed\n"));
    // Search paths and theme name belong to the whole process, so they are kept here and put back
    // at the end for the tests that follow.
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();

    // With a search path that does not exist, the theme lookup finds nothing and applicationIcon
    // has to fall back to the built-in icon.
    QIcon::setThemeSearchPaths({sandbox.path("nowhere")});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const QIcon builtIn = applicationIcon();
    QVERIFY(!builtIn.isNull());
    QCOMPARE(builtIn.pixmap(48).toImage().pixelColor(24, 24) == QColor(Qt::red), false);

    QIcon::setThemeSearchPaths({themes});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    // Called only once the red theme can be found, because the window icon checked next is
    // expected to come from that theme.
    prepareApplication(*qApp);
    QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(desktopEntryId));
    QCOMPARE(QApplication::windowIcon().pixmap(48).toImage().pixelColor(24, 24), QColor(Qt::red));
    window = openWindow();
    QVERIFY(window);
    QVERIFY(!window->windowIcon().isNull());

    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

void TestWindowDesktop::distancesOnlyWhenAsked() {
    FaceDescriptor reference(128);
    for (long i = 0; i < reference.size(); ++i) reference(i) = 0.0f;
    FaceDescriptor other = reference;
    // The two descriptors differ in a single component, by 0.8, so the distance is 0.8 itself; a
    // squared distance would be reported as 0.64.
    other(0) = 0.8f;
    const FaceList faces = {cv::Rect(0, 0, 10, 10), cv::Rect(10, 0, 10, 10)};
    // Can stay empty because knownDescriptor ignores the photo and returns the same descriptor for
    // each face, so no pixels or face model are involved.
    cv::Mat noPhoto;
    QStringList distances;
    capturedDistances = &distances;
    const QtMessageHandler previous = qInstallMessageHandler(captureDistance);
    const auto knownDescriptor = [&](int, cv::Mat &) { return other; };

    // Unless asked, not a single message.
    examineFaces(noPhoto, faces, ReferenceSet{reference}, MatchRule(), DistanceReport::AsExamined,
                 knownDescriptor);
    QVERIFY2(distances.isEmpty(), qPrintable(distances.join(' ')));
    // Asked by a logging rule (as QT_LOGGING_RULES does): one per examined face.
    QLoggingCategory::setFilterRules(QStringLiteral("sortivo.distance.debug=true"));
    examineFaces(noPhoto, faces, ReferenceSet{reference}, MatchRule(), DistanceReport::AsExamined,
                 knownDescriptor);
    // Empty rules undo the debug rule, so the category is back to its default for whatever runs
    // later.
    QLoggingCategory::setFilterRules(QString());
    // The handler is taken out before the pointer is cleared, and both happen before the
    // comparison, which may leave the function early while distances is a local variable.
    qInstallMessageHandler(previous);
    capturedDistances = nullptr;
    QCOMPARE(distances, QStringList({QStringLiteral("0.8"), QStringLiteral("0.8")}));
}

SORTIVO_QTEST_MAIN(TestWindowDesktop)
#include "test_window_desktop.moc"
