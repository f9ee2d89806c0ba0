// A complete search over a photo tree that a careless program would choke on:
// empty, truncated, mislabelled and absurdly sized files, odd names, a folder
// link cycle, photos already in the output folder and an output folder that
// cannot take copies. The search must complete, handle every good photo as
// usual, give every bad file its skip line, and change nothing outside the
// output folder.
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/captions.h"
#include "app/widget.h"
#include "modalanswerer.h"
#include "pngclaiming.h"
#include "run/copyrecord.h"
#include "testfiles.h"
#include "texts/messages.h"

using namespace sortivo;

using messages::text;

namespace {

const QString faces = QStringLiteral(SORTIVO_TEST_DATA "/faces");

void copyFixture(const QString &fixture, const QString &target) {
    QDir().mkpath(QFileInfo(target).absolutePath());
    QVERIFY2(QFile::copy(faces + "/" + fixture, target), qPrintable(target));
}

// Path, size, modification time and content hash of everything below `root`
// (links recorded as links), leaving out `skip`.
QStringList snapshot(const QString &root, const QString &skip) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == skip || path.startsWith(skip + "/")) continue;
        const QFileInfo info = it.fileInfo();
        QString entry =
            path.mid(root.size()) + " " + info.lastModified().toString(Qt::ISODateWithMs);
        if (info.isSymLink())
            entry += " -> " + info.symLinkTarget();
        else if (info.isFile())
            entry += " " + QString::number(info.size()) + " " +
                     QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex();
        entries << entry;
    }
    entries.sort();
    return entries;
}

}  // namespace

class HostileFolderTest : public QObject {
    Q_OBJECT

public slots:
    void openUrl(const QUrl &url) { openedUrls << url; }

private slots:
    void init();
    void cleanup();
    void searchCompletesOverHostileTree();
    void outputFolderThatCannotTakeCopies();

private:
    void chooseReference(const QString &photo);
    QStringList runSearch(int expectedMatches, const QString &summaryTail = QString());

    std::unique_ptr<QTemporaryDir> scratch;
    std::unique_ptr<Widget> window;
    QList<QUrl> openedUrls;
    QByteArray oddName;  // QTemporaryDir cannot remove what Qt cannot name
};

void HostileFolderTest::init() {
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    QDir(scratch->path()).mkpath("home");
    qputenv("HOME", QFile::encodeName(scratch->path() + "/home"));
    openedUrls.clear();
    QDesktopServices::setUrlHandler("https", this, "openUrl");  // never start a browser
    QDesktopServices::setUrlHandler("file", this, "openUrl");   // nor open the help page
    window = std::make_unique<Widget>();
    window->show();
}

void HostileFolderTest::cleanup() {
    window.reset();
    if (!oddName.isEmpty()) ::unlink(oddName.constData());
    oddName.clear();
    scratch.reset();
}

// Clicks the button and, when that set the engine working, waits until the
// window has shown the outcome.
static void clickAndWait(Widget &window, const char *name) {
    window.findChild<QPushButton *>(name)->click();
    QVERIFY(QTest::qWaitFor([&window] { return !window.engineBusy(); }, 300000));
}

void HostileFolderTest::chooseReference(const QString &photo) {
    ModalAnswerer answerer;
    answerer.chooseFile(photo);
    clickAndWait(*window, "btn_image");
    QCOMPARE(answerer.pending(), 0);
    QVERIFY2(answerer.messageBoxes().isEmpty(), "the reference photo was refused");
}

// Presses start, answers the completion box and returns the log's lines.
QStringList HostileFolderTest::runSearch(int expectedMatches, const QString &summaryTail) {
    ModalAnswerer answerer(240);
    answerer.closeMessageBox(text(messages::completedTitle));
    clickAndWait(*window, "btn_start");
    [&] {
        QCOMPARE(answerer.pending(), 0);
        QCOMPARE(answerer.messageBoxes().size(), 1);
        const QString summary = text(messages::summary) + QString::number(expectedMatches) +
                                text(messages::summaryUnit) + summaryTail;
        QCOMPARE(answerer.messageBoxes().first().text, summary);
    }();
    [&] { QCOMPARE(openedUrls.size(), 1); }();
    return window->findChild<QTextBrowser *>("textBrowser")->toPlainText().split('\n');
}

void HostileFolderTest::searchCompletesOverHostileTree() {
    const QString root = scratch->path() + "/photos";
    const QString output = root + "/out";
    QDir().mkpath(output);

    copyFixture("obama/fr__obama.jpg", root + "/fr__obama.jpg");
    copyFixture("obama/fr__obama.jpg", output + "/fr__obama.jpg");  // an earlier run's copy
    copyFixture("obama/fr__obama2.jpg", root + "/名字 带 空格.jpg");
    copyFixture("_noface/dlib__dogs.jpg", root + "/dogs.JPG");
    copyFixture("obama/fr__obama_small.jpg", root + "/x.jpg/inside a folder named x.jpg.jpg");
    copyFixture("obama/fr__obama1.jpg", root + "/a/p.jpg");
    copyFixture("obama/fr__obama2.jpg", root + "/b/p.jpg");
    QVERIFY(writeFile(root + "/zero.jpg", QByteArray()));
    QVERIFY(writeFile(root + "/truncated.jpg", readFile(faces + "/biden/fr__biden.jpg").left(600)));
    QVERIFY(writeFile(root + "/text.png", "this is not a picture\n"));
    QVERIFY(writeFile(root + "/claims 100000x100000.png", pngClaiming(100000, 100000)));
    QVERIFY(writeFile(root + "/claims 30000x30000.png", pngClaiming(30000, 30000)));
    cv::imwrite(QFile::encodeName(root + "/strip 7000x1.png").toStdString(),
                cv::Mat(1, 7000, CV_8UC3, cv::Scalar(90, 90, 90)));
    cv::imwrite(QFile::encodeName(root + "/strip 1x7000.png").toStdString(),
                cv::Mat(7000, 1, CV_8UC3, cv::Scalar(90, 90, 90)));
    // A real photo at 8000 x 6000: the search examines it at 18 %.
    {
        const cv::Mat photo =
            cv::imread(QFile::encodeName(faces + "/obama/fr__obama1.jpg").toStdString());
        cv::Mat large(6000, 8000, CV_8UC3, cv::Scalar(128, 128, 128));
        cv::Mat scaled;
        cv::resize(photo, scaled, cv::Size(), 5.4, 5.4, cv::INTER_LINEAR);
        scaled.copyTo(large(cv::Rect(0, 0, scaled.cols, scaled.rows)));
        QVERIFY(cv::imwrite(QFile::encodeName(root + "/large 8000x6000.jpg").toStdString(), large));
    }
    const QByteArray biden = readFile(faces + "/biden/fr__biden.jpg");
    QVERIFY(writeFile(root + "/truncated half.jpg", biden.left(biden.size() / 2)));
    // A name whose bytes are not UTF-8: Qt cannot name it, so it is named in a
    // skip line and counted (and never touched).
    oddName = QFile::encodeName(root) + "/odd \xff\xfe name.jpg";
    const QByteArray oddContent = readFile(faces + "/obama/fr__obama_small.jpg");
    {
        FILE *odd = std::fopen(oddName.constData(), "wb");
        QVERIFY(odd);
        QCOMPARE(std::fwrite(oddContent.constData(), 1, oddContent.size(), odd),
                 size_t(oddContent.size()));
        std::fclose(odd);
    }
    QVERIFY(QFile::link(root, root + "/loop"));  // leads back to an ancestor

    const QStringList before = snapshot(root, output);
    window->findChild<QLineEdit *>("lineEditInput")->setText(root);
    window->findChild<QLineEdit *>("lineEditOutput")->setText(output);
    chooseReference(faces + "/obama/fr__obama.jpg");
    // The output folder lies inside the photo folder: it is not searched.
    // Five photos cannot be analysed (empty, cut short, not a picture, two too
    // large); one name cannot be told.
    const QStringList log = runSearch(
        6, text(messages::summaryUnreadable) + "5" + text(messages::summaryUnreadableUnit) +
               text(messages::summaryNamesSkipped) + "1" + text(messages::summaryNamesSkippedUnit));

    // Every bad file is announced, then skipped; the search goes on.
    const auto lineAfter = [&log](const QString &path) {
        for (int i = 0; i + 1 < log.size(); ++i)
            if (log[i].startsWith(text(messages::analysing)) && log[i].endsWith(":" + path))
                return log[i + 1];
        return QStringLiteral("<never analysed>");
    };
    const QString skipped = text(messages::skippedUnreadable);
    for (const char *bad : {"zero.jpg", "truncated.jpg", "text.png"})
        QCOMPARE(lineAfter(root + "/" + bad), skipped + root + "/" + bad);
    // Too large by their headers: skipped before anything is decoded.
    for (const char *large : {"claims 100000x100000.png", "claims 30000x30000.png"})
        QCOMPARE(lineAfter(root + "/" + large),
                 text(messages::skippedTooLarge) + root + "/" + large);
    QVERIFY(
        log.contains(text(messages::skippedUndecodableName) + root + "/odd \\xff\\xfe name.jpg"));
    QCOMPARE(lineAfter(root + "/strip 7000x1.png"),
             text(messages::skippedTooThin) + root + "/strip 7000x1.png");
    for (const QString &examined : {root + "/strip 1x7000.png", root + "/dogs.JPG"})
        QVERIFY2(lineAfter(examined).startsWith(text(messages::analysing)), qPrintable(examined));

    // The good photos are found and copied; nothing in the output folder is lost.
    const QString found = text(messages::found);
    const QString copied = text(messages::foundCopied);
    QStringList foundLines;
    for (const QString &line : log)
        if (line.startsWith(found)) foundLines << line;
    // The earlier run's copy is the same photo: said so, not copied again.
    QCOMPARE(
        foundLines,
        QStringList({found + "1" + text(messages::foundAlreadyThere) + output + "/fr__obama.jpg",
                     found + "2" + copied + output + "/large 8000x6000.jpg",
                     found + "3" + copied + output + "/名字 带 空格.jpg",
                     found + "4" + copied + output + "/p.jpg",
                     found + "5" + copied + output + "/p (2).jpg",
                     found + "6" + copied + output + "/inside a folder named x.jpg.jpg"}));
    QStringList inOutput = QDir(output).entryList(QDir::Files, QDir::Name);
    inOutput.removeAll(QLatin1String(copyRecordFileName));
    QCOMPARE(inOutput,
             QStringList({"fr__obama.jpg", "inside a folder named x.jpg.jpg", "large 8000x6000.jpg",
                          "p (2).jpg", "p.jpg", "名字 带 空格.jpg"}));
    QCOMPARE(readFile(output + "/p.jpg"), readFile(root + "/a/p.jpg"));
    QCOMPARE(readFile(output + "/p (2).jpg"), readFile(root + "/b/p.jpg"));
    QCOMPARE(readFile(output + "/fr__obama.jpg"), readFile(root + "/fr__obama.jpg"));

    // The link cycle was not followed: each real folder was walked once.
    for (const QString &line : log) QVERIFY2(!line.contains("/loop/"), qPrintable(line));

    // Photos that could still be decoded in part are examined like any other.
    QVERIFY(lineAfter(root + "/truncated half.jpg").startsWith(text(messages::analysing)));

    QCOMPARE(snapshot(root, output), before);
    struct stat odd {};
    QCOMPARE(::stat(oddName.constData(), &odd), 0);
    QCOMPARE(qint64(odd.st_size), qint64(oddContent.size()));
}

void HostileFolderTest::outputFolderThatCannotTakeCopies() {
    // A plain file stands where the output folder should be: the start is
    // refused before anything is examined, never one failed copy per match.
    const QString root = scratch->path() + "/photos";
    copyFixture("obama/fr__obama1.jpg", root + "/fr__obama1.jpg");
    copyFixture("_noface/dlib__dogs.jpg", root + "/dogs.jpg");
    const QString output = scratch->path() + "/not a folder";
    QVERIFY(writeFile(output, "a file where the output folder should be\n"));

    window->findChild<QLineEdit *>("lineEditInput")->setText(root);
    window->findChild<QLineEdit *>("lineEditOutput")->setText(output);
    chooseReference(faces + "/obama/fr__obama.jpg");
    const QStringList before = snapshot(scratch->path(), scratch->path() + "/home");
    const QString logBefore = window->findChild<QTextBrowser *>("textBrowser")->toPlainText();
    ModalAnswerer answerer(30);
    answerer.closeMessageBox(text(messages::hintTitle));
    clickAndWait(*window, "btn_start");
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().first().text,
             text(messages::outputFolderNotWritable) + output);
    QCOMPARE(window->findChild<QTextBrowser *>("textBrowser")->toPlainText(), logBefore);
    QCOMPARE(snapshot(scratch->path(), scratch->path() + "/home"), before);
}

SORTIVO_QTEST_MAIN(HostileFolderTest)
#include "test_hostile.moc"
