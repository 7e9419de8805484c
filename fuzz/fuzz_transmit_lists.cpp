// The transmit-list readers: any bytes as a PCAN .xmt file and as the program's XML list. Each
// record read must write back and read again as the same record.

#include "fuzzcheck.h"
#include "transmitxmlfile.h"
#include "xmtfile.h"

#include <QBuffer>

#include <cstdint>

namespace {

TransmitListRecords readFrom(const QByteArray &bytes, bool xml)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
    return xml ? TransmitXmlFile::read(buffer) : XmtFile::read(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const TransmitListRecords fromXmt = readFrom(bytes, false);
    for (const TransmitListRecord &record : fromXmt)
        FUZZ_CHECK(record.idText.has_value());

    const TransmitListRecords fromXml = readFrom(bytes, true);
    QByteArray written;
    {
        QBuffer out(&written);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly));
        FUZZ_CHECK(TransmitXmlFile::write(out, fromXml) == fromXml.size());
    }
    FUZZ_CHECK(readFrom(written, true) == fromXml);
    return 0;
}
