// sortivo-cli run as a program: the same copies and log lines as the window,
// its refusals and exit codes, stopping on a signal, the progress line on a
// terminal, and running without a display.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "reference/referencephoto.h"
#include "run/frontdesk.h"
#include "tests/pngclaiming.h"
#include "tests/windowdriver.h"

using namespace sortivo;
using namespace fixture;

namespace {

const char *const referenceFixture = "obama/fr__obama.jpg";
const char *const cliProgram = SORTIVO_CLI;
// Only a hang makes a run this long; speed is measured by the benchmarks.
const int runLimitMs = 300'000;

struct CliRun {
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QStringList out;  // standard output, line by line
    QString err;
};

QStringList splitLines(const QByteArray &bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// No display of any kind: the command line must not need one.
QProcessEnvironment headlessEnvironment(const QString &home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    return environment;
}

void startCli(QProcess &process, const QStringList &arguments, const QString &workingFolder,
              const QString &home) {
    process.setProcessEnvironment(headlessEnvironment(home));
    process.setWorkingDirectory(workingFolder);
    process.start(QString::fromLocal8Bit(cliProgram), arguments);
}

CliRun finish(QProcess &process) {
    CliRun run;
    run.finished = process.waitForFinished(runLimitMs);
    if (!run.finished) process.kill();
    process.waitForFinished();
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = splitLines(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

CliRun runCli(const QStringList &arguments, const QString &workingFolder, const QString &home) {
    QProcess process;
    startCli(process, arguments, workingFolder, home);
    return finish(process);
}

QString describe(const CliRun &run) {
    return QStringLiteral("exit %1 (%2)\nstdout:\n%3\nstderr:\n%4")
        .arg(run.exitCode)
        .arg(run.exitStatus == QProcess::NormalExit ? "normal" : "crashed")
        .arg(run.out.join('\n'), run.err);
}

// The lines a terminal shows after receiving `stream`: "\r" returns to the
// line's start, "ESC [K" erases from the cursor to the line's end, other
// characters overwrite. `unfinished` receives the line without its newline.
QStringList terminalLines(const QString &stream, QString *unfinished) {
    const QString eraseToEnd = QStringLiteral("\x1b[K");
    QStringList lines;
    QString line;
    int cursor = 0;
    for (int i = 0; i < stream.size(); ++i) {
        const QChar c = stream.at(i);
        if (c == QLatin1Char('\r')) {
            cursor = 0;
        } else if (c == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            cursor = 0;
        } else if (stream.midRef(i).startsWith(eraseToEnd)) {
            line.truncate(cursor);
            i += eraseToEnd.size() - 1;
        } else {
            if (cursor < line.size())
                line[cursor] = c;
            else
                line += c;
            ++cursor;
        }
    }
    *unfinished = line;
    return lines;
}

// Every file below `folder`, hidden ones included, by path relative to it,
// with its bytes.
QMap<QString, QByteArray> filesBelow(const QString &folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// The files below an output folder with the record of copies read as CSV and
// without its times, which are each run's own.
QMap<QString, QByteArray> outputBelow(const QString &folder) {
    QMap<QString, QByteArray> files = filesBelow(folder);
    if (!files.contains(copyRecordFileName)) return files;
    QStringList rows;
    for (QStringList row : parseCsv(files.value(copyRecordFileName))) {
        row.removeFirst();
        rows << row.join(QLatin1Char('|'));
    }
    files[copyRecordFileName] = rows.join(QLatin1Char('\n')).toUtf8();
    return files;
}

// Fills `folder` with `count` copies of the fixture photos, taken in turn
// (copies, not hard links: a photo with several names is listed once).
bool copyFixturePhotos(const QString &folder, int count) {
    QStringList sources;
    QDirIterator it(facePhoto(QString()), {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) sources << it.next();
    sources.sort();
    if (sources.isEmpty() || !QDir().mkpath(folder)) return false;
    for (int i = 0; i < count; ++i) {
        const QString copy = folder + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        if (!QFile::copy(sources.at(i % sources.size()), copy)) return false;
    }
    return true;
}

// A folder of two people for --people, in the order the run takes them: both
// are on the group photo fr__two_people.jpg.
QString putTwoPeople(const QString &folder) {
    const bool made = copyFace("biden/fr__biden.jpg", folder + "/biden/fr__biden.jpg") &&
                      copyFace(referenceFixture, folder + "/obama/fr__obama.jpg");
    return made ? folder : QString();
}
const QStringList twoPeople = {"biden", "obama"};

// `text` as one word of a shell command.
QString shellQuoted(QString text) { return "'" + text.replace("'", "'\\''") + "'"; }

// Pads the shorter of two photos with bytes after its end (which decoders
// ignore), so both have one size.
bool padToSameSize(const QString &a, const QString &b) {
    QByteArray first = readFile(a), second = readFile(b);
    const int size = std::max(first.size(), second.size());
    first.append(size - first.size(), '\0');
    second.append(size - second.size(), '\0');
    return writeFile(a, first) && writeFile(b, second);
}

}  // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sameResultsAsWindow_data();
    void sameResultsAsWindow();
    void severalReferencesAsInTheWindow();
    void windowKeepsItsPersonWhileCliStoresAnother();
    void exitCodes_data();
    void exitCodes();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void progressOnTerminal();
    void loadsNoWindowLibraries();
    void distancesOnlyWhenAsked_data();
    void distancesOnlyWhenAsked();

    void changedPhotoWithItsTimesKeptIsAnalysedAgain();
    void linkFanIsListedOnce();
    void stopsWhileListing_data();
    void stopsWhileListing();
    void photosWithHugeHeadersAreSkipped();
    void twoSearchesIntoOneOutputFolder();
    void severalReferencePhotosOfOnePerson();
    void peopleRunIsTheUnionOfSingleRuns();
    void oddNamesMakeOneLineEach();
    void photoAlreadyInOutputFolderIsSaid();
    void copyFailureEndsWithItsOwnCode_data();
    void copyFailureEndsWithItsOwnCode();
    void leftoverCopiesAreRemoved();
    void asAnotherUser_data();
    void asAnotherUser();

private:
    // `text` with {root}, {photos}, {output}, {work} and the reference photos filled in.
    QString fill(QString text) const;

    Sandbox sandbox;
};

void TestCli::init() { QVERIFY(sandbox.open()); }

void TestCli::cleanup() {
    closeImageWindows();
    sandbox.close();
}

QString TestCli::fill(QString text) const {
    const QList<QPair<QString, QString>> places = {
        {"{root}", sandbox.root()},
        {"{photos}", sandbox.photos},
        {"{output}", sandbox.output},
        {"{work}", sandbox.work},
        {"{stored}", sandbox.storedFace},
        {"{reference}", facePhoto(referenceFixture)},
        {"{noface}", facePhoto("_noface/dlib__dogs.jpg")},
        {"{two}", sandbox.path("two.jpg")},
        {"{fifo}", sandbox.path("fifo.jpg")},
        {"{plainfile}", sandbox.path("plain")},
        {"{emptyfolder}", sandbox.path("empty")},
    };
    for (const auto &place : places) text.replace(place.first, place.second);
    return text;
}

// ---- the window's results -----------------------------------------------------------

void TestCli::sameResultsAsWindow_data() {
    QTest::addColumn<bool>("accurate");
    QTest::newRow("standard") << false;
    QTest::newRow("accurate mode") << true;
}

void TestCli::sameResultsAsWindow() {
    QFETCH(bool, accurate);
    const QString storedFace =
        accurate ? sandbox.workFolder + QStringLiteral("/myface-accurate.png") : sandbox.storedFace;
    // The whole fixture tree: one face, several, none, PNG, the reference itself.
    const QString photos = facePhoto(QString());
    const QString photoFolder = QDir::cleanPath(photos);
    const QString reference = QFileInfo(facePhoto(referenceFixture)).absoluteFilePath();

    QStringList windowLog;
    QMap<QString, QByteArray> windowCopies;
    QByteArray windowFace;
    {
        std::unique_ptr<Widget> window = openWindow();
        QVERIFY(window);
        ModalAnswerer answerer(runLimitMs / 1000);
        UrlRecorder urls(&answerer);
        part<QCheckBox>(*window, "checkBoxAccurate")->setChecked(accurate);
        chooseReference(*window, answerer, reference);
        setFolders(*window, photoFolder, sandbox.output);
        answerer.closeMessageBox(completedTitle);
        clickAndWait(*window, button(*window, "btn_start"));
        QCOMPARE(answerer.pending(), 0);
        QVERIFY2(answerer.problems().isEmpty(), qPrintable(answerer.problems().join('\n')));
        windowLog = logLines(*window);
        windowCopies = outputBelow(sandbox.output);
        windowFace = readFile(storedFace);
        // The control is remembered across starts: later tests start unchecked.
        const QSignalBlocker quiet(part<QCheckBox>(*window, "checkBoxAccurate"));
        part<QCheckBox>(*window, "checkBoxAccurate")->setChecked(false);
        QSettings().setValue(QStringLiteral("search/accurate"), false);
    }
    QVERIFY(windowLog.size() > 4);
    QVERIFY(windowLog.last().startsWith(u8("AI智能照片整理完毕")));
    QVERIFY(!windowCopies.isEmpty());
    QVERIFY(QDir(sandbox.output).removeRecursively());
    QVERIFY(QFile::remove(storedFace));

    QStringList arguments = {"--photos",     photoFolder,   "--output",
                             sandbox.output, "--reference", reference};
    if (accurate) arguments << "--accurate";
    const CliRun run = runCli(arguments, sandbox.work, sandbox.home);
    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit && run.exitCode == 0,
             qPrintable(describe(run)));
    // Line for line, the reference lines included: no line is the window's alone.
    QCOMPARE(run.out, windowLog);
    QCOMPARE(outputBelow(sandbox.output), windowCopies);
    QCOMPARE(readFile(storedFace), windowFace);
    // Not a terminal: no progress line, and the face distances only with --verbose.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
}

// Several photos of one person chosen at once in the window's dialog, one of
// them refused: the same lines, copies and record as the command line's.
void TestCli::severalReferencesAsInTheWindow() {
    for (const char *fixture :
         {"obama/fr__obama1.jpg", "obama/fr__obama2.jpg", "obama/fr__obama_small.jpg",
          "biden/fr__biden2.jpg", "_multi/fr__two_people.jpg", "_noface/dlib__dogs.jpg"})
        QVERIFY(
            QFile::copy(facePhoto(fixture), sandbox.photos + '/' + QFileInfo(fixture).fileName()));
    const QStringList references = {
        QFileInfo(facePhoto(referenceFixture)).absoluteFilePath(),
        QFileInfo(facePhoto("_noface/dlib__dogs.jpg")).absoluteFilePath(),
        QFileInfo(facePhoto("obama/fr__obama2.jpg")).absoluteFilePath()};

    QStringList windowLog;
    QMap<QString, QByteArray> windowOutput;
    QList<QByteArray> windowFaces;
    {
        std::unique_ptr<Widget> window = openWindow();
        QVERIFY(window);
        ModalAnswerer answerer(runLimitMs / 1000);
        UrlRecorder urls(&answerer);
        answerer.chooseFiles(references);
        clickAndWait(*window, button(*window, "btn_image"));
        QCOMPARE(answerer.pending(), 0);
        // The refused photo is only named in the log: no box stops the others.
        QVERIFY(answerer.messageBoxes().isEmpty());
        setFolders(*window, sandbox.photos, sandbox.output);
        answerer.closeMessageBox(completedTitle);
        clickAndWait(*window, button(*window, "btn_start"));
        QCOMPARE(answerer.pending(), 0);
        QVERIFY2(answerer.problems().isEmpty(), qPrintable(answerer.problems().join('\n')));
        windowLog = logLines(*window);
        windowOutput = outputBelow(sandbox.output);
        windowFaces = {readFile(sandbox.storedFace),
                       readFile(sandbox.workFolder + "/myface-2.jpg")};
    }
    QVERIFY(windowLog.contains(
        messages::text(messages::referenceLeftOut)
            .arg(references.at(1), messages::text(messages::noUsableReferenceFace))));
    QVERIFY(!windowFaces.contains(QByteArray()));
    QVERIFY(QDir(sandbox.output).removeRecursively());
    QVERIFY(QFile::remove(sandbox.storedFace));

    QStringList arguments = {"--photos", sandbox.photos, "--output", sandbox.output};
    for (const QString &reference : references) arguments << "--reference" << reference;
    const CliRun run = runCli(arguments, sandbox.work, sandbox.home);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.out, windowLog);
    QCOMPARE(outputBelow(sandbox.output), windowOutput);
    QCOMPARE(QList<QByteArray>(
                 {readFile(sandbox.storedFace), readFile(sandbox.workFolder + "/myface-2.jpg")}),
             windowFaces);
}

void TestCli::windowKeepsItsPersonWhileCliStoresAnother() {
    // The window has one person's photo chosen; in a terminal the same user
    // runs a search for another person, which stores that person's face. The
    // window's start still looks for its own person only.
    for (const char *fixture : {"obama/fr__obama1.jpg", "obama/fr__obama2.jpg",
                                "biden/fr__biden.jpg", "biden/fr__biden2.jpg"})
        QVERIFY(
            QFile::copy(facePhoto(fixture), sandbox.photos + '/' + QFileInfo(fixture).fileName()));
    const QString obama = QFileInfo(facePhoto(referenceFixture)).absoluteFilePath();
    const QString biden = QFileInfo(facePhoto("biden/fr__biden.jpg")).absoluteFilePath();
    const auto cliCopies = [&](const QString &reference, const QString &output) {
        const CliRun run =
            runCli({"--photos", sandbox.photos, "--output", output, "--reference", reference},
                   sandbox.work, sandbox.home);
        return run.finished && run.exitCode == 0 ? copiesIn(output) : QStringList{"failed"};
    };

    std::unique_ptr<Widget> window = openWindow();
    QVERIFY(window);
    ModalAnswerer answerer(runLimitMs / 1000);
    UrlRecorder urls(&answerer);
    chooseReference(*window, answerer, obama);
    setFolders(*window, sandbox.photos, sandbox.output);
    const QByteArray obamaFace = readFile(sandbox.storedFace);

    const QStringList bidenCopies = cliCopies(biden, sandbox.path("biden-out"));
    QVERIFY(!bidenCopies.isEmpty() && bidenCopies != QStringList{"failed"});
    QVERIFY(readFile(sandbox.storedFace) != obamaFace);

    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    const QStringList windowCopies = copiesIn(sandbox.output);
    const QStringList obamaCopies = cliCopies(obama, sandbox.path("obama-out"));
    QVERIFY(!obamaCopies.isEmpty() && obamaCopies != QStringList{"failed"});
    QCOMPARE(windowCopies, obamaCopies);
    for (const QString &copy : windowCopies)
        QVERIFY2(!bidenCopies.contains(copy), qPrintable(copy));

    // Started again, the window offers the face stored last (by the command
    // line's obama run now) and a start needs no new choice.
    window.reset();
    closeImageWindows();
    window = openWindow();
    QVERIFY(window);
    QCOMPARE(logLines(*window),
             QStringList{messages::text(messages::lastReferenceOffered) + sandbox.storedFace});
    QVERIFY(QDir(sandbox.output).removeRecursively());
    setFolders(*window, sandbox.photos, sandbox.output);
    answerer.closeMessageBox(completedTitle);
    clickAndWait(*window, button(*window, "btn_start"));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(copiesIn(sandbox.output), obamaCopies);
}

// ---- refusals and exit codes ----------------------------------------------------------

void TestCli::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stdoutLines");
    QTest::addColumn<QString>("stderrText");  // standard error contains it

    const QStringList search = {"--photos", "{photos}", "--output", "{output}"};
    const QStringList opened = {u8("打开人脸基准照片:{reference}"), u8("基准照片人脸个数:1")};
    const QStringList none;

    QTest::newRow("no options") << QStringList() << "{work}" << 2 << none
                                << "missing option --photos";
    QTest::newRow("no --photos") << QStringList{"--output", "{output}", "--reference",
                                                "{reference}"}
                                 << "{work}" << 2 << none << "missing option --photos";
    QTest::newRow("unknown option") << search + QStringList{"--reference", "{reference}", "--fast"}
                                    << "{work}" << 2 << none << "Unknown option 'fast'";
    // The last value would otherwise win without a word.
    QTest::newRow("--photos given twice")
        << search + QStringList{"--photos", "{root}", "--reference", "{reference}"} << "{work}" << 2
        << none << "option '--photos' given twice";
    // --reference alone may be given several times: several photos of one person.
    QTest::newRow("--output given twice")
        << search + QStringList{"--output", "{root}/other", "--reference", "{reference}"}
        << "{work}" << 2 << none << "option '--output' given twice";
    QTest::newRow("--reference given empty among others")
        << search + QStringList{"--reference", "{reference}", "--reference", ""} << "{work}" << 2
        << none << "--reference is empty";
    QTest::newRow("a switch given twice")
        << search + QStringList{"--reference", "{reference}", "--no-index", "--no-index"}
        << "{work}" << 2 << none << "option '--no-index' given twice";
    QTest::newRow("reference photo missing")
        << search + QStringList{"--reference", "{root}/nowhere.jpg"} << "{work}" << 3 << none
        << messages::text(messages::referenceMissing) + "{root}/nowhere.jpg";
    QTest::newRow("workers not a number")
        << search + QStringList{"--reference", "{reference}", "--workers", "all"} << "{work}" << 2
        << none << "--workers";
    QTest::newRow("reference without a usable face")
        << search + QStringList{"--reference", "{noface}"} << "{work}" << 3
        << QStringList{u8("打开人脸基准照片:{noface}"), u8("基准照片人脸个数:0")}
        << messages::text(messages::noUsableReferenceFace);
    QTest::newRow("reference with two faces")
        << search + QStringList{"--reference", "{two}"} << "{work}" << 3
        << QStringList{u8("打开人脸基准照片:{two}"), u8("基准照片人脸个数:2")}
        << messages::text(messages::tooManyReferenceFaces);
    QTest::newRow("reference is a FIFO")
        << search + QStringList{"--reference", "{fifo}"} << "{work}" << 3
        << QStringList{u8("打开人脸基准照片:{fifo}"), u8("基准照片人脸个数:0")}
        << messages::text(messages::referenceNotAFile) + "{fifo}";
    QTest::newRow("--data names an empty folder")
        << search + QStringList{"--reference", "{reference}", "--data", "{emptyfolder}"} << "{work}"
        << 4 << none << "{emptyfolder} " + u8("缺少 ") + cascadeFileName;
    // The current folder comes before the program's folder, which holds a good model.
    QTest::newRow("broken model in the current folder")
        << search + QStringList{"--reference", "{reference}"} << "{root}/broken" << 4
        << opened + QStringList{u8("AI开始整理照片，共1张")}
        << messages::text(messages::modelFileBroken) + modelFileName;
    QTest::newRow("output folder below a plain file")
        << QStringList{"--photos",        "{photos}",    "--output",
                       "{plainfile}/out", "--reference", "{reference}"}
        << "{work}" << 5 << opened << u8("无法创建输出照片的目录:{plainfile}/out");
    QTest::newRow("photo folder missing")
        << QStringList{"--photos", "{root}/nowhere", "--output",
                       "{output}", "--reference",    "{reference}"}
        << "{work}" << 6 << opened
        << messages::text(messages::photoFolderMissing) + "{root}/nowhere";
    QTest::newRow("photo folder is a file")
        << QStringList{"--photos", "{reference}", "--output",
                       "{output}", "--reference", "{reference}"}
        << "{work}" << 6 << opened
        << messages::text(messages::photoFolderNotAFolder) + "{reference}";
    QTest::newRow("output folder is the photo folder")
        << QStringList{"--photos",   "{photos}",    "--output",
                       "{photos}/.", "--reference", "{reference}"}
        << "{work}" << 6 << opened << messages::text(messages::sameFolders);
    // Completed: the data files found beside the program, relative folders
    // taken from the current folder.
    QTest::newRow("relative folders, data beside the program")
        << QStringList{"--photos", "photos", "--output", "output", "--reference", "{reference}"}
        << "{root}" << 0
        << opened + QStringList{u8("AI开始整理照片，共1张"), u8("AI正在分析第0张:{photos}/one.jpg"),
                                u8("AI找到第1张含有相似人脸的照片,已拷贝至{output}/one.jpg"),
                                u8("AI已把每张照片的拷贝记录追加到:{output}/sortivo-record.csv"),
                                u8("AI智能照片整理完毕，共找到1张相似人脸照片")}
        << "";
}

void TestCli::exitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingFolder);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stdoutLines);
    QFETCH(QString, stderrText);

    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("one.jpg")));
    // Two usable faces of 100 pixels or more at this size.
    QVERIFY(scaleFace("_multi/fr__two_people.jpg", 0.6, sandbox.path("two.jpg")));
    QCOMPARE(mkfifo(QFile::encodeName(sandbox.path("fifo.jpg")).constData(), 0600), 0);
    QVERIFY(writeFile(sandbox.path("plain"), "not a folder"));
    QVERIFY(QDir().mkpath(sandbox.path("empty")));
    QVERIFY(QDir().mkpath(sandbox.path("broken")));
    QVERIFY(QFile::copy(sandbox.cascadeFile(), sandbox.path("broken/") + cascadeFileName));
    QVERIFY(writeFile(sandbox.path("broken/") + modelFileName, "not a model"));

    for (QString &argument : arguments) argument = fill(argument);
    const CliRun run = runCli(arguments, fill(workingFolder), sandbox.home);
    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, qPrintable(describe(run)));
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    for (QString &line : stdoutLines) line = fill(line);
    QCOMPARE(run.out, stdoutLines);
    QVERIFY2(run.err.contains(fill(stderrText)), qPrintable(run.err));
    if (exitCode != 0) QVERIFY(filesBelow(sandbox.output).isEmpty());
    // A refused run changes no file: the face is stored only by a search that
    // passed every check and began (its entry line written).
    const bool began = run.out.size() > 2;
    QCOMPARE(QFileInfo::exists(sandbox.storedFace), began);
    if (!began) QVERIFY(!QFileInfo::exists(sandbox.workFolder));
}

// ---- stopping ---------------------------------------------------------------------------

void TestCli::stopsOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("severalPeople");

    QTest::newRow("Ctrl-C") << int(SIGINT) << 1 << 130 << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1 << 143 << false;
    QTest::newRow("Ctrl-C twice: at once") << int(SIGINT) << 2 << 130 << false;
    QTest::newRow("Ctrl-C, several people") << int(SIGINT) << 1 << 130 << true;
}

void TestCli::stopsOnSignal() {
    QFETCH(int, signal);
    QFETCH(int, signalCount);
    QFETCH(int, exitCode);
    QFETCH(bool, severalPeople);
    const int photoCount = 40;
    QVERIFY(copyFixturePhotos(sandbox.photos, photoCount));
    const QMap<QString, QByteArray> sources = filesBelow(sandbox.photos);
    QStringList arguments = {"--photos", sandbox.photos, "--output", sandbox.output};
    if (severalPeople) {
        const QString people = putTwoPeople(sandbox.path("people"));
        QVERIFY(!people.isEmpty());
        arguments << "--people" << people;
    } else {
        arguments << "--reference" << facePhoto(referenceFixture);
    }

    QProcess process;
    startCli(process, arguments, sandbox.work, sandbox.home);
    QVERIFY(process.waitForStarted());
    // Into the search: the third photo's line has been written.
    const QString thirdPhoto = analysisLine(2, sandbox.photos + "/p02.jpg");
    QByteArray seen;
    QElapsedTimer waited;
    waited.start();
    while (!seen.contains(thirdPhoto.toUtf8()) && waited.elapsed() < runLimitMs &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        seen += process.readAllStandardOutput();
    }
    QVERIFY2(seen.contains(thirdPhoto.toUtf8()), seen.constData());
    QCOMPARE(::kill(process.processId(), signal), 0);
    // Apart, so that the process sees two signals, not one still pending. The
    // first may have ended it already.
    for (int i = 1; i < signalCount; ++i) {
        QThread::msleep(50);
        ::kill(process.processId(), signal);
    }

    CliRun run = finish(process);
    run.out = splitLines(seen) + run.out;
    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, qPrintable(describe(run)));
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));

    const int analysed = run.out.filter(u8("AI正在分析第")).size();
    const QStringList copyLines = run.out.filter(u8("AI找到第"));
    // Several people: a photo found is a photo with one of them on it, which
    // may make a copy for each.
    const int found = severalPeople
                          ? run.out.filter(messages::text(messages::peopleFoundLine).arg("")).size()
                          : copyLines.size();
    QVERIFY2(analysed < photoCount, qPrintable(describe(run)));
    if (signalCount == 1) {
        // After the photo in hand: a summary that says the search was
        // interrupted and how many photos were left, never the completion text;
        // for several people, each one's count as the complete summary gives it.
        QString summary = messages::text(messages::interruptedSummary) +
                          QString::number(photoCount - analysed) +
                          messages::text(messages::interruptedSummaryLeft) +
                          QString::number(found) + messages::text(messages::summaryUnit);
        if (severalPeople) {
            // The group photo is among the first three, so both were found.
            QVERIFY2(found > 0, qPrintable(describe(run)));
            for (const QString &person : twoPeople) {
                const int copied = copyLines.filter(sandbox.output + "/" + person + "/").size();
                summary += messages::text(messages::summaryPersonClause, copied).arg(person);
            }
        }
        QCOMPARE(run.out.last(), summary);
    }
    // Nothing half-written: every file in the output folder is a whole photo,
    // each recorded with one line.
    QMap<QString, QByteArray> copies = filesBelow(sandbox.output);
    const QList<QStringList> record = parseCsv(copies.take(copyRecordFileName));
    QCOMPARE(record.size(), copies.isEmpty() ? 0 : 1 + copies.size());
    QVERIFY(copies.size() <= copyLines.size());
    for (auto copy = copies.cbegin(); copy != copies.cend(); ++copy)
        QVERIFY2(sources.value(QFileInfo(copy.key()).fileName()) == copy.value(),
                 qPrintable(copy.key()));
}

// ---- face distances ---------------------------------------------------------------------------

void TestCli::distancesOnlyWhenAsked_data() {
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("loggingRules");  // QT_LOGGING_RULES, empty: unset
    QTest::addColumn<bool>("shown");
    QTest::newRow("not asked") << false << QString() << false;
    QTest::newRow("--verbose") << true << QString() << true;
    QTest::newRow("a logging rule") << false << "sortivo.distance.debug=true" << true;
}

void TestCli::distancesOnlyWhenAsked() {
    QFETCH(bool, verbose);
    QFETCH(QString, loggingRules);
    QFETCH(bool, shown);
    QVERIFY(scaleFace("obama/fr__obama1.jpg", 0.3, sandbox.photo("1.jpg")));
    QVERIFY(scaleFace("_multi/fr__two_people.jpg", 0.5, sandbox.photo("2.jpg")));
    QStringList arguments = {"--photos",     sandbox.photos, "--output",
                             sandbox.output, "--reference",  facePhoto(referenceFixture)};
    if (verbose) arguments << "--verbose";
    QProcess process;
    QProcessEnvironment environment = headlessEnvironment(sandbox.home);
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!loggingRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(sandbox.work);
    process.start(QString::fromLocal8Bit(cliProgram), arguments);
    const CliRun run = finish(process);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));

    // One line per examined face (three here), named by its category.
    const QRegularExpression distance(QStringLiteral("^sortivo\\.distance: [0-9.e-]+$"));
    int distances = 0;
    for (const QString &line : splitLines(run.err.toUtf8()))
        if (distance.match(line).hasMatch()) ++distances;
    QVERIFY2(shown ? distances >= 2 : distances == 0, qPrintable(run.err));
}

// ---- the progress line --------------------------------------------------------------------

void TestCli::progressOnTerminal() {
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("a.jpg")));
    QVERIFY(scaleFace("_noface/dlib__dogs.jpg", 0.4, sandbox.photo("b.jpg")));
    const QStringList arguments = {"--photos",     sandbox.photos, "--output",
                                   sandbox.output, "--reference",  facePhoto(referenceFixture)};
    const CliRun plain = runCli(arguments, sandbox.work, sandbox.home);
    QVERIFY2(plain.exitCode == 0, qPrintable(describe(plain)));
    QVERIFY(QDir(sandbox.output).removeRecursively());

    // Both streams on one terminal, as in an interactive shell: `script` runs
    // the command on a pseudo-terminal and passes on what it shows.
    QStringList quoted;
    for (const QString &part : QStringList(QString::fromLocal8Bit(cliProgram)) + arguments)
        quoted << QStringLiteral("'%1'").arg(part);
    QProcess process;
    process.setProcessEnvironment(headlessEnvironment(sandbox.home));
    process.setWorkingDirectory(sandbox.work);
    process.start(QStringLiteral("script"), {"-q", "-e", "-c", quoted.join(' '), "/dev/null"});
    QVERIFY2(process.waitForFinished(runLimitMs), "script did not finish");
    QCOMPARE(process.exitCode(), 0);
    const QString shown = QString::fromUtf8(process.readAllStandardOutput());

    // Photos done of the total, rate, time left, photos found.
    const QRegularExpression progress(
        u8("\\r已分析 \\d+/2 张  \\S+ 张/秒  剩余 \\S+  找到 \\d 张\\x1b\\[K"));
    QVERIFY2(shown.contains(progress), qPrintable(shown));
    // What the terminal shows: the log, each line whole, and no progress left.
    QString unfinished;
    QCOMPARE(terminalLines(shown, &unfinished), plain.out);
    QCOMPARE(unfinished, QString());
}

// The shared libraries of the Qt GUI module and of OpenCV's windows need a
// display to be of any use; the command line must not load them.
void TestCli::loadsNoWindowLibraries() {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QString::fromLocal8Bit(cliProgram)});
    QVERIFY(ldd.waitForFinished());
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    QVERIFY(libraries.contains(QStringLiteral("libQt5Core")));
    for (const char *library : {"libQt5Gui", "libQt5Widgets", "libopencv_highgui"})
        QVERIFY2(!libraries.contains(QLatin1String(library)), library);
}

// ---- hostile input ------------------------------------------------------------------------

// Content changed while size and modification time stayed (rewritten in place
// then `touch -r`): the index must not answer for the old content.
void TestCli::changedPhotoWithItsTimesKeptIsAnalysedAgain() {
    const QString photo = sandbox.photo("p.jpg");
    const QString other = sandbox.path("other.jpg");
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, photo));
    QVERIFY(scaleFace("biden/fr__biden.jpg", 0.5, other));
    QVERIFY(padToSameSize(photo, other));
    const QStringList arguments = {"--photos",     sandbox.photos, "--output",
                                   sandbox.output, "--reference",  facePhoto(referenceFixture)};
    const CliRun first = runCli(arguments, sandbox.work, sandbox.home);
    QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
    QCOMPARE(first.out.last(), summaryLine(1));
    QVERIFY(QDir(sandbox.output).removeRecursively());

    const QDateTime modified = QFileInfo(photo).lastModified();
    QThread::msleep(30);  // the inode's change time moves in clock ticks
    {
        QFile file(photo);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = readFile(other);
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QCOMPARE(QFileInfo(photo).lastModified(), modified);

    const CliRun indexed = runCli(arguments, sandbox.work, sandbox.home);
    QVERIFY2(indexed.exitCode == 0, qPrintable(describe(indexed)));
    QVERIFY(QDir(sandbox.output).removeRecursively());
    const CliRun fresh = runCli(arguments + QStringList{"--no-index"}, sandbox.work, sandbox.home);
    QVERIFY2(fresh.exitCode == 0, qPrintable(describe(fresh)));
    QCOMPARE(indexed.out, fresh.out);
    QCOMPARE(indexed.out.last(), summaryLine(0));
}

// 13 folders, each with three links to the next: a walk that follows every
// link lists the last photo 3^12 times.
void TestCli::linkFanIsListedOnce() {
    constexpr int folders = 13;
    for (int i = 0; i < folders; ++i) {
        const QString folder = sandbox.photo(QStringLiteral("f%1").arg(i));
        QVERIFY(scaleFace("_noface/dlib__dogs.jpg", 0.2, folder + QStringLiteral("/p.jpg")));
        if (i + 1 < folders)
            for (const char *name : {"/x", "/y", "/z"})
                QVERIFY(QFile::link(sandbox.photo(QStringLiteral("f%1").arg(i + 1)),
                                    folder + QLatin1String(name)));
    }
    const CliRun run = runCli({"--photos", sandbox.photos, "--output", sandbox.output,
                               "--reference", facePhoto(referenceFixture)},
                              sandbox.work, sandbox.home);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY(run.out.contains(entryLine(folders)));
    QCOMPARE(run.out.filter(u8("AI正在分析第")).size(), folders);
}

// A listing of the whole file system takes minutes: a stop request ends it.
// Several people stopped this early are each named with no photo found.
void TestCli::stopsWhileListing_data() {
    QTest::addColumn<bool>("severalPeople");
    QTest::newRow("one person") << false;
    QTest::newRow("several people") << true;
}

void TestCli::stopsWhileListing() {
    QFETCH(bool, severalPeople);
    QStringList arguments = {"--photos", "/", "--output", sandbox.output};
    if (severalPeople) {
        const QString people = putTwoPeople(sandbox.path("people"));
        QVERIFY(!people.isEmpty());
        arguments << "--people" << people;
    } else {
        arguments << "--reference" << facePhoto(referenceFixture);
    }
    QProcess process;
    startCli(process, arguments, sandbox.work, sandbox.home);
    QVERIFY(process.waitForStarted());
    // Every reference photo is chosen; the listing comes next.
    const QByteArray chosen = referenceCountLine(1).toUtf8();
    const int references = severalPeople ? twoPeople.size() : 1;
    QByteArray seen;
    QElapsedTimer waited;
    waited.start();
    while (seen.count(chosen) < references && waited.elapsed() < runLimitMs &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        seen += process.readAllStandardOutput();
    }
    QVERIFY2(seen.count(chosen) == references, seen.constData());
    QThread::msleep(300);
    QCOMPARE(::kill(process.processId(), SIGTERM), 0);
    CliRun run = finish(process);
    run.out = splitLines(seen) + run.out;
    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit && run.exitCode == 143,
             qPrintable(describe(run)));
    QVERIFY2(run.out.last().startsWith(messages::text(messages::interruptedSummary)),
             qPrintable(describe(run)));
    QString counts;
    for (const QString &person : twoPeople)
        counts += messages::text(messages::summaryPersonClause, 0).arg(person);
    QCOMPARE(run.out.last().endsWith(counts), severalPeople);
    QVERIFY(run.out.filter(u8("AI正在分析第")).isEmpty());
}

void TestCli::photosWithHugeHeadersAreSkipped() {
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("a.jpg")));
    QVERIFY(writeFile(sandbox.photo("b-huge.png"), pngClaiming(30000, 30000)));
    QVERIFY(writeFile(sandbox.photo("c-wide.png"), pngClaiming(20000, 15000)));
    // Workers beyond the cores are accepted and capped.
    const CliRun run = runCli({"--photos", sandbox.photos, "--output", sandbox.output,
                               "--reference", facePhoto(referenceFixture), "--workers", "256"},
                              sandbox.work, sandbox.home);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    const QString skipped = messages::text(messages::skippedTooLarge);
    QVERIFY(skipped.contains(QString::number(maxReferencePixels / 10000) + u8("万像素")));
    QVERIFY2(run.out.contains(skipped + sandbox.photo("b-huge.png")), qPrintable(describe(run)));
    QVERIFY(run.out.contains(skipped + sandbox.photo("c-wide.png")));
    QCOMPARE(run.out.last(), summaryLine(1) + messages::text(messages::summaryUnreadable) + "2" +
                                 messages::text(messages::summaryUnreadableUnit));
}

// Two searches copying photos of the same names into one output folder at
// once: a name taken between the choice and the copy moves on to the next.
void TestCli::twoSearchesIntoOneOutputFolder() {
    const QStringList fixtures = {"obama/fr__obama.jpg", "obama/fr__obama1.jpg",
                                  "obama/fr__obama2.jpg"};
    for (int run = 0; run < 2; ++run)
        for (int i = 0; i < fixtures.size(); ++i)
            QVERIFY(scaleFace(fixtures.at(i), run == 0 ? 0.8 : 0.7,
                              sandbox.path(QStringLiteral("p%1/g%2.jpg").arg(run).arg(i))));
    QProcess first, second;
    for (int run = 0; run < 2; ++run)
        startCli(run == 0 ? first : second,
                 {"--photos", sandbox.path(QStringLiteral("p%1").arg(run)), "--output",
                  sandbox.output, "--reference", facePhoto(referenceFixture), "--no-index"},
                 sandbox.work, sandbox.home);
    const CliRun runs[] = {finish(first), finish(second)};
    QSet<QByteArray> copied;
    for (const CliRun &run : runs) {
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(run.out.last(), summaryLine(3));
    }
    QMap<QString, QByteArray> copies = filesBelow(sandbox.output);
    // Both appended to one record of copies, which has one header.
    const QList<QStringList> record = parseCsv(copies.take(copyRecordFileName));
    QCOMPARE(record.size(), 1 + 6);
    QCOMPARE(record.count(record.first()), 1);
    QCOMPARE(copies.size(), 6);
    for (const QByteArray &bytes : copies) copied.insert(bytes);
    QCOMPARE(copied.size(), 6);
}

// --reference given several times: each photo by the reference rule with its
// own lines, a refused one named and left out; the person's faces stored
// side by side, the first where one photo's face goes.
void TestCli::severalReferencePhotosOfOnePerson() {
    for (const char *fixture :
         {"obama/fr__obama1.jpg", "obama/fr__obama2.jpg", "obama/fr__obama_small.jpg",
          "biden/fr__biden2.jpg", "_multi/fr__two_people.jpg"})
        QVERIFY(
            QFile::copy(facePhoto(fixture), sandbox.photos + '/' + QFileInfo(fixture).fileName()));
    const QString first = QFileInfo(facePhoto(referenceFixture)).absoluteFilePath();
    const QString second = QFileInfo(facePhoto("obama/fr__obama2.jpg")).absoluteFilePath();
    const QString noFace = QFileInfo(facePhoto("_noface/dlib__dogs.jpg")).absoluteFilePath();
    const QString missing = sandbox.path("missing.jpg");
    const auto search = [&](const QStringList &references, const QString &output) {
        QStringList arguments = {"--photos", sandbox.photos, "--output", output, "--no-index"};
        for (const QString &reference : references) arguments << "--reference" << reference;
        return runCli(arguments, sandbox.work, sandbox.home);
    };
    const QString furtherFace = sandbox.workFolder + "/myface-2.jpg";

    const CliRun alone[] = {search({first}, sandbox.path("first")),
                            search({second}, sandbox.path("second"))};
    for (const CliRun &run : alone) QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QByteArray secondFace = readFile(sandbox.storedFace);

    const CliRun both = search({first, noFace, second, missing}, sandbox.output);
    QVERIFY2(both.finished && both.exitCode == 0, qPrintable(describe(both)));
    const QString leftOut = messages::text(messages::referenceLeftOut);
    QCOMPARE(
        both.out.mid(0, 8),
        QStringList({u8("打开人脸基准照片:") + first, u8("基准照片人脸个数:1"),
                     u8("打开人脸基准照片:") + noFace, u8("基准照片人脸个数:0"),
                     leftOut.arg(noFace, messages::text(messages::noUsableReferenceFace)),
                     u8("打开人脸基准照片:") + second, u8("基准照片人脸个数:1"),
                     leftOut.arg(missing, messages::text(messages::referenceMissing) + missing)}));
    // The set finds every photo either face finds alone.
    const QStringList copies = copiesIn(sandbox.output);
    for (const QString &folder : {sandbox.path("first"), sandbox.path("second")})
        for (const QString &copy : copiesIn(folder))
            QVERIFY2(copies.contains(copy), qPrintable(copy));
    QVERIFY(!copies.contains("fr__biden2.jpg"));
    // Both faces stored, the first where a single photo's face goes; a window
    // started now offers the whole person.
    QCOMPARE(readFile(furtherFace), secondFace);
    QVERIFY(readFile(sandbox.storedFace) != secondFace);
    const ReferenceFace offered = lastStoredReferenceFace(makeFaceRoad(SearchRoad::Standard));
    QCOMPARE(offered.furtherFaces.size(), size_t(1));
    QCOMPARE(offered.encodedFaces(), QList<QByteArray>({readFile(sandbox.storedFace), secondFace}));

    // One photo again: the person is that one face, nothing of the other stays.
    QVERIFY(search({second}, sandbox.path("again")).exitCode == 0);
    QVERIFY(!QFileInfo::exists(furtherFace));

    // Every photo refused: refused as one photo is, with each one named.
    QVERIFY(QFile::remove(sandbox.storedFace));
    const CliRun none = search({noFace, missing}, sandbox.path("none"));
    QVERIFY2(none.finished && none.exitCode == 3, qPrintable(describe(none)));
    QVERIFY(none.err.contains(messages::text(messages::noReferenceAccepted)));
    QVERIFY(none.out.contains(
        leftOut.arg(missing, messages::text(messages::referenceMissing) + missing)));
    QVERIFY(!QFileInfo::exists(sandbox.storedFace));
    QVERIFY(!QFileInfo::exists(sandbox.path("none")));
}

// --people over the whole fixture tree: each photo in the folder of every
// person on it, exactly the copies of each person's own run with the same
// photos (a group photo in both of its people's folders), one analysis per
// photo, a person without a usable photo named and left out.
void TestCli::peopleRunIsTheUnionOfSingleRuns() {
    const QMap<QString, QStringList> references = {
        {"Barack, \"44\"", {"obama/fr__obama.jpg", "obama/fr__obama2.jpg"}},
        {"biden", {"biden/fr__biden.jpg", "_noface/dlib__dogs.jpg"}},
        {"kit", {"kit_harington/fr__kit_harington_john2.jpg"}},
        {"nobody", {"_noface/dlib__dogs.jpg"}}};
    const QString peopleFolder = sandbox.path("people");
    for (auto person = references.cbegin(); person != references.cend(); ++person) {
        const QString folder = peopleFolder + "/" + person.key();
        QVERIFY(QDir().mkpath(folder));
        for (const QString &fixture : person.value())
            QVERIFY(QFile::copy(facePhoto(fixture), folder + "/" + QFileInfo(fixture).fileName()));
    }
    const QString photos = QDir::cleanPath(facePhoto(QString()));

    const CliRun all =
        runCli({"--photos", photos, "--output", sandbox.output, "--people", peopleFolder},
               sandbox.work, sandbox.home);
    QVERIFY2(all.finished && all.exitCode == 0, qPrintable(describe(all)));
    QVERIFY(all.out.contains(messages::text(messages::personLeftOut).arg("nobody")));
    QVERIFY(all.out.contains(messages::text(messages::personReferencesLine).arg("kit")));
    // Every photo listed once and analysed once.
    const int analysed = all.out.filter(u8("AI正在分析第")).size();
    QCOMPARE(
        all.out.filter(QRegularExpression(u8("^AI开始整理照片，共%1张$").arg(analysed))).size(), 1);
    QVERIFY(!QFileInfo::exists(sandbox.output + "/nobody"));
    QVERIFY(!QFileInfo::exists(sandbox.storedFace));

    int copies = 0;
    for (const QString &person : {QString("Barack, \"44\""), QString("biden"), QString("kit")}) {
        QStringList arguments = {"--photos", photos, "--output", sandbox.path("alone/" + person)};
        for (const QString &fixture : references.value(person))
            arguments << "--reference"
                      << peopleFolder + "/" + person + "/" + QFileInfo(fixture).fileName();
        const CliRun alone = runCli(arguments, sandbox.work, sandbox.home);
        QVERIFY2(alone.finished && alone.exitCode == 0, qPrintable(describe(alone)));
        QMap<QString, QByteArray> expected = filesBelow(sandbox.path("alone/" + person));
        expected.remove(copyRecordFileName);
        QVERIFY2(!expected.isEmpty(), qPrintable(person));
        QCOMPARE(filesBelow(sandbox.output + "/" + person), expected);
        copies += expected.size();
        // Named in the summary with its count.
        QVERIFY2(all.out.last().contains(
                     messages::text(messages::summaryPersonClause, expected.size()).arg(person)),
                 qPrintable(all.out.last()));
    }
    // The group photo of two people went to both.
    QVERIFY(QFileInfo::exists(sandbox.output + "/biden/fr__two_people.jpg"));
    QVERIFY(QFileInfo::exists(sandbox.output + "/Barack, \"44\"/fr__two_people.jpg"));
    // One record for the run, a line per copy naming its person and folder.
    const QList<QStringList> record = parseCsv(readFile(sandbox.output + "/" + copyRecordFileName));
    QCOMPARE(record.size(), 1 + copies);
    for (const QStringList &line : record.mid(1)) {
        QVERIFY2(line.at(3).startsWith(line.at(2) + "/"), qPrintable(line.join('|')));
        QCOMPARE(readFile(sandbox.output + "/" + line.at(3)), readFile(line.at(4)));
    }
    QCOMPARE(filesBelow(sandbox.output).size(), 1 + copies);
}

// A newline or a terminal's escape sequence in a file name never makes a log
// line of its own; a name that is not UTF-8 is named in a skip line and counted.
void TestCli::oddNamesMakeOneLineEach() {
    const QString fakeSummary = summaryLine(9);
    const QString newlineName = QStringLiteral("a\n") + fakeSummary + QStringLiteral(".jpg");
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo(newlineName)));
    QVERIFY(scaleFace("_noface/dlib__dogs.jpg", 0.3, sandbox.photo("\x1b[31mred.jpg")));
    const QByteArray latin1 = QFile::encodeName(sandbox.photos) + "/caf\xe9.jpg";
    QVERIFY(QFile::copy(sandbox.photo("\x1b[31mred.jpg"), sandbox.path("dogs.jpg")));
    QCOMPARE(::rename(QFile::encodeName(sandbox.path("dogs.jpg")).constData(), latin1.constData()),
             0);
    const auto removeLatin1 = qScopeGuard([&] { ::unlink(latin1.constData()); });

    const CliRun run = runCli({"--photos", sandbox.photos, "--output", sandbox.output,
                               "--reference", facePhoto(referenceFixture)},
                              sandbox.work, sandbox.home);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.out.filter(QRegularExpression(u8("^AI智能照片整理完毕"))).size(), 1);
    for (const QString &line : run.out) {
        QVERIFY2(!line.contains(QChar(0x1b)), qPrintable(line));
        QVERIFY2(line.startsWith(u8("打开")) || line.startsWith(u8("基准")) ||
                     line.startsWith(QLatin1String("AI")),
                 qPrintable(line));
    }
    QVERIFY(run.out.contains(analysisLine(
        1, sandbox.photos + QStringLiteral("/a\\n") + fakeSummary + QStringLiteral(".jpg"))));
    QVERIFY(
        run.out.contains(analysisLine(0, sandbox.photos + QStringLiteral("/\\x1b[31mred.jpg"))));
    QVERIFY(run.out.contains(messages::text(messages::skippedUndecodableName) + sandbox.photos +
                             QStringLiteral("/caf\\xe9.jpg")));
    QCOMPARE(run.out.last(), summaryLine(1) + messages::text(messages::summaryNamesSkipped) + "1" +
                                 messages::text(messages::summaryNamesSkippedUnit));
    // The copy keeps the photo's own name.
    QVERIFY(QFileInfo::exists(sandbox.output + QLatin1Char('/') + newlineName));
}

void TestCli::photoAlreadyInOutputFolderIsSaid() {
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("one.jpg")));
    const QStringList arguments = {"--photos",     sandbox.photos, "--output",
                                   sandbox.output, "--reference",  facePhoto(referenceFixture)};
    const CliRun first = runCli(arguments, sandbox.work, sandbox.home);
    QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
    QVERIFY(first.out.contains(foundLine(1, sandbox.output + "/one.jpg")));
    const CliRun second = runCli(arguments, sandbox.work, sandbox.home);
    QVERIFY2(second.exitCode == 0, qPrintable(describe(second)));
    QVERIFY2(second.out.contains(u8("AI找到第1") + messages::text(messages::foundAlreadyThere) +
                                 sandbox.output + "/one.jpg"),
             qPrintable(describe(second)));
    QCOMPARE(second.out.last(), summaryLine(1));
    QCOMPARE(copiesIn(sandbox.output), QStringList{"one.jpg"});
    // Recorded by both runs, the second as a photo already there.
    const QList<QStringList> record = parseCsv(readFile(sandbox.output + "/" + copyRecordFileName));
    QCOMPARE(record.size(), 3);
    QCOMPARE(record.at(1).mid(3),
             QStringList({"one.jpg", sandbox.photo("one.jpg"), record.at(1).at(5), "copied"}));
    QCOMPARE(record.at(2).mid(3), QStringList({"one.jpg", sandbox.photo("one.jpg"),
                                               record.at(1).at(5), "already there"}));
}

enum class CopyObstacle { FullFileSystem, FileSizeLimit };
Q_DECLARE_METATYPE(CopyObstacle)

void TestCli::copyFailureEndsWithItsOwnCode_data() {
    QTest::addColumn<CopyObstacle>("obstacle");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("output folder on a full file system") << CopyObstacle::FullFileSystem << ENOSPC;
    // The same refusal of more data, wherever the test may not mount.
    QTest::newRow("file size limit") << CopyObstacle::FileSizeLimit << EFBIG;
}

// A search that completes but could not copy a matching photo is no success:
// scripts read the exit status, so it has a code of its own. The log and the
// summary say it, and no half-written copy or temporary file is left.
void TestCli::copyFailureEndsWithItsOwnCode() {
    QFETCH(CopyObstacle, obstacle);
    QFETCH(int, errorCode);
    // 2 MB, twice what either obstacle lets through; decoders ignore the padding.
    const QString photo = sandbox.photo("one.jpg");
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, photo));
    QByteArray padded = readFile(photo);
    padded.append(2 * 1024 * 1024 - padded.size(), '\0');
    QVERIFY(writeFile(photo, padded));
    QVERIFY(QDir().mkpath(sandbox.output));

    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted) QProcess::execute("umount", {"-l", sandbox.output});
    });
    if (obstacle == CopyObstacle::FullFileSystem) {
        if (::geteuid() != 0) QSKIP("mounting needs root; the file size limit stands in");
        QCOMPARE(QProcess::execute(
                     "mount", {"-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", sandbox.output}),
                 0);
        mounted = true;
    }
    QStringList arguments = {cliProgram,
                             "--photos",
                             sandbox.photos,
                             "--output",
                             sandbox.output,
                             "--reference",
                             facePhoto(referenceFixture),
                             "--no-index"};
    QProcess process;
    process.setProcessEnvironment(headlessEnvironment(sandbox.home));
    process.setWorkingDirectory(sandbox.work);
    if (obstacle == CopyObstacle::FileSizeLimit) {
        // 1 MB per file; ignored, the limit's signal turns into a failed write.
        for (QString &argument : arguments) argument = shellQuoted(argument);
        process.start("bash", {"-c", "ulimit -f 1024; trap '' XFSZ; exec " + arguments.join(' ')});
    } else {
        process.start(arguments.takeFirst(), arguments);
    }
    const CliRun run = finish(process);

    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit && run.exitCode == 7,
             qPrintable(describe(run)));
    QVERIFY2(
        run.out.contains(notCopiedLine(1, sandbox.output + "/one.jpg", qt_error_string(errorCode))),
        qPrintable(describe(run)));
    QCOMPARE(run.out.last(), summaryLine(1, 1));
    // Not even a record of copies: it never names a copy that failed.
    QCOMPARE(entriesOf(sandbox.output), QStringList());
}

// A search removes what the copies of a killed search left in its output
// folder, and nothing that only looks like it.
void TestCli::leftoverCopiesAreRemoved() {
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("one.jpg")));
    QVERIFY(writeFile(sandbox.output + "/.sortivo-copy-k1LLed", "half a photo"));
    QVERIFY(writeFile(sandbox.output + "/.sortivo-copy-k1LLed.jpg", "a file of the user's"));

    const CliRun run = runCli({"--photos", sandbox.photos, "--output", sandbox.output,
                               "--reference", facePhoto(referenceFixture)},
                              sandbox.work, sandbox.home);

    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit && run.exitCode == 0,
             qPrintable(describe(run)));
    QCOMPARE(copiesIn(sandbox.output), QStringList({".sortivo-copy-k1LLed.jpg", "one.jpg"}));
    QCOMPARE(readFile(sandbox.output + "/one.jpg"), readFile(sandbox.photo("one.jpg")));
}

enum class OtherUser { OutputNotWritable, HomeUnset };
Q_DECLARE_METATYPE(OtherUser)

void TestCli::asAnotherUser_data() {
    QTest::addColumn<OtherUser>("situation");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("output folder it cannot write to") << OtherUser::OutputNotWritable << 5;
    // nobody's home in the password database is /nonexistent.
    QTest::newRow("HOME unset") << OtherUser::HomeUnset << 3;
}

void TestCli::asAnotherUser() {
    QFETCH(OtherUser, situation);
    QFETCH(int, exitCode);
    if (::geteuid() != 0) QSKIP("needs root to run the program as another user");
    constexpr int nobody = 65534;
    QVERIFY(scaleFace("obama/fr__obama2.jpg", 0.5, sandbox.photo("one.jpg")));
    // The sandbox is open to the other user, except where the case says.
    for (const QString &folder : {sandbox.root(), sandbox.photos, sandbox.work})
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
    const QString output =
        situation == OtherUser::OutputNotWritable ? sandbox.output : sandbox.path("open/output");
    QVERIFY(QDir().mkpath(output));
    if (situation == OtherUser::HomeUnset)
        QCOMPARE(::chown(QFile::encodeName(output).constData(), nobody, nobody), 0);

    QProcessEnvironment environment = headlessEnvironment(sandbox.home);
    if (situation == OtherUser::HomeUnset) environment.remove(QStringLiteral("HOME"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(sandbox.work);
    process.start(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
         QStringLiteral("--clear-groups"), QString::fromLocal8Bit(cliProgram), "--photos",
         sandbox.photos, "--output", output, "--reference", facePhoto(referenceFixture)});
    const CliRun run = finish(process);
    QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit && run.exitCode == exitCode,
             qPrintable(describe(run)));
    QVERIFY(run.out.filter(u8("AI开始整理照片")).isEmpty());
    QVERIFY(filesBelow(output).isEmpty());
    if (situation == OtherUser::OutputNotWritable)
        QVERIFY2(run.err.contains(messages::text(messages::outputFolderNotWritable) + output),
                 qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(QStringLiteral("/nonexistent/Documents/Sortivo/myface.jpg")) &&
                     !run.err.contains(QStringLiteral("//Documents")),
                 qPrintable(run.err));
}

SORTIVO_QTEST_MAIN(TestCli)
#include "test_cli.moc"
