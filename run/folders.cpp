#include "run/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace sortivo {

namespace {

// The canonical path of the nearest existing folder on the way, followed by the
// rest of the cleaned absolute path.
QString resolvedPath(const QString &path) {
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = cleaned;
    QString missing;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return missing.isEmpty() ? canonical : QDir(canonical).filePath(missing);
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing == QLatin1String("/")) return cleaned;
        missing = missing.isEmpty() ? existing.mid(slash + 1)
                                    : existing.mid(slash + 1) + QLatin1Char('/') + missing;
        existing.truncate(std::max(slash, 1));  // "/x" goes up to "/"
    }
}

}  // namespace

bool sameFolder(const QString &a, const QString &b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    return resolvedPath(a) == resolvedPath(b);
}

QString resolveUserFolder(const QString &typed) {
    if (typed.isEmpty()) return typed;
    const QString home = QDir::homePath();
    if (typed == QLatin1String("~")) return QDir::cleanPath(home);
    if (typed.startsWith(QLatin1String("~/"))) return QDir::cleanPath(home + typed.mid(1));
    return QDir::cleanPath(QDir(home).absoluteFilePath(typed));
}

bool canWriteInFolder(const QString &folder) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) ==
           0;
}

void fillHomeFromPasswordDatabase() {
    if (!qEnvironmentVariableIsEmpty("HOME")) return;
    const passwd *user = ::getpwuid(::getuid());
    if (user && user->pw_dir && user->pw_dir[0] == '/') qputenv("HOME", QByteArray(user->pw_dir));
}

QString printableText(const QString &text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == '\n') {
            shown += QLatin1String("\\n");
        } else if (code == '\t') {
            shown += QLatin1String("\\t");
        } else if (code == '\r') {
            shown += QLatin1String("\\r");
        } else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
            shown += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else if (code == 0x2028 || code == 0x2029) {
            shown += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace sortivo
