// What identifies one state of a file, so that work done on it can be kept
// while it stays as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace sortivo {

// Besides size and modification time (which `touch`, `cp -p` and editors that
// keep times set at will), the inode and the inode's change time, which no
// program can set back.
struct FileStamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    qint64 ctimeNs = 0;
    bool valid() const { return size >= 0; }
    bool operator==(const FileStamp &other) const {
        return size == other.size && mtimeNs == other.mtimeNs && inode == other.inode &&
               ctimeNs == other.ctimeNs;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The stamp of the file at `path` now (links followed); invalid when it
// cannot be read or is no regular file.
FileStamp fileStamp(const QString &path);

// SHA-1 of the file's bytes; empty when it cannot be read.
QByteArray fileContentHash(const QString &path);

}  // namespace sortivo
