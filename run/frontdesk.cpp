#include "run/frontdesk.h"

#include <malloc.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "config/datafolder.h"
#include "faces/facedescriptor.h"
#include "faces/facedetector.h"
#include "run/folders.h"
#include "texts/messages.h"

namespace sortivo {

using messages::text;

namespace {

// Every photo needs an image buffer of tens of megabytes. By default glibc maps
// each one freshly and hands it back when the photo is done, which made decoding
// a 12-megapixel JPEG cost about 140 ms instead of 31 ms here. Keeping freed
// buffers for the next photo costs no more than the largest photo's memory.
void keepLargeBuffers() {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

QStringList dataFileNames() {
    return {QString::fromLocal8Bit(cascadeFileName), QString::fromLocal8Bit(modelFileName)};
}

QStringList missingFiles(const QString &folder) {
    QStringList missing;
    for (const QString &name : dataFileNames())
        if (!QFileInfo(QDir(folder).filePath(name)).isFile()) missing << name;
    return missing;
}

}  // namespace

void prepareProcess() {
    fillHomeFromPasswordDatabase();
    keepLargeBuffers();
    useSingleBlasThread();
    // Also for the reference photo analysed before any search: both programs
    // find the same faces on it as a search would.
    keepOpenCvOnOneThread();
}

QString workFolder() {
    const QStringList documents =
        QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return (documents.isEmpty() ? QDir::homePath() : documents.first()) +
           QStringLiteral("/Sortivo");
}

QString storedFacePath(const FaceRoad &road) {
    return workFolder() + QLatin1Char('/') + road.storedFaceFileName();
}

ReferenceFace lastStoredReferenceFace(std::shared_ptr<FaceRoad> road) {
    if (!road) return {};
    const QString path = storedFacePath(*road);
    keepStoredFacePrivate(path);
    for (int number = 2; QFileInfo(furtherFacePath(path, number)).isFile(); ++number)
        keepStoredFacePrivate(furtherFacePath(path, number));
    return readStoredPerson(std::move(road), path);
}

QStringList defaultDataPlaces() {
    QStringList places;
    for (const QString &place :
         {QDir::currentPath(), QCoreApplication::applicationDirPath(), installedDataFolder()})
        places << QDir::cleanPath(QDir::current().absoluteFilePath(place));
    places.removeDuplicates();
    return places;
}

DataFolderLookup findDataFolder(const QStringList &places) {
    DataFolderLookup lookup;
    lookup.places = places;
    for (const QString &place : places) {
        if (missingFiles(place).isEmpty()) {
            lookup.folder = place;
            break;
        }
    }
    return lookup;
}

QString missingDataFilesText(const DataFolderLookup &lookup) {
    QString shown =
        text(messages::dataFilesNotFound).arg(dataFileNames().at(0), dataFileNames().at(1));
    for (const QString &place : lookup.places)
        shown += text(messages::dataFilesMissingIn).arg(place, missingFiles(place).join(", "));
    return shown + text(messages::dataFilesHint);
}

std::string cascadeFilePath(const QString &dataFolder) {
    return localPath(QDir(dataFolder).filePath(QString::fromLocal8Bit(cascadeFileName)));
}

QString programFilePath(const QString &name) {
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside)) return beside;
    const QString installed = installedDataFolder() + QLatin1Char('/') + name;
    return QFileInfo::exists(installed) ? installed : beside;
}

StartRefusal admitStart(const QString &photoFolder, const QString &outputFolder,
                        int referenceFaceCount) {
    if (photoFolder.isEmpty()) return StartRefusal::NoPhotoFolder;
    const QFileInfo photos(photoFolder);
    if (!photos.isDir())
        return photos.exists() ? StartRefusal::PhotoFolderNotAFolder
                               : StartRefusal::PhotoFolderMissing;
    if (outputFolder.isEmpty()) return StartRefusal::NoOutputFolder;
    if (sameFolder(outputFolder, photoFolder)) return StartRefusal::SameFolders;
    // A missing output folder is made below; an existing one must take the copies
    // (a plain file in its place takes none, whoever asks).
    const QFileInfo output(outputFolder);
    if (output.exists() && (!output.isDir() || !canWriteInFolder(outputFolder)))
        return StartRefusal::OutputFolderNotWritable;
    if (referenceFaceCount == 0) return StartRefusal::NoReferenceFace;
    if (referenceFaceCount > 1) return StartRefusal::TooManyReferenceFaces;
    if (!output.exists() && !QDir().mkpath(outputFolder))
        return StartRefusal::OutputFolderNotCreated;
    return StartRefusal::None;
}

QString startRefusalText(StartRefusal refusal, const QString &shownPhotoFolder,
                         const QString &shownOutputFolder) {
    switch (refusal) {
        case StartRefusal::NoPhotoFolder:
            return text(messages::choosePhotoFolder);
        case StartRefusal::PhotoFolderMissing:
            return text(messages::photoFolderMissing) + shownPhotoFolder;
        case StartRefusal::PhotoFolderNotAFolder:
            return text(messages::photoFolderNotAFolder) + shownPhotoFolder;
        case StartRefusal::NoOutputFolder:
            return text(messages::chooseOutputFolder);
        case StartRefusal::SameFolders:
            return text(messages::sameFolders);
        case StartRefusal::OutputFolderNotWritable:
            return text(messages::outputFolderNotWritable) + shownOutputFolder;
        case StartRefusal::NoReferenceFace:
            return text(messages::chooseReferencePhoto);
        case StartRefusal::TooManyReferenceFaces:
            return text(messages::tooManyReferenceFaces);
        case StartRefusal::OutputFolderNotCreated:
            return text(messages::outputFolderNotCreated) + shownOutputFolder;
        case StartRefusal::None:
            break;
    }
    return {};
}

bool ReferenceDetector::load(const QString &dataFolder) {
    loaded_ = road_ && road_->loadDetector(dataFolder);
    return loaded_;
}

ReferencePhoto ReferenceDetector::choose(const QString &photo, const QString &storedFacePath) {
    if (!loaded_) return chooseReferencePhoto(photo, DetectFaces(), storedFacePath);
    return chooseReferencePhoto(photo, *road_, storedFacePath);
}

ReferenceFace ReferenceDetector::faceOf(const ReferencePhoto &accepted) const {
    if (accepted.outcome != ReferencePhoto::Outcome::Accepted) return {};
    return referenceFaceFromChip(road_, accepted.faceChip);
}

QStringList referenceLogLines(const QString &photo, int usableFaceCount) {
    return {text(messages::referenceOpened) + photo,
            text(messages::referenceFaceCount) + QString::number(usableFaceCount)};
}

QStringList referenceLogLines(const QString &photo, const ReferencePhoto &analysed) {
    using Outcome = ReferencePhoto::Outcome;
    if (analysed.outcome == Outcome::Unreadable || analysed.outcome == Outcome::FormatNotRead)
        return {text(messages::referenceOpened) + photo};
    return referenceLogLines(photo, analysed.usableFaceCount);
}

QString referenceRefusalText(ReferencePhoto::Outcome outcome, const FaceRoad &road,
                             const QString &shownPhoto, const QString &shownStoredFace) {
    using Outcome = ReferencePhoto::Outcome;
    switch (outcome) {
        case Outcome::NoUsableFace:
            return text(messages::noUsableReferenceFace);
        case Outcome::TooManyFaces:
            return text(messages::tooManyReferenceFaces);
        case Outcome::NotAFile:
            return text(messages::referenceNotAFile) + shownPhoto;
        case Outcome::TooLarge:
            return text(messages::referenceTooLarge) + shownPhoto;
        case Outcome::DetectorMissing:
            return road.detectorMissingText();
        case Outcome::NotStored:
            return text(messages::referenceFaceNotStored) + shownStoredFace;
        case Outcome::Unreadable:
            return text(messages::referencePhotoUndecodable) + shownPhoto;
        case Outcome::FormatNotRead:
            return text(messages::referenceFormatNotRead).arg(QString(), shownPhoto);
        case Outcome::Accepted:
            break;
    }
    return {};
}

QString referenceRefusalText(const ReferencePhoto &analysed, const FaceRoad &road,
                             const QString &shownPhoto, const QString &shownStoredFace,
                             const QString &tryOtherRoad) {
    if (analysed.outcome == ReferencePhoto::Outcome::FormatNotRead)
        return text(messages::referenceFormatNotRead)
                   .arg(photoFormatName(analysed.format), shownPhoto) +
               QLatin1Char('\n') + tryOtherRoad;
    const QString refusal =
        referenceRefusalText(analysed.outcome, road, shownPhoto, shownStoredFace);
    if (!analysed.anotherRoadWouldAccept) return refusal;
    return refusal + QLatin1Char('\n') + text(messages::anotherRoadFindsFace) + tryOtherRoad;
}

QString entryFailureText(EntryFailure failure, const QString &detail) {
    const QString model = QString::fromLocal8Bit(modelFileName);
    switch (failure) {
        case EntryFailure::ModelMissing:
            return text(messages::modelFileMissingLine).arg(model);
        case EntryFailure::ModelBroken:
            return text(messages::modelFileBrokenLine).arg(model, detail);
        case EntryFailure::DetectorMissing:
            return detail;
        case EntryFailure::ReferenceUnreadable:
            return text(messages::referenceFaceUnreadable);
        case EntryFailure::None:
            break;
    }
    return {};
}

}  // namespace sortivo
