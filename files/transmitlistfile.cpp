/*
 * Picks the transmit-list file format from the file name's extension and hands the open file to
 * TransmitXmlFile or XmtFile to write or read the records. save settles the name with saveName
 * first, so the format taken from it matches what the name shows, while load opens the name as
 * given. An unknown extension saves as .xmt but loads as XML.
 */
#include "transmitlistfile.h"

#include "transmitxmlfile.h"
#include "xmtfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

TransmitListFile::Format TransmitListFile::saveFormat(const QString &path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ? Xml : Xmt;
}

QString TransmitListFile::saveName(const QString &path)
{
    if (path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".xmt"), Qt::CaseInsensitive))
        return path;
    return path + QLatin1String(".xmt");
}

TransmitListFile::Format TransmitListFile::loadFormat(const QString &path)
{
    return path.endsWith(QLatin1String(".xmt"), Qt::CaseInsensitive) ? Xmt : Xml;
}

TransmitListFile::SaveResult TransmitListFile::save(
    const QString &path, const TransmitListRecords &records, const QString &applicationName)
{
    SaveResult result;
    // Set before opening, so the caller learns the name tried even when the save fails; ok stays
    // false and written stays 0 on every early return.
    result.path = saveName(path);
    QSaveFile file(result.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return result;
    // The .xmt header records the target's absolute path in native separators, so on Windows it
    // uses backslashes.
    const int written = saveFormat(result.path) == Xml
        ? TransmitXmlFile::write(file, records)
        : XmtFile::write(file, records,
            QDir::toNativeSeparators(QFileInfo(result.path).absoluteFilePath()), applicationName);
    // QSaveFile::commit() (Qt 6.4) misses a final buffer flush that fails part-way (a full
    // disk) and would put the truncated file in place: flush first and check.
    if (written < 0 || !file.flush()) {
        file.cancelWriting();
        return result;
    }
    if (!file.commit())
        return result;
    result.ok = true;
    result.written = written;
    return result;
}

TransmitListFile::LoadResult TransmitListFile::load(const QString &path)
{
    LoadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    result.records = loadFormat(path) == Xmt ? XmtFile::read(file) : TransmitXmlFile::read(file);
    // ok only means the file opened; a file with no readable rows gives ok and an empty list.
    result.ok = true;
    return result;
}
