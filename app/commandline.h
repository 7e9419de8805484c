#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class Backend;
class QTextStream;

// The analyzer's command line: help, version, the channel to select, the bus list, and the
// virtual bus with its demo and trace player.
class CommandLine
{
public:
    CommandLine();

    // Parses without printing or exiting; false with errorText() when the parser rejects it or
    // the channel is not a number from 0.
    bool parse(const QStringList &arguments);
    QString errorText() const { return error; }
    QString helpText() const { return parser.helpText(); }

    bool helpRequested() const { return parser.isSet(helpOption); }
    bool versionRequested() const { return parser.isSet(versionOption); }
    bool listRequested() const { return parser.isSet(listOption); }
    bool channelGiven() const { return parser.isSet(channelOption); }
    // The channel option in base 10 (parse refuses anything but a number from 0).
    int channel() const;
    // The virtual buses are added with --virtual, and also for --demo and --virtual-play.
    bool virtualRequested() const;
    bool demoRequested() const { return parser.isSet(demoOption); }
    // The trace file of --virtual-play; empty without the option.
    QString virtualPlayFile() const { return parser.value(virtualPlayOption); }

private:
    QCommandLineParser parser;
    QString error;
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;
    QCommandLineOption channelOption;
    QCommandLineOption listOption;
    QCommandLineOption virtualOption;
    QCommandLineOption demoOption;
    QCommandLineOption virtualPlayOption;
};

// The bus list of --list: "  <id>  <name>  <description>  --channel <n>" per bus, with the
// number --channel takes for it; a bus whose channel number an earlier bus already answers to
// cannot be picked by --channel, and says so. "No CAN buses found." when there is none.
void writeBusList(const Backend &backend, QTextStream &out);

// Which hardware driver families to start: all of them, unless the environment variable
// RARO_DRIVERS lists the ones to start, separated by commas ("gsusb", "pcan", "socketcan"), or
// says "none". Tests set it so that nothing they see depends on the machine's adapters, PCAN-Basic
// installation or SocketCAN interfaces.
bool driverFamilyWanted(const QString &family);
