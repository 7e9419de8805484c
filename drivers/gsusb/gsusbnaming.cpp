/*
 * Derives a channel's identity and display texts from its adapter's scan record. gsusbIdentity
 * reads the serial, the manufacturer and the endpoint masks to decide which buses the channel
 * offers. It then checks whether the model character in the serial agrees with that.
 * gsusbDisplayName builds on that identity, and every text field is read through gsusbText, which
 * stops at the first NUL or at the field's end.
 */
#include "gsusbnaming.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int kDeviceIdLength = 16;
constexpr int kModelCodeIndex = 16; // the 17th character of the serial
// Bit n of an endpoint mask stands for endpoint number n, as each pair of constants shows.
constexpr uint16_t kCanInMask = 1u << 1;   // endpoint 0x81
constexpr uint16_t kCanOutMask = 1u << 2;  // endpoint 0x02
constexpr uint16_t kLinInMask = 1u << 3;   // endpoint 0x83
constexpr uint16_t kLinOutMask = 1u << 4;  // endpoint 0x04
constexpr uint8_t kThreeChannelModel = 3;
constexpr int kUniqueIdSerialLength = 24;

// Open-source gs_usb firmware names itself by the microcontroller's 96-bit unique id: 24
// hexadecimal digits that say nothing about the model, so the model code does not apply.
bool isUniqueIdSerial(const QString &serial)
{
    // Exactly 24 characters, all hexadecimal. toLatin1 turns a character outside Latin-1 into 0,
    // which isxdigit rejects.
    if (serial.size() != kUniqueIdSerialLength)
        return false;
    for (QChar c : serial) {
        if (!isxdigit(c.toLatin1()))
            return false;
    }
    return true;
}

} // namespace

QString gsusbText(const char *field, std::size_t size)
{
    // strnlen bounds the scan by the field size, so a field with no NUL is taken whole and never
    // read past.
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

DeviceIdentity gsusbIdentity(const gsusb_device_info &record, uint8_t channelIndex)
{
    DeviceIdentity id;
    id.serial = gsusbText(record.serial).trimmed();
    id.deviceId = id.serial.left(kDeviceIdLength);
    id.channel = channelIndex;
    id.reportedName = gsusbText(record.manufacturer).trimmed();

    // A bus counts only when both its IN and its OUT endpoint are present.
    const bool can = (record.in_endpoint_mask & kCanInMask) && (record.out_endpoint_mask & kCanOutMask);
    const bool lin = (record.in_endpoint_mask & kLinInMask) && (record.out_endpoint_mask & kLinOutMask);
    // LIN alongside CAN counts as one combined channel only on an adapter reporting fewer than two
    // channels.
    const bool combined = lin && record.channel_count < 2;
    if (can)
        id.interfaces = combined ? QStringLiteral("CAN+LIN") : QStringLiteral("CAN");
    else if (lin)
        id.interfaces = QStringLiteral("LIN");

    // The check runs only with a bus found, a serial of at least 17 characters, and no unique-id
    // form; otherwise modelMatches keeps its default.
    if (!id.interfaces.isEmpty() && id.serial.size() > kModelCodeIndex
        && !isUniqueIdSerial(id.serial)) {
        // '2' expects CAN without combined LIN and decides only when CAN is present. '3' expects
        // combined CAN+LIN. '4' expects exactly three CAN channels and stays undecided when the
        // count is 0, so a count of 2 gives false.
        switch (id.serial.at(kModelCodeIndex).unicode()) {
        case '2':
            if (can)
                id.modelMatches = !combined;
            break;
        case '3':
            id.modelMatches = can && combined;
            break;
        case '4':
            if (record.channel_count != 0)
                id.modelMatches = can && !combined && record.channel_count == kThreeChannelModel;
            break;
        default:
            break;
        }
    }
    return id;
}

QString gsusbDisplayName(const gsusb_device_info &record, uint8_t channelIndex,
                         quint16 interfaceId)
{
    const DeviceIdentity identity = gsusbIdentity(record, channelIndex);
    QString model = gsusbText(record.product).trimmed();
    // The fallback name applies only to the known vendor and product ids with an empty product
    // string, giving for example "Orvalink CAN+LIN".
    if (model.isEmpty() && record.vendor_id == gsusb::kVendorId
        && (record.product_id == gsusb::kProductId || record.product_id == gsusb::kProductIdAlt)) {
        model = QStringLiteral("Orvalink");
        if (!identity.interfaces.isEmpty())
            model = QStringLiteral("%1 %2").arg(model, identity.interfaces);
    }
    if (model.isEmpty())
        model = QStringLiteral("USB-CAN");

    // Without a serial, the low byte of the interface id stands in, so 261 shows as "5".
    const QString idText = identity.deviceId.isEmpty() ? QString::number(interfaceId % 256)
                                                       : identity.deviceId;
    if (record.channel_count < 2)
        return QStringLiteral("%1 [%2]").arg(model, idText);
    // Channels are shown counting from 1: index 0 becomes "CH1".
    return QStringLiteral("%1 CH%2 [%3]").arg(model, QString::number(channelIndex + 1), idText);
}

QString gsusbDescription(const gsusb_device_info &record)
{
    const QString serial = gsusbText(record.serial);
    // Unlike the identity, the serial here is not trimmed.
    return serial.isEmpty() ? gsusbText(record.path) : serial;
}

QString gsusbFirmwareText(const gsusb_device_info &record)
{
    // Both versions are printed as plain decimal numbers.
    return QStringLiteral("SW: %1, HW: %2")
        .arg(QString::number(record.sw_version), QString::number(record.hw_version));
}
