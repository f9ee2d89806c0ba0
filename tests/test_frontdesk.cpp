// What both front ends share: where the data files are found, the start
// checks in their order (with the output folder made only by an admitted
// start), and a text for every refusal and failure.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "faces/faceroad.h"
#include "run/frontdesk.h"
#include "tests/testfiles.h"
#include "texts/messages.h"

using namespace sortivo;

Q_DECLARE_METATYPE(StartRefusal)

namespace {

// In the tables "@" stands for the temporary folder's absolute path.
QString expand(QString path, const QString &root) { return path.replace(QLatin1Char('@'), root); }

}  // namespace

class TestFrontDesk : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dataFolderLookupOrder_data();
    void dataFolderLookupOrder();
    void defaultDataPlacesInOrder();
    void linksCountFoldersDoNot();
    void programFilesBesideTheProgram();
    void startChecks_data();
    void startChecks();
    void everyRefusalHasItsText();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString root;
    QString savedCurrent;
};

void TestFrontDesk::init() {
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    root = tmp->path();
    savedCurrent = QDir::currentPath();
}

void TestFrontDesk::cleanup() {
    QDir::setCurrent(savedCurrent);
    tmp.reset();
}

// Three folders stand for the current folder, the program's folder and the
// installed data folder; each row says which data files lie in which.
void TestFrontDesk::dataFolderLookupOrder_data() {
    QTest::addColumn<QStringList>("cascadeIn");
    QTest::addColumn<QStringList>("modelIn");
    QTest::addColumn<QString>("expected");  // empty: none holds both

    const QStringList all = {"current", "beside", "installed"};
    QTest::newRow("everywhere: the current folder first") << all << all << "current";
    QTest::newRow("beside the program and installed: beside")
        << QStringList{"beside", "installed"} << QStringList{"beside", "installed"} << "beside";
    QTest::newRow("installed only")
        << QStringList{"installed"} << QStringList{"installed"} << "installed";
    QTest::newRow("none") << QStringList() << QStringList() << "";
    // Both files must lie in one place: halves in two places make none.
    QTest::newRow("cascade current, model beside: none")
        << QStringList{"current"} << QStringList{"beside"} << "";
    QTest::newRow("current holds the cascade only: beside")
        << QStringList{"current", "beside"} << QStringList{"beside"} << "beside";
    QTest::newRow("current holds the model only: installed")
        << QStringList{"installed"} << QStringList{"current", "installed"} << "installed";
}

void TestFrontDesk::dataFolderLookupOrder() {
    QFETCH(QStringList, cascadeIn);
    QFETCH(QStringList, modelIn);
    QFETCH(QString, expected);

    const QStringList names = {"current", "beside", "installed"};
    QStringList places;
    for (const QString &name : names) {
        places << root + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(places.last()));
    }
    for (const QString &name : cascadeIn)
        QVERIFY(writeFile(root + '/' + name + '/' + cascadeFileName, "cascade"));
    for (const QString &name : modelIn)
        QVERIFY(writeFile(root + '/' + name + '/' + modelFileName, "model"));

    const DataFolderLookup lookup = findDataFolder(places);
    QCOMPARE(lookup.folder, expected.isEmpty() ? QString() : root + '/' + expected);
    QCOMPARE(lookup.places, places);
    if (expected.isEmpty()) {
        // The refusal names every place looked in and what it misses.
        const QString refusal = missingDataFilesText(lookup);
        for (const QString &place : places) QVERIFY2(refusal.contains(place), qPrintable(refusal));
    }
}

void TestFrontDesk::defaultDataPlacesInOrder() {
    QVERIFY(QDir::setCurrent(root));
    const QStringList places = defaultDataPlaces();
    QCOMPARE(places.size(), 3);
    QCOMPARE(places.at(0), QDir::currentPath());
    QCOMPARE(places.at(1), QCoreApplication::applicationDirPath());
    QVERIFY(QDir::isAbsolutePath(places.at(2)));
    QVERIFY(!places.at(2).startsWith(root));

    // Started in its own folder, the program looks there once.
    QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    QCOMPARE(defaultDataPlaces(),
             QStringList({QCoreApplication::applicationDirPath(), places.at(2)}));
}

void TestFrontDesk::linksCountFoldersDoNot() {
    // A link counts as the file it leads to; a folder of a data file's name does not.
    QVERIFY(writeFile(root + "/real/" + cascadeFileName, "cascade"));
    QVERIFY(writeFile(root + "/real/" + modelFileName, "model"));
    QVERIFY(QDir().mkpath(root + "/linked"));
    QVERIFY(QFile::link(root + "/real/" + cascadeFileName, root + "/linked/" + cascadeFileName));
    QVERIFY(QFile::link(root + "/real/" + modelFileName, root + "/linked/" + modelFileName));
    QVERIFY(writeFile(root + "/folder/" + cascadeFileName, "cascade"));
    QVERIFY(QDir().mkpath(root + "/folder/" + modelFileName));
    QCOMPARE(findDataFolder({root + "/folder", root + "/linked"}).folder, root + "/linked");
}

// The test programs have the pictures beside them, as the window has.
void TestFrontDesk::programFilesBesideTheProgram() {
    const QString beside = QCoreApplication::applicationDirPath();
    QCOMPARE(programFilePath("info.png"), beside + "/info.png");
    QCOMPARE(programFilePath("help.html"), beside + "/help.html");
    // Found nowhere: the place beside the program, for the message to name.
    QCOMPARE(programFilePath("no-such-picture.png"), beside + "/no-such-picture.png");
}

void TestFrontDesk::startChecks_data() {
    QTest::addColumn<QString>("photos");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("referenceFaces");
    QTest::addColumn<StartRefusal>("expected");
    QTest::addColumn<bool>("outputAfter");  // the output folder exists afterwards

    // "@/photos" is a folder, "@/plain" a file, "@/taken" an existing output folder.
    QTest::newRow("admitted: a missing output folder is made")
        << "@/photos"
        << "@/new/out" << 1 << StartRefusal::None << true;
    QTest::newRow("admitted: an existing output folder")
        << "@/photos"
        << "@/taken" << 1 << StartRefusal::None << true;
    QTest::newRow("no photo folder") << ""
                                     << "@/new" << 1 << StartRefusal::NoPhotoFolder << false;
    QTest::newRow("photo folder missing, no output folder either")
        << "@/nowhere"
        << "" << 0 << StartRefusal::PhotoFolderMissing << false;
    QTest::newRow("photo folder is a file")
        << "@/plain"
        << "@/new" << 1 << StartRefusal::PhotoFolderNotAFolder << false;
    QTest::newRow("no output folder") << "@/photos"
                                      << "" << 0 << StartRefusal::NoOutputFolder << false;
    QTest::newRow("output folder is the photo folder, spelt otherwise")
        << "@/photos"
        << "@/photos/." << 1 << StartRefusal::SameFolders << true;
    QTest::newRow("output folder is a plain file, before the reference")
        << "@/photos"
        << "@/plain" << 0 << StartRefusal::OutputFolderNotWritable << false;
    // The reference is checked before anything is made.
    QTest::newRow("no reference face") << "@/photos"
                                       << "@/new" << 0 << StartRefusal::NoReferenceFace << false;
    QTest::newRow("two reference faces")
        << "@/photos"
        << "@/new" << 2 << StartRefusal::TooManyReferenceFaces << false;
    QTest::newRow("output folder below a plain file")
        << "@/photos"
        << "@/plain/out" << 1 << StartRefusal::OutputFolderNotCreated << false;
}

void TestFrontDesk::startChecks() {
    QFETCH(QString, photos);
    QFETCH(QString, output);
    QFETCH(int, referenceFaces);
    QFETCH(StartRefusal, expected);
    QFETCH(bool, outputAfter);

    QVERIFY(QDir().mkpath(root + "/photos"));
    QVERIFY(QDir().mkpath(root + "/taken"));
    QVERIFY(writeFile(root + "/plain", "not a folder"));
    output = expand(output, root);

    QCOMPARE(admitStart(expand(photos, root), output, referenceFaces), expected);
    QCOMPARE(!output.isEmpty() && QFileInfo(output).isDir(), outputAfter);
    // A refused start makes no folder at all.
    if (expected != StartRefusal::None) QVERIFY(!QFileInfo::exists(root + "/new"));
}

// Each refusal the front ends can show has a text, the paths where they
// belong; only the outcomes that are no refusal have none.
void TestFrontDesk::everyRefusalHasItsText() {
    const QString photos = QStringLiteral("/shown/photos");
    const QString folder = QStringLiteral("/shown/output");
    for (int kind = int(StartRefusal::None); kind <= int(StartRefusal::OutputFolderNotCreated);
         ++kind) {
        const auto refusal = StartRefusal(kind);
        const QString shown = startRefusalText(refusal, photos, folder);
        QCOMPARE(shown.isEmpty(), refusal == StartRefusal::None);
        const bool namesFolder = refusal == StartRefusal::OutputFolderNotWritable ||
                                 refusal == StartRefusal::OutputFolderNotCreated;
        QCOMPARE(shown.endsWith(folder), namesFolder);
        const bool namesPhotos = refusal == StartRefusal::PhotoFolderMissing ||
                                 refusal == StartRefusal::PhotoFolderNotAFolder;
        QCOMPARE(shown.endsWith(photos), namesPhotos);
    }

    using Outcome = ReferencePhoto::Outcome;
    const QString photo = QStringLiteral("/shown/photo.jpg");
    const QString stored = QStringLiteral("/shown/myface.jpg");
    for (int kind = int(Outcome::Accepted); kind <= int(Outcome::FormatNotRead); ++kind) {
        const auto outcome = Outcome(kind);
        for (SearchRoad road : {SearchRoad::Standard, SearchRoad::Accurate}) {
            const QString shown = referenceRefusalText(outcome, *makeFaceRoad(road), photo, stored);
            QCOMPARE(shown.isEmpty(), outcome == Outcome::Accepted);
            QCOMPARE(shown.endsWith(photo),
                     outcome == Outcome::NotAFile || outcome == Outcome::TooLarge ||
                         outcome == Outcome::Unreadable || outcome == Outcome::FormatNotRead);
            QCOMPARE(shown.endsWith(stored), outcome == Outcome::NotStored);
        }
    }
    // A missing detector is named for the road that needs it.
    const auto standard = makeFaceRoad(SearchRoad::Standard);
    const auto accurate = makeFaceRoad(SearchRoad::Accurate);
    QCOMPARE(referenceRefusalText(Outcome::DetectorMissing, *standard, photo, stored),
             messages::text(messages::cascadeLoadFailed));
    QCOMPARE(referenceRefusalText(Outcome::DetectorMissing, *accurate, photo, stored),
             messages::text(messages::landmarkModelMissing));

    // The detail is dlib's words for a broken model, the road's text naming
    // its data file for a missing detector.
    const QString detail = QStringLiteral("dlib's own words");
    for (int kind = int(EntryFailure::None); kind <= int(EntryFailure::ReferenceUnreadable);
         ++kind) {
        const auto failure = EntryFailure(kind);
        const QString shown = entryFailureText(failure, detail);
        QCOMPARE(shown.isEmpty(), failure == EntryFailure::None);
        QCOMPARE(shown.endsWith(detail),
                 failure == EntryFailure::ModelBroken || failure == EntryFailure::DetectorMissing);
    }
}

QTEST_GUILESS_MAIN(TestFrontDesk)
#include "test_frontdesk.moc"
