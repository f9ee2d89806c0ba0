// Measures the face index on a made-up library: the file size per 10,000
// photos, the cost of storing and looking up one photo (on its key alone, as
// on a local file system; with its content fingerprint, as on sshfs, FUSE,
// network shares and FAT; after the library was moved), of pruning, of
// opening a full index and of hashing the model file. Wall and CPU time
// (user + system) side by side.
//
//   bench_faceindex [PHOTOS [FACES_PER_PHOTO [MODEL_FILE [PHOTO_BYTES]]]]
//
// Each photo is a sparse file of about PHOTO_BYTES (3.5 MB, a 12-megapixel
// JPEG, by default) whose first and last 64 KiB are random, so that fingerprints cost
// what they cost on real photos (read from the page cache) without the disk
// space.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <random>
#include <vector>

#include "faces/matchrule.h"
#include "index/faceindex.h"

using namespace sortivo;

namespace {

QTextStream out(stdout);

// Every photo gets its own fresh random descriptors, so nothing compresses
// better than real ones would.
IndexedPhoto madeUpAnalysis(std::mt19937 &random, int faces) {
    std::uniform_real_distribution<float> value(-0.25f, 0.25f);
    IndexedPhoto analysis;
    for (int i = 0; i < faces; ++i) {
        analysis.faces.emplace_back(100 + 50 * i, 80, 180, 180);
        if (i >= maxFacesPerPhoto) continue;
        FaceDescriptor descriptor(128);
        for (long k = 0; k < descriptor.size(); ++k) descriptor(k) = value(random);
        analysis.descriptors.push_back(descriptor);
    }
    return analysis;
}

qint64 cpuNanoseconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval &t) {
        return qint64(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Wall and CPU time of one step.
struct Cost {
    qint64 wall = 0, cpu = 0;
};

template <typename Step>
Cost measure(Step step) {
    QElapsedTimer timer;
    const qint64 cpuBefore = cpuNanoseconds();
    timer.start();
    step();
    return {timer.nsecsElapsed(), cpuNanoseconds() - cpuBefore};
}

void report(const char *what, const Cost &cost, int count) {
    out << what << ": wall " << QString::number(cost.wall / 1e6, 'f', 1) << " ms, CPU "
        << QString::number(cost.cpu / 1e6, 'f', 1) << " ms; per photo wall "
        << QString::number(cost.wall / 1e3 / count, 'f', 1) << " us, CPU "
        << QString::number(cost.cpu / 1e3 / count, 'f', 1) << " us\n";
}

// A sparse file of `bytes` with random ends.
bool writePhoto(const QString &path, qint64 bytes, std::mt19937 &random) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const qint64 end = std::min(bytes, fingerprintSpan);
    QByteArray head(int(end), Qt::Uninitialized), tail = head;
    for (char &byte : head) byte = static_cast<char>(random());
    for (char &byte : tail) byte = static_cast<char>(random());
    return file.write(head) == end && file.resize(bytes) && file.seek(bytes - end) &&
           file.write(tail) == end;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int count = arguments.size() > 1 ? arguments.at(1).toInt() : 10000;
    const int faces = arguments.size() > 2 ? arguments.at(2).toInt() : 2;
    const QString model =
        arguments.size() > 3 ? arguments.at(3) : QString::fromLatin1(modelFileName);
    const qint64 photoBytes = arguments.size() > 4 ? arguments.at(4).toLongLong() : 3500000;

    QTemporaryDir sandbox;
    if (!sandbox.isValid() || count <= 0 || photoBytes <= 0) return 1;
    // Paths as long as a camera's files in a dated folder of a home folder,
    // a hundred photos to a folder.
    const QString library = sandbox.path() + QStringLiteral("/Pictures/2019");
    const auto photoPaths = [&](const QString &root) {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << root + QStringLiteral("/2019-07 Summer holiday %1/IMG_20190712_%2.jpg")
                                .arg(i / 100, 3, 10, QLatin1Char('0'))
                                .arg(i, 6, 10, QLatin1Char('0'));
        return paths;
    };
    QFileInfoList photos;
    std::mt19937 random(1);
    for (const QString &path : photoPaths(library)) {
        // No two of one size, as with real photos.
        if (!QDir().mkpath(QFileInfo(path).path()) ||
            !writePhoto(path, photoBytes + photos.size(), random))
            return 1;
        photos << QFileInfo(path);
    }

    QElapsedTimer timer;
    timer.start();
    const QByteArray modelHash = fileContentHash(model);
    const qint64 hashing = timer.nsecsElapsed();
    const AnalysisIdentity identity{QByteArray(32, 'c'),
                                    modelHash.isEmpty() ? QByteArray(32, 'm') : modelHash, 1};
    const QString folder = sandbox.path() + QStringLiteral("/Documents/Sortivo");
    std::vector<IndexedPhoto> analyses;
    for (int i = 0; i < count; ++i) analyses.push_back(madeUpAnalysis(random, faces));

    Cost storing, lookingUp, fingerprinted, followed, forgetting, pruningNothing, pruningMoved;
    qint64 opening = 0;
    int hits = 0, fingerprintHits = 0, followedHits = 0;
    {
        FaceIndex index(folder, identity);
        if (!index.usable()) return 1;
        // As a search stores: stamp and fingerprint taken before the analysis.
        storing = measure([&] {
            for (int i = 0; i < count; ++i) {
                const QString path = photos.at(i).absoluteFilePath();
                index.store(path, fileStamp(path), contentFingerprint(path),
                            analyses[static_cast<size_t>(i)]);
            }
        });
    }
    {
        timer.restart();
        FaceIndex index(folder, identity);
        opening = timer.nsecsElapsed();
        lookingUp = measure([&] {
            for (const QFileInfo &photo : photos) hits += index.lookup(photo).has_value();
        });
        QStringList listed;
        for (const QFileInfo &photo : photos) listed << photo.filePath();
        forgetting = measure([&] { index.forgetMissing(library, listed); });
        pruningNothing = measure([&] { index.forgetGoneFolders(); });
        if (!index.takeNotices().isEmpty()) return 1;
    }
    {
        // Stamps as sshfs reports them: every photo's fingerprint is read.
        setFuseLikeStampsForTesting(true);
        FaceIndex index(folder, identity);
        fingerprinted = measure([&] {
            for (const QFileInfo &photo : photos)
                fingerprintHits += index.lookup(photo).has_value();
        });
        setFuseLikeStampsForTesting(false);
    }
    const QString moved = sandbox.path() + QStringLiteral("/Archive/2019");
    if (!QDir().mkpath(QFileInfo(moved).path()) || !QDir().rename(library, moved)) return 1;
    {
        FaceIndex index(folder, identity);
        const QStringList movedPaths = photoPaths(moved);
        followed = measure([&] {
            for (const QString &path : movedPaths)
                followedHits += index.lookup(QFileInfo(path)).has_value();
        });
        pruningMoved = measure([&] { index.forgetGoneFolders(); });
        if (!index.takeNotices().isEmpty()) return 1;
    }

    const qint64 size = QFileInfo(folder + QLatin1Char('/') + faceIndexFileName).size();
    out << count << " photos of " << photoBytes << " bytes, " << faces
        << " faces each; hits: " << hits << " on the key, " << fingerprintHits
        << " by fingerprint, " << followedHits << " after the move\n";
    out << "index file: " << size << " bytes, " << size / count << " bytes per photo, "
        << QString::number(size * 10000.0 / count / 1e6, 'f', 1) << " MB per 10,000 photos\n";
    report("store (with stamp and fingerprint)", storing, count);
    report("lookup on the key (local file system)", lookingUp, count);
    report("lookup with fingerprint (FUSE-like stamps)", fingerprinted, count);
    report("lookup of the moved library (by fingerprint)", followed, count);
    report("forgetMissing, nothing gone", forgetting, count);
    report("forgetGoneFolders, nothing gone", pruningNothing, count);
    report("forgetGoneFolders, the whole library moved", pruningMoved, count);
    out << "opening the full index (with its quick check): "
        << QString::number(opening / 1e6, 'f', 1) << " ms\n";
    if (!modelHash.isEmpty())
        out << "SHA-1 of " << model << " (" << QFileInfo(model).size()
            << " bytes): " << QString::number(hashing / 1e6, 'f', 1) << " ms\n";
    return hits == count && fingerprintHits == count && followedHits == count ? 0 : 1;
}
