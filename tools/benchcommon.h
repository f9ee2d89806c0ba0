// What the measuring tools share: clocks, medians, peak memory and the
// photo trees they search.
#pragma once

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "run/photolist.h"

namespace sortivo {

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Median wall time in milliseconds of `runs` calls, after one call to warm up.
inline double medianMs(int runs, const std::function<void()> &step) {
    step();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(msSince(start));
    }
    return median(times);
}

// A field of /proc/self/status in KiB, such as "VmHWM" (peak resident size).
inline long statusKb(const char *field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toLong();
    return -1;
}

// A hard link where the file system allows one: the listing leaves symbolic
// links out, and copies of a large set cost disk space.
inline bool linkOrCopy(const QString &from, const QString &to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

// The photos of a set made by make_bench_photos.sh, taken from its folders
// (one per size) in turn, so that any first part of the list mixes the sizes.
inline QStringList interleavedPhotos(const QString &set) {
    std::map<QString, QStringList> groups;
    for (const QFileInfo &entry : listPhotos(set)) groups[entry.path()] << entry.filePath();
    QStringList photos;
    for (int row = 0;; ++row) {
        bool any = false;
        for (const auto &group : groups) {
            if (row >= group.second.size()) continue;
            photos << group.second[row];
            any = true;
        }
        if (!any) return photos;
    }
}

// `count` photos of the set linked into `target`, cycling through the set, in
// folders of 100 so that no folder holds one name twice.
inline bool makePhotoTree(const QStringList &photos, int count, const QString &target) {
    if (photos.isEmpty()) return false;
    for (int i = 0; i < count; ++i) {
        const QString folder = target + QStringLiteral("/part%1").arg(i / 100, 3, 10, QChar('0'));
        if (i % 100 == 0 && !QDir().mkpath(folder)) return false;
        const QString name = QStringLiteral("%1_").arg(i, 5, 10, QChar('0')) +
                             QFileInfo(photos[i % photos.size()]).fileName();
        if (!linkOrCopy(photos[i % photos.size()], folder + "/" + name)) return false;
    }
    return true;
}

}  // namespace bench

}  // namespace sortivo
