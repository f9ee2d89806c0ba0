#include "run/photolist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <memory>
#include <utility>

namespace sortivo {

namespace {

// The identity of a file or folder, whatever name or link reaches it.
using FileIdentity = std::pair<quint64, quint64>;  // device, inode

bool identityOf(const QString &path, FileIdentity *identity) {
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return false;
    *identity = {static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
    return true;
}

// QDir lists a folder it cannot read as empty. Listing needs permission to read
// the folder and to look up its entries; a path too long for the system or a
// folder gone meanwhile fail here too.
bool canListFolder(const QString &path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | X_OK, AT_EACCESS) == 0;
}

// `filters` are "*.suffix" patterns, as photoNameFilters gives them.
bool hasPhotoSuffix(const QByteArray &name, const QStringList &filters) {
    const QByteArray lower = name.toLower();
    for (const QString &filter : filters)
        if (lower.endsWith(filter.mid(1).toLower().toLatin1())) return true;
    return false;
}

// A name that is not valid UTF-8, for the log: ASCII as it is, every other
// byte as \xNN (pieces of another encoding that happen to be valid UTF-8
// would only mislead).
QString shownBytes(const QByteArray &name) {
    QString shown;
    for (const char byte : name) {
        const uchar value = static_cast<uchar>(byte);
        if (value < 0x80)
            shown += QLatin1Char(byte);
        else
            shown += QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return shown;
}

struct TreeWalk {
    QStringList nameFilters;
    QStringList leftOutNameFilters;
    QString excludedCanonical;
    const std::function<bool()> *stopRequested = nullptr;
    // Every folder and photo met so far: a folder reached again (through a
    // link, however many links fan out) is not walked again, a photo reached
    // again (a second hard link) not listed again.
    QSet<FileIdentity> walkedFolders;
    QSet<FileIdentity> listedPhotos;
    PhotoListing listing;

    bool stopping() {
        if (!listing.stopped && stopRequested && *stopRequested && (*stopRequested)())
            listing.stopped = true;
        return listing.stopped;
    }
};

// Entries whose names Qt cannot tell (bytes that are not valid in the
// locale's encoding) are left out of QDir's lists without a word: they are
// found here and named, folders and photos only.
void noteUndecodableNames(const QString &folder, TreeWalk &walk) {
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(encodedFolder.constData()),
                                                   &::closedir);
    if (!dir) return;
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (QFile::encodeName(QFile::decodeName(name)) == name) continue;
        struct stat status;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, 0) != 0) continue;
        const bool folderEntry = S_ISDIR(status.st_mode) && !name.startsWith('.');
        if (folderEntry || (S_ISREG(status.st_mode) && hasPhotoSuffix(name, walk.nameFilters)))
            walk.listing.undecodableNames
                << QFileInfo(folder).absoluteFilePath() + QLatin1Char('/') + shownBytes(name);
    }
}

void listBelow(const QString &folder, TreeWalk &walk) {
    if (walk.stopping()) return;
    if (!canListFolder(folder)) {
        walk.listing.unreadableFolders << QFileInfo(folder).absoluteFilePath();
        return;
    }
    const QDir dir(folder);
    // One read of the folder for the photos and those left out.
    const QFileInfoList photos =
        dir.entryInfoList(walk.nameFilters + walk.leftOutNameFilters,
                          QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &photo : photos) {
        if (!walk.leftOutNameFilters.isEmpty() &&
            !hasPhotoSuffix(QFile::encodeName(photo.fileName()), walk.nameFilters)) {
            ++walk.listing.leftOutByFormat;
            continue;
        }
        FileIdentity identity;
        if (identityOf(photo.filePath(), &identity) && walk.listedPhotos.contains(identity))
            continue;
        walk.listedPhotos.insert(identity);
        walk.listing.photos.append(photo);
    }
    noteUndecodableNames(folder, walk);

    const QFileInfoList subfolders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &subfolder : subfolders) {
        if (walk.stopping()) return;
        const QString path = subfolder.absoluteFilePath();
        FileIdentity identity;
        if (!identityOf(path, &identity)) {
            // A link that dangles is no folder; anything else failed to resolve.
            const QFileInfo fresh(path);
            if (!(fresh.isSymLink() && !fresh.exists())) walk.listing.unreadableFolders << path;
            continue;
        }
        if (walk.walkedFolders.contains(identity)) continue;
        walk.walkedFolders.insert(identity);
        if (!walk.excludedCanonical.isEmpty() &&
            subfolder.canonicalFilePath() == walk.excludedCanonical)
            continue;
        listBelow(path, walk);
    }
}

}  // namespace

PhotoListing listPhotoTree(const QString &folder, const QString &excludedFolder,
                           const std::function<bool()> &stopRequested,
                           const QStringList &nameFilters, const QStringList &leftOutNameFilters) {
    // QDir would read "" as the working folder, which nobody chose.
    if (folder.isEmpty()) return {};
    TreeWalk walk;
    walk.stopRequested = &stopRequested;
    walk.nameFilters = nameFilters;
    walk.leftOutNameFilters = leftOutNameFilters;
    if (!excludedFolder.isEmpty())
        walk.excludedCanonical = QFileInfo(excludedFolder).canonicalFilePath();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == walk.excludedCanonical) return {};
    FileIdentity identity;
    if (identityOf(folder, &identity)) walk.walkedFolders.insert(identity);
    listBelow(folder, walk);
    return walk.listing;
}

QFileInfoList listPhotos(QString folder) { return listPhotoTree(folder).photos; }

}  // namespace sortivo
