// What the program sets up before its window opens: its names for the
// settings and the desktop, its icon, and Qt's own texts in Chinese.
#pragma once

#include <QIcon>

class QApplication;

namespace sortivo {

// Names, desktop entry, icon and translations, in that order.
void prepareApplication(QApplication &application);

// Qt's Chinese translations of its own dialogs and standard buttons, from
// Qt's translations folder (Debian package qttranslations5-l10n). The program
// speaks Chinese whatever the desktop's language. False when they are missing.
bool installQtTranslations(QApplication &application);

// The icon of the installed icon theme, else the one built into the program.
QIcon applicationIcon();

}  // namespace sortivo
