// Putting a matching photo into the output folder.
#pragma once

#include <QString>

// Copies `source` to `destination` (whose "\" separators are read as "/").
// Gives true without touching the disk when both name the same path text.
// With `overwrite`, an entry already at the destination is removed first;
// without it, such an entry makes the copy fail. Creates no folders.
// On failure, `errorText` (when given) receives the reason in words.
bool copyPhoto(const QString &source, QString destination, bool overwrite,
               QString *errorText = nullptr);

struct CopyTarget {
    QString destination;  // outputFolder + "/" + the chosen name
    bool alreadyThere;    // the destination already holds the photo's bytes
};

// Picks where a photo goes in the output folder without ever giving the name of
// something that must be kept: `fileName` when that name is free, else the first
// free "name (2).ext", "name (3).ext", ... A name whose file has the photo's exact
// content (or is the photo itself) is taken as it is, with alreadyThere set.
CopyTarget chooseCopyTarget(const QString &source, const QString &outputFolder,
                            const QString &fileName);
