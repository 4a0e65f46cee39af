#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <QCryptographicHash>

#include "engine/digest/Md5.h"
#include "engine/digest/DigestBatch.h"
#include "engine/digest/DigestSink.h"
#include "engine/digest/Md5Lanes.h"
#include "TestSupport.h"

using TestSupport::pattern;

namespace {
// The digest as the program has always computed it (libcrypto off Windows).
QByteArray reference(const QByteArray& bytes)
{
    Md5 md5;
    md5.addData(bytes.constData(), bytes.size());
    return md5.hexResult();
}

QByteArray hex(const unsigned char (&digest)[16])
{
    return QByteArray(reinterpret_cast<const char*>(digest), 16).toHex();
}

// Every message digested together in one batch, as hexadecimal digests.
QList<QByteArray> digestAll(const QList<QByteArray>& messages)
{
    std::vector<const char*> data;
    std::vector<qint64> lengths;
    for (const QByteArray& message : messages) {
        data.push_back(message.constData());
        lengths.push_back(message.size());
    }
    std::unique_ptr<unsigned char[][16]> digests(new unsigned char[messages.size()][16]);
    Md5Lanes::digestMessages(data.data(), lengths.data(), messages.size(), digests.get());
    QList<QByteArray> result;
    for (int i = 0; i < messages.size(); ++i)
        result << hex(digests[i]);
    return result;
}

QList<QByteArray> finishAll(const std::vector<Md5Lanes::State>& states)
{
    std::vector<const Md5Lanes::State*> pointers;
    for (const Md5Lanes::State& state : states)
        pointers.push_back(&state);
    std::unique_ptr<unsigned char[][16]> digests(new unsigned char[states.size()][16]);
    Md5Lanes::finish(pointers.data(), static_cast<int>(pointers.size()), digests.get());
    QList<QByteArray> result;
    for (size_t i = 0; i < states.size(); ++i)
        result << hex(digests[i]);
    return result;
}

QList<QByteArray> referenceAll(const QList<QByteArray>& messages)
{
    QList<QByteArray> result;
    for (const QByteArray& message : messages)
        result << reference(message);
    return result;
}

// One row per kernel this processor runs, so each is held to the reference.
void addKernelRows()
{
    for (const QByteArray& kernel : Md5Lanes::supportedKernels())
        QTest::newRow(kernel.constData()) << kernel;
}

// Puts the kernel of the row in place for one test and the processor's choice back after it.
class KernelInUse
{
public:
    explicit KernelInUse(const QByteArray& name) { Md5Lanes::useKernel(name); }
    ~KernelInUse() { Md5Lanes::useKernel(QByteArray()); }
    KernelInUse(const KernelInUse&) = delete;
    KernelInUse& operator=(const KernelInUse&) = delete;
};
}

class TestMd5Lanes : public QObject
{
    Q_OBJECT

private slots:
    void kernelIsTheOneAskedFor_data()
    {
        QTest::addColumn<QByteArray>("kernel");
        addKernelRows();
    }

    void kernelIsTheOneAskedFor()
    {
        QFETCH(QByteArray, kernel);
        const QMap<QByteArray, int> widths = {{"avx512x2", 32}, {"avx512", 16}, {"avx2x2", 16}, {"avx2", 8}, {"scalar", 1}};
        KernelInUse inUse(kernel);
        QCOMPARE(QByteArray(Md5Lanes::kernelName()), kernel);
        QCOMPARE(Md5Lanes::laneWidth(), widths.value(kernel));
        QCOMPARE(Md5Lanes::supportedKernels().last(), QByteArray("scalar"));
    }

    // Lanes run out at different blocks and are refilled from the next
    // message, and the finishing batch mixes one and two padding blocks.
    void everyLengthInOneBatch_data()
    {
        QTest::addColumn<QByteArray>("kernel");
        QTest::addColumn<bool>("shuffled");
        for (const QByteArray& kernel : Md5Lanes::supportedKernels()) {
            QTest::addRow("%s/ascending", kernel.constData()) << kernel << false;
            QTest::addRow("%s/shuffled", kernel.constData()) << kernel << true;
        }
    }

    void everyLengthInOneBatch()
    {
        QFETCH(QByteArray, kernel);
        QFETCH(bool, shuffled);
        KernelInUse inUse(kernel);
        QList<QByteArray> messages;
        for (int length = 0; length <= 4200; ++length)
            messages << pattern(length, length);
        if (shuffled)
            std::shuffle(messages.begin(), messages.end(), std::mt19937(7));
        QCOMPARE(digestAll(messages), referenceAll(messages));
    }

    // Equal lengths keep every lane in lockstep to the end; more messages
    // than lanes make the lanes refill all at once.
    void equalLengthsAroundBlockEdges_data()
    {
        QTest::addColumn<QByteArray>("kernel");
        QTest::addColumn<int>("length");
        for (const QByteArray& kernel : Md5Lanes::supportedKernels()) {
            for (int length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129, 191, 192, 193, 4095, 4096, 4097})
                QTest::addRow("%s/%d", kernel.constData(), length) << kernel << length;
        }
    }

    void equalLengthsAroundBlockEdges()
    {
        QFETCH(QByteArray, kernel);
        QFETCH(int, length);
        KernelInUse inUse(kernel);
        QList<QByteArray> messages;
        for (int i = 0; i < 37; ++i)
            messages << pattern(length, 1000 + i);
        QCOMPARE(digestAll(messages), referenceAll(messages));
    }

    // Bytes arrive in pieces of unequal sizes across many calls, through the
    // lanes and through one state alone; a finished message keeps getting
    // empty pieces without bytes.
    void piecesAcrossCalls_data()
    {
        QTest::addColumn<QByteArray>("kernel");
        QTest::addColumn<int>("piece");
        for (const QByteArray& kernel : Md5Lanes::supportedKernels()) {
            for (int piece : {1, 7, 63, 64, 65, 1000, 4097})
                QTest::addRow("%s/%d", kernel.constData(), piece) << kernel << piece;
        }
    }

    void piecesAcrossCalls()
    {
        QFETCH(QByteArray, kernel);
        QFETCH(int, piece);
        KernelInUse inUse(kernel);
        QList<QByteArray> messages;
        for (int i = 0; i < 21; ++i)
            messages << pattern(3000 + 211 * i, 2000 + i);

        std::vector<Md5Lanes::State> states(static_cast<size_t>(messages.size()));
        std::vector<Md5Lanes::State> alone(states.size());
        std::vector<int> fed(states.size(), 0);
        bool more = true;
        while (more) {
            more = false;
            std::vector<Md5Lanes::Job> jobs;
            for (int i = 0; i < messages.size(); ++i) {
                const int length = std::min(piece + i % 5, messages.at(i).size() - fed[i]);
                const char* data = length > 0 ? messages.at(i).constData() + fed[i] : nullptr;
                jobs.push_back({&states[i], data, length});
                alone[i].addData(data, length);
                fed[i] += length;
                more = more || fed[i] < messages.at(i).size();
            }
            Md5Lanes::update(jobs.data(), static_cast<int>(jobs.size()));
        }

        const QList<QByteArray> expected = referenceAll(messages);
        QCOMPARE(finishAll(states), expected);
        QCOMPARE(finishAll(alone), expected);
        for (size_t i = 0; i < alone.size(); ++i)
            QCOMPARE(alone[i].hexResult(), expected.at(static_cast<int>(i)));
    }

    // A copied state goes on with other bytes than its original, in the same
    // batch; reading a digest midway changes nothing.
    void copiedStatesDiverge_data()
    {
        QTest::addColumn<QByteArray>("kernel");
        QTest::addColumn<int>("common");
        for (const QByteArray& kernel : Md5Lanes::supportedKernels()) {
            for (int common : {0, 30, 64, 100, 5000})
                QTest::addRow("%s/%d", kernel.constData(), common) << kernel << common;
        }
    }

    void copiedStatesDiverge()
    {
        QFETCH(QByteArray, kernel);
        QFETCH(int, common);
        KernelInUse inUse(kernel);
        const int count = 20;
        QList<QByteArray> prefixes;
        std::vector<Md5Lanes::State> states(count);
        std::vector<Md5Lanes::Job> jobs;
        for (int i = 0; i < count; ++i) {
            prefixes << pattern(common + i, 3000 + i);
            jobs.push_back({&states[i], prefixes.at(i).constData(), prefixes.at(i).size()});
        }
        Md5Lanes::update(jobs.data(), count);
        QCOMPARE(finishAll(states), referenceAll(prefixes));

        std::vector<Md5Lanes::State> all = states;
        all.insert(all.end(), states.begin(), states.end());
        QList<QByteArray> suffixes;
        QList<QByteArray> whole;
        jobs.clear();
        for (int i = 0; i < 2 * count; ++i) {
            suffixes << pattern(40 * i + 3, 4000 + i);
            whole << prefixes.at(i % count) + suffixes.at(i);
        }
        for (int i = 0; i < 2 * count; ++i)
            jobs.push_back({&all[i], suffixes.at(i).constData(), suffixes.at(i).size()});
        Md5Lanes::update(jobs.data(), 2 * count);
        QCOMPARE(finishAll(all), referenceAll(whole));
    }

    // Long unequal runs, where the lanes end one by one and the narrower
    // kernels take over the last of them.
    void severalMegabytes_data()
    {
        QTest::addColumn<QByteArray>("kernel");
        addKernelRows();
    }

    void severalMegabytes()
    {
        QFETCH(QByteArray, kernel);
        KernelInUse inUse(kernel);
        const QList<QByteArray> messages = {pattern(4 * 1024 * 1024 + 13, 1), pattern(2 * 1024 * 1024, 2),
                                            pattern(6 * 1024 * 1024 - 1, 3), pattern(100000, 4)};
        QCOMPARE(digestAll(messages), referenceAll(messages));
    }

    // A batch given more large contents than it may hold digests them on the
    // way, and still names each by the number add gave it.
    void batchHoldsBoundedBytes()
    {
        DigestBatch batch;
        QList<QByteArray> contents;
        QList<int> numbers;
        const qint64 each = DigestBatch::MaxBytes / 2 + 3;
        for (int i = 0; i < DigestBatch::MaxHeldBytes / each + 3; ++i) {
            contents << pattern(static_cast<int>(each) - i % 7, 7000 + i);
            if (i % 5 == 4) {
                numbers << batch.addKept(contents.last().constData(), contents.last().size(), false);
            } else {
                std::string bytes = DigestBatch::buffer(each);
                bytes.assign(contents.last().constData(), static_cast<size_t>(contents.last().size()));
                numbers << batch.add(std::move(bytes), i % 2 == 0);
            }
            QVERIFY(batch.heldBytes() < DigestBatch::MaxHeldBytes);
        }
        batch.run();
        QCOMPARE(batch.heldBytes(), 0);
        const QList<QByteArray> expected = referenceAll(contents);
        for (int i = 0; i < contents.size(); ++i) {
            QCOMPARE(numbers.at(i), i);
            QCOMPARE(batch.md5Hex(i), expected.at(i));
            QCOMPARE(batch.sha256(i) != nullptr, i % 5 != 4 && i % 2 == 0);
        }
    }

    // Every sink gives the digests of the bytes it was handed, however it
    // makes them: across a split, where each part goes on from the bytes so
    // far (copied while they are few, digested once beyond that), and for a
    // file that parts from the others with its last block.
    void sinkDigestsItsBytes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("splitAt");
        for (const char* kind : {"running", "batched", "held"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, split after one block").arg(QLatin1String(kind))))
                << QString::fromLatin1(kind) << 4096;
            QTest::newRow(qPrintable(QStringLiteral("%1, split after eight blocks").arg(QLatin1String(kind))))
                << QString::fromLatin1(kind) << 8 * 4096;
        }
    }

    void sinkDigestsItsBytes()
    {
        QFETCH(QString, kind);
        QFETCH(int, splitAt);
        const QByteArray content = pattern(splitAt + 3 * 4096 + 5, 41);
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        const QByteArray sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
        const bool held = kind == QLatin1String("held");
        DigestBatch batch;
        std::unique_ptr<DigestSink> sink =
            DigestSink::start(kind == QLatin1String("running") ? nullptr : &batch, content.size(), held, true);
        for (int offset = 0; offset < splitAt; offset += 4096)
            sink->add(content.constData() + offset, 4096);
        std::unique_ptr<DigestSink> part = sink->fork();

        QByteArray partedMd5;
        QByteArray partedSha256;
        const char* rest = content.constData() + splitAt;
        const int restLength = content.size() - splitAt;
        QCOMPARE(part->digestsWith(rest, restLength, &partedMd5, &partedSha256), !held);
        if (!held) {
            QCOMPARE(partedMd5, md5);
            QVERIFY(partedSha256.isEmpty() || partedSha256 == sha256);
        }

        std::vector<DigestSink::Settled> settled;
        for (DigestSink* one : {sink.get(), part.get()}) {
            one->add(rest, restLength);
            settled.push_back(one->settle(content.constData(), content.size(), true));
        }
        batch.run();
        for (const DigestSink::Settled& one : settled) {
            QCOMPARE(one.pending >= 0 ? batch.md5Hex(one.pending) : one.md5Hex, md5);
            const QByteArray oneSha256 = one.pending >= 0
                ? QByteArray(reinterpret_cast<const char*>(batch.sha256(one.pending)), 32)
                : one.sha256;
            QCOMPARE(oneSha256, sha256);
        }
    }
};

QTEST_APPLESS_MAIN(TestMd5Lanes)
#include "tst_md5lanes.moc"
