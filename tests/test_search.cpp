// The search: the start checks, a complete search with its log, copies,
// previews, completion box and website, and what the run does when a copy, a
// data file, the stored reference face or a photo fails it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtTest>
#include <cerrno>
#include <memory>

#include "faces/facechip.h"
#include "tests/windowdriver.h"

using namespace sortivo;
using namespace fixture;

namespace {

// Reference photos: one usable face, two usable faces, none.
const char *const obamaReference = "obama/fr__obama_small.jpg";

// An old time stamp, so that any rewrite of a file shows.
const QDateTime oldTime = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);

// Sets both the access and the modification time, so that copyOutcomes can later compare
// lastModified() with oldTime for equality. Whole seconds are enough, since oldTime has no
// fraction.
bool setOldTime(const QString &path) {
    const timespec stamp{static_cast<time_t>(oldTime.toSecsSinceEpoch()), 0};
    const timespec times[2] = {stamp, stamp};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// What the system says when a file cannot be made in `folder`: the reason the
// run must name.
QString creationFailure(const QString &folder) {
    // O_EXCL makes the call fail if the name exists at all, so success means that a new file was
    // really made in the folder.
    const int made = ::open(QFile::encodeName(folder + "/probe").constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The text returned here is no system reason, so the log comparison in the calling test fails
    // and shows what happened.
    if (made >= 0) {
        ::close(made);
        return QStringLiteral("(the file could unexpectedly be made)");
    }
    // The reason is read from errno, so nothing that may set errno can be put between the failed
    // open and this line.
    return qt_error_string(errno);
}

// Mean absolute difference per channel value of two pictures of one size.
double meanDifference(const QImage &a, const QImage &b) {
    // Both pictures go to three bytes a pixel first, so a different storage format or an alpha
    // channel does not count as a difference.
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    // 255 is the largest mean two pictures can reach, so pictures of unequal size fail whatever
    // limit the caller sets.
    if (x.size() != y.size()) return 255.0;
    double sum = 0.0;
    for (int row = 0; row < x.height(); ++row) {
        // Rows are fetched one by one because QImage pads each to a multiple of four bytes: 150
        // pixels take 450 bytes in a row of 452. The inner loop stops at width * 3 and never
        // compares padding.
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) sum += std::abs(int(p[i]) - int(q[i]));
    }
    // Two pictures of 150 x 150 give 67500 values, so a limit of 2.0 allows a sum below 135000.
    // Two empty pictures give 0 / 0, which is not a number and fails a "less than" check as well.
    return sum / (x.width() * x.height() * 3.0);
}

// OpenCV keeps colours as blue, green, red and QImage expects red first, hence the conversion. The
// QImage built on rgb.data only borrows that memory; copy() gives the result pixels of its own
// before rgb is freed on return.
QImage fromBgr(const cv::Mat &picture) {
    cv::Mat rgb;
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
}

// The central part of an image window's content, where the picture is drawn.
QImage shownIn(QWidget *window, QSize size) {
    // Takes a picture of the whole window and cuts `size` out of its middle. A grab of 170 x 190
    // with a size of 150 x 150 starts at (10, 20). If the window were smaller than `size`, the
    // part outside it would come out as zero pixels and count as difference.
    const QImage all = window->grab().toImage();
    return all.copy(
        QRect(QPoint((all.width() - size.width()) / 2, (all.height() - size.height()) / 2), size));
}

// What prepareWindow does before a test starts. With None no photo is chosen at all; with Two and
// NoUsableFace one is chosen and a hint box is expected at once, before the start button is
// touched.
enum class Reference { None, One, Two, NoUsableFace };

}  // namespace

// Needed for a test data column of this type. The macro has to stand at global scope, outside the
// unnamed namespace, and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Reference)

class TestSearch : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row, not just each test function, so no row
    // sees the files or the window of the row before it.
    void init();
    void cleanup();

    // Qt Test pairs a slot with its table by the suffix _data and runs the slots in the order
    // declared here. A table under a different name would not be found.
    void startChecks_data();
    void startChecks();

    void completeSearch();
    void nothingToSearch_data();
    void nothingToSearch();

    void copyOutcomes_data();
    void copyOutcomes();
    void copyFailureMidRun();
    void outputFolderSwappedForLinkMidRun();

    void endsBeforeFirstPhoto_data();
    void endsBeforeFirstPhoto();
    void storedFaceChangedByOthers_data();
    void storedFaceChangedByOthers();

    void skipsUnusablePhotos();

private:
    // The window with a reference chosen as `reference` says.
    bool prepareWindow(Reference reference);

    // Declared before the window, so that the window is destroyed first even where cleanup has not
    // released it.
    Sandbox sandbox;
    std::unique_ptr<Widget> window;
};

// If the sandbox cannot be opened, the failure recorded here keeps Qt Test from running the test
// function.
void TestSearch::init() { QVERIFY(sandbox.open()); }

// Also runs after a failed check, which leaves a test function early. The window goes first and
// the sandbox last, so the folders are given up only when no window works in them. The previews
// are OpenCV windows, not part of `window`, and have to be closed separately.
void TestSearch::cleanup() {
    window.reset();
    closeImageWindows();
    sandbox.close();
}

// Returns a bool instead of checking with QVERIFY, which would only leave this helper and let the
// test go on. False means that the window did not open, a picture could not be scaled, or a dialog
// did not go as arranged.
bool TestSearch::prepareWindow(Reference reference) {
    window = openWindow();
    if (!window) return false;
    // This answerer ends with the method. The tests create their own afterwards, so the hint box
    // answered here is not among the boxes they count.
    ModalAnswerer answerer;
    switch (reference) {
        case Reference::None:
            // Nothing was chosen and no dialog arranged, so there is nothing for the final check
            // to look at.
            return true;
        case Reference::One:
            chooseReference(*window, answerer, facePhoto(obamaReference));
            break;
        case Reference::Two:
            // Two usable faces of 100 pixels or more at this size.
            if (!scaleFace("_multi/fr__two_people.jpg", 0.6, sandbox.path("two.jpg"))) return false;
            // The last argument names the box that this choice brings up; without it nothing would
            // be arranged to close that box.
            chooseReference(*window, answerer, sandbox.path("two.jpg"), hintTitle);
            break;
        case Reference::NoUsableFace:
            chooseReference(*window, answerer, facePhoto("_noface/dlib__dogs.jpg"), hintTitle);
            break;
    }
    // Both parts are needed: an arranged answer that was never used means an expected dialog did
    // not come, and a recorded problem means that one went wrong.
    return answerer.pending() == 0 && answerer.problems().isEmpty();
}

// ---- start checks ----------------------------------------------------------------

void TestSearch::startChecks_data() {
    // Field texts: {photos} is an existing photo folder, {root} the sandbox.
    QTest::addColumn<QString>("photoField");
    QTest::addColumn<QString>("outputField");
    QTest::addColumn<Reference>("reference");
    QTest::addColumn<QString>("message");
    // A folder (sandbox-relative) that must exist afterwards, or must not.
    QTest::addColumn<QString>("created");
    // An empty text leaves the check out. The rows name the topmost folder the start could have
    // made, "out" for "{root}/out/a/b", so a path made only in part is noticed too.
    QTest::addColumn<QString>("notCreated");

    const QString choosePhotos = u8("请选择要搜索的照片目录");
    // Both name the folder given.
    const QString photosMissing = u8("要搜索的照片目录不存在:{root}/nowhere");
    // The placeholders in a message are filled in by startChecks, like those in the two fields.
    const QString photosNotAFolder = u8("要搜索的照片目录不是一个目录:{photos}/obama.jpg");
    const QString chooseOutput = u8("请选择输出照片的目录");
    const QString same = u8("输出照片的目录，不能和 要搜索的照片目录 相同");
    const QString chooseReference = u8("请选择一张包含清晰正面人脸的基准照片");
    const QString tooMany = u8("基准照片包含的人脸不能超过1个");

    // Several things are wrong in many of these rows and only one message is expected, so the
    // table also fixes the order of the checks. Here both fields are empty and the photo folder is
    // asked for first.
    QTest::newRow("both fields empty") << ""
                                       << "" << Reference::One << choosePhotos << ""
                                       << "";
    // The output folder named here does not exist either, but the empty photo field is reported
    // and the output folder is not made.
    QTest::newRow("photo field empty, output folder missing")
        << ""
        << "{root}/out/a" << Reference::One << choosePhotos << ""
        << "out";
    QTest::newRow("photo folder missing") << "{root}/nowhere"
                                          << "{root}/out/a" << Reference::One << photosMissing << ""
                                          << "out";
    QTest::newRow("output field empty") << "{photos}"
                                        << "" << Reference::One << chooseOutput << ""
                                        << "";
    // The reference is good in this row, so only the two equal folders can cause the refusal. The
    // row with the trailing slash has no reference and still expects this message, which puts the
    // folder comparison before the reference check.
    QTest::newRow("same text in both fields") << "{photos}"
                                              << "{photos}" << Reference::One << same << ""
                                              << "";
    // A refused start creates nothing, whichever check refused it.
    QTest::newRow("no reference chosen, output folder not created")
        << "{photos}"
        << "{root}/out/a/b" << Reference::None << chooseReference << ""
        << "out";
    // Folders are compared as the file system sees them.
    QTest::newRow("a trailing slash names the same folder")
        << "{photos}"
        << "{photos}/" << Reference::None << same << ""
        << "";
    QTest::newRow("photo field names a photo file")
        << "{photos}/obama.jpg"
        << "{root}/out" << Reference::One << photosNotAFolder << ""
        << "out";
    // Never the program's own folder: a relative path starts at home.
    QTest::newRow("relative output folder, in the home folder")
        << "{photos}"
        << "rel/out" << Reference::None << chooseReference << ""
        << "home/rel";
    // Choosing this photo already brought up a hint in prepareWindow. The start then refuses with
    // the same message as when no photo was chosen.
    QTest::newRow("reference without a usable face")
        << "{photos}"
        << "{root}/out" << Reference::NoUsableFace << chooseReference << ""
        << "out";
    // Two faces have a message of their own, so the start must tell this case from a photo without
    // a usable face.
    QTest::newRow("reference with two faces") << "{photos}"
                                              << "{root}/out/x" << Reference::Two << tooMany << ""
                                              << "out";
}

void TestSearch::startChecks() {
    QFETCH(QString, photoField);
    QFETCH(QString, outputField);
    QFETCH(Reference, reference);
    QFETCH(QString, message);
    QFETCH(QString, created);
    QFETCH(QString, notCreated);

    const QString root = sandbox.root();
    // The loop goes over pointers so that the fetched variables themselves are changed. The
    // message is included because two of the messages name a folder.
    for (QString *field : {&photoField, &outputField, &message}) {
        field->replace(QStringLiteral("{photos}"), sandbox.photos);
        field->replace(QStringLiteral("{root}"), root);
    }
    // One row gives this file as its photo folder. In all rows it is the only entry the photo
    // folder may hold at the end.
    QVERIFY(copyFace(obamaReference, sandbox.photo("obama.jpg")));
    QVERIFY(prepareWindow(reference));
    setFolders(*window, photoField, outputField);
    // Read after prepareWindow, because choosing a reference writes log lines of its own, which
    // must not be taken for lines of the start.
    const QStringList logBefore = logLines(*window);

    ModalAnswerer answerer;
    UrlRecorder urls;
    // Arranged before the click, because the box appears while clickAndWait is still running.
    answerer.closeMessageBox(hintTitle);
    clickAndWait(*window, button(*window, "btn_start"));

    QCOMPARE(answerer.pending(), 0);
    // Exactly one box: a start that fails several checks reports the first and goes no further.
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().at(0).text, message);
    // Nothing ran: no log line, no preview, no copy, no website.
    QCOMPARE(logWithoutRecord(*window), logBefore);
    QVERIFY(imageWindows(referenceWindowId).isEmpty());
    QVERIFY(urls.opened().isEmpty());
    if (!created.isEmpty()) {
        QVERIFY2(QFileInfo(sandbox.path(created)).isDir(), qPrintable(created));
        QVERIFY(entriesOf(sandbox.path(created)).isEmpty());
    }
    if (!notCreated.isEmpty()) QVERIFY(!QFileInfo::exists(sandbox.path(notCreated)));
    // Also catches anything written into the photo folder by the rows that give it as the output
    // folder too.
    QCOMPARE(entriesOf(sandbox.photos), QStringList{"obama.jpg"});
}

// ---- a complete search -------------------------------------------------------------

void TestSearch::completeSearch() {
    // Listed as: the folder's own photos by name (case ignored), then each
    // subfolder by name. Three show the reference person.
    QVERIFY(scaleFace("_noface/dlib__dogs.jpg", 0.4, sandbox.photo("dogs.jpg")));
    // The capital letter tests the sorting. By character code "O" (79) comes before "d" (100), yet
    // dogs.jpg is expected at index 0 and this photo at index 1.
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("Obama2.jpg")));
    // The reference person is one of two people here, so a match must not depend on being the only
    // face. The copy is expected directly in the output folder, without the subfolder.
    QVERIFY(scaleFace("_multi/fr__two_people.jpg", 0.5, sandbox.photo("_multi/two_people.jpg")));
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("people/obama1.jpg")));
    // A different person, examined last. The last photo and the last match are therefore two
    // files, and the checks on the picture area and on the match preview cannot be mixed up.
    QVERIFY(
        scaleFace("rose_leslie/fr__rose_leslie_img2.jpg", 0.5, sandbox.photo("people/rose.jpg")));
    const QString out = sandbox.path("results/2024");  // made by the start

    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos, out);

    ModalAnswerer answerer(60);
    // The recorder is given the answerer so that it can note, with each address opened, how many
    // boxes had been seen and whether one was still open.
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);

    const QString photos = sandbox.photos;
    // Two counts run side by side: analysisLine takes the index of the photo from 0, foundLine the
    // number of the match from 1. dogs.jpg has index 0 and no match, Obama2.jpg index 1 and match
    // 1. The last match number, 3, is also the total in the summary.
    const QStringList expected = {
        referenceOpenedLine(QFileInfo(facePhoto(obamaReference)).absoluteFilePath()),
        referenceCountLine(1),
        entryLine(5),
        analysisLine(0, photos + "/dogs.jpg"),
        analysisLine(1, photos + "/Obama2.jpg"),
        foundLine(1, out + "/Obama2.jpg"),
        analysisLine(2, photos + "/_multi/two_people.jpg"),
        foundLine(2, out + "/two_people.jpg"),
        analysisLine(3, photos + "/people/obama1.jpg"),
        foundLine(3, out + "/obama1.jpg"),
        analysisLine(4, photos + "/people/rose.jpg"),
        summaryLine(3),
    };
    // The whole list is compared, so an extra line, a missing one or a changed order fails here.
    QCOMPARE(logWithoutRecord(*window), expected);

    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().at(0).title, completedTitle);
    QCOMPARE(answerer.messageBoxes().at(0).text, summaryLine(3));
    // The help page once, after the box was closed.
    QCOMPARE(urls.opened().size(), 1);
    QCOMPARE(urls.opened().at(0).url, UrlRecorder::helpPage());
    QVERIFY(QFileInfo(urls.opened().at(0).url.toLocalFile()).isFile());
    QCOMPARE(urls.opened().at(0).boxesSeen, 1);
    QVERIFY(!urls.opened().at(0).modalOpen);

    // The copies, byte for byte, and beside them only the record of the copies.
    QCOMPARE(entriesOf(out),
             QStringList({"Obama2.jpg", "obama1.jpg", copyRecordFileName, "two_people.jpg"}));
    QCOMPARE(readFile(out + "/Obama2.jpg"), readFile(photos + "/Obama2.jpg"));
    QCOMPARE(readFile(out + "/two_people.jpg"), readFile(photos + "/_multi/two_people.jpg"));
    QCOMPARE(readFile(out + "/obama1.jpg"), readFile(photos + "/people/obama1.jpg"));

    // The picture area shows the last photo, small enough not to be reduced, at its size.
    const QImage lastPhoto(photos + "/people/rose.jpg");
    QVERIFY(lastPhoto.width() < 1500);
    QCOMPARE(shownPicture(*window).size(), lastPhoto.size());

    // The two previews: the stored face, and the face of the last match.
    const QList<QWidget *> referenceWindows = imageWindows(referenceWindowId);
    const QList<QWidget *> matchWindows = imageWindows(matchWindowId);
    QCOMPARE(referenceWindows.size(), 1);
    QCOMPARE(matchWindows.size(), 1);
    for (QWidget *preview : {referenceWindows.at(0), matchWindows.at(0)}) {
        // CvWindow is the window class of OpenCV built with Qt, so this shows that the previews
        // are windows opened by OpenCV. QCOMPARE compares the two names by their text, not as
        // pointers.
        QCOMPARE(preview->metaObject()->className(), "CvWindow");
        QVERIFY(preview->isVisible());
    }
    QCOMPARE(referenceWindows.at(0)->windowTitle(), u8("基准"));
    QCOMPARE(matchWindows.at(0)->windowTitle(), u8("匹配"));

    const cv::Mat stored = cv::imread(localPath(sandbox.storedFace), cv::IMREAD_COLOR);
    // Has to come before fromBgr: a picture that cannot be read has 0 columns and stops the test
    // here, while cvtColor would throw on it. It also fits the 150 pixels cut from the preview
    // below.
    QCOMPARE(stored.cols, 150);
    QVERIFY(meanDifference(shownIn(referenceWindows.at(0), QSize(150, 150)), fromBgr(stored)) <
            2.0);
    // The expected face is worked out again from the photo with detectFaces and makeFaceChip. The
    // check is therefore that the preview shows the face those functions give, not that the
    // functions choose well.
    cv::Mat last = cv::imread(localPath(photos + "/people/obama1.jpg"), cv::IMREAD_COLOR);
    cv::CascadeClassifier classifier(cascadeFileName);
    const FaceList faces = detectFaces(classifier, last);
    // Leaves the test unless there is exactly one face, so front() below is never called on an
    // empty list.
    QCOMPARE(faces.size(), size_t(1));
    const CandidateChip chip = makeFaceChip(last, faces.front());
    const QImage expectedChip = fromBgr(chip.image);
    const QImage shownChip = shownIn(matchWindows.at(0), QSize(150, 150));
    QVERIFY2(meanDifference(shownChip, expectedChip) < 2.0,
             qPrintable(QString::number(meanDifference(shownChip, expectedChip))));
}

void TestSearch::nothingToSearch_data() {
    // Appended to the folder path as it stands, so a text that is not empty has to begin with a
    // slash.
    QTest::addColumn<QString>("photoField");  // relative to the photo folder
    QTest::addColumn<QStringList>("files");   // put in the photo folder first

    QTest::newRow("empty folder") << "" << QStringList();
    QTest::newRow("folder without photos")
        << "" << QStringList({"notes.txt", "sub/face.jpeg.txt", "sub/face.bmp", "sub/face.heic"});
}

void TestSearch::nothingToSearch() {
    QFETCH(QString, photoField);
    QFETCH(QStringList, files);
    // Each file holds a real face photo whatever its name, so only the ending can keep it out of
    // the search. face.jpeg.txt shows that the last ending decides.
    for (const QString &file : files) QVERIFY(copyFace(obamaReference, sandbox.photo(file)));

    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos + photoField, sandbox.output);
    ModalAnswerer answerer(30);
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));

    QCOMPARE(answerer.pending(), 0);
    // A phone photo is named as left out, with the mode that searches it.
    const int leftOut = files.filter(QStringLiteral(".heic")).size();
    // With one .heic file the list grows from two lines to three: the entry line, the line about
    // photos left out, and the summary with its extra clause. The .bmp and .txt files are expected
    // to go unmentioned.
    QStringList expected = {entryLine(0), summaryLine(0)};
    if (leftOut > 0) {
        expected.insert(1, messages::text(messages::formatLeftOutLine, leftOut));
        expected.last() += messages::text(messages::summaryFormatLeftOutClause, leftOut);
    }
    // The first two lines come from choosing the reference photo and are skipped.
    QCOMPARE(logWithoutRecord(*window).mid(2), expected);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().at(0).text, expected.last());
    QCOMPARE(urls.opened().size(), 1);
    QCOMPARE(urls.opened().at(0).url, UrlRecorder::helpPage());
    QCOMPARE(urls.opened().at(0).boxesSeen, 1);
    QVERIFY(QFileInfo(sandbox.output).isDir());
    QVERIFY(copiesIn(sandbox.output).isEmpty());
    // The entry still prepared the reference face.
    QCOMPARE(imageWindows(referenceWindowId).size(), 1);
    QVERIFY(imageWindows(matchWindowId).isEmpty());
}

// ---- copies ----------------------------------------------------------------------------

enum class OutputState {
    // The first photo itself, byte for byte, already lies under its own name.
    SameFileThere,
    OtherFileThere,
    OtherFilesThereTwice,
    // The output folder has no subfolders, so a/face.jpg and b/face.jpg claim the same name within
    // one run.
    NameTwiceInTree,
    OutputIsAFile
};
Q_DECLARE_METATYPE(OutputState)

void TestSearch::copyOutcomes_data() {
    QTest::addColumn<OutputState>("state");
    QTest::newRow("the same photo already there (an earlier run)") << OutputState::SameFileThere;
    QTest::newRow("another file of that name there") << OutputState::OtherFileThere;
    QTest::newRow("other files at the name and at (2)") << OutputState::OtherFilesThereTwice;
    QTest::newRow("one name in two subfolders") << OutputState::NameTwiceInTree;
    QTest::newRow("the output folder text names a plain file") << OutputState::OutputIsAFile;
}

void TestSearch::copyOutcomes() {
    QFETCH(OutputState, state);
    const QString out = sandbox.output;
    // `first` has to be the photo examined first, since the expected lines give it match number 1.
    // The folder's own photos come before those in "more", and "a" comes before "b".
    const QString first = state == OutputState::NameTwiceInTree ? sandbox.photo("a/face.jpg")
                                                                : sandbox.photo("face.jpg");
    const QString second = state == OutputState::NameTwiceInTree ? sandbox.photo("b/face.jpg")
                                                                 : sandbox.photo("more/face2.jpg");
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, first));
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, second));
    const QByteArray userFile("a file of the user's own");

    switch (state) {
        case OutputState::SameFileThere:
            // QFile::copy makes no folders, so the output folder must exist before it.
            QVERIFY(QDir().mkpath(out));
            QVERIFY(QFile::copy(first, out + "/face.jpg"));
            // Done after the copying, which would otherwise leave a fresh time on the file.
            QVERIFY(setOldTime(out + "/face.jpg"));
            break;
        case OutputState::OtherFileThere:
            QVERIFY(writeFile(out + "/face.jpg", userFile));
            break;
        case OutputState::OtherFilesThereTwice:
            QVERIFY(writeFile(out + "/face.jpg", userFile));
            // The text differs from that of the first file, so the later checks notice if one was
            // written over the other or the two were exchanged.
            QVERIFY(writeFile(out + "/face (2).jpg", userFile + "2"));
            break;
        case OutputState::NameTwiceInTree:
            break;
        case OutputState::OutputIsAFile:
            QVERIFY(writeFile(out, userFile));
            break;
    }

    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos, out);
    ModalAnswerer answerer(60);
    UrlRecorder urls;
    // A refused start ends with the hint box, a finished search with the completion box.
    answerer.closeMessageBox(state == OutputState::OutputIsAFile ? hintTitle : completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    if (state == OutputState::OutputIsAFile) {
        // Refused before the search: never one failed copy per match.
        QCOMPARE(answerer.messageBoxes().at(0).text,
                 messages::text(messages::outputFolderNotWritable) + out);
        QCOMPARE(readFile(out), userFile);
        // The entry line would show that the search had counted its photos; its absence puts the
        // refusal before that point.
        QVERIFY(logLines(*window).filter(entryLine(2)).isEmpty());
        QCOMPARE(urls.opened().size(), 0);
        // What follows describes a finished search with copies and does not hold for a refused
        // start.
        return;
    }
    QCOMPARE(answerer.messageBoxes().at(0).text, summaryLine(2));
    QCOMPARE(urls.opened().size(), 1);

    // Both photos counted whatever happened to their copies.
    QString firstDestination = out + "/face.jpg";
    QString secondDestination =
        out + (state == OutputState::NameTwiceInTree ? "/face (2).jpg" : "/face2.jpg");
    // Both lines are built for the plain case. The switch below replaces the first one where the
    // name changes, and has to set the new destination before it builds the line from it.
    QString firstLine = foundLine(1, firstDestination);
    QString secondLine = foundLine(2, secondDestination);
    QStringList expectedEntries;
    switch (state) {
        case OutputState::SameFileThere:
            // Left alone, not written again, and the log says so.
            QCOMPARE(QFileInfo(firstDestination).lastModified().toUTC(), oldTime);
            firstLine =
                u8("AI找到第1") + messages::text(messages::foundAlreadyThere) + firstDestination;
            // No "face (2).jpg" is expected: an identical file under the name is taken as the
            // copy, not as a clash.
            expectedEntries = QStringList({"face.jpg", "face2.jpg"});
            break;
        case OutputState::OtherFileThere:
            QCOMPARE(readFile(firstDestination), userFile);
            // Numbering starts at 2 and takes the first free name. Here face.jpg is taken, so the
            // copy becomes "face (2).jpg"; in the next case that is taken too and it becomes "face
            // (3).jpg".
            firstDestination = out + "/face (2).jpg";
            firstLine = foundLine(1, firstDestination);
            expectedEntries = QStringList({"face (2).jpg", "face.jpg", "face2.jpg"});
            break;
        case OutputState::OtherFilesThereTwice:
            QCOMPARE(readFile(firstDestination), userFile);
            QCOMPARE(readFile(out + "/face (2).jpg"), userFile + "2");
            firstDestination = out + "/face (3).jpg";
            firstLine = foundLine(1, firstDestination);
            expectedEntries =
                QStringList({"face (2).jpg", "face (3).jpg", "face.jpg", "face2.jpg"});
            break;
        case OutputState::NameTwiceInTree:
            expectedEntries = QStringList({"face (2).jpg", "face.jpg"});
            break;
        case OutputState::OutputIsAFile:
            break;
    }

    const QStringList log = logWithoutRecord(*window);
    // contains() compares entire lines, so a wrong number or path fails. The order of the full log
    // is checked in completeSearch.
    QVERIFY2(log.contains(firstLine), qPrintable(log.join('\n')));
    QVERIFY2(log.contains(secondLine), qPrintable(log.join('\n')));
    QCOMPARE(log.last(), summaryLine(2));
    // copiesIn leaves out the record of the copies, which entriesOf lists in completeSearch.
    QCOMPARE(copiesIn(out), expectedEntries);
    // Comparing the contents also shows that no copy landed under the other's name: with one name
    // in two subfolders, face.jpg must come from "a" and "face (2).jpg" from "b".
    QCOMPARE(readFile(firstDestination), readFile(first));
    QCOMPARE(readFile(secondDestination), readFile(second));
}

void TestSearch::copyFailureMidRun() {
    // The output folder disappears once the first copy is logged, before the
    // search goes on to the second photo: its copy fails, the first one was
    // made, and the run goes on to the end.
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("1.jpg")));
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("2.jpg")));
    // No match, but its analysis line shows that the run went on after the failed copy.
    QVERIFY(scaleFace("_noface/dlib__dogs.jpg", 0.4, sandbox.photo("3.jpg")));
    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos, sandbox.output);

    QByteArray copiedBeforeRemoval;
    // The copy is read before its folder is removed, since nothing would be left to compare
    // afterwards. The variables captured by reference outlive the run, which ends inside
    // clickAndWait.
    onLogLine(*window, foundLine(1, sandbox.output + "/1.jpg"), [&] {
        copiedBeforeRemoval = readFile(sandbox.output + "/1.jpg");
        QDir(sandbox.output).removeRecursively();
    });
    ModalAnswerer answerer(60);
    UrlRecorder urls;
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(urls.opened().size(), 1);

    QCOMPARE(copiedBeforeRemoval, readFile(sandbox.photo("1.jpg")));
    const QString lost = sandbox.output + "/2.jpg";
    // The second match keeps its number although its copy failed: summaryLine(2, 1) stands for two
    // found and one not copied. creationFailure is asked only now, with the folder still gone, so
    // it meets the same reason the run met.
    QCOMPARE(logWithoutRecord(*window).mid(2),
             QStringList({entryLine(3), analysisLine(0, sandbox.photo("1.jpg")),
                          foundLine(1, sandbox.output + "/1.jpg"),
                          analysisLine(1, sandbox.photo("2.jpg")),
                          notCopiedLine(2, lost, creationFailure(sandbox.output)),
                          analysisLine(2, sandbox.photo("3.jpg")), summaryLine(2, 1)}));
    QCOMPARE(answerer.messageBoxes().at(0).text, summaryLine(2, 1));
    // The run must not make the folder again to save a later copy.
    QVERIFY(!QFileInfo::exists(sandbox.output));
}

// The output folder is renamed once the first copy is logged and a link to
// another folder takes its name: the search's later copies still go into the
// folder it opened (the log keeps naming the folder chosen), and the link's
// target receives nothing.
void TestSearch::outputFolderSwappedForLinkMidRun() {
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("1.jpg")));
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("2.jpg")));
    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos, sandbox.output);
    const QString moved = sandbox.path("moved");
    const QString target = sandbox.path("target");
    // Made beforehand so that the link leads to a real folder. With a dangling link, copies could
    // not go astray and the test would prove nothing.
    QVERIFY(QDir().mkpath(target));

    bool swapped = false;
    onLogLine(*window, foundLine(1, sandbox.output + "/1.jpg"), [&] {
        // The rename has to come first, because the link can only be made once the name is free. A
        // QVERIFY here would leave only the callback, so the result is kept and checked after the
        // run.
        swapped = QDir().rename(sandbox.output, moved) && QFile::link(target, sandbox.output);
    });
    ModalAnswerer answerer(60);
    UrlRecorder urls;
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);

    QVERIFY(swapped);
    QCOMPARE(logWithoutRecord(*window).mid(2),
             QStringList({entryLine(2), analysisLine(0, sandbox.photo("1.jpg")),
                          foundLine(1, sandbox.output + "/1.jpg"),
                          analysisLine(1, sandbox.photo("2.jpg")),
                          foundLine(2, sandbox.output + "/2.jpg"), summaryLine(2)}));
    // The record too went where the copies went, never through the link.
    QCOMPARE(entriesOf(moved), QStringList({"1.jpg", "2.jpg", copyRecordFileName}));
    QVERIFY(!QFileInfo::exists(target + "/" + copyRecordFileName));
    QCOMPARE(readFile(moved + "/2.jpg"), readFile(sandbox.photo("2.jpg")));
    QCOMPARE(entriesOf(target), QStringList());
}

// ---- failures before the first photo -------------------------------------------------

enum class Broken {
    Cascade,
    ModelMissing,
    ModelEmpty,
    ModelGarbage,
    ModelTruncated,
    // The last three values are rows of storedFaceChangedByOthers, the ones before them rows of
    // endsBeforeFirstPhoto. Each test fails outright on a value that belongs to the other.
    FaceMissing,
    FaceUndecodable,
    FaceWrongSize
};
Q_DECLARE_METATYPE(Broken)

void TestSearch::endsBeforeFirstPhoto_data() {
    QTest::addColumn<Broken>("broken");
    // The cascade first: the model rows then fail after a network was loaded
    // by an earlier search of this process, which must not be used either.
    QTest::newRow("cascade missing") << Broken::Cascade;
    QTest::newRow("model file missing") << Broken::ModelMissing;
    QTest::newRow("model file empty") << Broken::ModelEmpty;
    QTest::newRow("model file garbage") << Broken::ModelGarbage;
    QTest::newRow("model file cut short") << Broken::ModelTruncated;
}

void TestSearch::endsBeforeFirstPhoto() {
    QFETCH(Broken, broken);
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("obama1.jpg")));
    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos, sandbox.output);
    const QByteArray storedFace = readFile(sandbox.storedFace);
    // A face is in store, so the refusal below cannot be put down to a missing reference.
    QVERIFY(!storedFace.isEmpty());

    const QString modelName = QString::fromLatin1(modelFileName);
    const QString brokenModel = messages::text(messages::modelFileBroken) + modelName +
                                messages::text(messages::modelFileBrokenHint);
    QString message;  // the whole text, or its beginning for the model rows
    // The files are spoiled only after prepareWindow, so the window opened and took its reference
    // with good ones, and the failure belongs to the start.
    switch (broken) {
        case Broken::Cascade:
            QVERIFY(QFile::remove(sandbox.cascadeFile()));
            message = cascadeFailedText;
            break;
        case Broken::ModelMissing:
            QVERIFY(QFile::remove(sandbox.modelFile()));
            message = messages::text(messages::modelFileMissing) + modelName +
                      messages::text(messages::modelFileMissingHint);
            break;
        case Broken::ModelEmpty:
            // Removed rather than written over, so the new file shares nothing with the old one,
            // even if that was a link.
            QVERIFY(QFile::remove(sandbox.modelFile()));
            QVERIFY(writeFile(sandbox.modelFile(), QByteArray()));
            message = brokenModel;
            break;
        case Broken::ModelGarbage:
            QVERIFY(QFile::remove(sandbox.modelFile()));
            QVERIFY(writeFile(sandbox.modelFile(), QByteArray(4096, 'x')));
            message = brokenModel;
            break;
        case Broken::ModelTruncated: {
            const QByteArray whole = readFile(sandbox.modelFile());
            // Makes sure that a real model was read and that the half kept is still large: 2000001
            // bytes would leave 1000000. The file must be read before it is removed.
            QVERIFY(whole.size() > 2000000);
            QVERIFY(QFile::remove(sandbox.modelFile()));
            QVERIFY(writeFile(sandbox.modelFile(), whole.left(whole.size() / 2)));
            message = brokenModel;
            break;
        }
        case Broken::FaceMissing:
        case Broken::FaceUndecodable:
        case Broken::FaceWrongSize:
            QFAIL("the stored face is not read by a search");
    }

    ModalAnswerer answerer(30);
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(hintTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    const QString shown = answerer.messageBoxes().at(0).text;
    // Comparing with brokenModel picks out the three rows where dlib's own words follow. Only the
    // beginning of those is fixed, and the text must be longer than that beginning; the other
    // messages are compared whole.
    if (message == brokenModel) {
        // Then what dlib said was wrong.
        QVERIFY2(shown.startsWith(message) && shown.size() > message.size(), qPrintable(shown));
    } else {
        QCOMPARE(shown, message);
    }
    // Nothing examined, nothing copied, no completion.
    QCOMPARE(logWithoutRecord(*window).mid(2), QStringList{entryLine(1)});
    QVERIFY(copiesIn(sandbox.output).isEmpty());
    QVERIFY(urls.opened().isEmpty());
    QVERIFY(imageWindows(matchWindowId).isEmpty());

    // Once the file is put right, a start works.
    switch (broken) {
        case Broken::Cascade:
            QVERIFY(sandbox.putCascade());
            break;
        case Broken::ModelMissing:
        case Broken::ModelEmpty:
        case Broken::ModelGarbage:
        case Broken::ModelTruncated:
            // The result is not checked, because in the row with the missing model there is no
            // file to remove and the call returns false.
            QFile::remove(sandbox.modelFile());
            QVERIFY(sandbox.putModel());
            break;
        case Broken::FaceMissing:
        case Broken::FaceUndecodable:
        case Broken::FaceWrongSize:
            break;
    }
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    // Three lines are skipped: two from choosing the reference and the entry line of the failed
    // start, as the log is not cleared between starts. Match numbers begin at 1 again.
    QCOMPARE(logWithoutRecord(*window).mid(3),
             QStringList({entryLine(1), analysisLine(0, sandbox.photo("obama1.jpg")),
                          foundLine(1, sandbox.output + "/obama1.jpg"), summaryLine(1)}));
    // The recorder has been listening since before the failed start, so one address in all means
    // that only the successful start opened the page.
    QCOMPARE(urls.opened().size(), 1);
}

// ---- photos that cannot be examined ------------------------------------------------------

void TestSearch::skipsUnusablePhotos() {
    // The letters in front of the names fix the order of examination, so a good photo comes after
    // two bad ones and before a third.
    QVERIFY(writeFile(sandbox.photo("a_broken.jpg"), QByteArray("not a JPEG at all")));
    QVERIFY(writeStrip(sandbox.photo("b_strip.png")));
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("c_obama.jpg")));
    QVERIFY(writeFile(sandbox.photo("d_empty.jpg"), QByteArray()));
    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos, sandbox.output);

    ModalAnswerer answerer(60);
    UrlRecorder urls;
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(urls.opened().size(), 1);

    const QString unreadable = messages::text(messages::skippedUnreadable);
    const QString tooThin = messages::text(messages::skippedTooThin);
    // A skipped photo keeps its index and its analysis line, and counts among the four of the
    // entry line. The summary gives 2 as unreadable, the broken and the empty file; the thin strip
    // was read and is not among them.
    QCOMPARE(logWithoutRecord(*window).mid(2),
             QStringList({entryLine(4), analysisLine(0, sandbox.photo("a_broken.jpg")),
                          unreadable + sandbox.photo("a_broken.jpg"),
                          analysisLine(1, sandbox.photo("b_strip.png")),
                          tooThin + sandbox.photo("b_strip.png"),
                          analysisLine(2, sandbox.photo("c_obama.jpg")),
                          foundLine(1, sandbox.output + "/c_obama.jpg"),
                          analysisLine(3, sandbox.photo("d_empty.jpg")),
                          unreadable + sandbox.photo("d_empty.jpg"),
                          summaryLine(1) + messages::text(messages::summaryUnreadable) + "2" +
                              messages::text(messages::summaryUnreadableUnit)}));
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(copiesIn(sandbox.output), QStringList{"c_obama.jpg"});
}

void TestSearch::storedFaceChangedByOthers_data() {
    QTest::addColumn<Broken>("broken");
    QTest::newRow("stored face missing") << Broken::FaceMissing;
    QTest::newRow("stored face undecodable") << Broken::FaceUndecodable;
    QTest::newRow("stored face not 150 x 150") << Broken::FaceWrongSize;
}

void TestSearch::storedFaceChangedByOthers() {
    // Another program removes or spoils the stored face after the window's
    // reference photo was chosen: the window's search looks for its own face
    // all the same. A window started afterwards has no last face to offer.
    QFETCH(Broken, broken);
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("obama1.jpg")));
    QVERIFY(prepareWindow(Reference::One));
    setFolders(*window, sandbox.photos, sandbox.output);
    // Read before the damage is done: the check shows that choosing the reference stored a face,
    // and the undecodable row is cut from these bytes.
    const QByteArray storedFace = readFile(sandbox.storedFace);
    QVERIFY(!storedFace.isEmpty());
    switch (broken) {
        case Broken::FaceMissing:
            QVERIFY(QFile::remove(sandbox.storedFace));
            break;
        case Broken::FaceUndecodable:
            // The file keeps its true beginning and loses the rest, so a look at the first bytes
            // alone would not reveal the damage.
            QVERIFY(writeFile(sandbox.storedFace, storedFace.left(200)));
            break;
        case Broken::FaceWrongSize: {
            cv::Mat face = cv::imread(localPath(sandbox.storedFace), cv::IMREAD_COLOR);
            // The picture remains a good one and only its size is wrong, so decoding it is not
            // enough to notice.
            cv::resize(face, face, cv::Size(120, 120));
            QVERIFY(cv::imwrite(localPath(sandbox.storedFace), face));
            break;
        }
        default:
            QFAIL("not a stored face row");
    }
    // Taken after the damage. If the search stored its face again, the second reading below would
    // differ, also in the row where the file was removed.
    const QByteArray spoiled = readFile(sandbox.storedFace);

    ModalAnswerer answerer(30);
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(logWithoutRecord(*window).mid(2),
             QStringList({entryLine(1), analysisLine(0, sandbox.photo("obama1.jpg")),
                          foundLine(1, sandbox.output + "/obama1.jpg"), summaryLine(1)}));
    // The search wrote nothing over it.
    QCOMPARE(readFile(sandbox.storedFace), spoiled);

    // The old window is released before the new one is opened. The assignment alone would build
    // the second window while the first still existed.
    window.reset();
    closeImageWindows();
    window = openWindow();
    QVERIFY(window);
    // Choosing a reference writes log lines, so an empty log shows that the new window took up no
    // face at its start.
    QVERIFY(logLines(*window).isEmpty());
}

// The moc file is included after the class because a Q_OBJECT class declared in a .cpp file needs
// its generated code compiled along with it; without the include the program would not link.
SORTIVO_QTEST_MAIN(TestSearch)
#include "test_search.moc"
