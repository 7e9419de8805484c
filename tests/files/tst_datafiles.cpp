// Every file under tests/data through every reader the program has: the DBC reader, the trace
// readers (every log format) and both transmit-list readers. Whatever a file holds, reading it must end without a
// crash; the files meant for a reader must also read as what they are.
#include "dbcdatabase.h"
#include "tracereader.h"
#include "transmitlistfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestDataFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyFileEveryReader_data();
    void everyFileEveryReader();
};

void TestDataFiles::everyFileEveryReader_data()
{
    QTest::addColumn<QString>("path");
    const QDir root(QStringLiteral(RARO_REAL_DATA));
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QTest::newRow(qPrintable(root.relativeFilePath(path))) << path;
        ++files;
    }
    QVERIFY(files > 10);
}

void TestDataFiles::everyFileEveryReader()
{
    QFETCH(QString, path);
    const QString suffix = QFileInfo(path).suffix().toLower();

    DbcDatabase dbc;
    const bool dbcRead = dbc.load(path);
    if (suffix == QLatin1String("dbc")) {
        QVERIFY(dbcRead);
        QVERIFY(!dbc.messages().isEmpty());
    }

    const TraceLoadResult trace = readTraceFile(path);
    // Logs of every format the program reads (the .log files here are candump logs).
    static const QStringList logSuffixes{QStringLiteral("trc"), QStringLiteral("asc"),
                                         QStringLiteral("blf"), QStringLiteral("log"),
                                         QStringLiteral("pcapng"), QStringLiteral("pcap")};
    if (logSuffixes.contains(suffix)) {
        QVERIFY2(trace.ok, qPrintable(trace.error));
        QVERIFY(!trace.frames.isEmpty());
    }
    // A file that is not a trace of ours (another program's CSV, say) is refused with a reason.
    QVERIFY(trace.ok || !trace.error.isEmpty());
    QVERIFY(trace.ok || trace.frames.isEmpty());

    // Both list formats, whatever the name says: the loaders pick by extension, so the file is
    // copied under each.
    const QByteArray bytes = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QTemporaryDir dir;
    for (const char *name : { "list.xmt", "list.xml" }) {
        QFile copy(dir.filePath(QLatin1String(name)));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(bytes), qint64(bytes.size()));
        copy.close();
        QVERIFY(TransmitListFile::load(copy.fileName()).ok);
    }
}

QTEST_GUILESS_MAIN(TestDataFiles)
#include "tst_datafiles.moc"
