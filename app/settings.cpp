#include "app/settings.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cstdio>

#include "run/folders.h"
#include "texts/messages.h"

namespace sortivo {

namespace {

// Where QSettings looks in one scope (Qt 5 on Linux): the application's file,
// then the one the whole organisation shares.
QStringList settingsFilesIn(const QString &folder) {
    const QString organisation = QCoreApplication::organizationName();
    return {folder + QLatin1Char('/') + organisation + QLatin1Char('/') +
                QCoreApplication::applicationName() + QStringLiteral(".conf"),
            folder + QLatin1Char('/') + organisation + QStringLiteral(".conf")};
}

// A name that exists (followed through links) as anything but a regular file.
bool isIrregularFile(const QString &path) {
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode);
}

}  // namespace

void ignoreIrregularSettingsFiles() {
    const struct {
        QSettings::Scope scope;
        QString folder;
    } scopes[] = {
        {QSettings::UserScope,
         QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)},
        {QSettings::SystemScope, QLibraryInfo::location(QLibraryInfo::SettingsPath)},
    };
    for (const auto &place : scopes) {
        for (const QString &file : settingsFilesIn(place.folder)) {
            if (!isIrregularFile(file)) continue;
            const QByteArray line =
                (messages::text(messages::settingsFileIgnored) + printableText(file) + '\n')
                    .toUtf8();
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            // A folder below a device, where nothing can be read or created:
            // the scope's settings are neither read nor written.
            const QString nowhere = QStringLiteral("/dev/null/sortivo-settings-ignored");
            QSettings::setPath(QSettings::NativeFormat, place.scope, nowhere);
            QSettings::setPath(QSettings::IniFormat, place.scope, nowhere);
            break;
        }
    }
}

}  // namespace sortivo
