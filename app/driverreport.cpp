/*
 * Turns each driver family's bus search into Log lines. scanDrivers() asks every driver of the
 * Backend to rescan and records the family name, whether the search could run, and the names of
 * the buses found. driverReport() maps each scan to one info or warning line. When no family found
 * a bus, it adds a closing warning with noBusHint()'s advice.
 */
#include "driverreport.h"

#include "candriver.h"
#include "caninterface.h"

#include <QCoreApplication>

namespace {

// A local tr() gives these free functions the translation context "DriverReport".
QString tr(const char *text)
{
    return QCoreApplication::translate("DriverReport", text);
}

// Why a family could not search, in the words its user needs.
QString unavailableText(const QString &family)
{
    // Three known family names get a specific explanation; any other family gets the generic line.
    if (family == QLatin1String("PCAN"))
        return tr("PCAN: the PCAN-Basic library is not installed, so PEAK adapters cannot be used "
                  "through it (on Linux they also appear as SocketCAN interfaces)");
    if (family == QLatin1String("LibUsbCAN"))
        return tr("LibUsbCAN: USB devices cannot be searched, so gs_usb adapters cannot be used");
    if (family == QLatin1String("SocketCAN"))
        return tr("SocketCAN: not available on this system");
    return tr("%1: cannot search for buses").arg(family);
}

} // namespace

QList<DriverScan> scanDrivers(const Backend &backend)
{
    QList<DriverScan> scans;
    for (CanDriver *driver : backend.drivers()) {
        DriverScan scan;
        scan.family = driver->name();
        // interfaces() is read after rescan(), so the names listed are those of this search.
        scan.searchable = driver->rescan();
        for (const CanInterface *iface : driver->interfaces())
            scan.buses << iface->name();
        scans << scan;
    }
    return scans;
}

QList<DriverReportLine> driverReport(const QList<DriverScan> &scans)
{
    QList<DriverReportLine> lines;
    // anyBus becomes true only through a family with at least one bus; a searchable family that
    // found none does not count.
    bool anyBus = false;
    for (const DriverScan &scan : scans) {
        if (!scan.buses.isEmpty()) {
            anyBus = true;
            lines.append({ log_level_info,
                tr("%1: found %2").arg(scan.family, scan.buses.join(QStringLiteral(", "))) });
        } else if (scan.searchable) {
            // A search that ran but found nothing stays at info level.
            lines.append({ log_level_info, tr("%1: no bus found").arg(scan.family) });
        } else {
            // A computer without PCAN-Basic or SocketCAN is ordinary; USB that cannot be
            // searched is not.
            const bool ordinary
                = scan.family == QLatin1String("PCAN") || scan.family == QLatin1String("SocketCAN");
            lines.append(
                { ordinary ? log_level_info : log_level_warning, unavailableText(scan.family) });
        }
    }
    // With an empty scan list, this warning is the only line.
    if (!anyBus)
        lines.append({ log_level_warning, noBusHint() });
    return lines;
}

QString noBusHint()
{
    return tr("No CAN bus was found. A gs_usb adapter on Linux needs the udev rule "
              "70-orvalink-studio-raro.rules (see the README), then a replug and Refresh; a PEAK "
              "adapter needs the PCAN-Basic library. Without an adapter, start the program with "
              "--virtual for the virtual buses can0 and can1, or with --demo for a decoded bus "
              "with live traffic.");
}
