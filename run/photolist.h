// Listing the photos that a search walks.
#pragma once

#include <QFileInfoList>
#include <QString>

// Every *.jpg and *.png file (any letter case) in `folder` and below, depth first:
// a folder's own photos in name order, then each subfolder in name order.
// Hidden files count, file links and hidden folders do not; folder links are
// followed, except one that leads back to a folder on the current descent path.
// Files directly in `folder` keep its spelling (separators made "/"), those in
// subfolders carry the absolute path. A missing or unreadable folder gives nothing.
// The order depends only on the tree, so a resumed run finds its place again.
QFileInfoList listPhotos(QString folder);
