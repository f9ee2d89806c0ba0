// Listing the photos that a search walks.
#pragma once

#include <QFileInfoList>
#include <QString>
#include <QStringList>
#include <functional>

#include "faces/photoanalysis.h"

namespace sortivo {

struct PhotoListing {
    QFileInfoList photos;
    // Absolute paths of the folders in the tree that could not be opened
    // (no permission, a path too long for the system, gone during the walk),
    // in the order the walk met them. Their photos are missing from `photos`.
    QStringList unreadableFolders;
    // Folders and photos whose names are not valid in the locale's encoding
    // (not UTF-8): they cannot be named to the system through Qt, so they are
    // left out, each given here as its folder's path and its bytes, the
    // undecodable ones written \xNN.
    QStringList undecodableNames;
    // Files named as photos of `leftOutNameFilters`: another road searches them.
    int leftOutByFormat = 0;
    // A stop request ended the walk: the lists hold what was met before it.
    bool stopped = false;
};

// Every photo file (`nameFilters`, any letter case; a road lists its own) in `folder` and below,
// depth first: a folder's own photos in name order, then each subfolder in name order. Hidden files
// count, file links and hidden folders do not; folder links are followed, but each real folder
// (device and inode) is walked once only, the first time the walk reaches it, and a photo with
// several names (hard links) is listed once, under the first. Files directly in `folder` keep its
// spelling (separators made "/"), those in subfolders carry the absolute path. The order depends
// only on the tree, so a resumed run finds its place again. `excludedFolder` (when given) is left
// out with everything below it, however the walk reaches it: the output folder of a search is not
// searched. A missing `folder`, or one that is not a folder, is reported as unreadable; an empty
// `folder` gives nothing at all. `stopRequested` (when given) is asked before
// each folder: true ends the walk at once. Files named by `leftOutNameFilters`
// are counted, not listed.
PhotoListing listPhotoTree(const QString &folder, const QString &excludedFolder = QString(),
                           const std::function<bool()> &stopRequested = {},
                           const QStringList &nameFilters = jpegAndPngNameFilters(),
                           const QStringList &leftOutNameFilters = {});

// The photos of listPhotoTree(folder); a missing or unreadable folder gives nothing.
QFileInfoList listPhotos(QString folder);

}  // namespace sortivo
