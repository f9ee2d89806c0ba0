/*
 * Turns one copy into a line of CSV text and appends it to the record in the output folder.
 * appendCopyRecord opens the file through the folder's descriptor, locks it, then writes what
 * copyRecordText builds from fields passed through csvField. The lock is held from the size check
 * to the end of the write, so the header goes only into a file that is still empty.
 */
#include "run/copyrecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "run/copyphoto.h"

namespace sortivo {

QString csvField(const QString &value) {
    const bool quoted = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                        value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
    if (!quoted) return value;
    QString doubled = value;
    // Before the outer quotes go on, or they would be doubled too: a"b ends as "a""b".
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString copyRecordHeader() {
    return QStringLiteral("when,road,person,copy,source,distance,copied\r\n");
}

QString copyRecordText(const CopyRecordLine &line) {
    // With its offset from UTC, so records made in different time zones sort.
    const QDateTime when = line.when.toOffsetFromUtc(line.when.offsetFromUtc());
    // Same order as the names in copyRecordHeader: change both together.
    const QStringList fields = {
        when.toString(Qt::ISODate),
        line.road,
        line.person,
        line.copyName,
        line.sourcePath,
        QString::number(static_cast<double>(line.distance), 'f', 4),
        line.alreadyThere ? QStringLiteral("already there") : QStringLiteral("copied"),
    };
    QStringList written;
    for (const QString &field : fields) written << csvField(field);
    return written.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

namespace {

bool writeAll(int descriptor, const QByteArray &bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(descriptor, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as failure, so a write that makes no progress cannot loop forever.
        if (written <= 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

bool appendCopyRecord(const OutputFolder &folder, const CopyRecordLine &line) {
    if (!folder.isOpen()) return false;
    const int descriptor = ::openat(folder.descriptor(), copyRecordFileName,
                                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    // Two searches into one output folder take turns, so that only the first
    // line of the file is a header.
    while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat status;
    bool written = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    QByteArray bytes;
    if (written && status.st_size == 0) bytes = copyRecordHeader().toUtf8();
    bytes += copyRecordText(line).toUtf8();
    written = written && writeAll(descriptor, bytes);
    // close stands first so that it runs even after a failed write, which also releases the lock.
    return ::close(descriptor) == 0 && written;
}

}  // namespace sortivo
