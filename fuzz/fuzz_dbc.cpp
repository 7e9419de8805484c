// The DBC reader: any bytes as a DBC file, then every signal it read decoded from a payload
// taken from the same bytes.

#include "dbcdatabase.h"
#include "messagemultiplexing.h"
#include "fuzzcheck.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The reader's entry is a file; one scratch file per process.
    static const QString path
        = QDir::temp().filePath(QStringLiteral("raro-fuzz-dbc-%1.dbc").arg(qint64(getpid())));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    DbcDatabase database;
    const bool loaded = database.load(path);
    FUZZ_CHECK(loaded == !database.messages().isEmpty());

    std::array<quint8, 64> payload{};
    std::memcpy(payload.data(), data, std::min(size, payload.size()));
    for (const DbcMessage &message : database.messages()) {
        FUZZ_CHECK(message.id <= 0x1FFFFFFF);
        FUZZ_CHECK(database.findMessage(message.id, message.extended) != nullptr);
        // The multiplexing rule must end on any chain the file builds, loops included.
        const MessageMultiplexing multiplexing(message);
        for (qsizetype pos = 0; pos < message.signals.size(); ++pos) {
            const DbcSignal &signal = message.signals.at(pos);
            FUZZ_CHECK(message.findSignal(signal.name) != nullptr);
            FUZZ_CHECK(multiplexing.conditionsOf(pos).size() <= message.signals.size());
            for (int byteCount : {0, int(message.length), 8, 64}) {
                bool ok = false;
                qint64 raw = 0;
                const double value = signal.decode(payload.data(), byteCount, &ok, &raw);
                if (ok)
                    (void)signal.formatValue(value, raw);
                (void)multiplexing.carries(pos, payload.data(), byteCount);
            }
        }
    }
    return 0;
}
