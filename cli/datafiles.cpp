/*
 * Searches candidate folders for one holding both face data files, and words the error when none
 * does. The search stops at the first complete folder and returns the list it was given. The error
 * text walks that list and checks the disk again.
 */
#include "cli/datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "faces/facedescriptor.h"
#include "faces/facedetector.h"

#ifndef SORTIVO_INSTALLED_DATA_DIR
#define SORTIVO_INSTALLED_DATA_DIR "/usr/share/sortivo"
#endif

namespace {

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

QStringList defaultDataPlaces() {
    QStringList places;
    for (const QString &place : {QDir::currentPath(), QCoreApplication::applicationDirPath(),
                                 QStringLiteral(SORTIVO_INSTALLED_DATA_DIR)})
        places << QDir::cleanPath(QDir::current().absoluteFilePath(place));
    // Compares plain text, so the paths had to be made absolute and clean first; the earliest
    // duplicate stays, which keeps the search order.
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
    QString text = QString::fromUtf8("找不到人脸数据文件 %1 和 %2，已查找这些目录:")
                       .arg(dataFileNames().at(0), dataFileNames().at(1));
    // One arg() call fills both markers, so a "%2" inside a folder name is not replaced.
    for (const QString &place : lookup.places)
        text += QString::fromUtf8("\n  %1 缺少 %2").arg(place, missingFiles(place).join(", "));
    text += QString::fromUtf8("\n可用 --data 指定存放这两个文件的目录");
    return text;
}
