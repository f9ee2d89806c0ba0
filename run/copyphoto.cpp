#include "run/copyphoto.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return descriptor_; }
    bool isValid() const { return descriptor_ >= 0; }
    // Closes now, giving close's own result: a network file system may report
    // a failed write only here.
    int close() { return ::close(std::exchange(descriptor_, -1)); }

private:
    int descriptor_;
};

QString systemError(int errorCode) { return qt_error_string(errorCode); }

QByteArray encodedName(const QString &name) { return QFile::encodeName(name); }

bool isTemporaryCopyName(const char *name) {
    const size_t prefixLength = sizeof(temporaryCopyPrefix) - 1;
    if (std::strncmp(name, temporaryCopyPrefix, prefixLength) != 0) return false;
    const char *rest = name + prefixLength;
    if (std::strlen(rest) != size_t(temporaryCopyRandomLength)) return false;
    for (; *rest; ++rest) {
        const char c = *rest;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

QByteArray newTemporaryCopyName() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(temporaryCopyPrefix);
    for (int i = 0; i < temporaryCopyRandomLength; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    return name;
}

// Reads all of `size` bytes at `offset`, or fewer at the file's end.
ssize_t readFully(int descriptor, char *buffer, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(descriptor, buffer + done, size - done, offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

bool sameContent(int a, int b) {
    struct stat statA, statB;
    if (::fstat(a, &statA) != 0 || ::fstat(b, &statB) != 0) return false;
    if (statA.st_size != statB.st_size) return false;
    constexpr size_t chunkSize = 64 * 1024;
    QByteArray chunkA(chunkSize, Qt::Uninitialized), chunkB(chunkSize, Qt::Uninitialized);
    for (off_t offset = 0; offset < statA.st_size; offset += off_t(chunkSize)) {
        const ssize_t gotA = readFully(a, chunkA.data(), chunkSize, offset);
        const ssize_t gotB = readFully(b, chunkB.data(), chunkSize, offset);
        // A read error or a file changed meanwhile counts as a difference:
        // when in doubt, the photo goes under a new name.
        if (gotA <= 0 || gotA != gotB || std::memcmp(chunkA.data(), chunkB.data(), gotA) != 0)
            return false;
    }
    return true;
}

// Where a photo goes inside the opened folder: `fileName` or the first free
// numbered name, or a name whose file is the photo or has its content.
// `photo` is the open photo, `photoStat` its status.
CopyTarget chooseTargetIn(const OutputFolder &folder, int photo, const struct stat &photoStat,
                          const QString &fileName) {
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? fileName : numberedName(fileName, n);
        const QString destination = folder.path() + QLatin1Char('/') + name;
        // The folder itself and its parent are never free names.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) continue;
        const QByteArray encoded = encodedName(name);
        struct stat entry;
        // Not following a link: a link, even a dangling one, holds its name.
        if (::fstatat(folder.descriptor(), encoded.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            // Free; or an error, which the copy then names.
            return {destination, false};
        if (!S_ISREG(entry.st_mode)) continue;
        if (entry.st_dev == photoStat.st_dev && entry.st_ino == photoStat.st_ino)
            return {destination, true};
        const Descriptor there(::openat(folder.descriptor(), encoded.constData(),
                                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (there.isValid() && sameContent(photo, there.get())) return {destination, true};
    }
}

bool writeAll(int descriptor, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Gives the copy of `photo` its content, then its permissions and times as far
// as the file system keeps them (FAT refuses some permissions): the photo
// itself is what must not be lost. False with errno set when the content
// could not be written.
bool fillCopy(int photo, const struct stat &photoStat, int copy) {
    constexpr size_t chunkSize = 256 * 1024;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    for (off_t offset = 0;;) {
        const ssize_t got = readFully(photo, chunk.data(), chunkSize, offset);
        if (got < 0) return false;
        if (got == 0) break;
        if (!writeAll(copy, chunk.constData(), size_t(got))) return false;
        offset += got;
    }
    ::fchmod(copy, photoStat.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
    // Last, as the writes above change them: a file manager sorts by them.
    const struct timespec times[2] = {photoStat.st_atim, photoStat.st_mtim};
    ::futimens(copy, times);
    return true;
}

// Gives the temporary copy the name `name` unless something has it already.
// Returns 0, or the error: EEXIST when the name is taken.
int placeWithoutReplacing(int folder, const char *temporary, const char *name) {
    if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without that kind of rename: a hard link claims the name
    // in one step just as well.
    if (::linkat(folder, temporary, folder, name, 0) == 0) {
        ::unlinkat(folder, temporary, 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // Neither (some FAT and FUSE file systems): look, then rename, as Qt's own
    // copy does there.
    struct stat entry;
    if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(folder, temporary, folder, name) == 0 ? 0 : errno;
}

enum class Placing { Placed, NameTaken, TemporaryRemoved, Failed };

// Writes the copy under a temporary name of its own in the folder, then gives
// it `name`. The temporary file is locked while it is written, which tells the
// removal of leftovers that its writer still runs.
Placing placeCopy(const OutputFolder &folder, int photo, const struct stat &photoStat,
                  const QString &name, QString *errorText) {
    const int folderDescriptor = folder.descriptor();
    QByteArray temporary;
    int created = -1;
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temporary = newTemporaryCopyName();
        created = ::openat(folderDescriptor, temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (created < 0 && errno != EEXIST) break;
    }
    if (created < 0) {
        *errorText = systemError(errno);
        return Placing::Failed;
    }
    Descriptor copy(created);
    ::flock(copy.get(), LOCK_EX);  // where locks are not supported, leftovers stay
    const auto removeTemporary = [&] { ::unlinkat(folderDescriptor, temporary.constData(), 0); };

    if (!fillCopy(photo, photoStat, copy.get())) {
        *errorText = systemError(errno);
        removeTemporary();
        return Placing::Failed;
    }
    const QByteArray encoded = encodedName(name);
    const int placing =
        placeWithoutReplacing(folderDescriptor, temporary.constData(), encoded.constData());
    if (placing != 0) {
        struct stat written;
        // Another search opening this folder took it for a leftover just
        // before it was locked: written again, under a new temporary name.
        if (placing == ENOENT && ::fstat(copy.get(), &written) == 0 && written.st_nlink == 0)
            return Placing::TemporaryRemoved;
        removeTemporary();
        if (placing == EEXIST) return Placing::NameTaken;
        *errorText = systemError(placing);
        return Placing::Failed;
    }
    if (copy.close() != 0) {
        *errorText = systemError(errno);
        ::unlinkat(folderDescriptor, encoded.constData(), 0);
        return Placing::Failed;
    }
    return Placing::Placed;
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

OutputFolder::OutputFolder(const QString &path) : path_(path) {
    // Resolved once, now: later the folder is only ever reached through the
    // descriptor, and a link put in its place before the open is refused.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QByteArray opened = encodedName(canonical.isEmpty() ? path : canonical);
    descriptor_ = ::open(opened.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor_ < 0) {
        errorText_ = systemError(errno);
        return;
    }
    removeLeftoverCopies();
}

OutputFolder::~OutputFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

OutputFolder::OutputFolder(OutputFolder &&other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      errorText_(std::move(other.errorText_)) {}

OutputFolder &OutputFolder::operator=(OutputFolder &&other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        path_ = std::move(other.path_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        errorText_ = std::move(other.errorText_);
    }
    return *this;
}

void OutputFolder::removeLeftoverCopies() const {
    const int listed = ::openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR *folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return;
    }
    while (const dirent *entry = ::readdir(folder)) {
        if (!isTemporaryCopyName(entry->d_name)) continue;
        const Descriptor leftover(::openat(
            descriptor_, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat opened, named;
        if (!leftover.isValid() || ::fstat(leftover.get(), &opened) != 0 ||
            !S_ISREG(opened.st_mode))
            continue;
        // A copy being written holds its lock; one whose writer was killed does not.
        if (::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(descriptor_, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(descriptor_, entry->d_name, 0);
    }
    ::closedir(folder);
}

OutputCopy copyIntoOutputFolder(const QString &source, const OutputFolder &outputFolder,
                                const QString &fileName) {
    // A listed name never holds a "/", but the copy must not trust that:
    // "/" at its start still names a file directly in the folder, any other
    // would lead elsewhere.
    QString name = fileName;
    while (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
    if (name.contains(QLatin1Char('/')))
        return {outputFolder.path() + QLatin1Char('/') + fileName, false,
                messages::text(messages::copyTargetOutsideOutput)};
    if (!outputFolder.isOpen())
        return {outputFolder.path() + QLatin1Char('/') + name, false, outputFolder.errorText()};

    // Compared and copied from one open file, whatever happens to its name.
    const Descriptor photo(
        ::open(encodedName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat photoStat;
    QString errorText;
    if (!photo.isValid() || ::fstat(photo.get(), &photoStat) != 0)
        errorText = systemError(errno);
    else if (!S_ISREG(photoStat.st_mode))
        errorText = systemError(EINVAL);
    if (!errorText.isEmpty())
        return {outputFolder.path() + QLatin1Char('/') + name, false, errorText};

    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        const CopyTarget target = chooseTargetIn(outputFolder, photo.get(), photoStat, name);
        if (target.alreadyThere) return {target.destination, true, QString(), true};
        const QString chosenName = target.destination.mid(outputFolder.path().size() + 1);
        switch (placeCopy(outputFolder, photo.get(), photoStat, chosenName, &errorText)) {
            case Placing::Placed:
                return {target.destination, true, QString()};
            case Placing::Failed:
                return {target.destination, false, errorText};
            case Placing::NameTaken:
            case Placing::TemporaryRemoved:
                if (attempt == attempts) return {target.destination, false, systemError(EEXIST)};
                break;
        }
    }
}

OutputCopy copyIntoOutputFolder(const QString &source, const QString &outputFolder,
                                const QString &fileName) {
    return copyIntoOutputFolder(source, OutputFolder(outputFolder), fileName);
}

}  // namespace sortivo
