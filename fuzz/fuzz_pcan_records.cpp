// The PCAN record conversion: any receive records, classic (CAN_Read) and CAN FD (CAN_ReadFD),
// from the simulated PCAN-Basic library through the channel's readMessages. Every frame must
// carry what its record said, never a byte beyond the record's data, and no status record or
// echo may become a frame.
//
// Input: records of one selector byte (bit 0: the FD channel), a 32-bit identifier, the type
// byte, the length (classic) or DLC (FD) byte and 64 data bytes.

#include "backend.h"
#include "fuzzcheck.h"
#include "pcanbasicapi.h"
#include "pcandriver.h"
#include "pcaninterface.h"
#include "pcansimcontrol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr quint16 kClassicHandle = 0x51;
constexpr quint16 kFdHandle = 0x52;
constexpr std::size_t kRecordBytes = 1 + 4 + 1 + 1 + 64;
constexpr int kMaxRecords = 64;

struct Rig
{
    PcanSimControl sim;
    Backend backend;
    std::unique_ptr<PcanDriver> driver;
    PcanInterface *classic = nullptr;
    PcanInterface *fd = nullptr;
};

Rig &rig()
{
    static Rig *r = [] {
        auto *rig = new Rig;
        // scripts/fuzz puts the simulated library first on the library search path.
        FUZZ_CHECK(rig->sim.load());
        rig->sim.reset();
        rig->sim.addChannel(kClassicHandle, pcanbasic::kConditionAvailable, 0, "PCAN-USB",
            "4.2");
        rig->sim.addChannel(
            kFdHandle, pcanbasic::kConditionAvailable, pcanbasic::kFeatureFd, "PCAN-USB FD", "4.2");
        rig->driver = std::make_unique<PcanDriver>(&rig->backend);
        rig->driver->rescan();
        for (CanInterface *c : rig->driver->interfaces()) {
            auto *channel = qobject_cast<PcanInterface *>(c);
            FUZZ_CHECK(channel);
            ChannelSettings settings;
            settings.fd = channel->handle() == kFdHandle;
            channel->applySettings(settings);
            channel->open();
            FUZZ_CHECK(channel->isOpen());
            (channel->handle() == kFdHandle ? rig->fd : rig->classic) = channel;
        }
        FUZZ_CHECK(rig->classic && rig->fd);
        rig->backend.startMeasurement();
        return rig;
    }();
    return *r;
}

struct Record
{
    bool fd = false;
    quint32 id = 0;
    quint8 type = 0;
    quint8 lengthOrDlc = 0;
    std::array<quint8, 64> data{};
};

// The frame a record stands for, from the PCAN-Basic record layout alone; none for status
// records and echoes.
std::optional<CanMessage> expectedFrame(const Record &record)
{
    using namespace pcanbasic;
    if (record.type & (kTypeStatus))
        return std::nullopt;
    if (!(record.type & kTypeErrorFrame) && (record.type & kTypeEcho))
        return std::nullopt;
    const bool extended = record.type & kTypeExtended;
    const bool fdFrame = record.fd && (record.type & kTypeFd);
    CanMessage msg;
    msg.setIdentifierWord((record.id & (extended ? 0x1FFFFFFFu : 0x7FFu))
        | (extended ? CanMessage::kExtendedFlag : 0)
        | (!fdFrame && (record.type & kTypeRemote) ? CanMessage::kRemoteFlag : 0)
        | (record.type & kTypeErrorFrame ? CanMessage::kErrorFlag : 0));
    msg.setFd(fdFrame);
    msg.setBrs(fdFrame && (record.type & kTypeBrs));
    const quint8 length = fdFrame ? dlcToLength(record.lengthOrDlc)
                                  : std::min<quint8>(record.lengthOrDlc, 8);
    msg.setLength(length);
    for (quint8 i = 0; i < length; ++i)
        msg.setByteAt(i, record.data[i]);
    return msg;
}

bool sameFrame(const CanMessage &a, const CanMessage &b)
{
    if (a.id() != b.id() || a.isExtended() != b.isExtended() || a.isRemote() != b.isRemote()
        || a.isErrorFrame() != b.isErrorFrame() || a.isFd() != b.isFd()
        || a.isBrs() != b.isBrs() || a.length() != b.length())
        return false;
    return std::memcmp(a.data(), b.data(), a.length()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Rig &r = rig();
    std::vector<Record> records;
    for (std::size_t pos = 0; pos + kRecordBytes <= size && records.size() < kMaxRecords;
         pos += kRecordBytes) {
        Record record;
        record.fd = data[pos] & 1;
        std::memcpy(&record.id, data + pos + 1, 4);
        record.type = data[pos + 5];
        record.lengthOrDlc = data[pos + 6];
        std::memcpy(record.data.data(), data + pos + 7, 64);
        records.push_back(record);
    }

    for (PcanInterface *channel : {r.classic, r.fd}) {
        const bool fd = channel == r.fd;
        std::vector<CanMessage> want;
        for (const Record &record : records) {
            if (record.fd != fd)
                continue;
            if (fd)
                r.sim.queueMessageFd(kFdHandle, record.id, record.type, record.lengthOrDlc,
                    QByteArray(reinterpret_cast<const char *>(record.data.data()), 64));
            else
                r.sim.queueMessage(kClassicHandle, record.id, record.type, record.lengthOrDlc,
                    QByteArray(reinterpret_cast<const char *>(record.data.data()), 8));
            if (std::optional<CanMessage> msg = expectedFrame(record))
                want.push_back(*msg);
        }
        QList<CanMessage> got;
        // A read ends early at a record the library reports with an error status.
        for (int round = 0; round <= kMaxRecords && r.sim.queuedCount(channel->handle()) > 0;
             ++round)
            channel->readMessages(got, 1000);
        FUZZ_CHECK(r.sim.queuedCount(channel->handle()) == 0);
        FUZZ_CHECK(std::size_t(got.size()) == want.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            FUZZ_CHECK(sameFrame(got.at(i), want[std::size_t(i)]));
    }
    // The simulated library keeps a log of every call; emptied here so that memory stays flat
    // over millions of inputs and LeakSanitizer has nothing growing to look through.
    r.sim.clearCalls();
    return 0;
}
