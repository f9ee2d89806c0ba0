#include "run/photolist.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// QDir lists a folder it cannot read as empty. Listing needs permission to read
// the folder and to look up its entries; a path too long for the system or a
// folder gone meanwhile fail here too.
bool canListFolder(const QString &path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | X_OK, AT_EACCESS) == 0;
}

struct TreeWalk {
    QStringList nameFilters;
    QString excludedCanonical;
    // The canonical paths of the folders from the top of the walk down to the
    // current folder's parent. A folder link that points back into that chain
    // would otherwise be descended forever; other repeats (two links to one
    // folder) are kept so that the list matches the plain walk whenever it
    // terminates.
    QStringList ancestors;
    PhotoListing listing;
};

void listBelow(const QString &folder, const QString &canonical, TreeWalk &walk) {
    if (!canListFolder(folder)) {
        walk.listing.unreadableFolders << QFileInfo(folder).absoluteFilePath();
        return;
    }
    const QDir dir(folder);
    walk.listing.photos.append(dir.entryInfoList(
        walk.nameFilters, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort));

    const QFileInfoList subfolders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    if (subfolders.isEmpty()) return;

    walk.ancestors.append(canonical);
    for (const QFileInfo &subfolder : subfolders) {
        const QString path = subfolder.absoluteFilePath();
        const QString subfolderCanonical = subfolder.canonicalFilePath();
        if (subfolderCanonical.isEmpty()) {
            // A link that dangles is no folder; anything else failed to resolve.
            const QFileInfo fresh(path);
            if (!(fresh.isSymLink() && !fresh.exists())) walk.listing.unreadableFolders << path;
            continue;
        }
        if (walk.ancestors.contains(subfolderCanonical) ||
            subfolderCanonical == walk.excludedCanonical)
            continue;
        listBelow(path, subfolderCanonical, walk);
    }
    walk.ancestors.removeLast();
}

}  // namespace

QStringList photoNameFilters(SearchRoad road) {
    QStringList filters = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                           QStringLiteral("*.jpe"), QStringLiteral("*.png")};
    if (road == SearchRoad::Accurate)
        filters << QStringLiteral("*.heic") << QStringLiteral("*.heif") << QStringLiteral("*.webp");
    return filters;
}

PhotoListing listPhotoTree(const QString &folder, const QString &excludedFolder,
                           const QStringList &nameFilters) {
    // QDir would read "" as the working folder, which nobody chose.
    if (folder.isEmpty()) return {};
    TreeWalk walk;
    walk.nameFilters = nameFilters;
    if (!excludedFolder.isEmpty())
        walk.excludedCanonical = QFileInfo(excludedFolder).canonicalFilePath();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == walk.excludedCanonical) return {};
    listBelow(folder, canonical, walk);
    return walk.listing;
}

QFileInfoList listPhotos(QString folder) { return listPhotoTree(folder).photos; }
