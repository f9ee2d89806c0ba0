// The translations: every text of the sources has a finished English
// translation that keeps the source's placeholders, the Chinese sentences read
// byte for byte as the program always wrote them, the language follows the
// locale, and the command line logs in the language chosen.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include "app/captions.h"
#include "run/progress.h"
#include "texts/messages.h"
#include "texts/translation.h"

using namespace sortivo;
using messages::text;

namespace {

// The bracket makes this a function call; u8"..." without it would be a string literal with a
// prefix.
QString u8(const char *utf8) { return QString::fromUtf8(utf8); }

// One message element of a .ts file. The context is stored with each entry because the file names
// it once for a whole group, and the same source text may occur in several contexts.
struct TranslatedText {
    QString context;
    QString source;
    bool numerus = false;
    bool unfinished = false;  // also set for vanished and obsolete entries
    QStringList forms;        // the translation, or its numerus forms
};

// Reads the file as a flat run of start tags, relying on the .ts order: a context's name comes
// before its messages, and a message's start tag before its source and translation. The function
// writes *error only on failure, so the caller passes an empty string and tests it afterwards.
// After an XML error the entries read so far are still returned.
QVector<TranslatedText> readTsFile(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + path;
        return {};
    }
    QVector<TranslatedText> texts;
    QString context;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        // End tags, text and white space are passed over. Malformed XML ends the loop too, because
        // atEnd() turns true after an error.
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // The entry is appended while its texts are still empty; the branches below fill it
            // through last(), which is why they first check that the list holds something.
            TranslatedText entry;
            entry.context = context;
            entry.numerus = xml.attributes().value("numerus") == QLatin1String("yes");
            texts.append(entry);
        } else if (xml.name() == QLatin1String("source") && !texts.isEmpty()) {
            texts.last().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation") && !texts.isEmpty()) {
            // A finished translation carries no type attribute, so the presence of one is enough
            // and its value is not compared.
            texts.last().unfinished = !xml.attributes().value("type").isEmpty();
            // The text of a numerus translation lies in numerusform children. Reading the element
            // here would consume them before the loop reaches them, so it is left alone and the
            // branch below collects the forms in file order. For a plain translation, skipping
            // child elements keeps one inside the text from raising an error.
            if (!texts.last().numerus)
                texts.last().forms << xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (xml.name() == QLatin1String("numerusform") && !texts.isEmpty()) {
            texts.last().forms << xml.readElementText();
        }
    }
    // The loop ends the same way at the end of the file and at an error, so the two are told apart
    // here.
    if (xml.hasError()) *error = path + ": " + xml.errorString();
    return texts;
}

// %1 to %99 and %n, each once however often it appears.
QSet<QString> placeholders(const QString &text) {
    // The optional L admits the locale-aware form %L1. At most two digits are taken, as
    // QString::arg() does: "%123" counts as %12. "%1 of %n, %1" gives the set {%1, %n}.
    static const QRegularExpression placeholder(QStringLiteral("%(?:L?\\d{1,2}|n)"));
    QSet<QString> found;
    for (auto match = placeholder.globalMatch(text); match.hasNext();)
        found.insert(match.next().captured());
    return found;
}

struct ToolRun {
    bool ok = false;
    QString output;
};

// Runs a build tool to its end and blocks meanwhile. Paths that are relative resolve against the
// source folder. A tool that cannot start, runs longer than 120 seconds, crashes or returns a code
// other than 0 gives ok == false, and its output, with standard error merged in, then begins with
// the program's name for the failure message.
ToolRun runTool(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setWorkingDirectory(QStringLiteral(SORTIVO_SOURCE_DIR));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    run.ok = process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit &&
             process.exitCode() == 0;
    run.output = QString::fromUtf8(process.readAll());
    if (!run.ok) run.output.prepend(program + " failed: ");
    return run;
}

// Returns bare file names such as sortivo_en.ts; callers put the folder in front. A missing folder
// gives an empty list, not an error.
QStringList languageFiles() {
    return QDir(QStringLiteral(SORTIVO_SOURCE_DIR "/translations"))
        .entryList({QStringLiteral("sortivo_*.ts")}, QDir::Files);
}

// The command line run as a user with this locale would run it.
struct CliRun {
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Unlike runTool(), this keeps standard output and standard error apart, since the log is compared
// line by line and a refusal is looked for in the error text alone. HOME is set after the locale
// variables and is also the working folder, so the run stays out of the real home.
CliRun runCli(const QStringList &arguments, const QString &home,
              const QMap<QString, QString> &locale) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is inherited, but these would let the tester's own language
    // decide: LC_ALL, for one, overrides a LANG set by the test. Without DISPLAY the program has
    // to run with no X screen.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    for (auto it = locale.begin(); it != locale.end(); ++it) environment.insert(it.key(), *it);
    environment.insert(QStringLiteral("HOME"), home);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home);
    process.start(QStringLiteral(SORTIVO_CLI), arguments);
    CliRun run;
    if (!process.waitForFinished(300'000)) process.kill();
    // An exit code means something only after a normal exit; a crash is reported as -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QString out = QString::fromUtf8(process.readAllStandardOutput());
    // One final line break is removed, since split() would turn it into an extra empty line:
    // "a\nb\n" gives {a, b}. Empty output needs its own case because splitting an empty string
    // gives a list with one empty entry.
    if (out.endsWith('\n')) out.chop(1);
    run.out = out.isEmpty() ? QStringList() : out.split('\n');
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The range runs from CJK punctuation such as U+3002 to the end of the main ideograph block. The
// curly quotes used in the English texts, U+201C and U+201D, lie below it and do not count.
bool hasChinese(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) return true;
    return false;
}

// Copies the files directly in the folder, not its subfolders. QFile::copy() does not overwrite,
// so when two folders are copied into one target, a name already there keeps its first content.
void copyFolder(const QString &from, const QString &to) {
    QDir().mkpath(to);
    for (const QFileInfo &file : QDir(from).entryInfoList(QDir::Files))
        QFile::copy(file.filePath(), to + '/' + file.fileName());
}

}  // namespace

// No state is shared between the tests: each makes its own temporary folder or removes the
// translators it installed. That matters for the Chinese rows, which call text() in this same
// process and need it untranslated.
class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void everySourceTextTranslated();
    void lreleaseFindsNothingUnfinished();
    void chineseSentencesAsBefore_data();
    void chineseSentencesAsBefore();
    void languageFollowsLocale_data();
    void languageFollowsLocale();
    void englishTexts();
    void commandLineLogsInItsLanguage();
};

// lupdate run afresh on the sources finds exactly the texts of each .ts file,
// and each has a finished translation with every placeholder of its source.
void TestTranslations::everySourceTextTranslated() {
    QVERIFY(!languageFiles().isEmpty());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString catalogue = work.filePath(QStringLiteral("catalogue.cpp"));
    // The tool gets the file to write, then the headers to read. The resulting catalogue.cpp is
    // handed to lupdate below together with the source folders.
    ToolRun run =
        runTool(QStringLiteral(SORTIVO_CATALOGUE_FOR_LUPDATE),
                QStringList{catalogue} + QStringLiteral(SORTIVO_CATALOGUE_HEADERS).split(','));
    QVERIFY2(run.ok, qPrintable(run.output));

    for (const QString &name : languageFiles()) {
        const QString committed = QStringLiteral(SORTIVO_SOURCE_DIR "/translations/") + name;
        const QString refreshed = work.filePath(name);
        // lupdate rewrites its .ts file in place, so it works on a copy; the committed file stays
        // as it is and serves for the comparison.
        QVERIFY(QFile::copy(committed, refreshed));
        // Cuts off "sortivo_" (8 characters) and ".ts" (3): sortivo_en.ts gives "en".
        const QString language = name.mid(8).chopped(3);
        // With -no-obsolete, lupdate drops entries whose text is no longer in the sources. They
        // are then missing from the refreshed copy and turn up in the list of texts that are gone.
        run = runTool(QStringLiteral(SORTIVO_LUPDATE),
                      QStringList{"-locations", "none", "-no-obsolete", "-source-language", "zh_CN",
                                  "-target-language", language} +
                          QStringLiteral(SORTIVO_TRANSLATED_FOLDERS).split(',') +
                          QStringList{catalogue, "-ts", refreshed});
        QVERIFY2(run.ok, qPrintable(run.output));

        QString error;
        const QVector<TranslatedText> before = readTsFile(committed, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QVector<TranslatedText> after = readTsFile(refreshed, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A text is identified by context and source together. Sets make the order of entries
        // irrelevant, and the two differences below show texts missing on either side.
        QSet<QString> keysBefore, keysAfter;
        for (const TranslatedText &entry : before) keysBefore << entry.context + '|' + entry.source;
        for (const TranslatedText &entry : after) keysAfter << entry.context + '|' + entry.source;
        const QStringList added = (keysAfter - keysBefore).values();
        const QStringList gone = (keysBefore - keysAfter).values();
        QVERIFY2(
            added.isEmpty(),
            qPrintable(name + " lacks (run the target translations_update): " + added.join(" / ")));
        QVERIFY2(gone.isEmpty(),
                 qPrintable(name + " holds texts no source has: " + gone.join(" / ")));

        // English needs a singular and a plural form; another language is asked for at least one.
        const int expectedForms = QLocale(language).language() == QLocale::English ? 2 : 1;
        QStringList problems;
        // Problems are collected over the whole file, so that one failed run names them together.
        for (const TranslatedText &entry : after) {
            const QString where = entry.context + " \"" + entry.source + "\"";
            if (entry.unfinished) problems << where + ": unfinished";
            if (entry.numerus && entry.forms.size() < expectedForms)
                problems << where + QStringLiteral(": %1 plural forms").arg(entry.forms.size());
            for (const QString &form : entry.forms) {
                if (form.isEmpty()) problems << where + ": empty translation";
                // Each form is checked by itself, so an English singular also has to contain %n
                // and may not spell out the digit 1.
                for (const QString &placeholder : placeholders(entry.source))
                    if (!form.contains(placeholder))
                        problems << where + ": " + placeholder + " missing in \"" + form + "\"";
                // The other direction: a placeholder that the source lacks would get no value from
                // the program and stay visible in the text.
                for (const QString &placeholder : placeholders(form))
                    if (!entry.source.contains(placeholder))
                        problems << where + ": " + placeholder + " added in \"" + form + "\"";
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(name + ":\n" + problems.join('\n')));
    }
}

// What lrelease itself says of each file: every text finished, none skipped.
void TestTranslations::lreleaseFindsNothingUnfinished() {
    QTemporaryDir work;
    for (const QString &name : languageFiles()) {
        const ToolRun run =
            runTool(QStringLiteral(SORTIVO_LRELEASE),
                    {QStringLiteral(SORTIVO_SOURCE_DIR "/translations/") + name, "-compress", "-qm",
                     work.filePath(QStringLiteral("check.qm"))});
        QVERIFY2(run.ok, qPrintable(run.output));
        // Matches, for example, "Generated 40 translation(s) (40 finished and 0 unfinished)" and
        // captures 40, 40 and 0.
        static const QRegularExpression report(QStringLiteral(
            R"(Generated (\d+) translation\(s\) \((\d+) finished and (\d+) unfinished\))"));
        const QRegularExpressionMatch counts = report.match(run.output);
        QVERIFY2(counts.hasMatch(), qPrintable(run.output));
        // A file without any text would also report 0 unfinished, so the total is checked first.
        QVERIFY2(counts.captured(1).toInt() > 0, qPrintable(run.output));
        QCOMPARE(counts.captured(3).toInt(), 0);
        QVERIFY2(!run.output.contains(QLatin1String("untranslated")), qPrintable(run.output));
    }
}

// Without a translation the whole sentences give exactly the lines that the
// pieces joined around their numbers and names always gave.
void TestTranslations::chineseSentencesAsBefore_data() {
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("pieces");
    const QString path = u8("/照片/目录 1/a.jpg");
    const QString copy = u8("/输出/a (2).jpg");
    const QString reason = QStringLiteral("No space left on device");
    // Decodes the piece directly, while the whole sentences go through text(), so the two columns
    // are built in different ways.
    auto piece = [](const char *utf8) { return QString::fromUtf8(utf8); };
    for (int count : {0, 1, 2, 54}) {
        const QString n = QString::number(count);
        QTest::addRow("entry %d", count)
            << text(messages::searchEntryLine, count)
            << piece(messages::searchEntry) + n + piece(messages::searchEntryUnit);
        QTest::addRow("accurate entry %d", count)
            << text(messages::searchEntryAccurateLine, count)
            << piece(messages::searchEntryAccurate) + n + piece(messages::searchEntryUnit);
        // The fixed counts 1 and 2 stand between clauses that use the row's count, so with 0 or 54
        // a number in the wrong clause shows.
        QTest::addRow("summary %d", count)
            << text(messages::summaryLine, count) + text(messages::summaryCopyFailuresClause, 1) +
                   text(messages::summaryFoldersSkippedClause, count) +
                   text(messages::summaryUnreadableClause, count) +
                   text(messages::summaryNamesSkippedClause, 2)
            << piece(messages::summary) + n + piece(messages::summaryUnit) +
                   piece(messages::summaryCopyFailures) + "1" +
                   piece(messages::summaryCopyFailuresUnit) +
                   piece(messages::summaryFoldersSkipped) + n +
                   piece(messages::summaryFoldersSkippedUnit) + piece(messages::summaryUnreadable) +
                   n + piece(messages::summaryUnreadableUnit) +
                   piece(messages::summaryNamesSkipped) + "2" +
                   piece(messages::summaryNamesSkippedUnit);
        // Two numbers are filled in two steps: text() puts the count of photos found in place of
        // %n, then arg() puts in the 17 photos left. In the sentence the 17 comes first.
        QTest::addRow("interrupted %d", count)
            << text(messages::interruptedSummaryLine, count).arg(17)
            << piece(messages::interruptedSummary) + "17" +
                   piece(messages::interruptedSummaryLeft) + n + piece(messages::summaryUnit);
        QTest::addRow("analysing %d", count)
            << text(messages::analysingLine).arg(n, path)
            << piece(messages::analysing) + n + piece(messages::analysingUnit) + path;
        QTest::addRow("copied %d", count)
            << text(messages::foundCopiedLine).arg(n, copy)
            << piece(messages::found) + n + piece(messages::foundCopied) + copy;
        QTest::addRow("already there %d", count)
            << text(messages::foundAlreadyThereLine).arg(n, copy)
            << piece(messages::found) + n + piece(messages::foundAlreadyThere) + copy;
        // One arg() call with several strings replaces them in a single pass. Chained calls would
        // search the text already inserted, so a copy named "%1.jpg" would have its name replaced
        // by the reason.
        QTest::addRow("not copied %d", count)
            << text(messages::foundNotCopiedLine).arg(n, copy, reason)
            << piece(messages::found) + n + piece(messages::foundNotCopied) + copy +
                   piece(messages::copyFailureReason) + reason;
    }
    // Names that look like placeholders are shown as they are.
    QTest::newRow("path with %1 in it")
        << text(messages::analysingLine).arg(QStringLiteral("3"), QStringLiteral("/a %1 %n.jpg"))
        << piece(messages::analysing) + "3" + piece(messages::analysingUnit) + "/a %1 %n.jpg";
    const QString model = QStringLiteral("dlib_face_recognition_resnet_model_v1.dat");
    QTest::newRow("model missing")
        << text(messages::modelFileMissingLine).arg(model)
        << piece(messages::modelFileMissing) + model + piece(messages::modelFileMissingHint);
    QTest::newRow("model broken") << text(messages::modelFileBrokenLine).arg(model, reason)
                                  << piece(messages::modelFileBroken) + model +
                                         piece(messages::modelFileBrokenHint) + reason;
}

// Both strings were built when the row was added, so the translation state at that moment counts,
// not the one now.
void TestTranslations::chineseSentencesAsBefore() {
    QFETCH(QString, sentence);
    QFETCH(QString, pieces);
    QCOMPARE(sentence.toUtf8(), pieces.toUtf8());
}

// The rows fix this rule: an empty, C or POSIX locale gives Chinese whatever the list says.
// Otherwise the first entry that is Chinese or English decides, so {fr-FR, zh-CN} gives Chinese
// and {en-US, zh-CN} English. A list with neither, such as {de-DE}, gives English.
void TestTranslations::languageFollowsLocale_data() {
    QTest::addColumn<QString>("messagesLocale");
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<bool>("english");
    QTest::newRow("zh_CN") << "zh_CN.UTF-8" << QStringList{"zh-CN"} << false;
    QTest::newRow("zh_TW") << "zh_TW.UTF-8" << QStringList{"zh-TW"} << false;
    QTest::newRow("zh_SG, script named") << "zh_SG" << QStringList{"zh-Hans-SG"} << false;
    QTest::newRow("en_US") << "en_US.UTF-8" << QStringList{"en-US"} << true;
    QTest::newRow("en_GB") << "en_GB.UTF-8" << QStringList{"en-GB"} << true;
    QTest::newRow("de_DE: any other language") << "de_DE.UTF-8" << QStringList{"de-DE"} << true;
    QTest::newRow("ja_JP") << "ja_JP.UTF-8" << QStringList{"ja-JP"} << true;
    QTest::newRow("C") << "C" << QStringList{"C"} << false;
    QTest::newRow("C.UTF-8") << "C.UTF-8" << QStringList{"C"} << false;
    QTest::newRow("POSIX") << "POSIX" << QStringList{"C"} << false;
    QTest::newRow("no locale set") << "" << QStringList{"C"} << false;
    QTest::newRow("C with LANGUAGE=en, ignored") << "C.UTF-8" << QStringList{"en"} << false;
    QTest::newRow("LANGUAGE=zh_CN:en over en_US")
        << "en_US.UTF-8" << QStringList{"zh-CN", "en"} << false;
    QTest::newRow("LANGUAGE=en over zh_CN")
        << "zh_CN.UTF-8" << QStringList{"en-US", "zh-CN"} << true;
    QTest::newRow("LANGUAGE=fr:zh_CN") << "fr_FR.UTF-8" << QStringList{"fr-FR", "zh-CN"} << false;
}

void TestTranslations::languageFollowsLocale() {
    QFETCH(QString, messagesLocale);
    QFETCH(QStringList, uiLanguages);
    QFETCH(bool, english);
    QCOMPARE(chooseLanguage(messagesLocale, uiLanguages) == Language::English, english);
}

// The compiled translation as the programs find it beside themselves: whole
// sentences, plurals and the progress line in English.
void TestTranslations::englishTexts() {
    QVERIFY(installProgramTranslation(*qApp, Language::English));
    // A failed check returns from the function at once, so the clean-up hangs on the scope. The
    // translators are found as children of the application object and are removed before they are
    // deleted.
    const auto removeTranslations = qScopeGuard([] {
        for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    });
    QCOMPARE(text(messages::summaryLine, 1),
             QStringLiteral("AI photo sorting finished: found 1 photo with a similar face"));
    QCOMPARE(text(messages::summaryLine, 3),
             QStringLiteral("AI photo sorting finished: found 3 photos with a similar face"));
    QCOMPARE(text(messages::summaryFoldersSkippedClause, 1),
             QStringLiteral("; 1 folder could not be read and was skipped"));
    QCOMPARE(text(messages::summaryFoldersSkippedClause, 2),
             QStringLiteral("; 2 folders could not be read and were skipped"));
    QCOMPARE(text(messages::searchEntryLine, 1), QStringLiteral("AI started sorting 1 photo"));
    QCOMPARE(text(messages::interruptedSummaryLine, 1).arg(5),
             QStringLiteral("AI photo sorting was interrupted with photos left to analyse: 5; "
                            "found 1 photo with a similar face"));
    QCOMPARE(text(messages::analysingLine).arg(QStringLiteral("7"), QStringLiteral("/p/a.jpg")),
             QStringLiteral("AI is analysing photo 7: /p/a.jpg"));
    QCOMPARE(text(messages::hintTitle), QStringLiteral("AI tip"));

    // With 54 of 54 photos done, the time left is 0; the speed is expected as dashes after this
    // single update.
    ProgressMeter progress;
    progress.update(54, 54, 3);
    QCOMPARE(progress.text(), QStringLiteral("Analysed 54/54  -- photos/s  0 s left  found 3"));
    QCOMPARE(progress.pausedText(),
             QStringLiteral("Paused: analysed 54/54  found 3; press “Resume” to go on"));
    // Every text of the catalogue has a translation without a Chinese character.
    for (const char *entry : {messages::cascadeLoadFailed, messages::referenceOpened,
                              messages::faceIndexLink, messages::dataFilesHint,
                              messages::resumeWithChangedForm, messages::defaultOutputFolderName})
        QVERIFY2(!hasChinese(text(entry)), qPrintable(text(entry)));
}

// The same search under an English, a Chinese and the plain C locale: the
// Chinese log is the C locale's byte for byte, the English one says the same
// in English, line for line.
void TestTranslations::commandLineLogsInItsLanguage() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString photos = home.filePath(QStringLiteral("photos"));
    copyFolder(QStringLiteral(SORTIVO_TEST_DATA "/faces/obama"), photos);
    copyFolder(QStringLiteral(SORTIVO_TEST_DATA "/faces/biden"), photos);
    const QString reference = QStringLiteral(SORTIVO_TEST_DATA "/faces/obama/fr__obama.jpg");
    const QString output = home.filePath(QStringLiteral("output"));
    const QStringList arguments{
        "--photos",    photos,    "--output", output,
        "--reference", reference, "--data",   QStringLiteral(SORTIVO_RUN_DIR)};
    // The output folder is emptied before each run. Copies left by an earlier run would be logged
    // as already there, and the logs could no longer be compared line by line.
    auto search = [&](const QMap<QString, QString> &locale) {
        QDir(output).removeRecursively();
        return runCli(arguments, home.path(), locale);
    };

    const CliRun plain = search({{"LC_ALL", "C.UTF-8"}});
    QVERIFY2(plain.exitCode == 0, qPrintable(plain.err));
    // The checks below read fixed positions in the log, and the English log must have as many
    // lines as this one.
    QVERIFY(plain.out.size() > 4);
    // LANG chooses the language of the messages, while LC_CTYPE, the more specific variable, keeps
    // the character encoding at that of the first run.
    const CliRun chinese = search({{"LANG", "zh_CN.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}});
    QCOMPARE(chinese.exitCode, 0);
    QCOMPARE(chinese.out, plain.out);
    const CliRun english = search({{"LANG", "en_US.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}});
    QVERIFY2(english.exitCode == 0, qPrintable(english.err));
    QCOMPARE(english.out.size(), plain.out.size());
    for (const QString &line : english.out) QVERIFY2(!hasChinese(line), qPrintable(line));
    QCOMPARE(english.out.at(0), "Opened the reference photo: " + reference);
    QCOMPARE(english.out.at(1), QStringLiteral("Faces in the reference photo: 1"));
    QCOMPARE(english.out.at(2), QStringLiteral("AI started sorting 6 photos"));
    QVERIFY2(english.out.last().startsWith(QLatin1String("AI photo sorting finished: found ")),
             qPrintable(english.out.last()));
    // Each English line names the same photos and copies as its Chinese line.
    static const QRegularExpression path(QStringLiteral("/\\S+"));
    for (int i = 0; i < english.out.size(); ++i) {
        QStringList englishPaths, plainPaths;
        for (auto m = path.globalMatch(english.out.at(i)); m.hasNext();)
            englishPaths << m.next().captured();
        for (auto m = path.globalMatch(plain.out.at(i)); m.hasNext();)
            plainPaths << m.next().captured();
        QVERIFY2(englishPaths == plainPaths,
                 qPrintable(plain.out.at(i) + " / " + english.out.at(i)));
    }

    // A refusal on standard error, in English too.
    const CliRun refused =
        runCli({"--photos", home.filePath("missing"), "--output", output, "--reference", reference,
                "--data", QStringLiteral(SORTIVO_RUN_DIR)},
               home.path(), {{"LANG", "en_GB.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}});
    // The refusal has its own exit code, distinct from the 0 of a finished search, and its text
    // arrives on standard error.
    QCOMPARE(refused.exitCode, 6);
    QVERIFY2(refused.err.contains(QLatin1String("The photo folder to search does not exist")),
             qPrintable(refused.err));
}

// Starts a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestTranslations)
#include "test_translations.moc"
