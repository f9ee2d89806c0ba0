#include "run/photoanalysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <opencv2/imgcodecs.hpp>

#include "faces/facefinder.h"
#include "reference/referencephoto.h"

namespace {

// Closes the descriptor however the reading ends.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// The whole file from its start; empty when a read fails.
std::vector<uchar> readWhole(int descriptor, off_t size) {
    std::vector<uchar> bytes(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // shortened meanwhile: decoded as far as it goes
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

PhotoAnalysis analysePhoto(const QString &path, FaceFinder *finder) {
    PhotoAnalysis result;
    try {
        // Opened without waiting (a FIFO put in a photo's place would wait for
        // a writer for good), then read only when it is a regular file.
        const FileDescriptor file(
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) return result;
        struct stat status;
        if (::fstat(file.get(), &status) != 0) return result;
        if (!S_ISREG(status.st_mode)) {
            result.verdict = PhotoVerdict::NotAFile;
            return result;
        }
        if (headerPixelCount(file.get()) > maxReferencePixels) {
            result.verdict = PhotoVerdict::TooLarge;
            return result;
        }
        const std::vector<uchar> bytes = readWhole(file.get(), status.st_size);
        if (bytes.empty()) return result;
        const cv::Mat photo = cv::imdecode(bytes, cv::IMREAD_COLOR);
        if (photo.empty()) return result;
        if (reducesToNothing(photo)) {
            result.verdict = PhotoVerdict::TooThin;
            return result;
        }
        result.reduced = reducePhoto(photo);
        if (finder) result.faces = finder->find(result.reduced);
        result.verdict = PhotoVerdict::Examined;
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: this photo only.
        result = PhotoAnalysis();
    }
    return result;
}
