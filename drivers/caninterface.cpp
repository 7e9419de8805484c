/*
 * Supplies what a channel reports when its subclass does not override it: no description,
 * capabilities, presets, identity or termination; open, close and reset do nothing; the channel
 * reads as closed; and the optional counters read zero. The only state used here is the owning
 * driver and the atomic spare pointer.
 */
#include "caninterface.h"

CanInterface::CanInterface(CanDriver *driver)
    : owner(driver)
{
}

CanInterface::~CanInterface() = default;

CanDriver *CanInterface::driver() const { return owner; }
QString CanInterface::description() const { return {}; }
uint32_t CanInterface::capabilities() const { return 0; }
QList<TimingEntry> CanInterface::timingPresets() const { return {}; }
uint32_t CanInterface::dataBitrate() const { return 0; }
void CanInterface::open() {}
void CanInterface::close() {}
void CanInterface::resetController() {}
bool CanInterface::isOpen() const { return false; }
DeviceIdentity CanInterface::identity() const { return {}; }
QString CanInterface::modeText() const { return {}; }
bool CanInterface::hasTermination() const { return false; }
bool CanInterface::setTermination(bool) { return false; }
bool CanInterface::readTermination(bool &) { return false; }
bool CanInterface::confirmsSends() const { return false; }
// Returns busState itself, so by default nothing is remembered between status refreshes.
CanBusState CanInterface::takeBusState() const { return busState(); }
bool CanInterface::spareFlag() const { return true; }
// The atomic exchange hands the pointer out once and clears it, even when calls race; spare reads
// the pointer without clearing it.
void *CanInterface::takeSpare() { return spareValue.exchange(nullptr); }
QString CanInterface::errorSummary() const { return {}; }
QString CanInterface::errorAdvice() const { return {}; }
bool CanInterface::errorCounters(int32_t &, int32_t &) const { return false; }
uint32_t CanInterface::rxOverrunCount() const { return 0; }
uint32_t CanInterface::rxGapCount() const { return 0; }
uint32_t CanInterface::deviceBusOverrunCount() const { return 0; }
uint32_t CanInterface::deviceUsbOverrunCount() const { return 0; }
uint32_t CanInterface::deviceTxOverrunCount() const { return 0; }
// Defaults to true, so zero loss counters mean "nothing lost" unless a channel says otherwise.
bool CanInterface::reportsLoss() const { return true; }
void *CanInterface::spare() const { return spareValue.load(); }
QString CanInterface::firmwareText() const { return {}; }
