/*
 * Checks the file record, its two database tables and the grouping of records. One sample record
 * is read column by column through value(), then written to an in-memory database and read back
 * with readRow. The grouping tests feed named records to CFileGroup one by one and look at which
 * runs it keeps. Nothing here touches a file on disk.
 */
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/CFileGroup.h"
#include "engine/CFileInfo.h"
#include "TestSupport.h"

namespace {
// Both digests stay empty, which the tests below use as the expected value for PartMD5 and
// FullMD5. Path and name hold Chinese text, and the name an emoji that takes two UTF-16 units, to
// show up any loss in conversion.
CFileInfo sampleRecord()
{
    CFileInfo info;
    info.FilePath = QStringLiteral("/数据/相册 2020");
    info.FileName = QStringLiteral("照片😀.tar.gz");
    // This is 5368709127, too large for 32 bits. The LL suffix makes the whole product 64 bits
    // wide; with plain int it would overflow.
    info.FileSize = 5LL * 1024 * 1024 * 1024 + 7;
    info.FileType = QStringLiteral("gz");
    info.CreationTime = QStringLiteral("2020-01-02 03:04:05");
    info.LastAccessTime = QStringLiteral("2021-01-02 03:04:05");
    info.LastWriteTime = QStringLiteral("2022-01-02 03:04:05");
    return info;
}

// The record is made on the heap and handed to CFileGroup::add; the tests do not delete it
// themselves.
CFileInfo* named(const QString& name)
{
    auto* info = new CFileInfo;
    info->FileName = name;
    return info;
}

QStringList names(const CFileGroup::Group& group)
{
    QStringList result;
    for (const CFileInfo* info : group)
        result << info->FileName;
    return result;
}
}

class TestFileRecord : public QObject
{
    Q_OBJECT

private slots:
    void valueByColumnName_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("expected");
        QTest::newRow("FilePath") << "FilePath" << QStringLiteral("/数据/相册 2020");
        QTest::newRow("FileName") << "FileName" << QStringLiteral("照片😀.tar.gz");
        QTest::newRow("FileSize over 4 GiB") << "FileSize" << "5368709127";
        QTest::newRow("FileType") << "FileType" << "gz";
        QTest::newRow("CreationTime") << "CreationTime" << "2020-01-02 03:04:05";
        QTest::newRow("LastAccessTime") << "LastAccessTime" << "2021-01-02 03:04:05";
        QTest::newRow("LastWriteTime") << "LastWriteTime" << "2022-01-02 03:04:05";
        QTest::newRow("PartMD5 empty") << "PartMD5" << "";
        // Column names are matched with their case: "filesize" gives an empty text, just like a
        // name that does not exist.
        QTest::newRow("lower case name") << "filesize" << "";
        QTest::newRow("unknown name") << "Size" << "";
    }

    void valueByColumnName()
    {
        QFETCH(QString, column);
        QFETCH(QString, expected);
        QCOMPARE(sampleRecord().value(column), expected);
    }

    void emptyRecordSizeReadsZero()
    {
        QCOMPARE(CFileInfo().value(QStringLiteral("FileSize")), QStringLiteral("0"));
    }

    // The find table is given the record without a digest and the result table a copy with one, so
    // each select must return its own version.
    void rowsRoundTripThroughBothTables()
    {
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(FileTables::CreateFindFile);
        db.exec(FileTables::CreateResultFile);
        const CFileInfo original = sampleRecord();
        original.insertFindFile(db);
        CFileInfo withDigest = original;
        withDigest.FullMD5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
        withDigest.insertResultFile(db);

        SQLite::Statement find(db, FileTables::SelectFindFile);
        QVERIFY(find.executeStep());
        CFileInfo back;
        // readRow must overwrite what the record held before. If it left FullMD5 alone, "stale"
        // would differ from the empty digest of the original in the loop below.
        back.FullMD5 = QStringLiteral("stale");
        back.readRow(find);
        for (const char* column : {"FilePath", "FileName", "FileSize", "FileType", "CreationTime",
                                   "LastAccessTime", "LastWriteTime", "PartMD5", "FullMD5"})
            QCOMPARE(back.value(QLatin1String(column)), original.value(QLatin1String(column)));
        QCOMPARE(back.FileSize, original.FileSize);
        // One insert must give exactly one row, so a second step has to find nothing.
        QVERIFY(!find.executeStep());

        SQLite::Statement result(db, FileTables::SelectResultFile);
        QVERIFY(result.executeStep());
        back.readRow(result);
        QCOMPARE(back.FullMD5, withDigest.FullMD5);
        QCOMPARE(back.PartMD5, QString());
    }

    void groupsKeepRunsOfTwoOrMore()
    {
        CFileGroup group;
        const QStringList keys {QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B"), QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")};
        QString previous;
        for (const QString& key : keys) {
            // The flag says whether the record continues the run of the one before it, here judged
            // by the first letter. A1 to C3 give false, true, false, false, true, true: runs of 2,
            // 1 and 3, of which B is dropped.
            group.add(named(key), !previous.isEmpty() && previous.at(0) == key.at(0));
            previous = key;
        }
        // No later record ends the run of C, so finish() has to close it.
        group.finish();
        QCOMPARE(group.groups().size(), 2);
        QCOMPARE(names(*group.groups().at(0)), (QStringList {QStringLiteral("A1"), QStringLiteral("A2")}));
        QCOMPARE(names(*group.groups().at(1)), (QStringList {QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")}));

        // Keeps the pointer to show that further calls leave existing groups alone: a repeated
        // finish() adds nothing, and the lone D forms no group.
        const CFileInfo* first = group.groups().at(0)->first();
        group.finish();
        group.add(named(QStringLiteral("D")), false);
        group.finish();
        QCOMPARE(group.groups().size(), 2);
        QCOMPARE(group.groups().at(0)->first(), first);
    }

    void groupsDropLoneRecords()
    {
        CFileGroup group;
        // With false every time, each record starts a run of its own, and no run reaches two.
        group.add(named(QStringLiteral("x")), false);
        group.add(named(QStringLiteral("y")), false);
        group.add(named(QStringLiteral("z")), false);
        group.finish();
        QVERIFY(group.groups().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileRecord)
#include "tst_filerecord.moc"
