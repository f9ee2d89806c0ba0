// Folder names as the file system sees them, and as the user types them.
#pragma once

#include <QString>

namespace sortivo {

// True when both name one folder: symbolic links, "." and "..", doubled and
// trailing separators are resolved. Where part of a path does not exist yet,
// its existing start is resolved and the rest compared as cleaned text.
bool sameFolder(const QString &a, const QString &b);

// The folder the user means by a typed text: "~" and "~/..." are the home
// folder, any other relative path is taken from the home folder (never from the
// program's working folder). "~name" is not a user's home, only a relative name.
// The result is absolute and clean; an empty text stays empty.
QString resolveUserFolder(const QString &typed);

// True when this process may create files in `folder` (an existing folder).
bool canWriteInFolder(const QString &folder);

// When HOME is unset or empty, sets it to the user's home folder from the
// password database, so that every home-relative folder (the working folder
// and the index included) lies where the user's other files do.
void fillHomeFromPasswordDatabase();

// `text` fit for one log line: control characters (a newline in a file name,
// a terminal's escape sequences) are shown as \n, \t, \r or \xNN, and
// Unicode's line and paragraph separators as \u2028 and \u2029.
QString printableText(const QString &text);

}  // namespace sortivo
