// Abuse of the window itself: folders typed in unexpected ways, a reference
// photo or a start while a search runs, an output folder inside the photo
// folder or unable to take copies. Each case goes through the real window.
#include <unistd.h>

#include <QtTest>

#include "tests/windowdriver.h"

using namespace sortivo;
using namespace fixture;

namespace {

const QString photoFolderIsAFileText = messages::text(messages::photoFolderNotAFolder);
const QString sameFoldersText = messages::text(messages::sameFolders);

}  // namespace

class TestHostileWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void foldersAsTheFileSystemSeesThem_data();
    void foldersAsTheFileSystemSeesThem();
    void outputFolderInsidePhotoFolderIsNotSearched();
    void outputFolderThatCannotBeWrittenIsRefused();
    void referencePhotoDuringSearchIsRefused();
    void searchGoesOnBehindTheRefusalBox();
    void startAfterPauseShowsThePauseCaption();

private:
    bool prepare(int photoCount = 3);
    // Starts a search and answers its boxes; the texts of the boxes seen.
    QStringList start(const QStringList &boxTitles);
    QString photo(int i) const { return sandbox.photo(QString::number(i + 1) + ".jpg"); }

    Sandbox sandbox;
    std::unique_ptr<Widget> window;
};

void TestHostileWindow::init() { QVERIFY(sandbox.open()); }

void TestHostileWindow::cleanup() {
    window.reset();
    closeImageWindows();
    sandbox.close();
}

// Obama, a photo without faces, Obama again, ...
bool TestHostileWindow::prepare(int photoCount) {
    const char *const sources[] = {"obama/fr__obama1.jpg", "_noface/dlib__dogs.jpg",
                                   "obama/fr__obama2.jpg", "rose_leslie/fr__rose_leslie_img2.jpg"};
    const double scales[] = {0.3, 0.4, 0.5, 0.5};
    for (int i = 0; i < photoCount; ++i)
        if (!scaleFace(sources[i % 4], scales[i % 4], photo(i))) return false;
    window = openWindow();
    if (!window) return false;
    ModalAnswerer answerer;
    chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    setFolders(*window, sandbox.photos, sandbox.output);
    return answerer.pending() == 0 && answerer.messageBoxes().isEmpty();
}

QStringList TestHostileWindow::start(const QStringList &boxTitles) {
    ModalAnswerer answerer(120);
    UrlRecorder urls(&answerer);
    for (const QString &title : boxTitles) answerer.closeMessageBox(title);
    clickAndWait(*window, button(*window, "btn_start"));
    // A box still expected after the wait is missing from the texts, which
    // every caller compares.
    (void)QTest::qWaitFor([&] { return answerer.pending() == 0; }, 60000);
    QStringList texts;
    for (const auto &box : answerer.messageBoxes()) texts << box.text;
    return texts;
}

void TestHostileWindow::foldersAsTheFileSystemSeesThem_data() {
    QTest::addColumn<QString>("photoField");
    QTest::addColumn<QString>("outputField");
    QTest::addColumn<QString>("refusal");  // empty: the search runs
    QTest::addColumn<QString>("outputFolder");
    // Paths relative to the sandbox; "~" is the sandbox's HOME.
    QTest::newRow("trailing slash") << "photos"
                                    << "photos/" << sameFoldersText << "";
    QTest::newRow("slash dot") << "photos"
                               << "photos/." << sameFoldersText << "";
    QTest::newRow("through a link") << "photos"
                                    << "link" << sameFoldersText << "";
    QTest::newRow("dot dot") << "photos"
                             << "home/../photos" << sameFoldersText << "";
    QTest::newRow("photo folder is a file") << "file.jpg"
                                            << "output" << photoFolderIsAFileText << "";
    QTest::newRow("output under home, typed with ~") << "photos"
                                                     << "~/out"
                                                     << ""
                                                     << "home/out";
    QTest::newRow("output relative: from home") << "photos"
                                                << "out2"
                                                << ""
                                                << "home/out2";
}

void TestHostileWindow::foldersAsTheFileSystemSeesThem() {
    QFETCH(QString, photoField);
    QFETCH(QString, outputField);
    QFETCH(QString, refusal);
    QFETCH(QString, outputFolder);
    QVERIFY(prepare(1));
    QVERIFY(QFile::link(sandbox.photos, sandbox.path("link")));
    QVERIFY(writeFile(sandbox.path("file.jpg"), "not a folder"));
    const auto field = [this](const QString &text) {
        return text.startsWith('~') ? text : sandbox.path(text);
    };
    setFolders(
        *window, field(photoField),
        outputField.startsWith('~') || outputField == "out2" ? outputField : field(outputField));
    const QStringList before = entriesOf(sandbox.photos);
    const QStringList logBefore = logLines(*window);

    if (!refusal.isEmpty()) {
        // A refusal about the photo folder names it.
        if (refusal == photoFolderIsAFileText) refusal += sandbox.path(photoField);
        QCOMPARE(start({hintTitle}), QStringList(refusal));
        QCOMPARE(logWithoutRecord(*window), logBefore);
    } else {
        start({completedTitle});
        const QString output = sandbox.path(outputFolder);
        QCOMPARE(copiesIn(output), QStringList({"1.jpg"}));
        // The log names the copy by its absolute path.
        QCOMPARE(logWithoutRecord(*window).filter("AI找到第"),
                 QStringList(foundLine(1, output + "/1.jpg")));
    }
    QCOMPARE(entriesOf(sandbox.photos), before);
}

void TestHostileWindow::outputFolderInsidePhotoFolderIsNotSearched() {
    QVERIFY(prepare(3));
    const QString inside = sandbox.photo("found");
    setFolders(*window, sandbox.photos, inside);
    start({completedTitle});
    start({completedTitle});
    // The second search counts the same two photos, not its own earlier copies.
    const QStringList log = logWithoutRecord(*window);
    QCOMPARE(log.filter("AI开始整理照片"), QStringList({entryLine(3), entryLine(3)}));
    QCOMPARE(log.last(), summaryLine(2));
    QCOMPARE(copiesIn(inside), QStringList({"1.jpg", "3.jpg"}));
}

// Checked before the search, never one failed copy per match.
void TestHostileWindow::outputFolderThatCannotBeWrittenIsRefused() {
    if (geteuid() == 0) {
        // Root writes anywhere: a plain file where the folder should be fails for root too.
        QVERIFY(prepare(3));
        QVERIFY(writeFile(sandbox.output, "a file, not a folder"));
    } else {
        QVERIFY(prepare(3));
        QVERIFY(QDir().mkpath(sandbox.output));
        QVERIFY(QFile::setPermissions(sandbox.output, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QStringList boxes = start({hintTitle});
    QFile::setPermissions(sandbox.output, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(boxes,
             QStringList(messages::text(messages::outputFolderNotWritable) + sandbox.output));
    QVERIFY(logLines(*window).filter(entryLine(3)).isEmpty());
    QVERIFY(logLines(*window).filter(messages::text(messages::analysing)).isEmpty());
}

void TestHostileWindow::referencePhotoDuringSearchIsRefused() {
    QVERIFY(prepare(4));
    const QByteArray storedBefore = readFile(sandbox.storedFace);
    ModalAnswerer answerer(120);
    UrlRecorder urls(&answerer);
    onLogLine(*window, analysisLine(1, QString()),
              [this] { postClick(button(*window, "btn_image")); });
    answerer.closeMessageBox(hintTitle);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().first().text, messages::text(messages::referenceDuringSearch));
    // The log was not cleared, the stored face not replaced, and the search
    // went on looking for the same person.
    const QStringList log = logWithoutRecord(*window);
    QCOMPARE(log.first(), referenceOpenedLine(facePhoto("obama/fr__obama_small.jpg")));
    QCOMPARE(log.last(), summaryLine(2));
    QCOMPARE(readFile(sandbox.storedFace), storedBefore);
}

void TestHostileWindow::searchGoesOnBehindTheRefusalBox() {
    QVERIFY(prepare(4));
    ModalAnswerer answerer(120);
    UrlRecorder urls(&answerer);
    onLogLine(*window, analysisLine(0, QString()),
              [this] { postClick(button(*window, "btn_start")); });
    // The refusal is left open until the search has reached the last photo:
    // a search that stood still behind it would never get there.
    answerer.expect({"refusal box, closed once the search went on",
                     [](QWidget *dialog) {
                         auto *box = qobject_cast<QMessageBox *>(dialog);
                         return box && box->windowTitle() == hintTitle;
                     },
                     [this](QWidget *dialog) {
                         QPointer<QWidget> box = dialog;
                         auto *watcher = new QTimer(window.get());
                         QObject::connect(watcher, &QTimer::timeout, [this, box, watcher] {
                             if (box && logLines(*window).filter("AI正在分析第3张").isEmpty())
                                 return;
                             if (box) QTest::keyClick(box, Qt::Key_Enter);
                             watcher->deleteLater();
                         });
                         watcher->start(20);
                     }});
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().first().text, messages::text(messages::searchAlreadyRunning));
    QCOMPARE(logWithoutRecord(*window).filter("AI正在分析第").size(), 4);
}

void TestHostileWindow::startAfterPauseShowsThePauseCaption() {
    QVERIFY(prepare(2));
    // Before any search the button is off: pressed anyway, nothing changes.
    QVERIFY(!button(*window, "btn_stop")->isEnabled());
    clickAndWait(*window, button(*window, "btn_stop"));
    QCOMPARE(button(*window, "btn_stop")->text(), pauseCaption);
    QString captionDuringSearch;
    onLogLine(*window, analysisLine(0, QString()), [this, &captionDuringSearch] {
        captionDuringSearch = button(*window, "btn_stop")->text();
    });
    start({completedTitle});
    QCOMPARE(captionDuringSearch, pauseCaption);
    QCOMPARE(logWithoutRecord(*window).last(), summaryLine(1));
}

SORTIVO_QTEST_MAIN(TestHostileWindow)
#include "test_hostile_window.moc"
