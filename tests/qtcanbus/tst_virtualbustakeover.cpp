// The virtual bus's server runs in the first program that opened the bus. When that program
// ends, the programs still on the bus lose it; each connects again, one of them becomes the new
// server, and frames cross between them as before. The serving program here is a separate
// process (virtualbusholder) that is killed, as a user's program that crashes or is closed.
#include "backend.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "virtualbusport.h"

#include <QProcess>
#include <QTest>

#include <memory>

namespace {

CanMessage frame(quint32 id)
{
    CanMessage msg;
    msg.setId(id);
    msg.setLength(2);
    msg.setByteAt(0, 0x12);
    msg.setByteAt(1, 0x34);
    return msg;
}

// Sends one frame from a and reads b for a short while: true when it arrived.
bool crosses(QtCanBusInterface &a, QtCanBusInterface &b, quint32 id)
{
    if (!a.sendMessage(frame(id)))
        return false;
    QList<CanMessage> got;
    for (int tries = 0; tries < 4; ++tries) {
        b.readMessages(got, 50);
        for (const CanMessage &msg : got) {
            if (msg.id() == id)
                return true;
        }
    }
    return false;
}

} // namespace

class TestVirtualBusTakeover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void takeoverWhenServingProgramExits();
};

void TestVirtualBusTakeover::initTestCase()
{
    qRegisterMetaType<log_level_t>("log_level_t");
}

void TestVirtualBusTakeover::takeoverWhenServingProgramExits()
{
    const quint16 port = privateVirtualBusPort();
    QVERIFY(port != 0);
    QProcess holder;
    holder.start(QStringLiteral(RARO_BUS_HOLDER), { QString::number(port) });
    QVERIFY2(holder.waitForStarted(10000), qPrintable(holder.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() != QProcess::Running, 10000);
    QCOMPARE(holder.readLine().trimmed(), QByteArray("serving"));

    Backend backend;
    backend.startMeasurement();
    QStringList logs;
    QObject context;
    connect(&backend, &Backend::onLogMessage, &context,
        [&logs](const QDateTime &, log_level_t, const QString &text) { logs << text; });
    std::unique_ptr<QtCanBusDriver> driver(QtCanBusDriver::createVirtual(&backend, port));
    std::unique_ptr<QtCanBusInterface> a(driver->createUnlistedChannel(QStringLiteral("can0")));
    std::unique_ptr<QtCanBusInterface> b(driver->createUnlistedChannel(QStringLiteral("can0")));
    a->open();
    b->open();
    QVERIFY(a->isOpen());
    QVERIFY(b->isOpen());
    // Through the other program's server.
    QTRY_VERIFY_WITH_TIMEOUT(crosses(*a, *b, 0x100), 10000);

    holder.kill();
    QVERIFY(holder.waitForFinished(10000));

    // Both channels stay open, say once each that they lost the bus, and carry frames again,
    // both ways, through the server one of them now runs.
    QTRY_VERIFY_WITH_TIMEOUT(crosses(*a, *b, 0x200), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(crosses(*b, *a, 0x300), 15000);
    QVERIFY(a->isOpen());
    QVERIFY(b->isOpen());
    QTRY_COMPARE(logs.filter(QStringLiteral("lost its connection; connecting again")).size(), 2);
    QCOMPARE(logs.filter(QStringLiteral("Virtual: can0 lost its connection")).size(), 2);
}

QTEST_GUILESS_MAIN(TestVirtualBusTakeover)
#include "tst_virtualbustakeover.moc"
