#include <QtTest>

#include "results/CheckRules.h"

using CheckRules::TimeMark;

namespace {
// One letter per file keeps the tables readable: U, P, C for states.
QVector<Qt::CheckState> statesOf(const QString& letters)
{
    QVector<Qt::CheckState> states;
    for (const QChar letter : letters) {
        states.append(letter == QLatin1Char('C') ? Qt::Checked
                          : letter == QLatin1Char('P') ? Qt::PartiallyChecked
                                                       : Qt::Unchecked);
    }
    return states;
}

// C: checked, K: kept (unchecked), -: left as it was.
QString lettersOf(const QVector<TimeMark>& marks)
{
    QString letters;
    for (const TimeMark mark : marks)
        letters += mark == TimeMark::Check ? QLatin1Char('C') : mark == TimeMark::Keep ? QLatin1Char('K') : QLatin1Char('-');
    return letters;
}

QString day(int d)
{
    return QStringLiteral("2020-01-%1 08:00:00").arg(d, 2, 10, QLatin1Char('0'));
}
}

class TestCheckRules : public QObject
{
    Q_OBJECT

private slots:
    void groupStateFollowsItsFiles_data()
    {
        QTest::addColumn<QString>("files");
        QTest::addColumn<int>("group");

        QTest::newRow("no file counts as checked") << QString() << int(Qt::Checked);
        QTest::newRow("one unchecked") << QStringLiteral("U") << int(Qt::Unchecked);
        QTest::newRow("one checked") << QStringLiteral("C") << int(Qt::Checked);
        QTest::newRow("all unchecked") << QStringLiteral("UUU") << int(Qt::Unchecked);
        QTest::newRow("all checked") << QStringLiteral("CCC") << int(Qt::Checked);
        QTest::newRow("two of three checked") << QStringLiteral("CCU") << int(Qt::PartiallyChecked);
        QTest::newRow("last one checked") << QStringLiteral("UUC") << int(Qt::PartiallyChecked);
        QTest::newRow("a partial file") << QStringLiteral("P") << int(Qt::PartiallyChecked);
        QTest::newRow("partial among checked") << QStringLiteral("CPC") << int(Qt::PartiallyChecked);
        QTest::newRow("partial among unchecked") << QStringLiteral("UUP") << int(Qt::PartiallyChecked);
    }

    void groupStateFollowsItsFiles()
    {
        QFETCH(QString, files);
        QFETCH(int, group);

        QCOMPARE(int(CheckRules::groupState(statesOf(files))), group);
    }

    void stateBeyondTheKnownValuesCountsAsChecked()
    {
        const auto odd = static_cast<Qt::CheckState>(3);
        QCOMPARE(CheckRules::groupState({odd, Qt::Checked}), Qt::Checked);
        QCOMPARE(CheckRules::groupState({odd, Qt::Unchecked}), Qt::PartiallyChecked);
    }

    void timeCommandKeepsOneFile_data()
    {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<bool>("newest");
        QTest::addColumn<QString>("marks");

        const QStringList mixed {day(2), day(1), day(3)};
        QTest::newRow("newest keeps the earliest") << mixed << true << QStringLiteral("CKC");
        QTest::newRow("oldest keeps the latest") << mixed << false << QStringLiteral("CCK");
        QTest::newRow("newest, falling times") << QStringList {day(3), day(2), day(1)} << true << QStringLiteral("CCK");
        QTest::newRow("newest, earliest displaced twice") << QStringList {day(2), day(3), day(1)} << true
                                                          << QStringLiteral("CCK");
        QTest::newRow("newest, rising times") << QStringList {day(1), day(2), day(3)} << true << QStringLiteral("KCC");
        QTest::newRow("newest keeps the last of equal times") << QStringList {day(1), day(1), day(1)} << true
                                                               << QStringLiteral("CCK");
        QTest::newRow("oldest keeps the first of equal times") << QStringList {day(1), day(1), day(1)} << false
                                                                << QStringLiteral("KCC");
        QTest::newRow("one file is kept") << QStringList {day(1)} << true << QStringLiteral("K");
        QTest::newRow("no file") << QStringList() << false << QString();
        QTest::newRow("files without a time are left as they are")
            << QStringList {QString(), QString(), day(1)} << true << QStringLiteral("--K");
        QTest::newRow("newest, an empty time restarts the choice")
            << QStringList {day(1), QString(), day(2)} << true << QStringLiteral("C-K");
        QTest::newRow("oldest, an empty time is never later")
            << QStringList {day(1), QString(), day(2)} << false << QStringLiteral("CCK");
    }

    void timeCommandKeepsOneFile()
    {
        QFETCH(QStringList, times);
        QFETCH(bool, newest);
        QFETCH(QString, marks);

        QCOMPARE(lettersOf(CheckRules::marksByTime(times, newest)), marks);
    }
};

QTEST_APPLESS_MAIN(TestCheckRules)
#include "tst_checkrules.moc"
