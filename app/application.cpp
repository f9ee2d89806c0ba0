#include "app/application.h"

#include <QApplication>

#include "app/settings.h"
#include "texts/translation.h"

// Q_INIT_RESOURCE declares a function of the global namespace: it cannot be
// used inside one.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace sortivo {

void prepareApplication(QApplication &application) {
    // The built-in icons live in this static library.
    initIconResources();
    QCoreApplication::setOrganizationName(QString::fromLatin1(organisationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(applicationName));
    ignoreIrregularSettingsFiles();
    // Ties the window to its menu entry in the task bar and switcher.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopEntryId));
    QApplication::setWindowIcon(applicationIcon());
    installTranslations(application, QtTexts::Translate);
}

bool installQtTranslations(QApplication &application) {
    return installQtTranslation(application, systemLanguage());
}

QIcon applicationIcon() {
    QIcon builtIn;
    for (int size : {48, 128, 256})
        builtIn.addFile(QStringLiteral(":/icons/sortivo-icon-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QString::fromLatin1(desktopEntryId), builtIn);
}

}  // namespace sortivo
