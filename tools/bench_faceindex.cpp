// Measures the face index on a made-up library: the file size per 10,000
// photos, the cost of storing and looking up one photo, of opening a full
// index and of hashing the model file.
//
//   bench_faceindex [PHOTOS [FACES_PER_PHOTO [MODEL_FILE]]]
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

void report(const char *what, qint64 nanoseconds, int count) {
    out << what << ": " << QString::number(nanoseconds / 1e6, 'f', 1) << " ms in all, "
        << QString::number(nanoseconds / 1e3 / count, 'f', 1) << " us per photo\n";
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int count = arguments.size() > 1 ? arguments.at(1).toInt() : 10000;
    const int faces = arguments.size() > 2 ? arguments.at(2).toInt() : 2;
    const QString model =
        arguments.size() > 3 ? arguments.at(3) : QString::fromLatin1(modelFileName);

    QTemporaryDir sandbox;
    if (!sandbox.isValid() || count <= 0) return 1;
    // Paths as long as a camera's files in a dated folder of a home folder.
    const QString tree = sandbox.path() + QStringLiteral("/Pictures/2019/2019-07 Summer holiday");
    if (!QDir().mkpath(tree)) return 1;
    QFileInfoList photos;
    for (int i = 0; i < count; ++i) {
        const QString path =
            tree + QStringLiteral("/IMG_20190712_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("jpeg") != 4) return 1;
        photos << QFileInfo(path);
    }

    QElapsedTimer timer;
    timer.start();
    const QByteArray modelHash = fileContentHash(model);
    const qint64 hashing = timer.nsecsElapsed();
    const AnalysisIdentity identity{QByteArray(32, 'c'),
                                    modelHash.isEmpty() ? QByteArray(32, 'm') : modelHash, 1};
    const QString folder = sandbox.path() + QStringLiteral("/Documents/Sortivo");
    std::mt19937 random(1);
    std::vector<IndexedPhoto> analyses;
    for (int i = 0; i < count; ++i) analyses.push_back(madeUpAnalysis(random, faces));

    qint64 storing = 0, lookingUp = 0, opening = 0, forgetting = 0;
    int hits = 0;
    {
        FaceIndex index(folder, identity);
        if (!index.usable()) return 1;
        timer.restart();
        for (int i = 0; i < count; ++i) index.store(photos.at(i), analyses[static_cast<size_t>(i)]);
        storing = timer.nsecsElapsed();
    }
    {
        timer.restart();
        FaceIndex index(folder, identity);
        opening = timer.nsecsElapsed();
        timer.restart();
        for (const QFileInfo &photo : photos) hits += index.lookup(photo).has_value();
        lookingUp = timer.nsecsElapsed();
        QStringList listed;
        for (const QFileInfo &photo : photos) listed << photo.filePath();
        timer.restart();
        index.forgetMissing(tree, listed);
        forgetting = timer.nsecsElapsed();
        if (!index.takeNotices().isEmpty()) return 1;
    }

    const qint64 size = QFileInfo(folder + QLatin1Char('/') + faceIndexFileName).size();
    out << count << " photos, " << faces << " faces each, " << hits << " hits\n";
    out << "index file: " << size << " bytes, " << size / count << " bytes per photo, "
        << QString::number(size * 10000.0 / count / 1e6, 'f', 1) << " MB per 10,000 photos\n";
    report("store", storing, count);
    report("lookup", lookingUp, count);
    report("forgetMissing, nothing gone", forgetting, count);
    out << "opening the full index (with its quick check): "
        << QString::number(opening / 1e6, 'f', 1) << " ms\n";
    if (!modelHash.isEmpty())
        out << "SHA-256 of " << model << " (" << QFileInfo(model).size()
            << " bytes): " << QString::number(hashing / 1e6, 'f', 1) << " ms\n";
    return hits == count ? 0 : 1;
}
