#pragma once

// Benchmarks of Qt code need an application object (widgets, queued signals, the Backend's log
// signals) though no window is shown: the offscreen platform serves unless another was chosen.

#include <QApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

class BenchApplication : public QApplication
{
public:
    BenchApplication(int &argc, char **argv) : QApplication(offscreenFirst(argc), argv)
    {
        setApplicationName(QStringLiteral("Orvalink Studio Raro"));
        setApplicationVersion(QStringLiteral("1.0.0"));
        // Developer traces of the drivers and threads would drown the tables.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

private:
    static int &offscreenFirst(int &argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
};

// Runs the registered benchmarks; 1 for unrecognised arguments.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
