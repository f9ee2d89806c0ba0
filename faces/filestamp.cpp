#include "faces/filestamp.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <utility>

namespace sortivo {

namespace {

qint64 nanoseconds(const timespec &time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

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
    return stamp;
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

}  // namespace sortivo
