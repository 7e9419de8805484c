#pragma once

#include "transmitlistrecord.h"

#include <QString>

// Saving and loading the transmit list; the file name's extension chooses the format.
class TransmitListFile
{
public:
    enum Format { Xmt, Xml };

    struct SaveResult
    {
        bool ok = false;
        int written = 0; // records written
        QString path; // the name actually written, ".xmt" appended where needed
    };

    struct LoadResult
    {
        bool ok = false; // false: the file could not be opened
        TransmitListRecords records;
    };

    // XML when the name ends in ".xml" (any case), otherwise .xmt.
    static Format saveFormat(const QString &path);
    // The name written: ".xmt" appended unless it ends in ".xml" or ".xmt" (any case).
    static QString saveName(const QString &path);
    // .xmt when the name ends in ".xmt" (any case), otherwise XML.
    static Format loadFormat(const QString &path);

    // Writes through a temporary file that replaces the target only when everything was
    // written, so a failed save never leaves a truncated list behind.
    static SaveResult save(
        const QString &path, const TransmitListRecords &records, const QString &applicationName);
    static LoadResult load(const QString &path);
};
