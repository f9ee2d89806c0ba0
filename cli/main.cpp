// sortivo-cli: the search of the window, run from a command line without a
// display. Same reference rules, start checks, log lines and copies; the log
// goes to standard output, refusals and progress to standard error.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cstdio>
#include <exception>
#include <opencv2/core/utils/logger.hpp>
#include <optional>
#include <vector>

#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/stopsignals.h"
#include "faces/faceroad.h"
#include "faces/matchrule.h"
#include "reference/referencephoto.h"
#include "run/folders.h"
#include "run/frontdesk.h"
#include "run/searchsession.h"
#include "texts/messages.h"
#include "texts/translation.h"

namespace sortivo {

using messages::text;

namespace {

constexpr int maxWorkers = 256;

// The command line's own texts are English, also for a Chinese user; they are
// translated in the context "CommandLine" for other languages.
const char helpDescription[] = QT_TRANSLATE_NOOP(
    "CommandLine",
    "Copies every photo of a person from a photo folder tree into an output folder.\n"
    "The person is the one face in the reference photo. Every JPEG and PNG photo\n"
    "below --photos is examined; each one that shows that face is copied into\n"
    "--output, never overwriting a file there.\n"
    "\n"
    "The search log goes to standard output, one line per event, in UTF-8.\n"
    "Refusals and errors go to standard error, and so does a progress line when\n"
    "standard error is a terminal. Ctrl-C or SIGTERM stops after the photo in\n"
    "hand and writes a summary line that says how many photos were left; a second\n"
    "one stops at once.\n"
    "\n"
    "The face cascade and the model file are looked up in the current folder,\n"
    "then beside this program, then in the installed data folder, unless --data\n"
    "names their folder.\n"
    "\n"
    "Exit codes:\n"
    "  0    the search completed, and every matching photo is in the output folder\n"
    "  1    an unexpected failure\n"
    "  2    usage error: a missing, unknown, malformed or repeated option\n"
    "  3    the reference photo was refused, or its face could not be stored\n"
    "  4    the face cascade or the model file is missing or broken\n"
    "  5    the output folder cannot be created, is not a folder, or cannot be\n"
    "       written to\n"
    "  6    the photo folder does not exist, or the output folder is the photo folder\n"
    "  7    the search completed, but a matching photo could not be copied (the log\n"
    "       and the summary say which and how many)\n"
    "  130  stopped by Ctrl-C (SIGINT)\n"
    "  143  stopped by SIGTERM");

struct Options {
    QString photos;
    QString output;
    QStringList references;  // several photos of one person, in the order given
    QString people;          // a folder of people, each a folder of their photos
    QString dataFolder;      // empty: look in the usual places
    int workers = 0;         // 0: one per core
    bool verbose = false;
    bool useIndex = true;
    bool accurate = false;
};

Console *messageConsole = nullptr;
bool showDebugMessages = false;

// The engine writes each face distance as a debug message of its own
// category, which --verbose or a logging rule turns on; other debug messages
// show with --verbose only. None goes into the progress line.
void routeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    const bool distance = qstrcmp(context.category, faceDistanceLog().categoryName()) == 0;
    if (type == QtDebugMsg && !showDebugMessages && !distance) return;
    const QString line = qFormatLogMessage(type, context, message);
    if (messageConsole)
        messageConsole->message(line);
    else
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

int usageError(const QString &problem) {
    const QString name = QCoreApplication::applicationName();
    const QString hint =
        QCoreApplication::translate("CommandLine", "Try '%1 --help' for more information.")
            .arg(name);
    std::fprintf(stderr, "%s: %s\n%s\n", name.toUtf8().constData(), problem.toUtf8().constData(),
                 hint.toUtf8().constData());
    return exitStatus(ExitCode::UsageError);
}

// Relative paths are taken from the current folder, as every command line
// does; "~" and "~/..." (left by a shell when quoted) are the home folder.
QString resolveCommandLinePath(const QString &typed) {
    if (typed.isEmpty()) return typed;
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        return resolveUserFolder(typed);
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

// Fills `options` or gives the exit status to end with.
std::optional<int> parseOptions(QCoreApplication &application, Options &options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("CommandLine", helpDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption photos(
        QStringLiteral("photos"),
        QCoreApplication::translate("CommandLine", "The folder to search, subfolders included."),
        QStringLiteral("DIR"));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QCoreApplication::translate("CommandLine",
                                    "The folder that receives the copies; created when missing."),
        QStringLiteral("DIR"));
    const QCommandLineOption reference(
        QStringLiteral("reference"),
        QCoreApplication::translate(
            "CommandLine",
            "A photo with exactly one clear frontal face at least 100 pixels wide. Give it again "
            "for more photos of the same person: a face close to any of them matches."),
        QStringLiteral("PHOTO"));
    const QCommandLineOption people(
        QStringLiteral("people"),
        QCoreApplication::translate(
            "CommandLine",
            "Instead of --reference: a folder with one folder per person, named as the person, "
            "each holding one or more reference photos of them. Each photo is copied into "
            "OUTPUT/<person>/ for each person found on it."),
        QStringLiteral("DIR"));
    const QCommandLineOption data(
        QStringLiteral("data"),
        QCoreApplication::translate("CommandLine",
                                    "The folder holding the face cascade and the model file."),
        QStringLiteral("DIR"));
    const QCommandLineOption workers(
        QStringLiteral("workers"),
        QCoreApplication::translate("CommandLine",
                                    "Photos read and searched for faces ahead, at once (default "
                                    "and most: one per core)."),
        QStringLiteral("N"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QCoreApplication::translate("CommandLine",
                                    "Also writes each face's distance to the reference face "
                                    "on standard error."));
    const QCommandLineOption noIndex(
        QStringLiteral("no-index"),
        QCoreApplication::translate(
            "CommandLine",
            "Analyses every photo afresh instead of using, and adding to, the face index in the "
            "working folder (Documents/Sortivo/faceindex.sqlite)."));
    const QCommandLineOption accurate(
        QStringLiteral("accurate"),
        QCoreApplication::translate(
            "CommandLine",
            "Accurate mode: aligned faces and a detector that finds smaller and turned faces. "
            "Finds more photos of the person, but may take longer per photo (about 1 to 1.4 times "
            "as long on most computers, 2 to 3 times on older processors without AVX2). Needs "
            "shape_predictor_68_face_landmarks.dat (Debian package libdlib-data)."));
    parser.addOptions(
        {photos, output, reference, people, data, workers, verbose, noIndex, accurate});

    if (!parser.parse(application.arguments())) return usageError(parser.errorText());
    // The last of two values would otherwise win without a word. Several
    // reference photos are several photos of one person.
    const QStringList given = parser.optionNames();
    for (const QString &name : given)
        if (given.count(name) > 1 && name != reference.names().first())
            return usageError(
                QCoreApplication::translate("CommandLine", "option '%1%2' given twice")
                    .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(exitStatus(ExitCode::Completed));
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return usageError(QCoreApplication::translate("CommandLine", "unexpected argument '%1'")
                              .arg(parser.positionalArguments().first()));
    if (parser.isSet(reference) && parser.isSet(people))
        return usageError(QCoreApplication::translate(
            "CommandLine", "--reference and --people exclude each other"));
    for (const QCommandLineOption *required :
         {&photos, &output, parser.isSet(people) ? &people : &reference})
        if (!parser.isSet(*required))
            return usageError(QCoreApplication::translate("CommandLine", "missing option --%1")
                                  .arg(required->names().first()));

    options.photos = parser.value(photos);
    options.output = parser.value(output);
    options.references = parser.values(reference);
    options.people = parser.value(people);
    options.dataFolder = resolveCommandLinePath(parser.value(data));
    options.verbose = parser.isSet(verbose);
    options.useIndex = !parser.isSet(noIndex);
    options.accurate = parser.isSet(accurate);
    if (parser.isSet(workers)) {
        bool isNumber = false;
        options.workers = parser.value(workers).toInt(&isNumber);
        if (!isNumber || options.workers < 1 || options.workers > maxWorkers)
            return usageError(QCoreApplication::translate(
                                  "CommandLine", "--workers takes a whole number from 1 to %1")
                                  .arg(maxWorkers));
    }
    if (parser.isSet(people) && options.people.isEmpty())
        return usageError(QCoreApplication::translate("CommandLine", "--people is empty"));
    if (options.references.contains(QString()))
        return usageError(QCoreApplication::translate("CommandLine", "--reference is empty"));
    return std::nullopt;
}

// Prints each log line of the pass and keeps the progress line current.
class CommandLineObserver : public SearchObserver {
public:
    CommandLineObserver(Console &console, const SearchSession &session)
        : console_(console), session_(session) {}

    void logLine(const QString &line) override {
        console_.logLine(line);
        showProgress();
    }

    void showProgress() {
        const int done = session_.photosExamined();
        console_.updateProgress(done, done + session_.photosLeft(), session_.matchCount());
    }

private:
    Console &console_;
    const SearchSession &session_;
};

// A pass that ended before its first photo: the window's text, and the exit
// status that names the failure.
int explainEntryFailure(Console &console, const SearchSession &session) {
    const EntryFailure failure = session.entryFailure();
    if (failure == EntryFailure::None) return exitStatus(ExitCode::UnexpectedFailure);
    console.message(entryFailureText(failure, session.entryFailureDetail()));
    return exitStatus(failure == EntryFailure::ReferenceUnreadable ? ExitCode::ReferenceRefused
                                                                   : ExitCode::DataFileUnusable);
}

int interruptedStatus(int signal) { return 128 + signal; }

// One reference photo as the window analyses it: the photo at full size, its
// usable faces counted and its log lines written. Accepted, it gives its face
// and the chip to store; refused, the exit status and the text that refuse it.
struct ReferenceChoice {
    ReferenceFace face;
    cv::Mat chip;
    std::optional<int> refusedStatus;
    QString refusal;
};

ReferenceChoice chooseOneReference(Console &console, ReferenceDetector &detector,
                                   const FaceRoad &road, const QString &typedPath) {
    ReferenceChoice choice;
    const QString path = resolveCommandLinePath(typedPath);
    // Named as missing or unreadable, never as a photo without faces.
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink()) {
        choice.refusal = text(messages::referenceMissing) + printableText(path);
        choice.refusedStatus = exitStatus(ExitCode::ReferenceRefused);
        return choice;
    }
    if (!file.exists() || (file.isFile() && !file.isReadable())) {
        choice.refusal = text(messages::referenceUnreadable) + printableText(path);
        choice.refusedStatus = exitStatus(ExitCode::ReferenceRefused);
        return choice;
    }
    const ReferencePhoto reference = detector.choose(path, QString());

    using Outcome = ReferencePhoto::Outcome;
    choice.refusal = referenceRefusalText(reference, road, printableText(path),
                                          printableText(storedFacePath(road)),
                                          text(messages::tryAccurateOption));
    if (reference.outcome == Outcome::DetectorMissing) {
        choice.refusedStatus = exitStatus(ExitCode::DataFileUnusable);
        return choice;
    }
    for (const QString &line : referenceLogLines(path, reference)) console.logLine(line);
    if (reference.outcome == Outcome::Accepted) {
        choice.chip = reference.faceChip;
        choice.face = detector.faceOf(reference);
        if (choice.face.valid()) return choice;
        choice.refusal =
            text(messages::referenceFaceNotStored) + printableText(storedFacePath(road));
    }
    choice.refusedStatus = exitStatus(ExitCode::ReferenceRefused);
    return choice;
}

// The road --accurate names: the only place the command line tells the roads apart.
std::shared_ptr<FaceRoad> chosenRoad(const Options &options) {
    return makeFaceRoad(options.accurate ? SearchRoad::Accurate : SearchRoad::Standard);
}

// A detector that cannot be loaded ends the run at once, naming its data file.
std::optional<int> loadDetector(Console &console, ReferenceDetector &detector, const FaceRoad &road,
                                const QString &dataFolder) {
    if (detector.load(dataFolder)) return std::nullopt;
    console.message(road.detectorMissingText());
    return exitStatus(ExitCode::DataFileUnusable);
}

// Reference selection as the window makes it, for each reference photo in
// the order given. The chips of the accepted faces are kept in `chips`,
// stored only once every check has passed. One photo refused ends the run as
// it always did; of several, a refused one is named and left out, and the run
// is refused only when every one was. With --accurate the faces are the HOG
// detector's and the chips are the aligned faces.
std::optional<int> chooseReference(Console &console, const Options &options,
                                   const QString &dataFolder, ReferenceFace &face,
                                   std::vector<cv::Mat> &chips, QString &personName) {
    const std::shared_ptr<FaceRoad> road = chosenRoad(options);
    ReferenceDetector detector(road);
    if (const auto refused = loadDetector(console, detector, *road, dataFolder)) return refused;
    const bool several = options.references.size() > 1;
    for (const QString &typedPath : options.references) {
        const ReferenceChoice choice = chooseOneReference(console, detector, *road, typedPath);
        if (choice.refusedStatus) {
            const bool detectorBroken =
                *choice.refusedStatus == exitStatus(ExitCode::DataFileUnusable);
            if (!several || detectorBroken) {
                console.message(choice.refusal);
                return choice.refusedStatus;
            }
            // A log line, as the window writes it: the run goes on without it.
            console.logLine(text(messages::referenceLeftOut)
                                .arg(resolveCommandLinePath(typedPath), choice.refusal));
            continue;
        }
        if (!face.valid()) {
            face = choice.face;
            // The record of copies names the person after their first photo.
            personName = QFileInfo(typedPath).completeBaseName();
        } else
            face.furtherFaces.push_back(choice.face);
        chips.push_back(choice.chip);
    }
    if (face.valid()) return std::nullopt;
    console.message(text(messages::noReferenceAccepted));
    return exitStatus(ExitCode::ReferenceRefused);
}

// --people: every folder of DIR is a person named as the folder, their
// reference photos the files in it, in name order. Each photo is chosen as
// with --reference; a person none of whose photos is accepted is named and
// left out, and the run is refused only when nobody is left.
std::optional<int> choosePeople(Console &console, const Options &options, const QString &dataFolder,
                                std::vector<SearchPerson> &people) {
    const std::shared_ptr<FaceRoad> road = chosenRoad(options);
    ReferenceDetector detector(road);
    if (const auto refused = loadDetector(console, detector, *road, dataFolder)) return refused;
    const QDir folder(resolveCommandLinePath(options.people));
    if (!QFileInfo(folder.path()).isDir()) {
        console.message(text(messages::referenceMissing) + printableText(folder.path()));
        return exitStatus(ExitCode::ReferenceRefused);
    }
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        console.logLine(text(messages::personReferencesLine).arg(name));
        SearchPerson person;
        person.name = name;
        const QDir photos(folder.filePath(name));
        for (const QString &photo : photos.entryList(QDir::Files, QDir::Name)) {
            const QString path = photos.filePath(photo);
            const ReferenceChoice choice = chooseOneReference(console, detector, *road, path);
            if (choice.refusedStatus &&
                *choice.refusedStatus == exitStatus(ExitCode::DataFileUnusable)) {
                console.message(choice.refusal);
                return choice.refusedStatus;
            }
            if (choice.refusedStatus)
                console.logLine(text(messages::referenceLeftOut).arg(path, choice.refusal));
            else if (!person.faces.valid())
                person.faces = choice.face;
            else
                person.faces.furtherFaces.push_back(choice.face);
        }
        if (person.faces.valid())
            people.push_back(person);
        else
            console.logLine(text(messages::personLeftOut).arg(name));
    }
    if (!people.empty()) return std::nullopt;
    console.message(text(messages::noReferenceAccepted));
    return exitStatus(ExitCode::ReferenceRefused);
}

ExitCode startRefusalExit(StartRefusal refusal) {
    switch (refusal) {
        case StartRefusal::NoPhotoFolder:
        case StartRefusal::NoOutputFolder:
            return ExitCode::UsageError;
        case StartRefusal::PhotoFolderMissing:
        case StartRefusal::PhotoFolderNotAFolder:
        case StartRefusal::SameFolders:
            return ExitCode::FoldersRefused;
        case StartRefusal::OutputFolderNotWritable:
        case StartRefusal::OutputFolderNotCreated:
            return ExitCode::OutputFolderUnusable;
        case StartRefusal::NoReferenceFace:
        case StartRefusal::TooManyReferenceFaces:
            return ExitCode::ReferenceRefused;
        case StartRefusal::None:
            break;
    }
    return ExitCode::Completed;
}

// The window's start checks, with its texts, for the reference face already
// chosen; the output folder is made when missing. Gives the exit status when
// the start is refused.
std::optional<int> checkFolders(Console &console, const QString &photoFolder,
                                const QString &outputFolder) {
    const StartRefusal refusal = admitStart(photoFolder, outputFolder, 1);
    if (refusal == StartRefusal::None) return std::nullopt;
    console.message(
        startRefusalText(refusal, printableText(photoFolder), printableText(outputFolder)));
    return exitStatus(startRefusalExit(refusal));
}

int runSearch(Console &console, const Options &options) {
    const DataFolderLookup lookup = findDataFolder(
        options.dataFolder.isEmpty() ? defaultDataPlaces() : QStringList{options.dataFolder});
    if (lookup.folder.isEmpty()) {
        console.message(missingDataFilesText(lookup));
        return exitStatus(ExitCode::DataFileUnusable);
    }

    ReferenceFace reference;
    std::vector<cv::Mat> referenceChips;
    QString personName;
    std::vector<SearchPerson> people;
    if (!options.people.isEmpty()) {
        if (const auto refused = choosePeople(console, options, lookup.folder, people))
            return *refused;
        reference = people.front().faces;
    } else if (const auto refused = chooseReference(console, options, lookup.folder, reference,
                                                    referenceChips, personName)) {
        return *refused;
    }
    const QString photoFolder = resolveCommandLinePath(options.photos);
    const QString outputFolder = resolveCommandLinePath(options.output);
    if (const auto refused = checkFolders(console, photoFolder, outputFolder)) return *refused;
    if (stopSignal() != 0) return interruptedStatus(stopSignal());
    // Stored as the window stores it, now that the search will run. The
    // search is given the face itself: whatever writes the file meanwhile,
    // it looks for this person.
    // A search for several people leaves the stored person alone: there is
    // no one person for the window to offer.
    const QString storedFace = storedFacePath(*reference.road);
    if (people.empty() &&
        (!QDir().mkpath(workFolder()) || !storePersonFaces(referenceChips, storedFace))) {
        console.message(text(messages::referenceFaceNotStored) + printableText(storedFace));
        return exitStatus(ExitCode::ReferenceRefused);
    }

    SearchSession session;
    session.reset();
    SearchInputs inputs;
    inputs.photoFolder = photoFolder;
    inputs.outputFolder = outputFolder;
    inputs.reference = reference;
    inputs.personName = personName;
    inputs.people = people;
    inputs.dataFolder = lookup.folder;
    inputs.workers = options.workers;
    // Nothing is shown, so a photo the index knows is not even decoded.
    if (options.useIndex) inputs.indexFolder = workFolder();
    inputs.decodeIndexedPhotos = false;
    inputs.stopRequested = [] { return stopSignal() != 0; };
    CommandLineObserver observer(console, session);
    const auto betweenPhotos = [&] {
        observer.showProgress();
        if (stopSignal() != 0) session.setPauseRequested(true);
    };

    FaceDescriber describer;
    switch (session.runPass(inputs, describer, observer, betweenPhotos)) {
        case SearchSession::PassEnd::Completed:
            console.endProgress();
            // A script must not take a search that lost photos for a clean one.
            return exitStatus(session.copyFailures() > 0 ? ExitCode::CopiesFailed
                                                         : ExitCode::Completed);
        case SearchSession::PassEnd::Failed:
            console.endProgress();
            return explainEntryFailure(console, session);
        case SearchSession::PassEnd::Paused:
            break;
    }
    // Only a stop signal pauses a pass here.
    console.logLine(session.interruptedSummary());
    console.endProgress();
    return interruptedStatus(stopSignal());
}

}  // namespace

}  // namespace sortivo

using namespace sortivo;

int main(int argc, char *argv[]) {
    prepareProcess();
    installStopSignals();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sortivo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SORTIVO_VERSION));
    // The log lines in the user's language; Qt's own texts (the frame of
    // --help) stay English, as the options' descriptions are.
    installTranslations(application, QtTexts::Leave);

    Options options;
    if (const auto status = parseOptions(application, options)) return *status;

    Console console;
    messageConsole = &console;
    showDebugMessages = options.verbose;
    if (options.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("sortivo.distance.debug=true"));
    qInstallMessageHandler(routeQtMessage);
    // OpenCV writes its warnings (a file it could not read, which the search
    // reports in its own words) straight to standard error, across the progress line.
    if (!options.verbose) cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    try {
        return runSearch(console, options);
    } catch (const std::exception &error) {
        console.endProgress();
        console.message(QString::fromLocal8Bit(error.what()));
        return exitStatus(ExitCode::UnexpectedFailure);
    }
}
