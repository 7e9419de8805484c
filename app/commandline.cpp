/*
 * Wraps a QCommandLineParser that carries a fixed set of options. parse must run before the query
 * methods, which read the parser's state, and it also checks the channel number. writeBusList
 * prints the buses for --list with the channel number to pass for each. driverFamilyWanted filters
 * hardware driver families by an environment variable.
 */
#include "commandline.h"

#include "backend.h"
#include "caninterface.h"

#include <QCoreApplication>
#include <QSet>
#include <QTextStream>

// addHelpOption and addVersionOption register those two options as they create them; the others
// are only built here and are registered in the body. The channel option defaults to "0".
CommandLine::CommandLine()
    : helpOption(parser.addHelpOption()), versionOption(parser.addVersionOption()),
      channelOption({QStringLiteral("c"), QStringLiteral("channel")},
                    QStringLiteral("Bus to select at startup on a multi-channel adapter, counting "
                                   "from 0 (default: 0)"),
                    QStringLiteral("number"), QStringLiteral("0")),
      listOption({QStringLiteral("l"), QStringLiteral("list")},
                 QStringLiteral("List the CAN buses that were found, then exit")),
      virtualOption(QStringLiteral("virtual"),
                    QStringLiteral("Add the virtual CAN FD buses can0 and can1, shared by the "
                                   "programs on this computer")),
      demoOption(QStringLiteral("demo"),
                 QStringLiteral("Open the window connected to the virtual bus can0, with a sample "
                                "DBC and live traffic of its messages (implies --virtual)")),
      virtualPlayOption(QStringLiteral("virtual-play"),
                        QStringLiteral("Replay a trace file (any log the Trace tab loads) onto the virtual bus can1 "
                                       "in a loop at its recorded pace (implies --virtual)"),
                        QStringLiteral("file"))
{
    parser.setApplicationDescription(QCoreApplication::applicationName()
                                     + QStringLiteral(" - CAN bus analyzer with multi-device support"));
    parser.addOption(channelOption);
    parser.addOption(listOption);
    parser.addOption(virtualOption);
    parser.addOption(demoOption);
    parser.addOption(virtualPlayOption);
}

bool CommandLine::parse(const QStringList &arguments)
{
    // parse, unlike process, neither prints nor exits, so the caller decides what to do with
    // errorText.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(channelOption)) {
        bool ok = false;
        const QString text = parser.value(channelOption);
        // Base 10 rejects "0x1" and "1.5"; "-1" converts but is refused by the value check.
        const int value = text.toInt(&ok, 10);
        if (!ok || value < 0) {
            error = QStringLiteral("Invalid bus number for --channel: '%1'. It takes the number "
                                   "--list shows for a bus, from 0.")
                        .arg(text);
            return false;
        }
    }
    return true;
}

int CommandLine::channel() const
{
    // Without the option, value returns the default "0", so channel() gives 0.
    return parser.value(channelOption).toInt(nullptr, 10);
}

bool CommandLine::virtualRequested() const
{
    return parser.isSet(virtualOption) || parser.isSet(demoOption)
           || parser.isSet(virtualPlayOption);
}

void writeBusList(const Backend &backend, QTextStream &out)
{
    const QList<quint16> ids = backend.getInterfaceIdList();
    if (ids.isEmpty()) {
        out << "No CAN buses found.\n";
    } else {
        // --channel picks the first bus whose channel number matches, as the window does.
        QSet<int> taken;
        for (quint16 id : ids) {
            const CanInterface *iface = backend.getInterfaceById(id);
            // Ids whose interface is no longer found are skipped.
            if (!iface)
                continue;
            out << "  " << id << "  " << iface->name() << "  " << iface->description();
            const int channel = iface->identity().channel;
            // Example: two adapters that both report channel 0; the first is listed with
            // "--channel 0" and the second with the note.
            if (!taken.contains(channel)) {
                taken.insert(channel);
                out << "  --channel " << channel;
            } else {
                out << "  (--channel " << channel << " picks an earlier bus; choose this one in "
                    << "the window)";
            }
            out << '\n';
        }
    }
    out.flush();
}

bool driverFamilyWanted(const QString &family)
{
    // Unset means every family. Matching is exact and case-sensitive without trimming, so "gsusb,
    // pcan" does not match "pcan", and an empty value or "none" matches no family.
    if (!qEnvironmentVariableIsSet("RARO_DRIVERS"))
        return true;
    const QStringList wanted = qEnvironmentVariable("RARO_DRIVERS").split(QLatin1Char(','));
    return wanted.contains(family);
}
