// The record of what a search copied from where: a CSV file in the output
// folder (UTF-8, a header, one line per copy), which every search appends to,
// so a flat output folder still tells where each copy came from.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace sortivo {

class OutputFolder;

// Its name in the output folder. Not a photo's name, so no search lists it.
inline constexpr char copyRecordFileName[] = "sortivo-record.csv";

// One field as RFC 4180 writes it: quoted when it holds a comma, a quote or
// a line break, with each quote doubled.
QString csvField(const QString &value);

struct CopyRecordLine {
    QDateTime when;
    QString road;               // "standard" or "accurate"
    QString person;             // whom the search looked for
    QString copyName;           // the copy's file name in the output folder
    QString sourcePath;         // the photo's full path
    float distance = 0;         // of the matching face to the person
    bool alreadyThere = false;  // the same photo was in the output folder: nothing copied
};

// The record's header and one line, each ending in CR LF (RFC 4180).
QString copyRecordHeader();
QString copyRecordText(const CopyRecordLine &line);

// Appends one line to the record in `folder`, made with its header when
// missing. Written relative to the opened folder and never through a
// symbolic link, so the record cannot be led elsewhere. False when it cannot
// be written.
bool appendCopyRecord(const OutputFolder &folder, const CopyRecordLine &line);

}  // namespace sortivo
