// What --virtual-play shows while it plays (the file, the bus, how far) and its Stop button,
// through Qt's real virtualcan plugin on a local port of this test's own.
#include "backend.h"
#include "playbackstatus.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "virtualbusport.h"
#include "virtualtrafficsource.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>

class TestPlaybackStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data();
    void text();
    void showsProgressAndStops();
};

// Pass and frame come from the total position. 40 of 120 is pass 1, frame 40, while 250 of 120 is
// pass 250 / 120 + 1 = 3, frame 250 % 120 = 10. Once stopped, the label gives the total instead,
// and any error follows after a colon.
void TestPlaybackStatus::text_data()
{
    QTest::addColumn<quint64>("position");
    QTest::addColumn<qsizetype>("frameCount");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first pass") << quint64(40) << qsizetype(120) << true << QString()
                                << "Playing t.csv onto Virtual can1: pass 1, frame 40 of 120";
    QTest::newRow("third pass") << quint64(250) << qsizetype(120) << true << QString()
                                << "Playing t.csv onto Virtual can1: pass 3, frame 10 of 120";
    QTest::newRow("stopped") << quint64(250) << qsizetype(120) << false << QString()
                             << "Stopped t.csv on Virtual can1 after 250 frames";
    QTest::newRow("file gone") << quint64(250) << qsizetype(120) << false
                               << "Cannot open t.csv: No such file or directory"
                               << "Stopped t.csv on Virtual can1 after 250 frames: Cannot open "
                                  "t.csv: No such file or directory";
}

void TestPlaybackStatus::text()
{
    QFETCH(quint64, position);
    QFETCH(qsizetype, frameCount);
    QFETCH(bool, playing);
    QFETCH(QString, error);
    QTEST(PlaybackStatus::text(QStringLiteral("t.csv"), QStringLiteral("Virtual can1"), position,
              frameCount, playing, error),
        "expected");
}

// Runs a real playback on a private virtual bus port, with a listener on can1 opened before the
// source starts.
void TestPlaybackStatus::showsProgressAndStops()
{
    const quint16 port = privateVirtualBusPort();
    QVERIFY(port != 0);
    Backend backend;
    backend.startMeasurement();
    std::unique_ptr<QtCanBusDriver> driver(QtCanBusDriver::createVirtual(&backend, port));
    std::unique_ptr<QtCanBusInterface> listener(
        driver->createUnlistedChannel(QStringLiteral("can1")));
    listener->open();
    QVERIFY(listener->isOpen());

    // Four frames 10 ms apart: a pass lasts 40 ms.
    QList<CanMessage> frames;
    QList<quint64> times;
    for (quint32 i = 0; i < 4; ++i) {
        CanMessage msg;
        msg.setId(0x100 + i);
        msg.setLength(1);
        frames << msg;
        // The times step by 10000, which is the 10 ms of the comment above, so they are in
        // microseconds.
        times << 1000000 + i * 10000;
    }
    VirtualTrafficSource source(*driver, QStringLiteral("can1"));
    QString error;
    QVERIFY2(source.start(frames, times, &error), qPrintable(error));
    PlaybackStatus status(source, QStringLiteral("drive.csv"), QStringLiteral("Virtual can1"));
    QVERIFY(status.label()->text().startsWith(
        QStringLiteral("Playing drive.csv onto Virtual can1: pass ")));
    QVERIFY(status.stopButton()->isEnabled());
    // The label follows the play on its timer.
    const auto pass = [&status] {
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("pass (\\d+),")).match(status.label()->text());
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    const int firstPass = pass();
    QVERIFY(firstPass >= 1);
    // Waiting for two more passes shows that the label is refreshed over time and not only when it
    // is built; the label text is printed if this times out.
    QTRY_VERIFY2_WITH_TIMEOUT(pass() >= firstPass + 2, qPrintable(status.label()->text()), 10000);
    // The label ends with the frame count of one pass, 4.
    QVERIFY(status.label()->text().endsWith(QStringLiteral(" of 4")));

    // The click takes effect at once: playback ends, the channel closes and the button is disabled
    // before the next checks run.
    status.stopButton()->click();
    QVERIFY(!source.isPlaying());
    QVERIFY(!source.channel()->isOpen());
    QVERIFY(!status.stopButton()->isEnabled());
    const quint64 played = source.position();
    // The pass count reached at least firstPass + 2, so at least two whole passes of four frames
    // went out.
    QVERIFY(played >= 8);
    QCOMPARE(status.label()->text(),
        QStringLiteral("Stopped drive.csv on Virtual can1 after %1 frames").arg(played));
    // What the listener got is what was played, in order, and nothing comes after the stop.
    QList<CanMessage> got;
    // Drains the listener, reading until readMessages reports nothing more.
    while (listener->readMessages(got, 200)) { }
    // The listener may hold fewer frames than were played but never more, and they must cycle
    // through the four ids in order.
    QVERIFY(quint64(got.size()) <= played);
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got.at(i).id(), 0x100u + quint32(i % 4));
    // An unchanged position after the drain shows that nothing was sent after the stop.
    QCOMPARE(source.position(), played);
}

QTEST_MAIN(TestPlaybackStatus)
#include "tst_playbackstatus.moc"
