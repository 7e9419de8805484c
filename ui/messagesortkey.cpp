/*
 * Turns a list of per-row sort keys into a permutation of their indices. compareColumn gives a
 * three-way result for one column. messageRowOrder flips that result for a descending sort and
 * falls back to insertion, newest first; messageArrivalOrder uses insertion alone. Only indices
 * are sorted, so the keys stay as they are and the caller moves the table rows itself.
 */
#include "messagesortkey.h"

#include "receivetab.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

template<typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareCycle(double a, double b)
{
    // "-" (no cycle time yet) is not a small number: it goes after every measured one.
    const bool aNone = std::isnan(a);
    const bool bNone = std::isnan(b);
    // NaN sorts last: threeWay(false, true) is -1, so a measured a comes before an unmeasured b,
    // and two NaNs tie.
    if (aNone || bNone)
        return threeWay(aNone, bNone);
    return threeWay(a, b);
}

int compareColumn(const MessageSortKey &a, const MessageSortKey &b, int column)
{
    switch (column) {
    case ReceiveTab::ColId:
        // false < true, so standard identifiers come before extended ones.
        if (a.extended != b.extended)
            return threeWay(a.extended, b.extended);
        return threeWay(a.id, b.id);
    case ReceiveTab::ColName:
        return a.name.compare(b.name, Qt::CaseInsensitive);
    case ReceiveTab::ColType:
        return a.type.compare(b.type, Qt::CaseInsensitive);
    case ReceiveTab::ColLength:
        return threeWay(a.length, b.length);
    case ReceiveTab::ColData:
        // Two upper-case hex digits per byte, one blank apart: the text orders as the bytes.
        return a.data.compare(b.data);
    case ReceiveTab::ColCycle:
        return compareCycle(a.cycleMs, b.cycleMs);
    case ReceiveTab::ColCount:
        return threeWay(a.count, b.count);
    case ReceiveTab::ColRate:
        return threeWay(a.rate, b.rate);
    case ReceiveTab::ColBus:
        return threeWay(a.bus, b.bus);
    default:
        // An unknown column ties every pair of rows, which leaves the order to insertion alone.
        return 0;
    }
}

} // namespace

QList<int> messageRowOrder(const QList<MessageSortKey> &keys, int column, bool descending)
{
    QList<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int i, int j) {
        const MessageSortKey &a = keys.at(i);
        const MessageSortKey &b = keys.at(j);
        int c = compareColumn(a, b, column);
        // Only the column result is flipped, not the tie-break below, so equal rows stay newest
        // first in both directions.
        if (descending)
            c = -c;
        if (c != 0)
            return c < 0;
        return a.insertion > b.insertion;
    });
    return order;
}

QList<int> messageArrivalOrder(const QList<MessageSortKey> &keys)
{
    QList<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int i, int j) { return keys.at(i).insertion > keys.at(j).insertion; });
    return order;
}
