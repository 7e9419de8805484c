/*
 * Converts between the date text of Vector ASC headers and microseconds since the epoch in local
 * time. parseAscDate steps through the words with a WordCursor: an optional weekday, a month name
 * (English or a few German forms), the day, an h:m:s clock with fractional seconds, an optional
 * am/pm and then the year, and checks each range before building a QDateTime. ascDateText goes the
 * other way, always in English, as a 12-hour clock with am/pm and milliseconds.
 */
#include "ascdate.h"

#include "tracetext.h"

#include <QDateTime>

using namespace tracetext;

namespace {

constexpr const char16_t *kMonths[] = { u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul",
    u"Aug", u"Sep", u"Oct", u"Nov", u"Dec" };
constexpr const char *kMonthsLatin[]
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
constexpr const char *kDays[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };

// Returns 1 to 12, or 0 for a word that is not a month; English names match in any case, the
// German forms only exactly as written.
int monthOf(QStringView word)
{
    for (int i = 0; i < 12; ++i) {
        if (word.compare(QStringView(kMonths[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    // German month names as German Vector tools write them.
    if (word == u"Mär" || word == u"Mrz")
        return 3;
    if (word == u"Mai")
        return 5;
    if (word == u"Okt")
        return 10;
    if (word == u"Dez")
        return 12;
    return 0;
}

} // namespace

bool parseAscDate(QStringView text, quint64 &us)
{
    WordCursor words(text);
    QStringView word;
    int month = 0;
    // The weekday comes first and is not needed; the month name may come first or second.
    for (int i = 0; i < 2 && month == 0; ++i) {
        if (!words.next(word))
            return false;
        month = monthOf(word);
    }
    quint64 day = 0;
    if (month == 0 || !words.next(word) || !parseUnsigned(word, day) || day < 1 || day > 31)
        return false;
    QStringView clock;
    if (!words.next(clock))
        return false;
    const qsizetype c1 = clock.indexOf(u':');
    // Both colons are required: "10:13:20.123" splits into hour 10, minute 13 and seconds 20.123,
    // and seconds up to just below 61 allow a leap second.
    const qsizetype c2 = c1 < 0 ? -1 : clock.indexOf(u':', c1 + 1);
    quint64 hour = 0, minute = 0;
    double seconds = 0;
    if (c2 < 0 || !parseUnsigned(clock.first(c1), hour)
        || !parseUnsigned(clock.sliced(c1 + 1, c2 - c1 - 1), minute)
        || !parseDouble(clock.sliced(c2 + 1), seconds) || hour > 23 || minute > 59 || seconds < 0
        || seconds >= 61)
        return false;
    if (!words.next(word))
        return false;
    if (word.compare(u"am", Qt::CaseInsensitive) == 0
        || word.compare(u"pm", Qt::CaseInsensitive) == 0) {
        if (hour < 1 || hour > 12)
            return false;
        const bool pm = word.compare(u"pm", Qt::CaseInsensitive) == 0;
        // 12 am becomes 0, 12 pm stays 12, and 1 pm becomes 13.
        hour = hour % 12 + (pm ? 12 : 0);
        if (!words.next(word))
            return false;
    }
    quint64 year = 0;
    if (!parseUnsigned(word, year) || year < 1970 || year > 9999)
        return false;
    const QDate date(int(year), month, int(day));
    if (!date.isValid())
        return false;
    // Seconds are added as microseconds after the date is built, so 60.x still parses even though
    // QTime gets 0 seconds; 20.1234567 rounds to 20123457.
    const quint64 secondUs = quint64(std::floor(seconds * 1e6 + 0.5));
    const QDateTime local(date, QTime(int(hour), int(minute), 0), Qt::LocalTime);
    if (!local.isValid())
        return false;
    const qint64 base = local.toMSecsSinceEpoch();
    // A time before the epoch is refused because the result is unsigned.
    if (base < 0)
        return false;
    us = quint64(base) * 1000 + secondUs;
    return true;
}

QByteArray ascDateText(quint64 us)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(us / 1000), Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    // Hour 0 prints as 12 am and hour 13 as 1 pm, which parseAscDate reads back to the same hour.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d.%03d %s %d",
        kDays[date.dayOfWeek() - 1], kMonthsLatin[date.month() - 1], date.day(), hour12,
        time.minute(), time.second(), time.msec(), time.hour() < 12 ? "am" : "pm", date.year());
    return QByteArray(text, n);
}
