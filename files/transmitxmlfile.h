#pragma once

#include "transmitlistrecord.h"

class QIODevice;

// The program's own transmit-list XML:
//   <transmit><message id="0x123" dlc="8" data="01 02" type="2.0" cycle="100" ext="0"/>...
// The cell texts are kept as they are. `cycle` (milliseconds) and `ext` (1 or 0) are always
// written; a file without them reads with cycle 0 and no extended flag. `comment` is written
// for rows that have a comment cell. A row sent by its signals holds them in a child element:
//   <message ...><dbc message="Status"><signal name="Speed" value="87.5"/>
//     <counter signal="Alive" modulus="0"/><checksum signal="CRC" kind="e2e-p1" .../></dbc>
// </message>; the message's attributes hold the bytes of its next frame, so a reader that
// knows nothing of signals sends those. A checksum kind that does not read leaves the row
// with no message name, so that it is not sent.
class TransmitXmlFile
{
public:
    // Returns the number of records written, -1 when a write failed.
    static int write(QIODevice &out, const TransmitListRecords &records);
    // Every "message" element up to the end of the document or its first error.
    static TransmitListRecords read(QIODevice &in);
};
