// Pause and resume: the pause button pressed while a search runs beside the
// window, the resume from the saved position, presses that must not start a
// second search, and the pause button outside a search.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "tests/windowdriver.h"

using namespace sortivo;
using namespace fixture;

namespace {

// The search tree: four photos, the first and the third show the reference person.
const int photoCount = 4;
const bool matches[photoCount] = {true, false, true, false};
const int matchTotal = 2;

// The threads that compared a face during a search: the matching rule writes
// each distance to its debug category on the thread that described the face.
QSet<QThread *> comparingThreads;
QtMessageHandler previousHandler = nullptr;

void recordComparingThread(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtDebugMsg && qstrcmp(context.category, "sortivo.distance") == 0)
        comparingThreads.insert(QThread::currentThread());
    else if (previousHandler)
        previousHandler(type, context, text);
}

struct Press {
    QString caption;   // the pause button's caption right after the press
    QString lastLine;  // the log's last line when it was pressed
};

}  // namespace

class TestPause : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pauseAndResume_data();
    void pauseAndResume();
    void startDuringSearchIsRefused();
    void pauseWithdrawnBeforeTheRunSawIt();
    void pauseOffOutsideSearch_data();
    void pauseOffOutsideSearch();
    void newReferenceWhilePaused_data();
    void newReferenceWhilePaused();
    void editedFoldersAreCheckedAtResume();
    void searchRunsBesideTheWindow();

private:
    bool prepare();
    QString photo(int position) const {
        return sandbox.photo(QString::number(position + 1) + QStringLiteral(".jpg"));
    }
    QString copyOf(int position) const {
        return sandbox.output + QLatin1Char('/') + QString::number(position + 1) +
               QStringLiteral(".jpg");
    }
    // The log lines of the photos from `first` to `last`, with `found` matches before.
    QStringList photoLines(int first, int last, int found) const;
    // Posts `count` presses of the pause button once photo `position` is analysed.
    void pressPauseDuring(int position, int count);

    Sandbox sandbox;
    std::unique_ptr<Widget> window;
    QVector<Press> presses;
};

void TestPause::init() {
    QVERIFY(sandbox.open());
    presses.clear();
}

void TestPause::cleanup() {
    window.reset();
    closeImageWindows();
    sandbox.close();
}

bool TestPause::prepare() {
    if (!scaleFace("obama/fr__obama1.jpg", 0.3, photo(0)) ||
        !scaleFace("_noface/dlib__dogs.jpg", 0.4, photo(1)) ||
        !scaleFace("obama/fr__obama2.jpg", 0.5, photo(2)) ||
        !scaleFace("rose_leslie/fr__rose_leslie_img2.jpg", 0.5, photo(3)))
        return false;
    window = openWindow();
    if (!window) return false;
    ModalAnswerer answerer;
    chooseReference(*window, answerer, facePhoto("obama/fr__obama_small.jpg"));
    setFolders(*window, sandbox.photos, sandbox.output);
    QPushButton *pause = button(*window, "btn_stop");
    QObject::connect(pause, &QPushButton::clicked, pause, [this, pause] {
        const QStringList log = logWithoutRecord(*window);
        presses.append({pause->text(), log.isEmpty() ? QString() : log.last()});
    });
    return answerer.pending() == 0 && answerer.messageBoxes().isEmpty();
}

QStringList TestPause::photoLines(int first, int last, int found) const {
    QStringList lines;
    for (int i = first; i <= last; ++i) {
        lines << analysisLine(i, photo(i));
        if (matches[i]) lines << foundLine(++found, copyOf(i));
    }
    return lines;
}

void TestPause::pressPauseDuring(int position, int count) {
    QPushButton *pause = button(*window, "btn_stop");
    onLogLine(*window, analysisLine(position, QString()), [pause, count] {
        for (int i = 0; i < count; ++i) postClick(pause);
    });
}

void TestPause::pauseAndResume_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<bool>("resumeWithStart");
    QTest::newRow("pause after photo 0, resume") << 0 << false;
    QTest::newRow("pause after photo 2, resume") << 2 << false;
    QTest::newRow("pause after the last photo, resume") << 3 << false;
    QTest::newRow("pause after photo 1, then start again") << 1 << true;
}

void TestPause::pauseAndResume() {
    QFETCH(int, k);
    QFETCH(bool, resumeWithStart);
    QVERIFY(prepare());
    pressPauseDuring(k, 1);
    const QStringList chosen = logLines(*window);

    ModalAnswerer answerer(60);
    UrlRecorder urls(&answerer);
    clickAndWait(*window, button(*window, "btn_start"));

    // Paused after photo k, which was finished: copied if it matched.
    QCOMPARE(presses.size(), 1);
    QCOMPARE(presses.at(0).caption, resumeCaption);
    const int foundBefore = int(std::count(matches, matches + k + 1, true));
    QCOMPARE(button(*window, "btn_stop")->text(), resumeCaption);
    QCOMPARE(logWithoutRecord(*window),
             chosen + QStringList(entryLine(photoCount)) + photoLines(0, k, 0));
    QVERIFY(answerer.messageBoxes().isEmpty());
    QVERIFY(urls.opened().isEmpty());
    QCOMPARE(copiesIn(sandbox.output).size(), foundBefore);

    answerer.closeMessageBox(completedTitle);
    QStringList expected = logLines(*window);
    if (resumeWithStart) {
        // A start begins again at the first photo, counting from 0, and shows
        // the caption that pauses it.
        clickAndWait(*window, button(*window, "btn_start"));
        QStringList again = photoLines(0, photoCount - 1, 0);
        // The copies made before the pause are there already: said so, not made again.
        for (int i = 0, found = 0; i < photoCount; ++i) {
            if (!matches[i]) continue;
            ++found;
            if (i > k) continue;
            const int at = again.indexOf(foundLine(found, copyOf(i)));
            QVERIFY(at >= 0);
            again[at] = u8("AI找到第") + QString::number(found) +
                        messages::text(messages::foundAlreadyThere) + copyOf(i);
        }
        expected << entryLine(photoCount) << again;
        QCOMPARE(button(*window, "btn_stop")->text(), pauseCaption);
    } else {
        clickAndWait(*window, button(*window, "btn_stop"));
        expected << entryLine(photoCount - k - 1) << photoLines(k + 1, photoCount - 1, foundBefore);
        QCOMPARE(presses.size(), 2);
        QCOMPARE(presses.at(1).caption, pauseCaption);
        QCOMPARE(button(*window, "btn_stop")->text(), pauseCaption);
    }
    expected << summaryLine(matchTotal);
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(logWithoutRecord(*window), expected);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().at(0).text, summaryLine(matchTotal));
    QCOMPARE(urls.opened().size(), 1);
    QCOMPARE(urls.opened().at(0).boxesSeen, 1);
    QCOMPARE(copiesIn(sandbox.output), QStringList({"1.jpg", "3.jpg"}));
    QCOMPARE(imageWindows(referenceWindowId).size(), 1);
}

void TestPause::startDuringSearchIsRefused() {
    QVERIFY(prepare());
    onLogLine(*window, analysisLine(1, QString()),
              [this] { postClick(button(*window, "btn_start")); });
    const QStringList chosen = logLines(*window);

    ModalAnswerer answerer(60);
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(hintTitle);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);

    QCOMPARE(answerer.messageBoxes().size(), 2);
    QCOMPARE(answerer.messageBoxes().at(0).text, messages::text(messages::searchAlreadyRunning));
    QCOMPARE(answerer.messageBoxes().at(1).text, summaryLine(matchTotal));
    // The running search went on as if nothing was pressed: each photo once.
    QCOMPARE(logWithoutRecord(*window), chosen + QStringList(entryLine(photoCount)) +
                                            photoLines(0, photoCount - 1, 0) +
                                            QStringList(summaryLine(matchTotal)));
    QCOMPARE(urls.opened().size(), 1);
    QCOMPARE(copiesIn(sandbox.output), QStringList({"1.jpg", "3.jpg"}));
}

void TestPause::pauseWithdrawnBeforeTheRunSawIt() {
    QVERIFY(prepare());
    pressPauseDuring(1, 2);
    const QStringList chosen = logLines(*window);

    ModalAnswerer answerer(60);
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);

    // Both presses came in the pump after photo 1: set, then withdrawn.
    QCOMPARE(presses.size(), 2);
    QCOMPARE(presses.at(0).caption, resumeCaption);
    QCOMPARE(presses.at(1).caption, pauseCaption);
    QCOMPARE(presses.at(0).lastLine, analysisLine(1, photo(1)));
    QCOMPARE(presses.at(1).lastLine, analysisLine(1, photo(1)));
    QCOMPARE(button(*window, "btn_stop")->text(), pauseCaption);
    // No second search: each photo examined once, one completion.
    QCOMPARE(logWithoutRecord(*window), chosen + QStringList(entryLine(photoCount)) +
                                            photoLines(0, photoCount - 1, 0) +
                                            QStringList(summaryLine(matchTotal)));
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(urls.opened().size(), 1);
}

void TestPause::pauseOffOutsideSearch_data() {
    QTest::addColumn<bool>("completedBefore");
    QTest::newRow("before any start") << false;
    QTest::newRow("after a completed search") << true;
}

void TestPause::pauseOffOutsideSearch() {
    // With nothing to pause or resume the button is off, and a press that
    // still reaches its slot starts nothing: no search without the start checks.
    QFETCH(bool, completedBefore);
    QVERIFY(prepare());
    ModalAnswerer answerer(60);
    UrlRecorder urls(&answerer);
    QPushButton *pause = button(*window, "btn_stop");
    QVERIFY(!pause->isEnabled());
    if (completedBefore) {
        answerer.closeMessageBox(completedTitle);
        clickAndWait(*window, button(*window, "btn_start"));
        QCOMPARE(answerer.pending(), 0);
        QVERIFY(!pause->isEnabled());
    }
    const QStringList before = logWithoutRecord(*window);
    const QStringList copies = copiesIn(sandbox.output);
    const int boxesBefore = answerer.messageBoxes().size();
    for (int press = 0; press < 2; ++press) {
        QVERIFY(QMetaObject::invokeMethod(window.get(), "on_btn_stop_clicked"));
        QTest::qWait(200);
        QVERIFY(!window->engineBusy());
        QCOMPARE(pause->text(), pauseCaption);
        QVERIFY(!pause->isEnabled());
    }
    QCOMPARE(logWithoutRecord(*window), before);
    QCOMPARE(copiesIn(sandbox.output), copies);
    QCOMPARE(answerer.messageBoxes().size(), boxesBefore);
    QCOMPARE(urls.opened().size(), boxesBefore);
}

namespace {

// Answers the question a resume asks when the form changed while paused.
ModalAnswerer::Step answerResumeQuestion(const QString &choice) {
    return {QStringLiteral("resume question answered \"%1\"").arg(choice),
            [](QWidget *dialog) {
                auto *box = qobject_cast<QMessageBox *>(dialog);
                return box && box->text() == messages::text(messages::resumeWithChangedForm);
            },
            [choice](QWidget *dialog) {
                for (QAbstractButton *option : static_cast<QMessageBox *>(dialog)->buttons())
                    if (option->text() == choice) return option->click();
            }};
}

}  // namespace

void TestPause::newReferenceWhilePaused_data() {
    QTest::addColumn<bool>("startNew");
    QTest::newRow("a new search for the new face") << true;
    QTest::newRow("the paused search goes on with its own face") << false;
}

void TestPause::newReferenceWhilePaused() {
    // The second photo shows another person, who becomes the reference while
    // the search is paused: the resume asks, and never mixes the two searches.
    QFETCH(bool, startNew);
    QVERIFY(prepare());
    QVERIFY(QFile::remove(photo(1)));
    QVERIFY(scaleFace("biden/fr__biden.jpg", 0.3, photo(1)));
    const QString biden = sandbox.path("biden2.jpg");
    QVERIFY(scaleFace("biden/fr__biden2.jpg", 0.4, biden));
    pressPauseDuring(0, 1);

    ModalAnswerer answerer(60);
    UrlRecorder urls(&answerer);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(
        logLines(*window).mid(2),
        QStringList({entryLine(photoCount), analysisLine(0, photo(0)), foundLine(1, copyOf(0))}));
    QVERIFY(button(*window, "btn_stop")->isEnabled());

    chooseReference(*window, answerer, biden);
    answerer.expect(answerResumeQuestion(
        messages::text(startNew ? messages::startNewSearch : messages::continueSearch)));
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_stop"));
    QCOMPARE(answerer.pending(), 0);
    const QStringList chosen = {referenceOpenedLine(biden), referenceCountLine(1)};
    if (startNew) {
        // Every photo again, for the new face only.
        QCOMPARE(logWithoutRecord(*window),
                 chosen + QStringList({entryLine(photoCount), analysisLine(0, photo(0)),
                                       analysisLine(1, photo(1)), foundLine(1, copyOf(1)),
                                       analysisLine(2, photo(2)), analysisLine(3, photo(3)),
                                       summaryLine(1)}));
        QCOMPARE(copiesIn(sandbox.output), QStringList({"1.jpg", "2.jpg"}));
    } else {
        QCOMPARE(logWithoutRecord(*window), chosen + QStringList({entryLine(photoCount - 1)}) +
                                                photoLines(1, 3, 1) +
                                                QStringList({summaryLine(matchTotal)}));
        QCOMPARE(copiesIn(sandbox.output), QStringList({"1.jpg", "3.jpg"}));
    }
    QVERIFY(!button(*window, "btn_stop")->isEnabled());
}

void TestPause::editedFoldersAreCheckedAtResume() {
    // The output folder set to the photo folder while paused: a new search
    // with it is refused by the start checks, and the paused search, resumed
    // with what it began with, copies into its own output folder.
    QVERIFY(prepare());
    pressPauseDuring(0, 1);
    ModalAnswerer answerer(60);
    UrlRecorder urls(&answerer);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(copiesIn(sandbox.output), QStringList({"1.jpg"}));

    setFolders(*window, sandbox.photos, sandbox.photos);
    answerer.expect(answerResumeQuestion(messages::text(messages::startNewSearch)));
    answerer.closeMessageBox(hintTitle);
    clickAndWait(*window, button(*window, "btn_stop"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().last().text, messages::text(messages::sameFolders));
    QCOMPARE(button(*window, "btn_stop")->text(), resumeCaption);
    QVERIFY(button(*window, "btn_stop")->isEnabled());

    answerer.expect(answerResumeQuestion(messages::text(messages::continueSearch)));
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_stop"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(logWithoutRecord(*window).last(), summaryLine(matchTotal));
    QCOMPARE(copiesIn(sandbox.output), QStringList({"1.jpg", "3.jpg"}));
    // Nothing was copied into the photo folder.
    QCOMPARE(entriesOf(sandbox.photos), QStringList({"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
}

void TestPause::searchRunsBesideTheWindow() {
    QVERIFY(prepare());
    const QStringList chosen = logLines(*window);
    comparingThreads.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("sortivo.distance.debug=true"));
    previousHandler = qInstallMessageHandler(recordComparingThread);
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
    });

    ModalAnswerer answerer(60);
    UrlRecorder urls(&answerer);
    answerer.closeMessageBox(completedTitle);
    // The press returns at once: nothing of the search has been shown yet.
    button(*window, "btn_start")->click();
    QVERIFY(window->engineBusy());
    QCOMPARE(logWithoutRecord(*window), chosen);
    // The window's event loop answers while the search runs.
    bool answeredDuringSearch = false;
    QTimer::singleShot(0, window.get(), [&] {
        answeredDuringSearch =
            window->engineBusy() && !logLines(*window).contains(summaryLine(matchTotal));
    });
    QVERIFY(QTest::qWaitFor([&] { return !window->engineBusy(); }, 300000));
    QVERIFY(answeredDuringSearch);

    // Every face was compared on a thread other than the window's.
    QVERIFY(!comparingThreads.isEmpty());
    QVERIFY(!comparingThreads.contains(QThread::currentThread()));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(logWithoutRecord(*window), chosen + QStringList(entryLine(photoCount)) +
                                            photoLines(0, photoCount - 1, 0) +
                                            QStringList(summaryLine(matchTotal)));
    QCOMPARE(copiesIn(sandbox.output), QStringList({"1.jpg", "3.jpg"}));
}

SORTIVO_QTEST_MAIN(TestPause)
#include "test_pause.moc"
