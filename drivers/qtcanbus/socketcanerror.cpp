#include "socketcanerror.h"

#include <QCoreApplication>

namespace socketcan {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("QtCanBusInterface", text);
}

QString summaryFor(uint32_t errorClass)
{
    // Worst first, in the words the gs_usb channel uses for the same classes.
    if (errorClass & kClassBusOff)
        return tr("off the bus");
    if (errorClass & kClassNoAck)
        return tr("nobody is acknowledging");
    if (errorClass & (kClassProtocol | kClassBusError))
        return tr("malformed frames");
    if (errorClass & kClassTxTimeout)
        return tr("sends being abandoned");
    return {};
}

} // namespace

ErrorReport decodeErrorFrame(uint32_t errorClass, const uint8_t *data, int length)
{
    uint8_t bytes[kErrorDataLength] = {};
    for (int i = 0; data && i < length && i < kErrorDataLength; ++i)
        bytes[i] = data[i];

    ErrorReport report;
    report.summary = summaryFor(errorClass);

    if (errorClass & kClassBusOff) {
        report.stateKnown = true;
        report.state = CanBusState::BusOff;
    } else if (errorClass & kClassController) {
        const uint8_t status = bytes[kByteController];
        if (status & (kControllerRxPassive | kControllerTxPassive)) {
            report.stateKnown = true;
            report.state = CanBusState::Passive;
        } else if (status & (kControllerRxWarning | kControllerTxWarning)) {
            report.stateKnown = true;
            report.state = CanBusState::Warning;
        } else if (status & kControllerActive) {
            report.stateKnown = true;
            report.state = CanBusState::Active;
        }
        report.rxOverflow = status & kControllerRxOverflow;
    } else if (errorClass & kClassRestarted) {
        // The controller came back from bus off.
        report.stateKnown = true;
        report.state = CanBusState::Active;
    }

    // Newer kernels flag valid counters with their own class bit; older drivers fill the two
    // bytes with a controller status report and leave them zero otherwise.
    if ((errorClass & kClassCounters) || bytes[kByteTxCounter] || bytes[kByteRxCounter]) {
        report.countersKnown = true;
        report.txErrors = bytes[kByteTxCounter];
        report.rxErrors = bytes[kByteRxCounter];
    }
    return report;
}

} // namespace socketcan
