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

// What a copy is written to before it takes its name: this prefix and six
// letters or digits, hidden, and unlike any name a camera or person gives.
inline constexpr char temporaryCopyPrefix[] = ".sortivo-copy-";
inline constexpr int temporaryCopyRandomLength = 6;

// The output folder of one search, opened once. Every copy is made relative to
// the folder opened, so a folder renamed or replaced by a symbolic link
// meanwhile leads no copy elsewhere. A symbolic link in the path given is
// resolved when the folder is opened, never later. Opening it also removes
// what the copies of a search that was killed left behind: files named as
// temporary copies that no running copy holds.
class OutputFolder {
public:
    OutputFolder() = default;
    explicit OutputFolder(const QString &path);
    ~OutputFolder();
    OutputFolder(OutputFolder &&other) noexcept;
    OutputFolder &operator=(OutputFolder &&other) noexcept;
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    const QString &path() const { return path_; }  // as given, for the log
    bool isOpen() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    const QString &errorText() const { return errorText_; }  // why it is not open

private:
    void removeLeftoverCopies() const;

    QString path_;
    int descriptor_ = -1;
    QString errorText_;
};

// The search's way of keeping a matching photo: chooses the target as
// chooseCopyTarget does, inside the opened folder, and copies without
// overwriting anything. The copy is written under a temporary name, gets the
// photo's modification and access times, then takes its name only if that
// name is still free; a name taken by another program meanwhile is chosen
// again, so the copy moves on to the next free name. Refuses a target that
// would not lie directly in the output folder, so that a file's own name
// (`fileName`, as listed) can never lead a copy elsewhere.
OutputCopy copyIntoOutputFolder(const QString &source, const OutputFolder &outputFolder,
                                const QString &fileName);

// The same into a folder opened for this one copy.
OutputCopy copyIntoOutputFolder(const QString &source, const QString &outputFolder,
                                const QString &fileName);

}  // namespace sortivo
