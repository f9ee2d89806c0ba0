#include "faces/filestamp.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QtEndian>
#include <atomic>
#include <utility>

namespace sortivo {

namespace {

std::atomic<bool> fuseLikeStamps{false};

qint64 nanoseconds(const timespec &time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// statfs(2) f_type of the local file systems whose inode and change time
// follow every change of a file's content.
constexpr unsigned long honestFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
    0x794C7630,  // overlayfs
    0x52654973,  // ReiserFS
    0x3153464A,  // JFS
    0x3434,      // NILFS
    0xCA451A4E,  // bcachefs
};

}  // namespace

FileStamp fileStamp(const QString &path) {
    struct stat status;
    FileStamp stamp;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return stamp;
    stamp.size = status.st_size;
    stamp.mtimeNs = nanoseconds(status.st_mtim);
    stamp.inode = status.st_ino;
    stamp.ctimeNs = nanoseconds(status.st_ctim);
    stamp.device = status.st_dev;
    if (fuseLikeStamps) {
        stamp.ctimeNs = stamp.mtimeNs;
        const QByteArray name =
            QCryptographicHash::hash(QFile::encodeName(path).constData(), QCryptographicHash::Sha1);
        stamp.inode = qFromLittleEndian<quint64>(name.constData());
    }
    return stamp;
}

bool stampRevealsReplacement(const QString &path) {
    if (fuseLikeStamps) return false;
    struct statfs fileSystem;
    if (::statfs(QFile::encodeName(path).constData(), &fileSystem) != 0) return false;
    const auto type = static_cast<unsigned long>(fileSystem.f_type) & 0xFFFFFFFFul;
    for (const unsigned long honest : honestFileSystems)
        if (type == honest) return true;
    return false;
}

QByteArray contentFingerprint(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    char sizeBytes[sizeof(qint64)];
    qToLittleEndian<qint64>(size, sizeBytes);
    hash.addData(sizeBytes, sizeof sizeBytes);
    const auto addSpan = [&](qint64 from, qint64 length) {
        if (!file.seek(from)) return false;
        const QByteArray bytes = file.read(length);
        hash.addData(bytes);
        return bytes.size() == length;
    };
    const bool whole = size <= 2 * fingerprintSpan;
    const bool read =
        whole ? addSpan(0, size)
              : addSpan(0, fingerprintSpan) && addSpan(size - fingerprintSpan, fingerprintSpan);
    // A file that grew or shrank meanwhile has no fingerprint of one state.
    if (!read || file.size() != size) return {};
    return hash.result();
}

QByteArray fileContentHash(const QString &path) {
    // Every pass hashes the model files (the landmark model has 100 MB): a
    // file whose stamp is unchanged keeps its hash for the program's life.
    static QMutex cacheGuard;
    static QHash<QString, std::pair<FileStamp, QByteArray>> cache;
    const FileStamp stamp = fileStamp(path);
    if (!stamp.valid()) return {};
    {
        const QMutexLocker lock(&cacheGuard);
        const auto known = cache.constFind(path);
        if (known != cache.constEnd() && known->first == stamp) return known->second;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Only tells one file from another: SHA-1 takes a quarter of SHA-256's time here.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) return {};
    // Stamped before reading, so a change made meanwhile shows at the next call.
    const QMutexLocker lock(&cacheGuard);
    cache.insert(path, {stamp, hash.result()});
    return hash.result();
}

void setFuseLikeStampsForTesting(bool on) { fuseLikeStamps = on; }

}  // namespace sortivo
