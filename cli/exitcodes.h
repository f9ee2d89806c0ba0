// How sortivo-cli ends, as its exit status. Scripts depend on these numbers:
// never renumber one.
#pragma once

namespace sortivo {

enum class ExitCode : int {
    Completed = 0,
    UnexpectedFailure = 1,  // an error the program has no name for
    UsageError = 2,         // missing, unknown or malformed options
    ReferenceRefused = 3,   // the reference photo cannot be used, or its face not stored or read
    DataFileUnusable = 4,   // the face cascade or the model file is missing or broken
    OutputFolderUnusable =
        5,               // the output folder cannot be created, is no folder, or takes no file
    FoldersRefused = 6,  // no photo folder there, or the output folder is the photo folder
    CopiesFailed = 7,    // the search completed, but a matching photo was not copied
    // 128 + the signal's number, as a shell reports a process that a signal ended.
    InterruptedBySigint = 130,
    InterruptedBySigterm = 143,
};

inline int exitStatus(ExitCode code) { return static_cast<int>(code); }

}  // namespace sortivo
