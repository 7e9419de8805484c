/*
 * Checks how an adapter record turns into display text and identity fields. record() builds a
 * gsusb_device_info with a fixed path, a space-padded manufacturer, vendor and product ids,
 * versions and endpoint masks; only product, serial, channel count, LIN endpoints and product id
 * vary. Each test passes such a record to gsusbDisplayName, gsusbIdentity, gsusbDescription or
 * gsusbFirmwareText and compares the text or fields. Names depend on the trimmed product, a serial
 * cut to 16 characters and the channel. For an empty product they depend on the endpoint masks and
 * product id instead.
 */
#include "gsusbnaming.h"

#include <QTest>

#include <cstring>

namespace {

// Each mask bit n stands for endpoint number n in that direction. Bits 1 and 2 are the CAN
// endpoints, and bits 3 and 4 the LIN ones the trailing comments give.
constexpr uint16_t kCanEndpoints = (1u << 1) | (1u << 2);   // 0x81 in, 0x02 out
constexpr uint16_t kLinInMask = 1u << 3;                     // 0x83
constexpr uint16_t kLinOutMask = 1u << 4;                    // 0x04

// Strings are copied with strncpy bounded to one less than the field size into a zero-filled
// record, so each stays terminated. The manufacturer has spaces on both sides, which
// identityFields expects trimmed away. CAN endpoint bits are always set; LIN bits only when lin is
// true.
gsusb_device_info record(const char *product, const char *serial, uint8_t channels,
                         bool lin = false, uint16_t pid = 0x606F)
{
    gsusb_device_info r{};
    std::strncpy(r.path, "1:7", sizeof r.path - 1);
    std::strncpy(r.product, product, sizeof r.product - 1);
    std::strncpy(r.serial, serial, sizeof r.serial - 1);
    std::strncpy(r.manufacturer, "  Orvalink Ltd ", sizeof r.manufacturer - 1);
    r.vendor_id = 0x1D50;
    r.product_id = pid;
    r.channel_count = channels;
    r.in_endpoint_mask = (1u << 1) | (lin ? kLinInMask : 0);
    r.out_endpoint_mask = (1u << 2) | (lin ? kLinOutMask : 0);
    r.sw_version = 2;
    r.hw_version = 1;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(gsusb_device_info)

class TestGsUsbNaming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
    void modelCode_data();
    void modelCode();
    void identityFields();
    void descriptionAndFirmware();
};

// A serial longer than 16 characters is cut to 16. A CHn suffix, n = channel + 1, appears only for
// more than one channel, and a channel count of 0 counts as one. An empty product falls back to a
// name ending in the interfaces (CAN or CAN+LIN) for product ids 0x606F and 0x6070, else to a
// generic USB-CAN name.
void TestGsUsbNaming::names_data()
{
    QTest::addColumn<gsusb_device_info>("info");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("interfaceId");
    QTest::addColumn<QString>("name");

    QTest::newRow("single channel") << record("Raro One", "ABCDEF0123456789XYZ", 1) << 0 << 1
                                    << "Raro One [ABCDEF0123456789]";
    QTest::newRow("three channels, second") << record("Raro Three", "S3", 3) << 1 << 3
                                            << "Raro Three CH2 [S3]";
    QTest::newRow("product trimmed") << record("  Raro  ", "X", 1) << 0 << 1 << "Raro [X]";
    QTest::newRow("empty product, CAN+LIN")
        << record("", "0123456789ABCDEF3", 1, true) << 0 << 9
        << "Orvalink CAN+LIN [0123456789ABCDEF]";
    QTest::newRow("empty product, alt pid") << record("", "Q", 1, false, 0x6070) << 0 << 9
                                            << "Orvalink CAN [Q]";
    QTest::newRow("empty product, other pid") << record("", "Q", 1, false, 0x1234) << 0 << 9
                                              << "USB-CAN [Q]";
    // With no serial, the bracket holds a number from the interface id: 300 shows as 44, which is
    // 300 minus 256.
    QTest::newRow("empty serial uses id") << record("", "", 1, false, 0x1234) << 0 << 300
                                          << "USB-CAN [44]";
    QTest::newRow("channel count 0 counts as single") << record("M", "Z", 0) << 0 << 1 << "M [Z]";
}

void TestGsUsbNaming::names()
{
    QFETCH(gsusb_device_info, info);
    QFETCH(int, channel);
    QFETCH(int, interfaceId);
    QTEST(gsusbDisplayName(info, uint8_t(channel), quint16(interfaceId)), "name");
}

// The 17th serial character is a model code checked against the record: '3' wants CAN+LIN on one
// channel, '2' plain CAN, and '4' more than one channel or an unknown count of 0. Any other code
// matches. A 24-character serial, or one of only 16, carries no code and matches. With no endpoint
// bits the interfaces text is empty and no check is made.
void TestGsUsbNaming::modelCode_data()
{
    QTest::addColumn<gsusb_device_info>("info");
    QTest::addColumn<QString>("interfaces");
    QTest::addColumn<bool>("matches");

    QTest::newRow("'3' with CAN+LIN single channel")
        << record("", "0123456789ABCDEF3", 1, true) << "CAN+LIN" << true;
    QTest::newRow("'3' without LIN") << record("", "0123456789ABCDEF3", 1) << "CAN" << false;
    QTest::newRow("'2' plain CAN") << record("", "0123456789ABCDEF2", 1) << "CAN" << true;
    QTest::newRow("'2' combined") << record("", "0123456789ABCDEF2", 1, true) << "CAN+LIN"
                                  << false;
    // With two channels the LIN endpoints do not make the interfaces CAN+LIN, so code '2' still
    // matches.
    QTest::newRow("'2' LIN with two channels is not combined")
        << record("", "0123456789ABCDEF2", 2, true) << "CAN" << true;
    QTest::newRow("'4' three channels") << record("", "0123456789ABCDEF4", 3) << "CAN" << true;
    QTest::newRow("'4' one channel") << record("", "0123456789ABCDEF4", 1) << "CAN" << false;
    QTest::newRow("'4' channel count unknown") << record("", "0123456789ABCDEF4", 0) << "CAN"
                                               << true;
    QTest::newRow("other code") << record("", "0123456789ABCDEF9", 1) << "CAN" << true;
    // A unique-id serial (24 hex digits) carries no model: no check, whatever its 17th digit.
    QTest::newRow("unique id with '3', CAN only")
        << record("", "0038001D5346500E3036364A", 1) << "CAN" << true;
    QTest::newRow("unique id with '2', CAN+LIN")
        << record("", "0038001D5346500E2036364A", 1, true) << "CAN+LIN" << true;
    QTest::newRow("unique id with '4', one channel")
        << record("", "0038001D5346500E4036364A", 1) << "CAN" << true;
    QTest::newRow("25 characters follow the model rule")
        << record("", "0038001D5346500E3036364AB", 1) << "CAN" << false;
    QTest::newRow("16 characters only") << record("", "0123456789ABCDEF", 1, true) << "CAN+LIN"
                                        << true;
    gsusb_device_info noEndpoints = record("", "0123456789ABCDEF3", 1);
    noEndpoints.in_endpoint_mask = noEndpoints.out_endpoint_mask = 0;
    QTest::newRow("no endpoints, no check") << noEndpoints << "" << true;
    gsusb_device_info linOnly = record("", "0123456789ABCDEF3", 1, true);
    linOnly.in_endpoint_mask &= ~uint16_t(1u << 1);
    QTest::newRow("LIN only") << linOnly << "LIN" << false;
}

void TestGsUsbNaming::modelCode()
{
    QFETCH(gsusb_device_info, info);
    const DeviceIdentity id = gsusbIdentity(info, 0);
    QTEST(id.interfaces, "interfaces");
    QTEST(id.modelMatches, "matches");
}

void TestGsUsbNaming::identityFields()
{
    // Spaces around the serial are trimmed before deviceId takes its first 16 characters. The
    // manufacturer is trimmed into reportedName.
    const DeviceIdentity id = gsusbIdentity(record("P", "  0123456789ABCDEFGH  ", 3), 2);
    QCOMPARE(id.serial, QStringLiteral("0123456789ABCDEFGH"));
    QCOMPARE(id.deviceId, QStringLiteral("0123456789ABCDEF"));
    QCOMPARE(id.channel, 2);
    QCOMPARE(id.reportedName, QStringLiteral("Orvalink Ltd"));
}

void TestGsUsbNaming::descriptionAndFirmware()
{
    // The description is the serial when there is one, else the path record() sets. The firmware
    // text shows the software and hardware versions.
    QCOMPARE(gsusbDescription(record("P", "SER 1", 1)), QStringLiteral("SER 1"));
    QCOMPARE(gsusbDescription(record("P", "", 1)), QStringLiteral("1:7"));
    QCOMPARE(gsusbFirmwareText(record("P", "", 1)), QStringLiteral("SW: 2, HW: 1"));
    // A field filled to the last byte without a terminator reads up to its end.
    gsusb_device_info full = record("P", "", 1);
    std::memset(full.serial, 'A', sizeof full.serial);
    QCOMPARE(gsusbDescription(full), QString(64, QLatin1Char('A')));
}

QTEST_GUILESS_MAIN(TestGsUsbNaming)
#include "tst_gsusbnaming.moc"
