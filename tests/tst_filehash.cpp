/*
 * Writes small groups of files into a temporary folder, runs CFileHash over them and checks which
 * rows survive as duplicates, with which digest and content class. A test builds records with
 * makeGroup, cuts them down to rows with rowsOf, calls compute and then reads survivors. Contents,
 * records, rows and survivors are tied together by index alone, so a group must keep its order for
 * as long as the results are read. A digest may be deferred to a DigestBatch, and then it can be
 * read only after the batch has run.
 */
#include <thread>

#include <QScopeGuard>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif

#include "engine/CFileHash.h"
#include "engine/CFileInfo.h"
#include "engine/digest/DigestBatch.h"
#include "TestSupport.h"

using TestSupport::makeFile;
using TestSupport::md5;
using TestSupport::pattern;

namespace {
// Writes each file of the group and returns its records, in group order.
QList<CFileInfo*> makeGroup(const QString& dir, const QList<QByteArray>& contents)
{
    // The records are plain heap objects owned by the caller, which frees them with qDeleteAll
    // once the results have been read. The size comes from the given bytes, not from the disk, so
    // it stays as it was when a test later removes or replaces the file.
    QList<CFileInfo*> group;
    for (int i = 0; i < contents.size(); ++i) {
        auto* info = new CFileInfo;
        info->FilePath = dir;
        info->FileName = QStringLiteral("f%1.bin").arg(i);
        info->FileSize = contents.at(i).size();
        makeFile(dir + QLatin1Char('/') + info->FileName, contents.at(i));
        group.append(info);
    }
    return group;
}

// What the comparison is given of each record: its path and recorded size.
std::vector<CFileHash::Row> rowsOf(const QList<CFileInfo*>& group)
{
    // Row i stands for record i; the survivors refer back to the group through this index.
    std::vector<CFileHash::Row> rows;
    for (const CFileInfo* info : group)
        rows.push_back({info->pathBytes(), info->FileSize, {}, {}, false});
    return rows;
}

// Names come out in the order of the survivors, so comparing them with an expected list checks the
// order as well as the set.
QStringList survivorNames(const CFileHash& hash, const QList<CFileInfo*>& group)
{
    QStringList names;
    for (const CFileHash::Survivor& survivor : hash.survivors())
        names << group.at(survivor.row)->FileName;
    return names;
}
}

class TestFileHash : public QObject
{
    Q_OBJECT

private slots:
    void survivorsShareContent_data()
    {
        // Three whole blocks and 17 bytes more, so the last block is a partial one. The two
        // variants differ from it by a single bit, one in the very last byte and one in the first.
        const QByteArray big = pattern(3 * CFileHash::BlockSize + 17, 1);
        QByteArray lastByte = big;
        lastByte[lastByte.size() - 1] = static_cast<char>(lastByte.at(lastByte.size() - 1) ^ 1);
        QByteArray firstByte = big;
        firstByte[0] = static_cast<char>(firstByte.at(0) ^ 1);
        // Ends exactly on a block boundary, so there is no partial block to mark the end of the
        // file.
        const QByteArray exact = pattern(2 * CFileHash::BlockSize, 2);
        const QByteArray other = pattern(2 * CFileHash::BlockSize, 3);

        QTest::addColumn<QList<QByteArray>>("contents");
        QTest::addColumn<QStringList>("survivors");
        QTest::newRow("two empty files") << QList<QByteArray> {QByteArray(), QByteArray()} << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin")};
        QTest::newRow("third differs in last byte")
            << QList<QByteArray> {big, lastByte, big} << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f2.bin")};
        QTest::newRow("third differs in first byte")
            << QList<QByteArray> {firstByte, big, big} << QStringList {QStringLiteral("f1.bin"), QStringLiteral("f2.bin")};
        QTest::newRow("all differ early")
            << QList<QByteArray> {pattern(5000, 4), pattern(5000, 5), pattern(5000, 6)} << QStringList();
        // The pairs are f0 with f3 and f1 with f2, yet the survivors are expected in row order and
        // not pair by pair.
        QTest::newRow("two pairs")
            << QList<QByteArray> {exact, other, other, exact}
            << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin"), QStringLiteral("f3.bin")};
        QTest::newRow("block multiple, all equal")
            << QList<QByteArray> {exact, exact, exact} << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin")};
        // All four files agree for three whole blocks and part into two pairs in the 5000 bytes
        // after them, so the split comes late and both halves must go on.
        QByteArray sharedStart = pattern(3 * CFileHash::BlockSize, 9);
        QByteArray endA = sharedStart + pattern(5000, 10);
        QByteArray endB = sharedStart + pattern(5000, 11);
        QTest::newRow("pairs parting after the first blocks")
            << QList<QByteArray> {endA, endB, endB, endA} << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin"), QStringLiteral("f3.bin")};
        // Deferred digests: the parts of a set that splits after its first block go on with running digests.
        const QByteArray longStart = pattern(40 * 1024, 12);
        QTest::newRow("pairs parting after many bytes")
            << QList<QByteArray> {longStart + pattern(70000, 13), longStart + pattern(70000, 14),
                                  longStart + pattern(70000, 14), longStart + pattern(70000, 13)}
            << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin"), QStringLiteral("f3.bin")};
        // Seeds 1 and 2 occur twice, at f0 and f2 and at f1 and f4. The files of seeds 3, 4 and 5
        // have no twin and must drop out.
        QTest::newRow("twins among many different files")
            << QList<QByteArray> {pattern(300, 1), pattern(300, 2), pattern(300, 1), pattern(300, 3),
                                  pattern(300, 2), pattern(300, 4), pattern(300, 5)}
            << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin"), QStringLiteral("f4.bin")};
        // The middle file holds the same two blocks and one byte more, so nothing but its end sets
        // it apart.
        QTest::newRow("prefix of a longer file")
            << QList<QByteArray> {exact, exact + "x", exact} << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f2.bin")};
        // Two classes with one MD5: the bytes, or the SHA-256 beside it, keep them apart.
        const QByteArray a = TestSupport::md5CollisionA();
        const QByteArray b = TestSupport::md5CollisionB();
        QTest::newRow("pairs of one MD5")
            << QList<QByteArray> {a, b, a, b}
            << QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin"), QStringLiteral("f3.bin")};
    }

    void survivorsShareContent()
    {
        QFETCH(QList<QByteArray>, contents);
        QFETCH(QStringList, survivors);
        QTemporaryDir dir;
        const QList<CFileInfo*> group = makeGroup(dir.path(), contents);

        // The side-by-side comparison, with digests at once or from a batch,
        // and the one-at-a-time fallback, by bytes or by pairs of digests,
        // must agree exactly.
        enum Mode { AtOnce, Batched, OneByOne, OneByOneByPairs };
        // The order of the enum matters: the test mode >= OneByOne below gives both one-at-a-time
        // modes a limit of one open file and the first two a limit of 1000.
        for (Mode mode : {AtOnce, Batched, OneByOne, OneByOneByPairs}) {
            CFileHash hash;
            DigestBatch batch;
            hash.setMaxOpenFiles(mode >= OneByOne ? 1 : 1000);
            hash.setDigestPairsDecide(mode == OneByOneByPairs);
            if (mode == Batched)
                hash.setDigestBatch(&batch);
            QCOMPARE(hash.compute(rowsOf(group)), 0);
            QCOMPARE(survivorNames(hash, group), survivors);
            // Has to come after compute, which fills the batch, and before md5Hex, which reads
            // from it. In the modes other than Batched the hash was not given this batch.
            batch.run();
            for (const CFileHash::Survivor& survivor : hash.survivors()) {
                // A pendingDigest of zero or more is an index into the batch; a negative one means
                // the digest is already in fullMd5.
                const QByteArray digest =
                    survivor.pendingDigest >= 0 ? batch.md5Hex(survivor.pendingDigest) : survivor.fullMd5;
                QCOMPARE(QString::fromLatin1(digest), md5(contents.at(survivor.row)));
                // One class, one content.
                for (const CFileHash::Survivor& other : hash.survivors())
                    QCOMPARE(other.contentClass == survivor.contentClass, contents.at(other.row) == contents.at(survivor.row));
            }
        }
        // Rows carry a path and a size but no link to the record, so the digests are found in the
        // survivors and the records stay as they were.
        for (const CFileInfo* info : group)
            QVERIFY(info->FullMD5.isEmpty());
        qDeleteAll(group);
    }

    void missingFileIsSkipped()
    {
        QTemporaryDir dir;
        const QByteArray same = pattern(100, 7);
        QList<CFileInfo*> group = makeGroup(dir.path(), {same, same, same});
        // With f1 gone, f0 and f2 still match each other. Once f2 is removed as well, f0 is alone,
        // and a file without a twin is no duplicate, so the second run must return nothing.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("f1.bin"))));
        {
            CFileHash hash;
            hash.compute(rowsOf(group));
            QCOMPARE(survivorNames(hash, group), (QStringList {QStringLiteral("f0.bin"), QStringLiteral("f2.bin")}));
        }
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("f2.bin"))));
        {
            CFileHash hash;
            hash.compute(rowsOf(group));
            QVERIFY(hash.survivors().empty());
        }
        qDeleteAll(group);
    }

    void readErrorDropsTheFile()
    {
        // Reading /proc/self/mem at offset 0 fails with an error, not a byte count.
#ifndef Q_OS_LINUX
        QSKIP("needs /proc");
#else
        if (!QFile::exists(QStringLiteral("/proc/self/mem")))
            QSKIP("needs /proc");
        QTemporaryDir dir;
        QList<CFileInfo*> group = makeGroup(dir.path(), {"abc", "abc"});
        // Two such records are needed: a single one would drop out for want of a twin, while two
        // would match each other if a failed read were taken for equal content.
        for (int i = 0; i < 2; ++i) {
            auto* failing = new CFileInfo;
            failing->FilePath = QStringLiteral("/proc/self");
            failing->FileName = QStringLiteral("mem");
            group.append(failing);
        }
        // A limit of 1000 takes the side-by-side comparison and a limit of 1 the fallback; both
        // have to handle the read error.
        for (int maxOpen : {1000, 1}) {
            CFileHash hash;
            hash.setMaxOpenFiles(maxOpen);
            hash.compute(rowsOf(group));
            QCOMPARE(survivorNames(hash, group), (QStringList {QStringLiteral("f0.bin"), QStringLiteral("f1.bin")}));
        }
        qDeleteAll(group);
#endif
    }

    void fifoInPlaceOfAFileIsSkipped()
    {
        // A fifo with no writer would block a plain open for ever.
#ifndef Q_OS_LINUX
        QSKIP("Windows has no fifos in its folders");
#else
        QTemporaryDir dir;
        QList<CFileInfo*> group = makeGroup(dir.path(), {"same", "same", "same"});
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("f1.bin"))));
        // The fifo takes the name of the removed file, so the record still gives a size of 4 bytes
        // for something that is no longer a regular file.
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("f1.bin"))).constData(), 0600), 0);
        CFileHash hash;
        hash.compute(rowsOf(group));
        QCOMPARE(survivorNames(hash, group), (QStringList {QStringLiteral("f0.bin"), QStringLiteral("f2.bin")}));
        qDeleteAll(group);
#endif
    }

    void stopFlagEndsWithoutSurvivors()
    {
        QTemporaryDir dir;
        const QByteArray same = pattern(10000, 8);
        QList<CFileInfo*> group = makeGroup(dir.path(), {same, same});
        // Set before compute starts. The two files are equal and would both survive otherwise, so
        // an empty result can be put down to the flag.
        std::atomic_bool stop {true};
        CFileHash hash;
        hash.setStopFlag(&stop);
        hash.compute(rowsOf(group));
        QVERIFY(hash.survivors().empty());
        qDeleteAll(group);
    }

    // The comparison keeps a read buffer and spare batch buffers per thread;
    // threads that end must let go of them cleanly, as the search's threads
    // end after every pass.
    void threadsThatEndLetGoOfTheirBuffers()
    {
        QTemporaryDir dir;
        const QByteArray same = pattern(3 * static_cast<int>(CFileHash::BlockSize) + 5, 9);
        const QList<CFileInfo*> group = makeGroup(dir.path(), {same, same});
        // A failing QVERIFY in the loop returns from the test at once; the guard frees the records
        // on that way out too.
        const auto release = qScopeGuard([&group] { qDeleteAll(group); });
        for (int round = 0; round < 40; ++round) {
            bool matched = false;
            std::thread worker([&] {
                DigestBatch batch;
                // Four buffers of 256 KiB go through the batch in each round, each filled with its
                // own byte value and moved in, so the thread has handled batch buffers before it
                // ends.
                for (int i = 0; i < 4; ++i) {
                    std::string bytes = DigestBatch::buffer(256 * 1024);
                    bytes.assign(256 * 1024, static_cast<char>(i));
                    batch.add(std::move(bytes), false);
                }
                batch.run();
                CFileHash hash;
                // The outcome is carried out in a flag because a QVERIFY inside the lambda would
                // return from the lambda alone. The flag is read after join, so the two threads do
                // not touch it at the same time.
                matched = hash.compute(rowsOf(group)) == 0 && hash.survivors().size() == 2;
            });
            worker.join();
            QVERIFY(matched);
        }
    }
};

QTEST_GUILESS_MAIN(TestFileHash)
#include "tst_filehash.moc"
