/*
 * Picks Chinese or English from the environment's locale and installs the matching Qt translators
 * on the application. The choice is made by pure string work on locale names, and the loaders then
 * search a list of folders and stop at the first file that loads. Chinese needs no file for the
 * program's own texts, and English needs none for Qt's, so each language loads at most one of the
 * two. The application object must exist first, since folder lookup and translator ownership both
 * depend on it.
 */
#include "texts/translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "config/datafolder.h"

namespace sortivo {

namespace {

// The language part of "zh_CN.UTF-8", "zh-Hans-CN", "en@euro": "zh", "en".
QString languageCode(const QString &localeName) {
    QString code = localeName.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    // Cuts at either separator, so "zh-Hans-CN" and "zh_CN" both end as "zh".
    code = code.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    return code.toLower();
}

// The encoding is cut off first, so "C.UTF-8" counts as C; an empty name counts too.
bool isPlainCLocale(const QString &localeName) {
    const QString name = localeName.section(QLatin1Char('.'), 0, 0);
    return name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX");
}

// A variable set to an empty string is passed over like an unset one.
QString firstSetVariable(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
    return {};
}

// "_en" for English; Chinese is the program's own language and has no suffix.
QString languageSuffix(Language language) {
    return language == Language::English ? QStringLiteral("_en") : QString();
}

bool installFirstFound(QCoreApplication &application, const QString &fileName,
                       const QStringList &folders) {
    for (const QString &folder : folders) {
        // The application owns the translator, which must outlive this call for its texts to stay
        // in use; one that fails is deleted before the next folder is tried.
        auto *translator = new QTranslator(&application);
        if (translator->load(fileName, folder) && QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}

}  // namespace

Language chooseLanguage(const QString &messagesLocale, const QStringList &uiLanguages) {
    if (isPlainCLocale(messagesLocale)) return Language::Chinese;
    for (const QString &preferred : uiLanguages) {
        const QString code = languageCode(preferred);
        if (code == QLatin1String("zh")) return Language::Chinese;
        if (code == QLatin1String("en")) return Language::English;
    }
    // Reached for {"fr_FR", "de"} or an empty list; {"fr_FR", "zh_CN"} has already returned
    // Chinese.
    return Language::English;
}

Language systemLanguage() {
    return chooseLanguage(firstSetVariable({"LC_ALL", "LC_MESSAGES", "LANG"}),
                          QLocale::system().uiLanguages());
}

QString fileNameIn(Language language, const QString &fileName) {
    const QFileInfo file(fileName);
    const QString suffix = file.suffix();
    // The language goes before the last dot only: "a.b.html" gives "a.b_en.html". Any folder in
    // the name is dropped.
    return file.completeBaseName() + languageSuffix(language) +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

QStringList translationFolders() {
    QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                        installedDataFolder() + QStringLiteral("/translations")};
    // Both entries are equal when the program runs from the data folder itself; the first is kept,
    // so the order holds.
    folders.removeDuplicates();
    return folders;
}

bool installProgramTranslation(QCoreApplication &application, Language language) {
    if (language == Language::Chinese) return true;
    return installFirstFound(application, fileNameIn(language, QStringLiteral("sortivo.qm")),
                             translationFolders());
}

bool installQtTranslation(QCoreApplication &application, Language language) {
    if (language == Language::English) return true;
    // The program's Chinese is simplified Chinese, whatever the locale's
    // country: Qt's dialogs speak the same.
    return installFirstFound(application, QStringLiteral("qtbase_zh_CN"),
                             {QLibraryInfo::location(QLibraryInfo::TranslationsPath)});
}

Language installTranslations(QCoreApplication &application, QtTexts qtTexts) {
    const Language language = systemLanguage();
    installProgramTranslation(application, language);
    if (qtTexts == QtTexts::Translate) installQtTranslation(application, language);
    return language;
}

}  // namespace sortivo
