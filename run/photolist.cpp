#include "run/photolist.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// `ancestors` holds the canonical paths of the folders from the top of the walk
// down to `folder`'s parent. A folder link that points back into that chain
// would otherwise be descended forever; other repeats (two links to one folder)
// are kept so that the list matches the plain walk whenever it terminates.
QFileInfoList listPhotosBelow(const QString &folder, QStringList &ancestors) {
    const QDir dir(folder);
    QFileInfoList photos =
        dir.entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.png")},
                          QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);

    const QFileInfoList subfolders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    if (subfolders.isEmpty()) return photos;

    ancestors.append(QFileInfo(folder).canonicalFilePath());
    for (const QFileInfo &subfolder : subfolders) {
        const QString canonical = subfolder.canonicalFilePath();
        // An empty canonical path means the link is dangling: nothing to list.
        if (canonical.isEmpty() || ancestors.contains(canonical)) continue;
        photos.append(listPhotosBelow(subfolder.absoluteFilePath(), ancestors));
    }
    ancestors.removeLast();
    return photos;
}

}  // namespace

QFileInfoList listPhotos(QString folder) {
    QStringList ancestors;
    return listPhotosBelow(folder, ancestors);
}
