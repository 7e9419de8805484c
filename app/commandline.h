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

    // Parses without printing or exiting; false with errorText() when the parser rejects it.
    bool parse(const QStringList &arguments);
    QString errorText() const { return parser.errorText(); }
    QString helpText() const { return parser.helpText(); }

    bool helpRequested() const { return parser.isSet(helpOption); }
    bool versionRequested() const { return parser.isSet(versionOption); }
    bool listRequested() const { return parser.isSet(listOption); }
    bool channelGiven() const { return parser.isSet(channelOption); }
    // The channel option in base 10; text that is not a number gives 0.
    int channel() const;
    // The virtual buses are added with --virtual, and also for --demo and --virtual-play.
    bool virtualRequested() const;
    bool demoRequested() const { return parser.isSet(demoOption); }
    // The trace file of --virtual-play; empty without the option.
    QString virtualPlayFile() const { return parser.value(virtualPlayOption); }

private:
    QCommandLineParser parser;
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;
    QCommandLineOption channelOption;
    QCommandLineOption listOption;
    QCommandLineOption virtualOption;
    QCommandLineOption demoOption;
    QCommandLineOption virtualPlayOption;
};

// The bus list of --list: "  <id>  <name>  <description>" per bus, or "No CAN buses found.".
void writeBusList(const Backend &backend, QTextStream &out);
