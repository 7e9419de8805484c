/*
 * Table-driven tests of the bit-timing code. solveBitTiming is checked against the expected
 * prescaler and segment choices for many clocks, rates and sample points. Every accepted answer is
 * then re-checked against its limits, its rate error and its jump width. The preset tables are
 * checked for their own arithmetic and for when findTimingPreset does or does not hand out an
 * entry. describeBitTiming is checked on a 48 MHz clock for the kind and exact wording of its
 * report.
 */
#include "bittiming.h"

#include <QTest>

// Needed so BitTimingLimits can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(BitTimingLimits)

namespace {

// The 48 MHz controller of the classic adapters.
BitTimingLimits limits48(uint32_t tseg2Max = 8)
{
    // Limits of tseg1 up to 16, tseg2 up to tseg2Max (default 8), jump width up to 4 and any
    // prescaler from 1 to 1024. Callers pass a smaller tseg2Max to force the sample point to bend.
    BitTimingLimits l;
    l.tseg1Min = 1;
    l.tseg1Max = 16;
    l.tseg2Min = 1;
    l.tseg2Max = tseg2Max;
    l.sjwMax = 4;
    l.brpMin = 1;
    l.brpMax = 1024;
    l.brpInc = 1;
    return l;
}

// Independent check of a solution: the rate it gives and its error in ppm.
double rateOf(uint32_t clock, const BitTimingSolution &s)
{
    // A bit is one sync quantum plus both segments, each quantum lasting brp clock cycles; e.g. 48
    // MHz / (6 × (1 + 13 + 2)) = 500 kbit/s.
    return double(clock) / (double(s.brp) * (1 + s.tseg1 + s.tseg2));
}

} // namespace

class TestBitTiming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void solve_data();
    void solve();
    void searchPrefersMoreQuantaOnTies();
    void presetTables();
    void describe_data();
    void describe();
};

void TestBitTiming::solve_data()
{
    QTest::addColumn<uint32_t>("clock");
    QTest::addColumn<uint32_t>("bitrate");
    QTest::addColumn<uint32_t>("samplePoint");
    QTest::addColumn<BitTimingLimits>("limits");
    QTest::addColumn<uint32_t>("maxPpm");
    QTest::addColumn<bool>("found");
    QTest::addColumn<uint32_t>("brp");
    QTest::addColumn<uint32_t>("tseg1");
    QTest::addColumn<uint32_t>("tseg2");
    QTest::addColumn<uint32_t>("sjw");

    // Each row gives the inputs, then whether a solution is expected and its brp, tseg1, tseg2 and
    // sjw. Here 48 MHz / 500 kbit/s = 96 cycles; brp 6 gives 16 quanta and (1 + 13) / 16 = 87.5 %.
    QTest::newRow("500k at 87.5") << 48000000u << 500000u << 875u << limits48() << 100u << true
                                  << 6u << 13u << 2u << 2u;
    // No divisor of 96 has a factor of 5, so 80 % cannot be hit exactly; 16 quanta give 13 / 16 =
    // 81.25 %, the expected choice.
    QTest::newRow("500k at 80.0") << 48000000u << 500000u << 800u << limits48() << 100u << true
                                  << 6u << 12u << 3u << 3u;
    // 48 MHz / 800 kbit/s = 60 cycles; brp 3 gives 20 quanta and 15 / 20 = 75 %. sjw takes tseg2 5
    // capped at sjwMax 4.
    QTest::newRow("800k at 75.0") << 48000000u << 800000u << 750u << limits48() << 100u << true
                                  << 3u << 14u << 5u << 4u;
    // 576 quanta in all: brp 36 gives 16 quanta and 87.5 % exactly, brp 32 only 88.9 %.
    QTest::newRow("83333 at 87.5") << 48000000u << 83333u << 875u << limits48() << 100u << true
                                   << 36u << 13u << 2u << 2u;
    // 16 quanta would need tseg2 6 > 4 (75 %); 8 quanta divide without bending: 62.5 %.
    QTest::newRow("tseg2 limited 60") << 48000000u << 500000u << 600u << limits48(4) << 100u
                                      << true << 12u << 4u << 3u << 3u;
    // Classic board at 60 %: 16 quanta give 62.5 %, 12 quanta 58.3 % (closer); 24 quanta
    // would need tseg2 10 > 8 and land at 66.7 %.
    QTest::newRow("classic board 500k at 60") << 48000000u << 500000u << 600u << limits48()
                                              << 100u << true << 8u << 6u << 5u << 4u;
    // Large limits: 170 quanta divide at 60.0 % exactly; 340 quanta would clamp tseg2 at 128.
    BitTimingLimits large{1, 256, 1, 128, 128, 1, 512, 1};
    // 170 MHz / 100 kbit/s = 1700 cycles; brp 10 gives 170 quanta and (1 + 101) / 170 = 60 %. sjw
    // equals tseg2 68, which is within sjwMax 128.
    QTest::newRow("170MHz 100k at 60") << 170000000u << 100000u << 600u << large << 100u << true
                                       << 10u << 101u << 68u << 68u;
    // Phase segment 1 (3 quanta) is shorter than phase segment 2: it bounds the jump width.
    BitTimingLimits oneBrp{1, 16, 1, 8, 4, 1, 1, 1};
    // At 4 MHz / 500 kbit/s with brp pinned to 1 there are 8 quanta: (1 + 3) / 8 = 50 %.
    QTest::newRow("sjw within phase segment 1") << 4000000u << 500000u << 500u << oneBrp << 100u
                                                << true << 1u << 3u << 4u << 3u;
    // 48 MHz / 5 Mbit/s is 9.6 cycles, and with zero allowed ppm no prescaler is accepted.
    QTest::newRow("5M data exact impossible") << 48000000u << 5000000u << 800u << limits48() << 0u
                                              << false << 0u << 0u << 0u << 0u;
    // 500 kbit/s divides exactly on this clock, so in this row and the next the sample point alone
    // makes the solver refuse.
    QTest::newRow("96 percent refused") << 48000000u << 500000u << 960u << limits48() << 100u
                                        << false << 0u << 0u << 0u << 0u;
    QTest::newRow("below 50 percent refused") << 48000000u << 500000u << 499u << limits48()
                                              << 100u << false << 0u << 0u << 0u << 0u;
    // A zero clock or a zero bitrate must report no solution.
    QTest::newRow("zero clock") << 0u << 500000u << 875u << limits48() << 100u << false << 0u << 0u
                                << 0u << 0u;
    QTest::newRow("zero bitrate") << 48000000u << 0u << 875u << limits48() << 100u << false << 0u
                                  << 0u << 0u << 0u;
    BitTimingLimits inverted = limits48();
    // With the lowest prescaler above the highest (1024), there is nothing to search.
    inverted.brpMin = 2000;
    QTest::newRow("first prescaler above highest") << 48000000u << 500000u << 875u << inverted
                                                   << 100u << false << 0u << 0u << 0u << 0u;
    // Zero limits mean "not given": prescalers 1..1024 step 1, minimum segments 1.
    BitTimingLimits open{0, 16, 0, 8, 0, 0, 0, 0};
    // With sjwMax zero, the expected jump width is 1.
    QTest::newRow("zero limits") << 48000000u << 500000u << 875u << open << 100u << true << 6u
                                 << 13u << 2u << 1u;
    // The 80 MHz FD clock: 2 Mbit/s data phase exactly, 40 quanta do not fit a 16+8 controller.
    QTest::newRow("80MHz 2M data") << 80000000u << 2000000u << 800u << limits48() << 0u << true
                                   << 2u << 15u << 4u << 4u;
}

void TestBitTiming::solve()
{
    QFETCH(uint32_t, clock);
    QFETCH(uint32_t, bitrate);
    QFETCH(uint32_t, samplePoint);
    QFETCH(BitTimingLimits, limits);
    QFETCH(uint32_t, maxPpm);

    // maxPpm bounds how far the achieved rate may stray; e.g. 83333 at 87.5 % lands at 48e6 / 576
    // = 83333.33 bit/s, about 4 ppm off.
    const BitTimingSolution s = solveBitTiming(clock, bitrate, samplePoint, limits, maxPpm);
    QTEST(s.found, "found");
    if (!s.found)
        return;
    QTEST(s.brp, "brp");
    QTEST(s.tseg1, "tseg1");
    QTEST(s.tseg2, "tseg2");
    QTEST(s.sjw, "sjw");
    // Whatever was chosen must keep within the limits and the allowed rate error.
    QVERIFY(s.tseg1 >= qMax(1u, limits.tseg1Min) && s.tseg1 <= limits.tseg1Max);
    // As with tseg1, a zero minimum counts as one quantum, which matches the zero-limits row.
    QVERIFY(s.tseg2 >= qMax(1u, limits.tseg2Min) && s.tseg2 <= limits.tseg2Max);
    const double ppm = qAbs(rateOf(clock, s) - bitrate) / bitrate * 1e6;
    // One ppm of slack absorbs floating-point rounding, so rows allowing 0 ppm still pass on an
    // exact divide.
    QVERIFY2(ppm <= maxPpm + 1.0, qPrintable(QString::number(ppm)));
    // The jump width may exceed neither phase segment, which the "sjw within phase segment 1" row
    // exercises with tseg1 3.
    QVERIFY(s.sjw >= 1 && s.sjw <= s.tseg1 && s.sjw <= s.tseg2);
}

void TestBitTiming::searchPrefersMoreQuantaOnTies()
{
    // 250k on 48 MHz is exact with brp 6 (32 quanta: too many), 8 (24 quanta, but tseg1 would
    // be 20 > 16), 12 (16 quanta), 16 (12), 24 (8): among the exact ones that fit, the most
    // quanta win, so the later exact candidates do not replace brp 12.
    const BitTimingSolution s = solveBitTiming(48000000, 250000, 875, limits48(), 100);
    QVERIFY(s.found);
    QCOMPARE(s.brp, 12u);
    // Here brp 12 gives 16 quanta and (1 + 13) / 16 = 87.5 % exactly; a later exact candidate such
    // as brp 16 (12 quanta) would fail this count.
    QCOMPARE(1 + s.tseg1 + s.tseg2, 16u);
}

void TestBitTiming::presetTables()
{
    const QList<TimingPreset> &nominal = nominalTimingPresets();
    const QList<TimingPreset> &data = dataTimingPresets();
    // The table sizes are pinned, so an added or dropped preset fails here.
    QCOMPARE(nominal.size(), 19);
    QCOMPARE(data.size(), 7);
    // Every nominal preset gives its bit rate from its clock (33333 and 83333 are rounded).
    for (const TimingPreset &p : nominal) {
        const double rate = double(p.clock) / (double(p.brp) * (1 + p.tseg1 + p.tseg2));
        // 2e-5 is 20 ppm, room for the rounded 33333 and 83333 rates; data presets must match
        // within 1e-9.
        QVERIFY2(qAbs(rate - p.bitrate) / p.bitrate < 2e-5, qPrintable(QString::number(p.bitrate)));
    }
    for (const TimingPreset &p : data) {
        const double rate = double(p.clock) / (double(p.brp) * (1 + p.tseg1 + p.tseg2));
        QVERIFY2(qAbs(rate - p.bitrate) / p.bitrate < 1e-9, qPrintable(QString::number(p.bitrate)));
    }
    // 48 MHz, 500 kbit/s and 75 % have an entry: brp 6 gives 16 quanta, and tseg1 11 puts the
    // sample point at 12 / 16.
    const TimingPreset *p = findTimingPreset(nominal, 48000000, 500000, 750, limits48());
    QVERIFY(p);
    QCOMPARE(p->brp, 6u);
    QCOMPARE(p->tseg1, 11u);
    // There is no entry for 87.5 % or for an 80 MHz clock, so these return null; the first is
    // still solvable, as the solve rows show.
    QVERIFY(!findTimingPreset(nominal, 48000000, 500000, 875, limits48()));
    QVERIFY(!findTimingPreset(nominal, 80000000, 500000, 750, limits48()));
    const BitTimingLimits fd160{1, 256, 1, 128, 128, 1, 512, 1};
    // 160 MHz / 8 Mbit/s is 20 cycles; at 20 quanta, 80 % leaves tseg2 at 20 − 16 = 4.
    const TimingPreset *d = findTimingPreset(data, 160000000, 8000000, 800, fd160);
    QVERIFY(d);
    QCOMPARE(d->tseg2, 4u);
    // A preset is used only where it fits the controller: tseg2 4 on a controller allowing 3,
    // sjw 4 on one allowing 2, or the 160 MHz tseg1 119 on a 16-quanta controller are not.
    QVERIFY(!findTimingPreset(nominal, 48000000, 500000, 750, limits48(3)));
    BitTimingLimits narrowSjw = limits48();
    narrowSjw.sjwMax = 2;
    QVERIFY(!findTimingPreset(nominal, 48000000, 500000, 750, narrowSjw));
    QVERIFY(!findTimingPreset(nominal, 160000000, 500000, 750, limits48()));
}

void TestBitTiming::describe_data()
{
    QTest::addColumn<uint32_t>("requested");
    QTest::addColumn<uint32_t>("tseg2Max");
    QTest::addColumn<uint32_t>("brp");
    QTest::addColumn<uint32_t>("tseg1");
    QTest::addColumn<uint32_t>("tseg2");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    // Exact: 500 kbit/s at the 87.5 % asked for gives only a debug trace.
    QTest::newRow("exact") << 875u << 8u << 6u << 13u << 2u << int(BitTimingReport::DebugTrace)
                           << "[LibUsbCAN] arbitration: 500000.00 bit/s at 87.5% (brp=6 tseg1=13 "
                              "tseg2=2, 16 quanta)";
    // The request is 87.0 % and the channel runs at 87.5 %; half a point off still stays a debug
    // trace.
    QTest::newRow("cannot divide, within 1%")
        << 870u << 8u << 6u << 13u << 2u << int(BitTimingReport::DebugTrace)
        << "[LibUsbCAN] arbitration: 500000.00 bit/s at 87.5% - 16 quanta cannot be divided at "
           "87.0% (brp=6 tseg1=13 tseg2=2)";
    // 81.25 % against a request of 80.0 % is 1.25 points off, and this row expects a warning
    // naming the quanta count.
    QTest::newRow("cannot divide, 1.3% off") << 800u << 8u << 6u << 12u << 3u
                                   << int(BitTimingReport::Warning)
                                   << "LibUsbCAN: arbitration sample point 80.0% was requested; "
                                      "the channel runs at 81.3%, the closest 16 quanta allow "
                                      "(500000.00 bit/s, brp=6 tseg1=12 tseg2=3).";
    // 60 % at 500 kbit/s on a 48 MHz board: 24 quanta, 58.3 %.
    QTest::newRow("60% at 500 kbit/s, 48 MHz") << 600u << 8u << 4u << 13u << 10u
                                   << int(BitTimingReport::Warning)
                                   << "LibUsbCAN: arbitration sample point 60.0% was requested; "
                                      "the channel runs at 58.3%, the closest 24 quanta allow "
                                      "(500000.00 bit/s, brp=4 tseg1=13 tseg2=10).";
    // 16 × 40 % = 6.4, so 6 quanta are needed after the sample point. tseg2 is 4 and equals
    // tseg2Max, so the text adds the sentence about the controller limit.
    QTest::newRow("bent to fit, at the limit")
        << 600u << 4u << 6u << 11u << 4u << int(BitTimingReport::Warning)
        << QString::fromUtf8("LibUsbCAN: arbitration sample point 60.0% is not available on this "
                             "channel; it is running at 75.0%. The segment after the sample point "
                             "needs 6 quanta and is 4. The controller allows at most 4 quanta "
                             "there. Bit rate is 500000.00 bit/s as requested (brp=6 tseg1=11 "
                             "tseg2=4, 16 quanta).");
    // The same timing with a tseg2Max of 8 leaves out that sentence, since 4 is below the ceiling.
    QTest::newRow("bent to fit, below the limit")
        << 600u << 8u << 6u << 11u << 4u << int(BitTimingReport::Warning)
        << QString::fromUtf8("LibUsbCAN: arbitration sample point 60.0% is not available on this "
                             "channel; it is running at 75.0%. The segment after the sample point "
                             "needs 6 quanta and is 4. Bit rate is 500000.00 bit/s as requested "
                             "(brp=6 tseg1=11 tseg2=4, 16 quanta).");
    // A zero prescaler gives no report and empty text.
    QTest::newRow("no prescaler") << 875u << 8u << 0u << 13u << 2u << int(BitTimingReport::None)
                                  << QString();
}

void TestBitTiming::describe()
{
    QFETCH(uint32_t, requested);
    QFETCH(uint32_t, tseg2Max);
    QFETCH(uint32_t, brp);
    QFETCH(uint32_t, tseg1);
    QFETCH(uint32_t, tseg2);
    // Same field order as nominalTiming: the two segments, then a jump width of 1, then the
    // prescaler.
    const gsusb_timing timing{0, tseg1, tseg2, 1, brp};
    const BitTimingReport report =
        describeBitTiming(QStringLiteral("arbitration"), 48000000, requested, tseg2Max, timing);
    QTEST(int(report.kind), "kind");
    QTEST(report.text, "text");
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestBitTiming)
#include "tst_bittiming.moc"
