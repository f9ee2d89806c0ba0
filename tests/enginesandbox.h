// The sandbox of the tests that run searches: a HOME, a working folder with
// the cascade and the model file, a photo tree and an output folder per test,
// photo trees built from the face fixtures and the expected log lines. Needs
// nothing of the window, so engine tests link the engine only.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "faces/cascadedetector.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "run/copyrecord.h"
#include "testfiles.h"
#include "texts/messages.h"

namespace sortivo {

namespace fixture {

inline QString u8(const char *utf8) { return QString::fromUtf8(utf8); }

inline QString facePhoto(const QString &relative) {
    return QStringLiteral(SORTIVO_TEST_DATA "/faces/") + relative;
}

inline QString runFile(const char *name) { return QStringLiteral(SORTIVO_RUN_DIR "/") + name; }

// ---- log lines ---------------------------------------------------------------

inline QString referenceOpenedLine(const QString &path) { return u8("打开人脸基准照片:") + path; }
inline QString referenceCountLine(int count) {
    return u8("基准照片人脸个数:") + QString::number(count);
}
inline QString entryLine(int photos) {
    return u8("AI开始整理照片，共") + QString::number(photos) + u8("张");
}
inline QString analysisLine(int position, const QString &path) {
    return u8("AI正在分析第") + QString::number(position) + u8("张:") + path;
}
inline QString foundLine(int count, const QString &destination) {
    return u8("AI找到第") + QString::number(count) + u8("张含有相似人脸的照片,已拷贝至") +
           destination;
}
inline QString notCopiedLine(int count, const QString &destination, const QString &reason) {
    return u8("AI找到第") + QString::number(count) + messages::text(messages::foundNotCopied) +
           destination + messages::text(messages::copyFailureReason) + reason;
}
inline QString summaryLine(int count) {
    return u8("AI智能照片整理完毕，共找到") + QString::number(count) + u8("张相似人脸照片");
}
// The summary of a search some of whose copies failed.
inline QString summaryLine(int count, int copyFailures) {
    return summaryLine(count) + u8("，其中") + QString::number(copyFailures) + u8("张未能拷贝");
}

// ---- files -------------------------------------------------------------------

// A fixture photo copied unchanged.
inline bool copyFace(const QString &fixture, const QString &destination) {
    return QDir().mkpath(QFileInfo(destination).absolutePath()) &&
           QFile::copy(facePhoto(fixture), destination);
}

// A fixture photo scaled down, so a search over it costs less; still a real face.
inline bool scaleFace(const QString &fixture, double scale, const QString &destination) {
    const cv::Mat photo = cv::imread(localPath(facePhoto(fixture)), cv::IMREAD_COLOR);
    if (photo.empty() || !QDir().mkpath(QFileInfo(destination).absolutePath())) return false;
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    return cv::imwrite(localPath(destination), scaled);
}

// A photo 7000 pixels wide and 1 high: the search's reduction leaves no rows.
inline bool writeStrip(const QString &destination) {
    return QDir().mkpath(QFileInfo(destination).absolutePath()) &&
           cv::imwrite(localPath(destination), cv::Mat(1, 7000, CV_8UC3, cv::Scalar(90, 120, 150)));
}

// Names of the entries directly in a folder, hidden ones included.
inline QStringList entriesOf(const QString &folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The entries of an output folder but the record of copies: what a search put there.
inline QStringList copiesIn(const QString &folder) {
    QStringList entries = entriesOf(folder);
    entries.removeAll(QLatin1String(copyRecordFileName));
    return entries;
}

// The records of a CSV file as RFC 4180 reads them: fields split at commas,
// records at CR LF (or a lone LF), a quoted field taking commas, line breaks
// and doubled quotes as they are.
inline QList<QStringList> parseCsv(const QByteArray &utf8) {
    const QString text = QString::fromUtf8(utf8);
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != QLatin1Char('"'))
                field += c;
            else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"'))
                field += text.at(++i);
            else
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !fields.isEmpty()) records << (fields << field);
    return records;
}

// ---- the sandbox ---------------------------------------------------------------

// One per test: HOME (so Documents is HOME/Documents), the current folder with
// the cascade and a link to the model file, a photo folder and the path of an
// output folder that does not exist yet.
class Sandbox {
public:
    bool open() {
        dir_ = std::make_unique<QTemporaryDir>();
        if (!dir_->isValid()) return false;
        savedHome_ = qgetenv("HOME");
        savedCurrent_ = QDir::currentPath();
        // A desktop's user-dirs.dirs could move Documents out of the sandbox.
        qunsetenv("XDG_CONFIG_HOME");
        home = dir_->filePath(QStringLiteral("home"));
        work = dir_->filePath(QStringLiteral("work"));
        photos = dir_->filePath(QStringLiteral("photos"));
        output = dir_->filePath(QStringLiteral("output"));
        workFolder = home + QStringLiteral("/Documents/Sortivo");
        storedFace = workFolder + QStringLiteral("/myface.jpg");
        qputenv("HOME", QFile::encodeName(home));
        return QDir().mkpath(home) && QDir().mkpath(work) && QDir().mkpath(photos) &&
               QDir::setCurrent(work) && putCascade() && putModel();
    }

    void close() {
        QDir::setCurrent(savedCurrent_);
        qputenv("HOME", savedHome_);
        dir_.reset();
    }

    QString root() const { return dir_->path(); }
    QString path(const QString &relative) const { return dir_->filePath(relative); }
    QString photo(const QString &relative) const { return photos + QLatin1Char('/') + relative; }
    QString cascadeFile() const { return work + QLatin1Char('/') + QString(cascadeFileName); }
    QString modelFile() const { return work + QLatin1Char('/') + QString(modelFileName); }

    // The own detector's self-check picture lies beside the cascade.
    bool putCascade() const {
        const QString checkImage = work + QLatin1Char('/') + QString(detectorCheckImageName);
        return QFile::copy(runFile(cascadeFileName), cascadeFile()) &&
               (QFileInfo::exists(checkImage) ||
                QFile::copy(runFile(detectorCheckImageName), checkImage));
    }
    bool putModel() const { return QFile::link(runFile(modelFileName), modelFile()); }

    QString home, work, photos, output, workFolder, storedFace;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray savedHome_;
    QString savedCurrent_;
};

}  // namespace fixture

}  // namespace sortivo
