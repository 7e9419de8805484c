// Saves that fail half-way. Two kinds of failing storage: a device that refuses every byte
// after the first N (the writers must report the failure), and a real file whose size the
// process may not grow past N bytes (RLIMIT_FSIZE, as a full disk or quota does), which goes
// through the whole save path: no success message, and an earlier file of the same name
// left exactly as it was.
#include "backend.h"
#include "transmitlistfile.h"
#include "transmittab.h"
#include "transmitxmlfile.h"
#include "tracetab.h"
#include "tracewriter.h"
#include "xmtfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Accepts the first `limit` bytes, then fails every write.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(qint64 limit) : limit(limit) { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 room = limit - written.size();
        if (room <= 0)
            return -1;
        const qint64 taken = qMin(room, size);
        written.append(data, taken);
        return taken;
    }

private:
    qint64 limit;
};

// While it lives, no file of this process may grow beyond `bytes`; a write past that fails
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool ok = false;

private:
    rlimit previous {};
    void (*previousHandler)(int) = nullptr;
};

constexpr rlim_t kFileLimitBytes = 1000;

TransmitListRecords records(int count)
{
    TransmitListRecords list;
    for (int i = 0; i < count; ++i) {
        TransmitListRecord r;
        r.idText = QStringLiteral("0X%1").arg(0x100 + i, 3, 16, QLatin1Char('0')).toUpper();
        r.typeText = QStringLiteral("2.0");
        r.lengthText = QStringLiteral("8");
        r.dataText = QStringLiteral("01 02 03 04 05 06 07 08");
        r.cycleText = QStringLiteral("100");
        list.append(r);
    }
    return list;
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class TestSaveFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writersReportFailure_data();
    void writersReportFailure();
    void transmitListSaveFails_data();
    void transmitListSaveFails();
    void traceSaveFails();
};

void TestSaveFaults::writersReportFailure_data()
{
    QTest::addColumn<bool>("xml");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("xmt, nothing accepted") << false << qint64(0);
    QTest::newRow("xmt, fails inside the header") << false << qint64(40);
    QTest::newRow("xmt, fails among the rows") << false << qint64(2000);
    QTest::newRow("xml, nothing accepted") << true << qint64(0);
    QTest::newRow("xml, fails among the rows") << true << qint64(2000);
}

void TestSaveFaults::writersReportFailure()
{
    QFETCH(bool, xml);
    QFETCH(qint64, limit);
    const TransmitListRecords list = records(100);
    // What the whole list takes, written to a device that never fails.
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        const int n = xml ? TransmitXmlFile::write(buffer, list)
                          : XmtFile::write(buffer, list, QStringLiteral("/tmp/list.xmt"),
                                QStringLiteral("Raro"));
        QCOMPARE(n, 100);
    }
    QVERIFY(whole.size() > limit);

    FailingDevice device(limit);
    const int n = xml ? TransmitXmlFile::write(device, list)
                      : XmtFile::write(device, list, QStringLiteral("/tmp/list.xmt"),
                            QStringLiteral("Raro"));
    QCOMPARE(n, -1);
    QVERIFY(device.written.size() <= limit);
}

void TestSaveFaults::transmitListSaveFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xmt") << "list.xmt";
    QTest::newRow("xml") << "list.xml";
}

void TestSaveFaults::transmitListSaveFails()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray earlier = "an earlier list, left alone\n";
    writeFile(path, earlier);

    // A transmit list as the user builds it, long enough to pass the size limit.
    TransmitTab tab;
    for (int i = 0; i < 60; ++i) {
        tab.findChild<QLineEdit *>("idEdit")->setText(QStringLiteral("0x%1").arg(0x100 + i, 0, 16));
        tab.findChild<QSpinBox *>("lengthSpin")->setValue(8);
        tab.findChild<QLineEdit *>("dataEdit")->setText("11 22 33 44 55 66 77 88");
        tab.findChild<QPushButton *>("addButton")->click();
    }
    QCOMPARE(tab.table()->rowCount(), 60);

    TransmitListFile::SaveResult result;
    {
        FileSizeLimit limit(kFileLimitBytes);
        QVERIFY(limit.ok);
        result = tab.exportFile(path);
    }
    QVERIFY(!result.ok);
    QCOMPARE(result.written, 0);
    QCOMPARE(contents(path), earlier);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { name }); // no leftovers

    // The same save without the limit writes the whole list.
    const TransmitListFile::SaveResult again = tab.exportFile(path);
    QVERIFY(again.ok);
    QCOMPARE(again.written, 60);
    QVERIFY(contents(path).size() > qsizetype(kFileLimitBytes));
}

void TestSaveFaults::traceSaveFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.csv");
    const QByteArray earlier = "an earlier trace\n";
    writeFile(path, earlier);

    TraceTab tab(Backend::instance());
    tab.startButton()->click();
    for (int i = 0; i < 200; ++i) {
        CanMessage m;
        m.setId(0x200 + quint32(i % 16));
        m.setLength(8);
        m.setTimestampUs(1000000 + quint64(i) * 1000);
        tab.recordMessage(m, false);
    }
    QCOMPARE(tab.traceStore().size(), qint64(200));

    TraceTab::Outcome outcome;
    {
        FileSizeLimit limit(kFileLimitBytes);
        QVERIFY(limit.ok);
        outcome = tab.saveTrace(path);
    }
    QVERIFY(!outcome.ok);
    QVERIFY(outcome.warning);
    QVERIFY2(!outcome.text.startsWith("Saved"), qPrintable(outcome.text));
    QCOMPARE(contents(path), earlier);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "trace.csv" });
    QVERIFY(tab.unsavedFrameCount() > 0); // still unsaved: closing will ask
}

QTEST_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
