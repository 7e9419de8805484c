#pragma once

#include "channelsettings.h"
#include "gsusb.h"

#include <QString>

// How a gs_usb channel names and identifies itself, from its adapter's scan record.

// A fixed-size, NUL-terminated text field of the record as UTF-8.
QString gsusbText(const char *field, std::size_t size);

template<std::size_t N>
QString gsusbText(const char (&field)[N])
{
    return gsusbText(field, N);
}

DeviceIdentity gsusbIdentity(const gsusb_device_info &record, uint8_t channelIndex);
// "Model [id]" for single-channel adapters, "Model CHn [id]" otherwise.
QString gsusbDisplayName(const gsusb_device_info &record, uint8_t channelIndex,
                         quint16 interfaceId);
// The serial text, or the USB path when the serial is empty.
QString gsusbDescription(const gsusb_device_info &record);
QString gsusbFirmwareText(const gsusb_device_info &record);
