/*
 * Writes transmit-list records as XML with QXmlStreamWriter and reads them back with
 * QXmlStreamReader, keeping each cell's text as written so TransmitRowReader alone decides whether
 * a row sends. A row with signal settings gets a nested dbc element written by writeDbc; on
 * reading, readDbc parses that element and attaches it to the record read just before it. hexByte
 * and readNumber pair up: numbers written in 0x form read back through the same prefix rule.
 */
#include "transmitxmlfile.h"

#include "framechecksum.h"

#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

QString hexByte(int value)
{
    // arg gives lower-case digits and toUpper raises the prefix too, so the prefix is lowered
    // back: 29 gives "0x1D".
    return QStringLiteral("0x%1")
        .arg(value, 2, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// The settings of a DBC row inside its message element. Values are written with 17
// significant digits, so that they read back as the same double.
void writeDbc(QXmlStreamWriter &xml, const DbcTransmitSettings &dbc)
{
    xml.writeStartElement(QStringLiteral("dbc"));
    xml.writeAttribute(QStringLiteral("message"), dbc.messageName);
    // One empty signal element per value, in the order of dbc.values; readDbc appends them back in
    // that order.
    for (const auto &[name, value] : dbc.values) {
        xml.writeEmptyElement(QStringLiteral("signal"));
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(QStringLiteral("value"), QString::number(value, 'g', 17));
    }
    // Counter and checksum elements are written only when enabled; a file without them reads back
    // with the settings a fresh DbcTransmitSettings holds.
    if (dbc.counter.enabled()) {
        xml.writeEmptyElement(QStringLiteral("counter"));
        xml.writeAttribute(QStringLiteral("signal"), dbc.counter.signalName);
        xml.writeAttribute(QStringLiteral("modulus"), QString::number(dbc.counter.modulus));
    }
    if (dbc.checksum.enabled()) {
        const ChecksumSettings &sum = dbc.checksum;
        xml.writeEmptyElement(QStringLiteral("checksum"));
        xml.writeAttribute(QStringLiteral("signal"), sum.signalName);
        xml.writeAttribute(QStringLiteral("kind"), FrameChecksum::kindName(sum.kind));
        xml.writeAttribute(QStringLiteral("polynomial"), hexByte(sum.polynomial));
        xml.writeAttribute(QStringLiteral("start"), hexByte(sum.startValue));
        xml.writeAttribute(QStringLiteral("xor"), hexByte(sum.finalXor));
        xml.writeAttribute(QStringLiteral("dataid"), QString::number(sum.dataId));
        QStringList ids;
        for (quint8 id : sum.dataIds)
            ids << QString::number(id);
        // Byte identifiers go out as decimals separated by single spaces, such as "1 2 3", which
        // readDbc splits on spaces.
        xml.writeAttribute(QStringLiteral("dataids"), ids.join(QLatin1Char(' ')));
    }
    xml.writeEndElement();
}

// 0x-prefixed hexadecimal or decimal; fallback when it does not read.
quint64 readNumber(const QStringView text, quint64 fallback)
{
    const QString trimmed = text.trimmed().toString();
    bool ok = false;
    // Only a 0x prefix, in either case, selects base 16; empty or unreadable text gives fallback,
    // so a missing attribute yields the default.
    const quint64 value = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? trimmed.mid(2).toULongLong(&ok, 16)
        : trimmed.toULongLong(&ok, 10);
    return ok ? value : fallback;
}

// The children of a DBC row's "dbc" element, up to its end.
DbcTransmitSettings readDbc(QXmlStreamReader &xml)
{
    DbcTransmitSettings dbc;
    dbc.messageName = xml.attributes().value(QLatin1String("message")).toString();
    // readNextStartElement walks only the direct children and returns false at the dbc end tag,
    // leaving the reader there for the caller's loop.
    while (xml.readNextStartElement()) {
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("signal")) {
            bool ok = false;
            const double value = a.value(QLatin1String("value")).toDouble(&ok);
            // A signal whose value does not read as a double is dropped rather than kept with a
            // guessed value.
            if (ok)
                dbc.values.append({ a.value(QLatin1String("name")).toString(), value });
        } else if (xml.name() == QLatin1String("counter")) {
            dbc.counter.signalName = a.value(QLatin1String("signal")).toString();
            dbc.counter.modulus = readNumber(a.value(QLatin1String("modulus")), 0);
        } else if (xml.name() == QLatin1String("checksum")) {
            ChecksumSettings &sum = dbc.checksum;
            sum.signalName = a.value(QLatin1String("signal")).toString();
            // A kind this program does not know leaves the row without its checksum signal
            // computed: such a row is refused when sent rather than sent with a wrong one.
            const std::optional<ChecksumKind> kind
                = FrameChecksum::kindFromName(a.value(QLatin1String("kind")).toString());
            if (kind)
                sum.kind = *kind;
            else
                dbc.messageName.clear();
            // Missing attributes fall back to the values given here, such as a polynomial of 0x1D
            // and a start value of 0xFF.
            sum.polynomial = quint8(readNumber(a.value(QLatin1String("polynomial")), 0x1D));
            sum.startValue = quint8(readNumber(a.value(QLatin1String("start")), 0xFF));
            sum.finalXor = quint8(readNumber(a.value(QLatin1String("xor")), 0));
            sum.dataId = quint16(readNumber(a.value(QLatin1String("dataid")), 0));
            for (const QString &id : a.value(QLatin1String("dataids"))
                                         .toString()
                                         .split(QLatin1Char(' '), Qt::SkipEmptyParts))
                sum.dataIds.append(quint8(readNumber(id, 0)));
        }
        // Skips each child's content and end tag, unknown children included, so the loop stays at
        // one level.
        xml.skipCurrentElement();
    }
    return dbc;
}

} // namespace

int TransmitXmlFile::write(QIODevice &out, const TransmitListRecords &records)
{
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("transmit"));
    int written = 0;
    for (const TransmitListRecord &record : records) {
        // Records without an identifier cell are left out and not counted in the total returned.
        if (!record.idText)
            continue;
        // A DBC row's element holds its settings; readers that do not know them read the
        // element's attributes, the bytes of its next frame.
        if (record.dbc)
            xml.writeStartElement(QStringLiteral("message"));
        else
            xml.writeEmptyElement(QStringLiteral("message"));
        // Attributes attach to the start tag just opened, so they must come before writeDbc adds
        // child elements.
        xml.writeAttribute(QStringLiteral("id"), *record.idText);
        xml.writeAttribute(QStringLiteral("dlc"), record.lengthText.value_or(QStringLiteral("8")));
        xml.writeAttribute(QStringLiteral("data"), record.dataText.value_or(QString()));
        if (record.typeText)
            xml.writeAttribute(QStringLiteral("type"), *record.typeText);
        xml.writeAttribute(QStringLiteral("cycle"), record.cycleText.value_or(QStringLiteral("0")));
        xml.writeAttribute(
            QStringLiteral("ext"), record.extended ? QStringLiteral("1") : QStringLiteral("0"));
        if (record.comment)
            xml.writeAttribute(QStringLiteral("comment"), *record.comment);
        if (record.dbc) {
            writeDbc(xml, *record.dbc);
            // Closes the message element opened with writeStartElement; the empty-element form
            // closes itself.
            xml.writeEndElement();
        }
        ++written;
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // hasError covers failed writes to the device, so a partly written document is reported as -1.
    return xml.hasError() ? -1 : written;
}

TransmitListRecords TransmitXmlFile::read(QIODevice &in)
{
    TransmitListRecords records;
    QXmlStreamReader xml(&in);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.hasError())
            break; // keep the records read before the first error
        // A message's dbc child arrives as the next start element after it, so it belongs to the
        // last record; a dbc element before any message is passed over.
        if (xml.isStartElement() && xml.name() == QLatin1String("dbc") && !records.isEmpty()) {
            records.last().dbc = readDbc(xml);
            continue;
        }
        if (!xml.isStartElement() || xml.name() != QLatin1String("message"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        TransmitListRecord record;
        // A missing id attribute gives an empty text rather than no cell, and TransmitRowReader
        // refuses it.
        record.idText = attributes.value(QLatin1String("id")).toString();
        record.dataText = attributes.value(QLatin1String("data")).toString();
        const QString dlc = attributes.value(QLatin1String("dlc")).toString();
        // An empty or missing dlc gives 8, the same default the reader uses for a missing length
        // cell.
        record.lengthText = dlc.isEmpty() ? QStringLiteral("8") : dlc;
        record.typeText = attributes.hasAttribute(QLatin1String("type"))
            ? attributes.value(QLatin1String("type")).toString()
            : QStringLiteral("2.0");
        // Case-sensitive, so "FD+BRS" sets the flag and "fd+brs" does not.
        record.brs = record.typeText->contains(QLatin1String("BRS"));
        // Files written before these two attributes existed read as they always did: no
        // cycle time, no extended flag.
        // The cycle time as written: one that does not read makes the row unreadable
        // (TransmitRowReader), it does not become 0.
        record.cycleText = attributes.hasAttribute(QLatin1String("cycle"))
            ? attributes.value(QLatin1String("cycle")).toString()
            : QStringLiteral("0");
        if (attributes.hasAttribute(QLatin1String("comment")))
            record.comment = attributes.value(QLatin1String("comment")).toString();
        const QString ext = attributes.value(QLatin1String("ext")).toString().trimmed();
        // Only "1", or "true" in any case, counts as extended; anything else, a missing attribute
        // included, is false.
        record.extended = ext == QLatin1String("1")
            || ext.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        records.append(std::move(record));
    }
    return records;
}
