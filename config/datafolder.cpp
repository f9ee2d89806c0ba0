#include "config/datafolder.h"

#include "sortivo/config.h"

namespace sortivo {

namespace {

QString &testingFolder() {
    static QString folder;
    return folder;
}

}  // namespace

QString installedDataFolder() {
    const QString &testing = testingFolder();
    return testing.isEmpty() ? QStringLiteral(SORTIVO_INSTALLED_DATA_DIR) : testing;
}

void useInstalledDataFolderForTesting(const QString &folder) { testingFolder() = folder; }

}  // namespace sortivo
