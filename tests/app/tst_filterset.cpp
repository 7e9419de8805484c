/*
 * Checks the frame filter. A FilterKey made from a CanMessage holds the id, bus and kind of a
 * frame. A FilterSet tests that key against its FilterRule list and its showErrors switch. The
 * helpers in the anonymous namespace build keys and rules by changing single fields from their
 * defaults through pointers to members, so each row differs from the defaults in only the fields
 * it names. The file also checks parseFilterId and filterIdText, including that formatted text
 * parses back to the same id, and how BusNames shows a bus by its name or by its number counted
 * from 1.
 */
#include "busnames.h"
#include "canmessage.h"
#include "filterset.h"

#include <QTest>

// Both types are declared as metatypes so they can be QTest column types.
Q_DECLARE_METATYPE(FilterKey)
Q_DECLARE_METATYPE(FilterRule)

namespace {

// Sets only the id range. Every other field keeps FilterRule's defaults.
FilterRule rule(uint32_t from, uint32_t to)
{
    FilterRule r;
    r.idFrom = from;
    r.idTo = to;
    return r;
}

FilterKey key(uint32_t id, bool extended = false)
{
    FilterKey k;
    k.id = id;
    k.extended = extended;
    return k;
}

// Buses are 0-based indexes here, while row names count from 1, so "bus 2" is index 1. BusNames
// shows buses the same way.
FilterKey onBus(FilterKey k, quint8 bus)
{
    k.bus = bus;
    return k;
}

FilterRule forBus(FilterRule r, int bus)
{
    r.bus = bus;
    return r;
}

// Sets one bool field of the key to true through a pointer to member. Nesting calls sets several
// fields, e.g. an FD remote frame.
FilterKey with(FilterKey k, bool FilterKey::*field)
{
    k.*field = true;
    return k;
}

// Clears each listed bool field and leaves the rest at their defaults. Clearing ext leaves a rule
// that takes standard frames only.
FilterRule only(FilterRule r, std::initializer_list<bool FilterRule::*> cleared)
{
    for (auto field : cleared)
        r.*field = false;
    return r;
}

} // namespace

class TestFilterSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void firstAcceptingRuleWins();
    void hasEnabledRule();
    void neverMatching_data();
    void neverMatching();
    void keyFromMessage();
    void newRuleDefaults();
    void parseId_data();
    void parseId();
    void idText_data();
    void idText();
    void busNames_data();
    void busNames();
};

// With no enabled rule, every frame is shown, even with showErrors off. Once a rule is enabled, an
// error frame outside every rule is shown only when showErrors is on, while an error frame a rule
// accepts is shown either way.
void TestFilterSet::matches_data()
{
    QTest::addColumn<QList<FilterRule>>("rules");
    QTest::addColumn<bool>("showErrors");
    QTest::addColumn<FilterKey>("frame");
    QTest::addColumn<bool>("shown");

    FilterRule disabled = rule(0x100, 0x100);
    disabled.enabled = false;
    const FilterRule exact = rule(0x100, 0x100);

    QTest::newRow("no rules shows everything") << QList<FilterRule>{} << true << key(0x555) << true;
    QTest::newRow("only disabled rules shows everything")
        << QList<FilterRule>{disabled} << false << key(0x555) << true;
    QTest::newRow("id inside") << QList<FilterRule>{exact} << true << key(0x100) << true;
    QTest::newRow("id below") << QList<FilterRule>{exact} << true << key(0x0FF) << false;
    QTest::newRow("id above") << QList<FilterRule>{exact} << true << key(0x101) << false;
    QTest::newRow("upper bound inclusive")
        << QList<FilterRule>{rule(0x700, 0x7FF)} << true << key(0x7FF) << true;
    QTest::newRow("error frame outside, errors shown")
        << QList<FilterRule>{exact} << true << with(key(0x200), &FilterKey::error) << true;
    QTest::newRow("error frame outside, errors not shown")
        << QList<FilterRule>{exact} << false << with(key(0x200), &FilterKey::error) << false;
    QTest::newRow("error frame inside, errors not shown")
        << QList<FilterRule>{exact} << false << with(key(0x100), &FilterKey::error) << true;
    QTest::newRow("extended refused by std-only rule")
        << QList<FilterRule>{only(rule(0, 0x1FFFFFFF), {&FilterRule::ext})} << true
        << key(0x100, true) << false;
    QTest::newRow("standard refused by ext-only rule")
        << QList<FilterRule>{only(rule(0, 0x1FFFFFFF), {&FilterRule::std})} << true << key(0x100)
        << false;
    QTest::newRow("transmitted hidden by rx-only rule")
        << QList<FilterRule>{only(rule(0, 0x7FF), {&FilterRule::tx})} << true
        << with(key(0x100), &FilterKey::transmitted) << false;
    QTest::newRow("received shown by rx-only rule")
        << QList<FilterRule>{only(rule(0, 0x7FF), {&FilterRule::tx})} << true << key(0x100) << true;
    QTest::newRow("received hidden by tx-only rule")
        << QList<FilterRule>{only(rule(0, 0x7FF), {&FilterRule::rx})} << true << key(0x100) << false;
    QTest::newRow("fd hidden by can-only rule")
        << QList<FilterRule>{only(rule(0, 0x7FF), {&FilterRule::canFd})} << true
        << with(key(0x100), &FilterKey::fd) << false;
    QTest::newRow("classic hidden by fd-only rule")
        << QList<FilterRule>{only(rule(0, 0x7FF), {&FilterRule::can})} << true << key(0x100)
        << false;
    // An FD remote frame is judged by the classic CAN box, not the FD box. It stays shown with
    // canFd cleared and is hidden with can cleared.
    QTest::newRow("fd remote judged by CAN box (shown)")
        << QList<FilterRule>{only(rule(0, 0x7FF), {&FilterRule::canFd})} << true
        << with(with(key(0x100), &FilterKey::fd), &FilterKey::remote) << true;
    QTest::newRow("fd remote judged by CAN box (hidden)")
        << QList<FilterRule>{only(rule(0, 0x7FF), {&FilterRule::can})} << true
        << with(with(key(0x100), &FilterKey::fd), &FilterKey::remote) << false;
    QTest::newRow("second rule accepts")
        << QList<FilterRule>{exact, rule(0x200, 0x2FF)} << true << key(0x250) << true;
    QTest::newRow("disabled rule does not accept")
        << QList<FilterRule>{exact, disabled, rule(0x300, 0x300)} << true << key(0x100) << true;
    QTest::newRow("extended id above 11 bits")
        << QList<FilterRule>{rule(0x18FEF100, 0x18FEF1FF)} << true << key(0x18FEF123, true)
        << true;
    // A range whose start is above its end accepts no id.
    QTest::newRow("downward range accepts nothing")
        << QList<FilterRule>{rule(0x200, 0x100)} << true << key(0x150) << false;
    // A rule with no bus set accepts a frame from any bus.
    QTest::newRow("rule for all buses accepts bus 3")
        << QList<FilterRule>{rule(0x100, 0x100)} << true << onBus(key(0x100), 2) << true;
    QTest::newRow("rule for bus 2 accepts bus 2")
        << QList<FilterRule>{forBus(exact, 1)} << true << onBus(key(0x100), 1) << true;
    QTest::newRow("rule for bus 2 refuses bus 1")
        << QList<FilterRule>{forBus(exact, 1)} << true << onBus(key(0x100), 0) << false;
    QTest::newRow("rule for bus 2 refuses bus 3")
        << QList<FilterRule>{forBus(exact, 1)} << true << onBus(key(0x100), 2) << false;
    QTest::newRow("rule for bus 1 accepts bus 1")
        << QList<FilterRule>{forBus(exact, 0)} << true << key(0x100) << true;
    // Bus index 255, the largest a quint8 holds, still matches a rule for that bus.
    QTest::newRow("rule for bus 256 accepts bus 256")
        << QList<FilterRule>{forBus(exact, 255)} << true << onBus(key(0x100), 255) << true;
    // An error frame on index 0, which the bus-1 rule does not accept, is still governed by
    // showErrors.
    QTest::newRow("bus 2 rule, error frame of bus 1 with errors shown")
        << QList<FilterRule>{forBus(exact, 1)} << true << with(key(0x100), &FilterKey::error)
        << true;
    QTest::newRow("bus 2 rule, error frame of bus 1 with errors hidden")
        << QList<FilterRule>{forBus(exact, 1)} << false << with(key(0x100), &FilterKey::error)
        << false;
    // 0x150 lies only in the range of the rule for index 0, so the same id on index 1 is refused.
    QTest::newRow("one rule per bus, each its own range")
        << QList<FilterRule>{forBus(rule(0x100, 0x1FF), 0), forBus(rule(0x200, 0x2FF), 1)}
        << true << onBus(key(0x150), 1) << false;
}

void TestFilterSet::matches()
{
    QFETCH(QList<FilterRule>, rules);
    QFETCH(bool, showErrors);
    QFETCH(FilterKey, frame);
    QFETCH(bool, shown);

    // rules and showErrors are public fields, set directly before matches() is called.
    FilterSet set;
    set.rules = rules;
    set.showErrors = showErrors;
    QCOMPARE(set.matches(frame), shown);
}

void TestFilterSet::firstAcceptingRuleWins()
{
    // A disabled rule before an enabled one must not hide what the enabled rule accepts.
    FilterSet set;
    FilterRule off = rule(0, 0x7FF);
    off.enabled = false;
    set.rules = {off, rule(0x10, 0x10)};
    QVERIFY(set.matches(key(0x10)));
    QVERIFY(!set.matches(key(0x11)));
}

// showErrors does not count as a rule, and neither does a disabled rule. Only an enabled rule
// makes hasEnabledRule true.
void TestFilterSet::hasEnabledRule()
{
    FilterSet set;
    QVERIFY(!set.hasEnabledRule());
    set.showErrors = false;
    QVERIFY(!set.hasEnabledRule());
    FilterRule r = rule(0, 1);
    r.enabled = false;
    set.rules.append(r);
    QVERIFY(!set.hasEnabledRule());
    set.rules.append(rule(0, 1));
    QVERIFY(set.hasEnabledRule());
}

// canNeverMatch is true for a downward range, or when both options of one group (format, direction
// or protocol) are cleared. Clearing one option in each group still leaves a match. A disabled
// rule reports false even when its range runs downward.
void TestFilterSet::neverMatching_data()
{
    QTest::addColumn<FilterRule>("candidate");
    QTest::addColumn<bool>("never");

    FilterRule disabledDownward = rule(5, 1);
    disabledDownward.enabled = false;
    QTest::newRow("defaults") << rule(0, 0x7FF) << false;
    QTest::newRow("single id") << rule(7, 7) << false;
    QTest::newRow("downward range") << rule(5, 1) << true;
    QTest::newRow("no format") << only(rule(0, 9), {&FilterRule::std, &FilterRule::ext}) << true;
    QTest::newRow("no direction") << only(rule(0, 9), {&FilterRule::rx, &FilterRule::tx}) << true;
    QTest::newRow("no protocol") << only(rule(0, 9), {&FilterRule::can, &FilterRule::canFd}) << true;
    QTest::newRow("one of each group") << only(rule(0, 9), {&FilterRule::std, &FilterRule::tx,
                                                            &FilterRule::canFd})
                                       << false;
    QTest::newRow("disabled never listed") << disabledDownward << false;
}

void TestFilterSet::neverMatching()
{
    QFETCH(FilterRule, candidate);
    QFETCH(bool, never);
    QCOMPARE(candidate.canNeverMatch(), never);
    if (never) {
        // What the warning promises: the rule accepts no frame of any kind.
        for (int bits = 0; bits < 32; ++bits) {
            FilterKey k = key(candidate.idFrom, bits & 1);
            k.transmitted = bits & 2;
            k.fd = bits & 4;
            k.remote = bits & 8;
            k.error = bits & 16;
            QVERIFY(!candidate.accepts(k));
        }
    }
}

// setRx(false) shows up as transmitted. Since 0x18DAF110 is above 0x7FF, setId has already marked
// the message extended. The bus number is copied unchanged.
void TestFilterSet::keyFromMessage()
{
    CanMessage msg;
    msg.setId(0x18DAF110);
    msg.setRx(false);
    msg.setFd(true);
    msg.setRemote(true);
    msg.setErrorFrame(true);
    msg.setBus(5);
    const FilterKey k = FilterKey::fromMessage(msg);
    QCOMPARE(k.bus, quint8(5));
    QCOMPARE(k.id, 0x18DAF110u);
    QVERIFY(k.extended);
    QVERIFY(k.transmitted);
    QVERIFY(k.fd);
    QVERIFY(k.remote);
    QVERIFY(k.error);

    const FilterKey plain = FilterKey::fromMessage(CanMessage());
    QCOMPARE(plain.id, 0u);
    QCOMPARE(plain.bus, quint8(0));
    QVERIFY(!plain.extended && !plain.transmitted && !plain.fd && !plain.remote && !plain.error);
}

// Every new rule starts out enabled, spans ids 0 to 0x7FF and allows every kind of frame. Its
// number is one more than the rule count, not a free number: with two rules both named "Rule 1",
// the next is "Rule 3".
void TestFilterSet::newRuleDefaults()
{
    FilterSet set;
    QVERIFY(set.showErrors);
    const FilterRule first = set.newRule();
    QCOMPARE(first.name, QStringLiteral("Rule 1"));
    QVERIFY(first.enabled);
    QCOMPARE(first.idFrom, 0u);
    QCOMPARE(first.idTo, 0x7FFu);
    QVERIFY(first.std && first.ext && first.rx && first.tx && first.can && first.canFd);
    // A rule made without a bus is for every bus.
    QCOMPARE(first.bus, FilterRule::kAllBuses);
    QCOMPARE(FilterRule().bus, FilterRule::kAllBuses);
    set.rules = {first, first};
    QCOMPARE(set.newRule().name, QStringLiteral("Rule 3"));
}

// Digits are always hexadecimal, with or without the prefix, so "100" is 0x100. Spaces around the
// text are trimmed and the prefix may be in either case. Text that is empty after trimming, or
// after removing the prefix, is Empty. Signs, inner spaces and a second prefix are NotHexadecimal.
// Anything above 0x1FFFFFFF is AboveLargest, even when it is too long for 32 bits.
void TestFilterSet::parseId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<quint32>("value");
    QTest::newRow("bare hex") << "7ff" << int(FilterIdError::None) << 0x7FFu;
    QTest::newRow("prefixed upper") << "0X7FF" << int(FilterIdError::None) << 0x7FFu;
    QTest::newRow("prefixed lower") << "0x7ff" << int(FilterIdError::None) << 0x7FFu;
    QTest::newRow("digits are hex") << "100" << int(FilterIdError::None) << 0x100u;
    QTest::newRow("spaces around") << "  0x1a2 " << int(FilterIdError::None) << 0x1A2u;
    QTest::newRow("largest") << "1FFFFFFF" << int(FilterIdError::None) << 0x1FFFFFFFu;
    QTest::newRow("empty") << "" << int(FilterIdError::Empty) << 0u;
    QTest::newRow("blank") << "   " << int(FilterIdError::Empty) << 0u;
    QTest::newRow("prefix only") << "0x" << int(FilterIdError::Empty) << 0u;
    QTest::newRow("letters") << "zz" << int(FilterIdError::NotHexadecimal) << 0u;
    QTest::newRow("inner space") << "1 2" << int(FilterIdError::NotHexadecimal) << 0u;
    QTest::newRow("sign") << "+5" << int(FilterIdError::NotHexadecimal) << 0u;
    QTest::newRow("double prefix") << "0x0x5" << int(FilterIdError::NotHexadecimal) << 0u;
    QTest::newRow("just above") << "20000000" << int(FilterIdError::AboveLargest) << 0u;
    QTest::newRow("far above") << "FFFFFFFFFFFFFFFFFFFF" << int(FilterIdError::AboveLargest) << 0u;
}

void TestFilterSet::parseId()
{
    QFETCH(QString, text);
    QFETCH(int, error);
    QFETCH(quint32, value);
    // Seeding with 0xDEAD lets the check see that the output is left untouched on every error.
    uint32_t parsed = 0xDEAD;
    QCOMPARE(int(parseFilterId(text, parsed)), error);
    QCOMPARE(parsed, error == int(FilterIdError::None) ? value : 0xDEADu);
}

// The width follows the value alone: up to 0x7FF the id is padded to 3 digits, and from 0x800 on
// it is padded to 8.
void TestFilterSet::idText_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "0X000";
    QTest::newRow("largest standard") << 0x7FFu << "0X7FF";
    QTest::newRow("2048 widens") << 0x800u << "0X00000800";
    QTest::newRow("largest") << 0x1FFFFFFFu << "0X1FFFFFFF";
}

void TestFilterSet::idText()
{
    QFETCH(quint32, id);
    QFETCH(QString, text);
    QCOMPARE(filterIdText(id), text);
    uint32_t back = 0;
    // Each formatted id must parse back to the same value.
    QCOMPARE(parseFilterId(text, back), FilterIdError::None);
    QCOMPARE(back, id);
}

// An unnamed bus shows its index plus one. A name is shown trimmed. A name that is blank after
// trimming counts as no name.
void TestFilterSet::busNames_data()
{
    QTest::addColumn<int>("bus");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("no name: bus 0 is 1") << 0 << QString() << QStringLiteral("1");
    QTest::newRow("no name: bus 1 is 2") << 1 << QString() << QStringLiteral("2");
    QTest::newRow("no name: bus 254 is 255") << 254 << QString() << QStringLiteral("255");
    QTest::newRow("name") << 1 << QStringLiteral("Chassis") << QStringLiteral("Chassis");
    QTest::newRow("name trimmed") << 0 << QStringLiteral("  PT ") << QStringLiteral("PT");
    QTest::newRow("blank name keeps the number") << 2 << QStringLiteral("   ")
                                                 << QStringLiteral("3");
}

void TestFilterSet::busNames()
{
    QFETCH(int, bus);
    QFETCH(QString, name);
    QFETCH(QString, shown);

    BusNames names;
    QCOMPARE(names.text(quint8(bus)), QString::number(bus + 1));
    names.setName(quint8(bus), name);
    QCOMPARE(names.text(quint8(bus)), shown);
    // Other buses keep their numbers.
    const quint8 other = quint8(bus + 1);
    QCOMPARE(names.text(other), QString::number(int(other) + 1));
    // An empty name gives the bus its number back.
    names.setName(quint8(bus), QString());
    QCOMPARE(names.text(quint8(bus)), QString::number(bus + 1));
    // Setting an empty name removes the entry, so the only name set in this row leaves the list
    // empty again.
    QVERIFY(names.isEmpty());
}

QTEST_GUILESS_MAIN(TestFilterSet)
#include "tst_filterset.moc"
