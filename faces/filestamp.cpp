#include "faces/filestamp.h"

#include <sys/stat.h>

#include <QFile>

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

}  // namespace sortivo
