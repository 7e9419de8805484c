#pragma once

#include "backend.h"

#include <QList>
#include <QString>
#include <QStringList>

// What one driver family found when it searched for buses.
struct DriverScan
{
    QString family; // the driver's name: "LibUsbCAN", "PCAN", "SocketCAN", "Virtual"
    bool searchable = false;
    QStringList buses; // the names of the buses found
};

struct DriverReportLine
{
    log_level_t level = log_level_info;
    QString text;
};

// Lets every driver of the Backend search once, in list order (as updateInterfaceList does),
// and keeps what each one found.
QList<DriverScan> scanDrivers(const Backend &backend);

// The Log's account of a start: one line per driver family (the buses it found, none, or why it
// could not search), then, when no family found a bus, noBusHint().
QList<DriverReportLine> driverReport(const QList<DriverScan> &scans);

// How to go on when no bus was found: the udev rule for gs_usb adapters, PCAN-Basic for PEAK
// adapters, --virtual and --demo without an adapter.
QString noBusHint();
