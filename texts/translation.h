// The language the program speaks, chosen from the locale, and the
// translations that make it speak it.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace sortivo {

enum class Language {
    Chinese,  // the program's own texts, shown without a translation
    English,
};

// The language for a messages locale (LC_ALL, else LC_MESSAGES, else LANG)
// and the user's languages in order of preference as Qt reads them (LANGUAGE,
// else the messages locale). The C and POSIX locales, and no locale at all,
// get Chinese whatever LANGUAGE says, as gettext ignores it there. Otherwise
// the first preferred language that is Chinese or English wins; any other
// language gets English.
Language chooseLanguage(const QString &messagesLocale, const QStringList &uiLanguages);

// The language for this process's environment, as above.
Language systemLanguage();

// `fileName` as the file of that name in `language`: unchanged for Chinese,
// "help.html" becomes "help_en.html" for English.
QString fileNameIn(Language language, const QString &fileName);

// Where the compiled translations (sortivo_en.qm) are looked for: the folder
// "translations" beside the program, then the one in the installed data folder.
QStringList translationFolders();

// The translation of the program's texts into `language`; true when the
// language needs none or it was found and installed.
bool installProgramTranslation(QCoreApplication &application, Language language);

// Qt's own texts (its dialogs, the standard buttons) in `language`, from Qt's
// translations folder (Debian package qttranslations5-l10n); true when the
// language needs none (English, Qt's own) or they were found and installed.
bool installQtTranslation(QCoreApplication &application, Language language);

// Installs the program's translation for the system language and, for a
// program with dialogs, Qt's. Gives the language chosen. A missing file
// leaves the texts it would have translated as they are.
enum class QtTexts { Leave, Translate };
Language installTranslations(QCoreApplication &application, QtTexts qtTexts);

}  // namespace sortivo
