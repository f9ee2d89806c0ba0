// The installed data folder, where the package keeps the cascade, the model
// file, the pictures, the help pages and the translations.
#pragma once

#include <QString>

namespace sortivo {

// SORTIVO_INSTALLED_DATA_DIR (config.h), unless a test has pointed it elsewhere.
QString installedDataFolder();

// For tests that must not depend on whether the package is installed on the
// machine: every lookup of the installed data folder goes to `folder` from now
// on (an empty text restores the real one).
void useInstalledDataFolderForTesting(const QString &folder);

}  // namespace sortivo
