// Putting a matching photo into the output folder.
#pragma once

#include <QString>

namespace sortivo {

// Copies `source` to `destination`, a path taken as it is ("\" is an ordinary
// character of a file name). Gives true without touching the disk when both
// name the same path text. With `overwrite`, an entry already at the
// destination is removed first; without it, such an entry makes the copy fail.
// Creates no folders. On failure, `errorText` (when given) receives the reason
// in words.
bool copyPhoto(const QString &source, const QString &destination, bool overwrite,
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

struct OutputCopy {
    QString destination;        // where the photo was put, or would have gone
    bool placed;                // the photo is in the output folder: copied now or already there
    QString errorText;          // why it is not, when not placed
    bool alreadyThere = false;  // placed without copying: the same photo was there
};

// The search's way of keeping a matching photo: chooses the target as
// chooseCopyTarget does and copies without overwriting anything. A name taken
// by another program between the choice and the copy is chosen again, so the
// copy moves on to the next free name. Refuses a target that would not lie
// directly in `outputFolder`, so that a file's own name (`fileName`, as
// listed) can never lead a copy elsewhere.
OutputCopy copyIntoOutputFolder(const QString &source, const QString &outputFolder,
                                const QString &fileName);

}  // namespace sortivo
