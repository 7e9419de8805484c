// Status codes: their names, and how libusb's error codes and transfer states map onto them.

#include "gsusb.h"
#include "usbtransport.h"

#include <libusb.h>

#include <QTest>

#include <climits>

class TestGsUsbStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strerror_data();
    void strerror();
    void libusbErrors_data();
    void libusbErrors();
    void transferStatus_data();
    void transferStatus();
    void version();
};

void TestGsUsbStatus::strerror_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // Codes 0 through -10 each have their own text. Any other value, including -99, positive
    // codes, -11 and INT_MIN, reads "Unknown error".
    QTest::newRow("success") << 0 << "Success";
    QTest::newRow("not found") << -1 << "Device not found";
    QTest::newRow("access") << -2 << "Access denied";
    QTest::newRow("io") << -3 << "I/O error";
    QTest::newRow("invalid parameter") << -4 << "Invalid parameter";
    QTest::newRow("no memory") << -5 << "Out of memory";
    QTest::newRow("pipe") << -6 << "Pipe error";
    QTest::newRow("timeout") << -7 << "Timeout";
    QTest::newRow("overflow") << -8 << "Overflow";
    QTest::newRow("interrupted") << -9 << "Interrupted";
    QTest::newRow("no endpoint") << -10 << "Device has no such endpoint";
    QTest::newRow("other -99") << -99 << "Unknown error";
    QTest::newRow("positive 5") << 5 << "Unknown error";
    QTest::newRow("just past the table -11") << -11 << "Unknown error";
    QTest::newRow("int min") << INT_MIN << "Unknown error";
}

void TestGsUsbStatus::strerror()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(QString::fromLatin1(gsusb_strerror(code)), name);
}

void TestGsUsbStatus::libusbErrors_data()
{
    QTest::addColumn<int>("libusbError");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << int(LIBUSB_SUCCESS) << 0;
    // A non-negative libusb result, such as a byte count of 12, counts as success and maps to 0.
    QTest::newRow("byte count") << 12 << 0;
    QTest::newRow("io") << int(LIBUSB_ERROR_IO) << -3;
    QTest::newRow("invalid param") << int(LIBUSB_ERROR_INVALID_PARAM) << -4;
    QTest::newRow("access") << int(LIBUSB_ERROR_ACCESS) << -2;
    // A vanished device and a device that cannot be found both map to -1.
    QTest::newRow("no device") << int(LIBUSB_ERROR_NO_DEVICE) << -1;
    QTest::newRow("not found") << int(LIBUSB_ERROR_NOT_FOUND) << -1;
    // Codes with no status of their own (busy, not supported, other and unknown values such as
    // -50) fall to -99.
    QTest::newRow("busy") << int(LIBUSB_ERROR_BUSY) << -99;
    QTest::newRow("timeout") << int(LIBUSB_ERROR_TIMEOUT) << -7;
    QTest::newRow("overflow") << int(LIBUSB_ERROR_OVERFLOW) << -8;
    QTest::newRow("pipe") << int(LIBUSB_ERROR_PIPE) << -6;
    QTest::newRow("interrupted") << int(LIBUSB_ERROR_INTERRUPTED) << -9;
    QTest::newRow("no memory") << int(LIBUSB_ERROR_NO_MEM) << -5;
    QTest::newRow("not supported") << int(LIBUSB_ERROR_NOT_SUPPORTED) << -99;
    QTest::newRow("other") << int(LIBUSB_ERROR_OTHER) << -99;
    QTest::newRow("unknown -50") << -50 << -99;
}

void TestGsUsbStatus::libusbErrors()
{
    QFETCH(int, libusbError);
    QFETCH(int, status);
    QCOMPARE(usb_map_error(libusbError), status);
}

void TestGsUsbStatus::transferStatus_data()
{
    QTest::addColumn<int>("transferStatus");
    QTest::addColumn<int>("status");
    QTest::newRow("completed") << int(LIBUSB_TRANSFER_COMPLETED) << 0;
    QTest::newRow("error") << int(LIBUSB_TRANSFER_ERROR) << -3;
    QTest::newRow("timed out") << int(LIBUSB_TRANSFER_TIMED_OUT) << -7;
    // A cancelled transfer is reported as interrupted, -9.
    QTest::newRow("cancelled") << int(LIBUSB_TRANSFER_CANCELLED) << -9;
    QTest::newRow("stall") << int(LIBUSB_TRANSFER_STALL) << -6;
    QTest::newRow("no device") << int(LIBUSB_TRANSFER_NO_DEVICE) << -1;
    QTest::newRow("overflow") << int(LIBUSB_TRANSFER_OVERFLOW) << -8;
    // An unknown transfer state gives -3, I/O error, whereas unknown error codes give -99.
    QTest::newRow("unknown state") << 42 << -3;
}

void TestGsUsbStatus::transferStatus()
{
    QFETCH(int, transferStatus);
    QFETCH(int, status);
    QCOMPARE(usb_map_transfer_status(transferStatus), status);
}

void TestGsUsbStatus::version()
{
    // The library reports its version as text.
    QCOMPARE(QString::fromLatin1(gsusb_version()), QStringLiteral("1.3.0"));
}

QTEST_GUILESS_MAIN(TestGsUsbStatus)
#include "tst_gsusbstatus.moc"
