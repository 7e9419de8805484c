// What a start tells the user about the drivers and buses it found, and the bus list of --list
// with the numbers --channel takes.
#include "backend.h"
#include "candriver.h"
#include "commandline.h"
#include "driverreport.h"
#include "stubinterface.h"

#include <QTest>
#include <QTextStream>

// Declaring DriverScan as a metatype lets QList<DriverScan> serve as a QTest column type.
Q_DECLARE_METATYPE(DriverScan)

namespace {

// A stub bus with a fixed name and adapter channel, so bus lists can be checked without hardware.
// Every NamedBus has the description "test bus", which is why that text appears in the expected
// bus list.
class NamedBus : public StubInterface
{
public:
    NamedBus(CanDriver *driver, QString busName, int channel)
        : StubInterface(driver)
        , busName(std::move(busName))
        , channel(channel)
    { }
    QString name() const override { return busName; }
    QString description() const override { return QStringLiteral("test bus"); }
    // Only the channel is filled in; every other identity field keeps its default.
    DeviceIdentity identity() const override
    {
        DeviceIdentity id;
        id.channel = channel;
        return id;
    }
    QString busName;
    int channel;
};

// A family that finds the buses it was given (once), or cannot search at all.
class FixedDriver : public CanDriver
{
public:
    FixedDriver(
        Backend *backend, QString family, bool searchable, QList<QPair<QString, int>> buses = {})
        : CanDriver(backend)
        , family(std::move(family))
        , searchable(searchable)
        , buses(std::move(buses))
    { }
    QString name() const override { return family; }
    // Every call is counted, even one that fails. A family that cannot search returns false and
    // adds nothing. A searchable family adds its buses only while it has none, so a second rescan
    // does not duplicate them.
    bool rescan() override
    {
        ++rescans;
        if (!searchable)
            return false;
        if (interfaces().isEmpty()) {
            for (const auto &[busName, channel] : buses)
                addInterface(new NamedBus(this, busName, channel));
        }
        return true;
    }
    QString family;
    bool searchable;
    QList<QPair<QString, int>> buses;
    // The count is public so tests can check that each driver was asked exactly once.
    int rescans = 0;
};

// Keeps only the text of each report line and drops its level.
QStringList texts(const QList<DriverReportLine> &lines)
{
    QStringList out;
    for (const DriverReportLine &line : lines)
        out << line.text;
    return out;
}

} // namespace

class TestDriverReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void report_data();
    void report();
    void scanAsksEveryDriverOnce();
    void busListNamesChannelNumbers();
    void driverSwitch_data();
    void driverSwitch();
};

// The expected column holds prefixes, because report() only checks that each line starts with its
// entry. The same searchable=false gives different lines by family: PCAN's missing library is
// reported at info level, while USB that cannot be searched is a warning. When no family found a
// bus, the noBusHint text follows as a warning.
void TestDriverReport::report_data()
{
    QTest::addColumn<QList<DriverScan>>("scans");
    QTest::addColumn<QStringList>("expected"); // each a prefix of its line
    QTest::addColumn<QList<int>>("levels");
    const DriverScan gsusbNone { QStringLiteral("LibUsbCAN"), true, {} };
    const DriverScan pcanMissing { QStringLiteral("PCAN"), false, {} };
    const DriverScan socketCan { QStringLiteral("SocketCAN"), true,
        { QStringLiteral("SocketCAN vcan0") } };
    const DriverScan virtualBuses { QStringLiteral("Virtual"), true,
        { QStringLiteral("Virtual can0"), QStringLiteral("Virtual can1") } };
    const DriverScan usbBroken { QStringLiteral("LibUsbCAN"), false, {} };
    const QString hint = noBusHint();
    QTest::newRow("nothing found: every family, then the way on")
        << QList<DriverScan> { gsusbNone, pcanMissing,
               DriverScan { QStringLiteral("SocketCAN"), true, {} } }
        << QStringList { "LibUsbCAN: no bus found", "PCAN: the PCAN-Basic library is not installed",
               "SocketCAN: no bus found", hint }
        << QList<int> { log_level_info, log_level_info, log_level_info, log_level_warning };
    QTest::newRow("a SocketCAN interface and the virtual buses")
        << QList<DriverScan> { gsusbNone, pcanMissing, socketCan, virtualBuses }
        << QStringList { "LibUsbCAN: no bus found", "PCAN: the PCAN-Basic library is not installed",
               "SocketCAN: found SocketCAN vcan0", "Virtual: found Virtual can0, Virtual can1" }
        << QList<int> { log_level_info, log_level_info, log_level_info, log_level_info };
    QTest::newRow("USB cannot be searched")
        << QList<DriverScan> { usbBroken, virtualBuses }
        << QStringList { "LibUsbCAN: USB devices cannot be searched",
               "Virtual: found Virtual can0, Virtual can1" }
        << QList<int> { log_level_warning, log_level_info };
}

void TestDriverReport::report()
{
    QFETCH(QList<DriverScan>, scans);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, levels);
    const QList<DriverReportLine> lines = driverReport(scans);
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(lines.at(i).text.startsWith(expected.at(i)), qPrintable(lines.at(i).text));
        QCOMPARE(int(lines.at(i).level), levels.at(i));
    }
}

// scanDrivers rescans each added driver once, in the order they were added. Each result carries
// the family name, whether the search could run, and the names of the buses found.
void TestDriverReport::scanAsksEveryDriverOnce()
{
    Backend backend;
    FixedDriver usb(
        &backend, QStringLiteral("LibUsbCAN"), true, { { QStringLiteral("Raro A"), 0 } });
    FixedDriver pcan(&backend, QStringLiteral("PCAN"), false);
    backend.addCanDriver(&usb);
    backend.addCanDriver(&pcan);
    const QList<DriverScan> scans = scanDrivers(backend);
    QCOMPARE(usb.rescans, 1);
    QCOMPARE(pcan.rescans, 1);
    QCOMPARE(scans.size(), 2);
    QCOMPARE(scans.at(0).family, QStringLiteral("LibUsbCAN"));
    QVERIFY(scans.at(0).searchable);
    QCOMPARE(scans.at(0).buses, QStringList { QStringLiteral("Raro A") });
    QCOMPARE(scans.at(1).family, QStringLiteral("PCAN"));
    QVERIFY(!scans.at(1).searchable);
    const QStringList lines = texts(driverReport(scans));
    QCOMPARE(lines.size(), 2); // a bus was found: no hint
    QCOMPARE(lines.at(0), QStringLiteral("LibUsbCAN: found Raro A"));
}

// --channel n picks the first bus whose adapter channel is n: each line says which number picks
// it, and a bus that no number reaches says so instead of showing one that picks another.
void TestDriverReport::busListNamesChannelNumbers()
{
    Backend backend;
    FixedDriver usb(&backend, QStringLiteral("LibUsbCAN"), true,
        { { QStringLiteral("Raro A ch0"), 0 }, { QStringLiteral("Raro A ch1"), 1 } });
    FixedDriver pcan(
        &backend, QStringLiteral("PCAN"), true, { { QStringLiteral("PCAN-USB1"), 0 } });
    backend.addCanDriver(&usb);
    backend.addCanDriver(&pcan);
    // This fills the backend's interface list, whose ids writeBusList prints in its first column.
    backend.updateInterfaceList();
    QString text;
    QTextStream out(&text);
    writeBusList(backend, out);
    // The ids are read back and spliced into the expected text, so the test does not depend on how
    // the backend numbers interfaces.
    const QList<quint16> ids = backend.getInterfaceIdList();
    QCOMPARE(ids.size(), 3);
    // PCAN-USB1 is also on channel 0, but Raro A ch0 comes first with that channel. So PCAN-USB1's
    // line says no --channel value reaches it.
    QCOMPARE(text,
        QStringLiteral("  %1  Raro A ch0  test bus  --channel 0\n"
                       "  %2  Raro A ch1  test bus  --channel 1\n"
                       "  %3  PCAN-USB1  test bus  (--channel 0 picks an earlier bus; "
                       "choose this one in the window)\n")
            .arg(ids.at(0))
            .arg(ids.at(1))
            .arg(ids.at(2)));
}

// RARO_DRIVERS selects the driver families. Unset, every family is wanted. "none" turns all of
// them off. A comma-separated list keeps only the families named.
void TestDriverReport::driverSwitch_data()
{
    QTest::addColumn<QByteArray>("value"); // empty: the variable is not set
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("not set: every family") << QByteArray() << "gsusb" << true;
    QTest::newRow("none") << QByteArray("none") << "socketcan" << false;
    QTest::newRow("listed") << QByteArray("pcan,gsusb") << "gsusb" << true;
    QTest::newRow("not listed") << QByteArray("pcan") << "socketcan" << false;
}

void TestDriverReport::driverSwitch()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, family);
    // An empty column value means the variable is removed, not set to an empty string.
    if (value.isEmpty())
        qunsetenv("RARO_DRIVERS");
    else
        qputenv("RARO_DRIVERS", value);
    // QTEST compares against the "wanted" column directly, without a QFETCH.
    QTEST(driverFamilyWanted(family), "wanted");
    // The variable is removed again so later rows and tests start without it.
    qunsetenv("RARO_DRIVERS");
}

QTEST_GUILESS_MAIN(TestDriverReport)
#include "tst_driverreport.moc"
