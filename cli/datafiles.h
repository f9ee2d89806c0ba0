// Finding the folder that holds the face cascade and the model file.
#pragma once

#include <QString>
#include <QStringList>

struct DataFolderLookup {
    QString folder;      // the first place holding both files; empty when none does
    QStringList places;  // every place looked at, in order
};

// The places a search looks for its data files when none is named: the
// current folder (where the window looks), the executable's folder, then the
// installed data folder. Each place once, absolute and clean.
QStringList defaultDataPlaces();

// The first of `places` that holds both data files as regular files (or links
// to them). Whether the files can be loaded is left to the search.
DataFolderLookup findDataFolder(const QStringList &places);

// Names every place looked at and the data files missing there.
QString missingDataFilesText(const DataFolderLookup &lookup);
