/*
 * Helpers for the trace tests: makeEntry builds a TraceEntry from a time, an id, a set of OR-ed
 * flags and its bytes, and sameEntries compares two lists so that a failure message names the
 * frame and the field.
 */
#pragma once

// Building and comparing trace entries in the trace tests.

#include "traceentry.h"

#include <QTest>

#include <initializer_list>

// Flags are OR-ed together; a classic standard frame passes Std, which sets no bit.
enum EntryFlag : unsigned {
    Std = 0,
    Ext = 0x1,
    Tx = 0x2,
    Fd = 0x4,
    Brs = 0x8,
    Rtr = 0x10,
    Err = 0x20,
};

// The bytes fill data in order. length is their count, except that an RTR frame takes rtrLength
// instead.
inline TraceEntry makeEntry(quint64 timeUs, quint32 id, unsigned flags,
                            std::initializer_list<quint8> bytes, quint8 rtrLength = 0)
{
    TraceEntry e;
    e.time = timeUs;
    e.id = id;
    e.extended = flags & Ext;
    e.isTx = flags & Tx;
    e.fd = flags & Fd;
    e.brs = flags & Brs;
    e.rtr = flags & Rtr;
    e.error = flags & Err;
    int i = 0;
    for (quint8 b : bytes)
        e.data[i++] = b;
    e.length = e.rtr ? rtrLength : quint8(bytes.size());
    return e;
}

// Field by field, so a failure names the field and the frame.
inline bool sameEntries(const QList<TraceEntry> &actual, const QList<TraceEntry> &expected)
{
    // QCOMPARE returns from the function it sits in, so the lambda takes that return, and this
    // function checks for the failure and returns false itself.
    [&] { QCOMPARE(actual.size(), expected.size()); }();
    if (QTest::currentTestFailed())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        const TraceEntry &a = actual[i];
        const TraceEntry &e = expected[i];
        [&] {
            const QByteArray where = "frame " + QByteArray::number(i);
            QVERIFY2(a.time == e.time, where + " time " + QByteArray::number(a.time) + " != "
                                           + QByteArray::number(e.time));
            QVERIFY2(a.hostTime == e.hostTime, where + " hostTime");
            QVERIFY2(a.id == e.id, where + " id " + QByteArray::number(a.id, 16));
            QVERIFY2(a.extended == e.extended, where + " extended");
            QVERIFY2(a.isTx == e.isTx, where + " direction");
            QVERIFY2(a.fd == e.fd, where + " fd");
            QVERIFY2(a.brs == e.brs, where + " brs");
            QVERIFY2(a.rtr == e.rtr, where + " rtr");
            QVERIFY2(a.error == e.error, where + " error");
            QVERIFY2(a.length == e.length, where + " length " + QByteArray::number(a.length));
            // The full comparison also covers the data and any field not checked one by one above.
            QVERIFY2(a == e, where + " data");
        }();
        if (QTest::currentTestFailed())
            return false;
    }
    return true;
}
