// What the program sets up before its window opens: its names for the
// settings and the desktop, its icon, and its texts and Qt's own in the
// user's language.
#pragma once

#include <QIcon>

class QApplication;

namespace sortivo {

// Names, desktop entry, icon and translations, in that order.
void prepareApplication(QApplication &application);

// Qt's translations of its own dialogs and standard buttons into the
// program's language (texts/translation.h): Chinese from Qt's translations
// folder (Debian package qttranslations5-l10n), English as Qt has them.
// False when they are missing.
bool installQtTranslations(QApplication &application);

// The icon of the installed icon theme, else the one built into the program.
QIcon applicationIcon();

}  // namespace sortivo
