#pragma once

#include "transmitlistrecord.h"

class QIODevice;

// The program's own transmit-list XML:
//   <transmit><message id="0x123" dlc="8" data="01 02" type="2.0"/>...</transmit>
// The cell texts are kept as they are; cycle times and the extended flag are not stored.
class TransmitXmlFile
{
public:
    // Returns the number of records written, -1 when a write failed.
    static int write(QIODevice &out, const TransmitListRecords &records);
    // Every "message" element up to the end of the document or its first error.
    static TransmitListRecords read(QIODevice &in);
};
