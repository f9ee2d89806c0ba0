// What identifies one state of a file, so that work done on it can be kept
// while it stays as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace sortivo {

// Besides size and modification time (which `touch`, `cp -p` and editors that
// keep times set at will), the inode and the inode's change time, which no
// program can set back on a local file system. Network and FUSE file systems
// and FAT report what they like for those two (sshfs gives the modification
// time as change time and keeps a path's inode across replacements; FAT has
// no inodes): see stampRevealsReplacement().
struct FileStamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    qint64 ctimeNs = 0;
    quint64 device = 0;  // st_dev of the file system holding the file
    bool valid() const { return size >= 0; }
    bool operator==(const FileStamp &other) const {
        return size == other.size && mtimeNs == other.mtimeNs && inode == other.inode &&
               ctimeNs == other.ctimeNs && device == other.device;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The stamp of the file at `path` now (links followed); invalid when it
// cannot be read or is no regular file.
FileStamp fileStamp(const QString &path);

// Whether the file system holding `path` keeps inode and change time honestly,
// so that a file replaced or rewritten in place always shows a new stamp,
// whatever times were set back: true only for the known local POSIX file
// systems (ext2/3/4, XFS, Btrfs, tmpfs, F2FS, ZFS, overlayfs and a few more),
// decided by statfs(2). FUSE, NFS, SMB/CIFS, FAT, exFAT, NTFS, ISO 9660 and
// anything unknown count as untrustworthy, as does a path statfs cannot reach.
bool stampRevealsReplacement(const QString &path);

// Bytes read from each end of a file for its fingerprint.
inline constexpr qint64 fingerprintSpan = 64 * 1024;

// A fast fingerprint of the file's content: SHA-1 of its size (8 bytes, little
// endian), its first 64 KiB and its last 64 KiB (the whole file when it is no
// larger than both). A compressed photo whose picture changes changes to its
// end, and its metadata lies at its start; an uncompressed one (BMP, plain
// TIFF) retouched only in its middle keeps both ends, which is why the index
// asks for size and modification time besides. Empty when the file cannot be
// read or its size changes while it is read.
QByteArray contentFingerprint(const QString &path);

// SHA-1 of the file's bytes; empty when it cannot be read.
QByteArray fileContentHash(const QString &path);

// Tests: while on, every file's stamp looks as sshfs reports it (change time
// equal to the modification time, an inode fixed by the path alone) and no
// file system keeps honest stamps.
void setFuseLikeStampsForTesting(bool on);

}  // namespace sortivo
