// The bit rates and mode of a SocketCAN interface as iproute2 reports them in JSON
// ("ip -details -json link show dev <name>"), in the shapes a CAN controller, a CAN FD
// controller, a vcan interface and a missing interface give.
#include "socketcanlink.h"

#include <QTest>

// Lets a whole SocketCanLink travel in a QTest column, so each row states its full expected
// result.
Q_DECLARE_METATYPE(SocketCanLink)

namespace {

// Builds the expected result for an interface that was found; rows for a missing or foreign
// interface use a default SocketCanLink instead.
SocketCanLink link(const char *kind, uint32_t bitrate, uint32_t dataBitrate, bool listenOnly)
{
    SocketCanLink l;
    l.found = true;
    l.kind = QString::fromLatin1(kind);
    l.bitrate = bitrate;
    l.dataBitrate = dataBitrate;
    l.listenOnly = listenOnly;
    return l;
}

} // namespace

class TestSocketCanLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void TestSocketCanLink::parse_data()
{
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<SocketCanLink>("expected");

    // Only linkinfo.info_data.bittiming.bitrate matters here. State, error counters, clock and
    // segment fields are read past, and without data_bittiming the data bit rate stays 0.
    QTest::newRow("classic controller at 250k") << "can0"
        << QByteArray(R"([{"ifindex":4,"ifname":"can0","flags":["NOARP","UP","LOWER_UP","ECHO"],
            "mtu":16,"link_type":"can","linkinfo":{"info_kind":"can","info_data":{
            "ctrlmode":[],"state":"ERROR-ACTIVE","berr_counter":{"tx":0,"rx":0},"restart_ms":100,
            "bittiming":{"bitrate":250000,"sample_point":"0.875","tq":125,"prop_seg":6,
            "phase_seg1":7,"phase_seg2":2,"sjw":1,"brp":10},"clock":80000000}}}])")
        << link("can", 250000, 0, false);
    // "LISTEN-ONLY" inside the ctrlmode array sets listenOnly, and data_bittiming.bitrate supplies
    // the 2 Mbit/s data rate.
    QTest::newRow("fd controller listen-only") << "can1"
        << QByteArray(R"([{"ifname":"can1","linkinfo":{"info_kind":"can","info_data":{
            "ctrlmode":["LISTEN-ONLY","FD"],"bittiming":{"bitrate":500000},
            "data_bittiming":{"bitrate":2000000}}}}])")
        << link("can", 500000, 2000000, true);
    // A stopped controller with no bittiming object is still found, with both rates 0.
    QTest::newRow("controller not configured") << "can0"
        << QByteArray(R"([{"ifname":"can0","linkinfo":{"info_kind":"can","info_data":{
            "state":"STOPPED"}}}])")
        << link("can", 0, 0, false);
    QTest::newRow("vcan") << "vcan0" << QByteArray(R"([{"ifname":"vcan0","linkinfo":{"info_kind":"vcan"}}])")
                          << link("vcan", 0, 0, false);
    // Entries are matched on ifname: can7 does not answer for can0, so the result is not found.
    QTest::newRow("other interface only") << "can0"
        << QByteArray(R"([{"ifname":"can7","linkinfo":{"info_kind":"can"}}])") << SocketCanLink();
    // Plain error text from ip is not JSON and gives the same not-found result as a missing entry.
    QTest::newRow("not json") << "can0" << QByteArray("Device \"can0\" does not exist.") << SocketCanLink();
}

void TestSocketCanLink::parse()
{
    QFETCH(QString, interfaceName);
    QFETCH(QByteArray, json);
    QTEST(parseSocketCanLink(json, interfaceName), "expected");
}

QTEST_GUILESS_MAIN(TestSocketCanLink)
#include "tst_socketcanlink.moc"
