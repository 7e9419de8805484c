#pragma once

#include <QFile>
#include <QTemporaryDir>

// Writes a small DBC fixture into dir; the path, or an empty text when it cannot be written.
inline QString writeDbcFile(const QTemporaryDir &dir, const QString &fileName, const char *text)
{
    const QString path = dir.filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != qint64(qstrlen(text)))
        return {};
    return path;
}
