#include "run/copyphoto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "run/folders.h"
#include "texts/messages.h"

namespace sortivo {

namespace {

void setError(QString *errorText, const QString &text) {
    if (errorText) *errorText = text;
}

// Compared in pieces: photos can be far larger than is worth holding twice.
bool sameContent(const QString &pathA, const QString &pathB) {
    QFile a(pathA);
    QFile b(pathB);
    if (a.size() != b.size()) return false;
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)) return false;
    constexpr qint64 chunkSize = 64 * 1024;
    while (!a.atEnd() || !b.atEnd()) {
        const QByteArray chunkA = a.read(chunkSize);
        const QByteArray chunkB = b.read(chunkSize);
        // A read error gives an empty or short chunk and so counts as a
        // difference: when in doubt, the photo goes under a new name.
        if (chunkA.isEmpty() || chunkA != chunkB) return false;
    }
    return true;
}

// "name.ext" -> "name (n).ext"; a name without a dot gets the mark at its end.
QString numberedName(const QString &fileName, int n) {
    const QString mark = QStringLiteral(" (%1)").arg(n);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return fileName + mark;
    return fileName.left(dot) + mark + fileName.mid(dot);
}

}  // namespace

bool copyPhoto(const QString &source, const QString &destination, bool overwrite,
               QString *errorText) {
    if (source == destination) return true;
    if (!QFile::exists(source)) {
        setError(errorText, QStringLiteral("source missing: ") + source);
        return false;
    }

    QDir workingFolder;  // the current folder, against which relative paths resolve
    if (overwrite && workingFolder.exists(destination)) workingFolder.remove(destination);

    QFile file(source);
    if (!file.copy(destination)) {
        setError(errorText, file.errorString());
        return false;
    }
    return true;
}

CopyTarget chooseCopyTarget(const QString &source, const QString &outputFolder,
                            const QString &fileName) {
    const QFileInfo sourceInfo(source);
    const QString sourceCanonical = sourceInfo.canonicalFilePath();

    for (int n = 1;; ++n) {
        const QString name = n == 1 ? fileName : numberedName(fileName, n);
        const QString destination = outputFolder + QLatin1Char('/') + name;
        const QFileInfo entry(destination);

        // A dangling link does not "exist" but still holds the name.
        if (!entry.exists() && !entry.isSymLink()) return {destination, false};
        if (entry.isFile()) {
            if (!sourceCanonical.isEmpty() && entry.canonicalFilePath() == sourceCanonical)
                return {destination, true};
            if (sourceInfo.isFile() && sameContent(source, entry.filePath()))
                return {destination, true};
        }
    }
}

OutputCopy copyIntoOutputFolder(const QString &source, const QString &outputFolder,
                                const QString &fileName) {
    // QFile::copy claims the name in one step (it fails rather than replace),
    // so a name taken meanwhile shows as a failed copy whose target now exists.
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        const CopyTarget target = chooseCopyTarget(source, outputFolder, fileName);
        // A listed name never holds a "/", but the copy must not trust that.
        if (!sameFolder(QFileInfo(target.destination).absolutePath(), outputFolder))
            return {target.destination, false, messages::text(messages::copyTargetOutsideOutput)};
        if (target.alreadyThere) return {target.destination, true, QString(), true};
        QString errorText;
        if (copyPhoto(source, target.destination, false, &errorText))
            return {target.destination, true, QString()};
        const QFileInfo taken(target.destination);
        if (attempt == attempts || !(taken.exists() || taken.isSymLink()))
            return {target.destination, false, errorText};
    }
}

}  // namespace sortivo
