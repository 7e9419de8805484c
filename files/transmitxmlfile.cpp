#include "transmitxmlfile.h"

#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

int TransmitXmlFile::write(QIODevice &out, const TransmitListRecords &records)
{
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("transmit"));
    int written = 0;
    for (const TransmitListRecord &record : records) {
        if (!record.idText)
            continue;
        xml.writeEmptyElement(QStringLiteral("message"));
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
        ++written;
    }
    xml.writeEndElement();
    xml.writeEndDocument();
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
        if (!xml.isStartElement() || xml.name() != QLatin1String("message"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        TransmitListRecord record;
        record.idText = attributes.value(QLatin1String("id")).toString();
        record.dataText = attributes.value(QLatin1String("data")).toString();
        const QString dlc = attributes.value(QLatin1String("dlc")).toString();
        record.lengthText = dlc.isEmpty() ? QStringLiteral("8") : dlc;
        record.typeText = attributes.hasAttribute(QLatin1String("type"))
            ? attributes.value(QLatin1String("type")).toString()
            : QStringLiteral("2.0");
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
        record.extended = ext == QLatin1String("1")
            || ext.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        records.append(std::move(record));
    }
    return records;
}
