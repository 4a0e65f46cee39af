#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <malloc.h>
#include <sqlite3.h>

#include <QSet>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps books of its own, which the C library's
// count does not see; its runtime tells them (sanitizer/allocator_interface.h,
// which Debian's GCC does not ship).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define COUNTS_WITH_SANITIZER 1
#elif defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
#define HAS_MALLINFO2 1
#endif
#endif

#include "engine/CFileGroup.h"
#include "engine/CFileHash.h"
#include "engine/CFileInfo.h"
#include "engine/Criteria.h"
#include "engine/Tuning.h"
#include "engine/content/BlockReader.h"
#include "engine/content/ContentPass.h"
#include "engine/content/HeadPass.h"
#include "engine/db/FileRow.h"
#include "engine/db/WorkingDb.h"
#include "engine/scan/DirLister.h"
#include "engine/scan/FileStampTable.h"
#include "engine/scan/FolderQueue.h"
#include "engine/sys/WorkerPool.h"
#include "TestSupport.h"

// What a search of a million small files holds at once, phase by phase, from
// the limits in Tuning.h and the costs of each file measured here through the
// engine's own code, against the goal of 350 MiB on the two cores it is set
// for. Heap and SQLite bytes only: code, Qt's own memory and the allocator's
// slack come on top of them in the resident memory the benchmark shows.
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGoalMiB = 350;
constexpr int kGoalThreads = 2;

// The tree bench/make_tree.py writes for `huge` (bench/run.sh: --files 1000000
// --mean-size 200 --dup-share 0.2) as its search sees it, counted by running
// the generator: the files it writes into hidden folders, and its hidden
// files, are never recorded.
namespace Huge {
constexpr qint64 RecordedFiles = 853124;
constexpr qint64 Folders = 21426;
// Entries of the root's listing, most of any other folder's, and most
// folders down from the root.
constexpr int RootEntries = 3754;
constexpr int FolderEntries = 69;
constexpr int Depth = 7;
constexpr qint64 EmptyFiles = 3682;
// Every other size lies between 64 and 459 bytes, spread evenly over
// their logarithms, 199 bytes on average.
constexpr int SmallestSize = 64;
constexpr int LargestSize = 459;
constexpr qint64 MeanSize = 199;
// Files that have a twin, empty ones included, and of them those whose bytes
// the head pass keeps: every one read after another with the same bytes.
constexpr qint64 Twins = 152499;
constexpr qint64 KeptFiles = 104142;
constexpr qint64 KeptBytes = 20867537;
// The most files of one size (64 bytes), and the most with a twin (73 bytes).
constexpr qint64 LargestGroup = 6504;
constexpr qint64 LargestTwins = 1153;
// Texts of a row, as long as huge's on average: a folder under
// ./bench-trees/huge of a clone in /work/main, a name such as
// "notes 1234567.txt", and three times.
constexpr int PathBytes = 72;
constexpr int NameBytes = 17;
constexpr int TypeBytes = 3;
}

// The bytes the process's heap holds: the system allocator's own count, as
// the tests run on it.
bool canCountHeap()
{
#if defined(Q_OS_WIN) || defined(HAS_MALLINFO2) || defined(COUNTS_WITH_SANITIZER)
    return true;
#else
    return false;
#endif
}

qint64 heapBytes()
{
#if defined(Q_OS_WIN)
    _HEAPINFO entry {};
    qint64 used = 0;
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            used += static_cast<qint64>(entry._size);
    }
    return used;
#elif defined(COUNTS_WITH_SANITIZER)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#elif defined(HAS_MALLINFO2)
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}

// The i-th file of a made-up tree shaped like huge: folders of 40, sizes
// spread as make_tree.py spreads them, texts as long as huge's.
QByteArray folderOf(qint64 iFile)
{
    QByteArray path = "/work/main/bench-trees/huge/data " + QByteArray::number(iFile / 40);
    return path.append(QByteArray(Huge::PathBytes - path.size(), 'x'));
}

DirEntry entryOf(qint64 iFile)
{
    DirEntry entry;
    entry.nameUtf8 = "notes " + QByteArray::number(100000000 + iFile).right(Huge::NameBytes - 10) + ".txt";
    entry.nameBytes = entry.nameUtf8;
    if (iFile >= Huge::EmptyFiles) {
        // An even spread of logarithms, without a generator's state.
        const double share = std::fmod(double(iFile) * 0.6180339887498949, 1.0);
        const double widest = double(Huge::LargestSize + 1) / Huge::SmallestSize;
        entry.size = static_cast<qint64>(Huge::SmallestSize * std::pow(widest, share));
    }
    entry.creationTimeUtf8 = "2026-12-01 10:11:12";
    entry.lastAccessTimeUtf8 = "2026-12-18 10:11:12";
    entry.lastWriteTimeUtf8 = "2026-12-01 10:11:12";
    entry.stamp.size = entry.size;
    entry.stamp.mtimeSec = 1796000000 + iFile;
    entry.stamp.device = 2049;
    entry.stamp.index = static_cast<quint64>(1000 + iFile);
    entry.stamp.folderDevice = 2049;
    entry.stamp.folderIndex = static_cast<quint64>(iFile / 40);
    return entry;
}

// Bytes of a row's texts as FileRow keeps them, each ending with a zero byte.
qint64 textBytesOf(const FileRow& row)
{
    qint64 bytes = 0;
    for (int text = 0; text < FileRow::TextCount; ++text)
        bytes += row.length(static_cast<FileRow::Text>(text)) + 1;
    return bytes;
}

// The rows that stand for twins: as many as huge has, spread over the groups.
bool isTwin(qint64 iRowid)
{
    return FileStampTable::keyOfRow(iRowid) % Huge::RecordedFiles < quint64(Huge::Twins);
}

// What one file, folder or row costs, measured through the engine's code.
struct Costs
{
    // SQLite's bytes for a row of FindFile, and beside the table while the
    // sort runs and while its rows are read.
    double row = 0;
    double sort = 0;
    double merge = 0;
    // Heap bytes of a row waiting for its comparison, of a survivor, of its
    // row in ResultFile (SQLite's) and of its record.
    double waitingRow = 0;
    double survivor = 0;
    double resultRow = 0;
    double record = 0;
    // Heap bytes of a stamp, of a file in the head pass's lists, of the head
    // pass's trace of what it read, of a kept file beyond its bytes.
    double stamp = 0;
    double headList = 0;
    double seen = 0;
    double keptOver = 0;
    // Heap bytes of an entry of a listing, and of a folder the walk passed.
    double listedEntry = 0;
    double walkedFolder = 0;
    // Whether the head pass reads small files here (Windows reads none).
    bool headsRead = false;
    // The mean texts of a survivor.
    double survivorTexts = 0;
};

struct Item
{
    const char* name;
    double bytes;
};

struct Phase
{
    const char* name;
    std::vector<Item> items;

    double bytes() const
    {
        double sum = 0;
        for (const Item& item : items)
            sum += item.bytes;
        return sum;
    }
};

// What each phase holds at once with iThreads threads in each pass.
std::vector<Phase> phasesOf(const Costs& costs, int iThreads)
{
    const double threads = iThreads;
    const double files = Huge::RecordedFiles;
    const double pathBytes = Huge::PathBytes + 1 + Huge::NameBytes + 1 + int(sizeof(QArrayData));

    const Item rows {"FindFile rows", files * costs.row};
    const Item stamps {"stamps", files * costs.stamp};
    const Item kept {"bytes kept of small files",
                     costs.headsRead ? Huge::KeptBytes + Huge::KeptFiles * costs.keptOver : 0.0};

    // Listed ahead: up to the limit, and the folder each listing thread
    // lists meanwhile; the walk holds the listings on its way down.
    const double aheadEntries = Tuning::EntriesListedAhead + threads * Huge::FolderEntries;
    const double walkEntries = Huge::RootEntries + double(Huge::Depth) * Huge::FolderEntries;
    // A folder being listed holds its entries twice (sorted, then handed on)
    // beside the system's buffer: WindowsListingBytes, or a status of 256
    // bytes a name on Linux.
    const double listingBuffer = 2 * Huge::FolderEntries * costs.listedEntry
        + std::max<double>(Tuning::WindowsListingBytes, 256.0 * Huge::FolderEntries);
    // Rows handed to the writer: its batches waiting, the one it inserts and
    // the one filling; each keeps its name's text alive.
    const double writerRow = sizeof(QByteArray) + sizeof(DirEntry) + sizeof(qint64) + sizeof(QArrayData)
        + Huge::NameBytes + 1;
    const double writerRows = double(Tuning::WriterBatchesWaiting + 2) * Tuning::RowsPerWriterBatch;

    // The head pass reads RingBatch files at once on each thread, one block
    // each, and a task's folders (HeadFoldersPerTask) with their requests.
    const double headThread = double(Tuning::RingBatch) * (Tuning::FirstBlockBytes + 1)
        + double(Tuning::HeadFoldersPerTask) * Huge::FolderEntries
            * (sizeof(BlockReader::HeadRequest) + sizeof(quint64));

    // The comparison compares side by side the files of a group that may
    // have a twin: with the head pass, the twins; without, the whole group.
    // All are read in one round of one block each (RoundBytes only caps the
    // later rounds of larger files), and each thread keeps its largest buffer.
    const double compared = costs.headsRead ? Huge::LargestTwins : Huge::LargestGroup;
    const double roundBuffer = double(Tuning::FirstBlockBytes) * compared;
    // The records of a comparison: its rows' stamps and keys, and for each
    // file compared its row and path, its survivor, and the comparison's
    // state with the open reader (about 350 bytes as declared in
    // CFileHash.cpp and BlockReader_linux.cpp; 512 leaves room). The empty
    // files are one group, on one thread, compared whole; its round reads nothing.
    const double memberBytes = sizeof(CFileHash::Row) + pathBytes + sizeof(CFileHash::Survivor) + 512;
    const double groupRows = Huge::LargestGroup * double(sizeof(FileStamp) + sizeof(quint64));
    const double records = groupRows + memberBytes * std::max<double>(compared, Huge::EmptyFiles)
        + (threads - 1) * (groupRows + memberBytes * compared);
    // The digests a thread gathers: those of one task's sets, whose files
    // hold at most TaskBytes, a twin's bytes at most once each with its
    // records (where it waits, with its key, and its set's share), and those
    // waiting from earlier tasks, fewer than DigestsPerRun sets; all threads
    // together never more than every twin's.
    const double taskTwins = double(Tuning::TaskBytes) / Huge::MeanSize * Huge::Twins / files;
    const double twinDigest = Huge::MeanSize + sizeof(DigestKey) + 64;
    const double threadDigests
        = std::min<double>(Tuning::BatchHeldBytes, (taskTwins + Tuning::DigestsPerRun) * twinDigest);
    const double digests = std::min(threads * threadDigests, Huge::Twins * twinDigest);
    // The reader holds back while WaitingRows wait; by then it has added a
    // group beyond and reads the next.
    const double waiting = double(Tuning::WaitingRows - 1 + 2 * Huge::LargestGroup) * costs.waitingRow;
    const double survivors = Huge::Twins * costs.survivor;

    return {
        // Every file recorded beside the listings ahead as at their height,
        // though entries listed ahead are files not recorded yet.
        {"walk",
         {rows, stamps, {"head pass's lists", files * costs.headList},
          {"listed ahead (EntriesListedAhead)", aheadEntries * costs.listedEntry},
          {"the walk's own listings", walkEntries * costs.listedEntry},
          {"folders passed", Huge::Folders * costs.walkedFolder},
          {"rows for the writer (RowsPerWriterBatch, WriterBatchesWaiting)", writerRows * writerRow},
          {"listings under way, a thread each and the walk's", (threads + 1) * listingBuffer}}},
        {"sort and head pass",
         {rows, stamps,
          // Each task lets go of its folders' lists as it keeps their bytes,
          // which take less: at most what the lists took.
          {"head pass's lists, or what it kept of them", files * costs.headList},
          {"head pass's trace", costs.seen},
          {"sort (WorkingPageBytes)", costs.sort},
          {"head pass's reads, a thread each", threads * headThread}}},
        // The survivors of every group, as at the end, beside the rows
        // waiting and the threads' work as at their height.
        {"comparison",
         {rows, stamps, kept, {"survivors", survivors},
          {"rows waiting (WaitingRows)", waiting},
          {"sorted rows being read", costs.merge},
          {"round buffers, a thread each", threads * roundBuffer},
          {"comparison records, a thread each", records},
          {"digests gathered, a thread each (TaskBytes, DigestsPerRun)", digests}}},
        {"survivors stored",
         {rows, {"survivors", survivors},
          {"survivors' facts", Huge::Twins * double(sizeof(SurvivorFacts))},
          {"ResultFile rows", Huge::Twins * costs.resultRow},
          {"round buffers, a thread each", threads * roundBuffer}}},
        {"records",
         {rows, {"ResultFile rows", Huge::Twins * costs.resultRow},
          {"survivors' facts", Huge::Twins * double(sizeof(SurvivorFacts))},
          {"records", Huge::Twins * costs.record},
          {"the group being read", Huge::LargestTwins * costs.waitingRow},
          {"sort (WorkingPageBytes)", costs.sort},
          {"round buffers, a thread each", threads * roundBuffer}}},
    };
}

const Phase& peakOf(const std::vector<Phase>& phases)
{
    return *std::max_element(phases.begin(), phases.end(),
                             [](const Phase& a, const Phase& b) { return a.bytes() < b.bytes(); });
}

void print(const std::vector<Phase>& phases, int iThreads)
{
    for (const Phase& phase : phases) {
        qInfo("%d threads, %s: %.1f MiB", iThreads, phase.name, phase.bytes() / kMiB);
        for (const Item& item : phase.items)
            qInfo("    %7.1f MiB  %s", item.bytes / kMiB, item.name);
    }
}
}

class TestTuning : public QObject
{
    Q_OBJECT

    Costs m_costs;
    std::atomic_bool m_stop {false};

    // The working table of huge through the walk's writer, sorted and read
    // as the comparison reads it; survivors kept as the comparison keeps
    // them, stored in ResultFile and made records as the search does.
    void measureRows()
    {
        WorkingDb db(&m_stop);
        db.open();
        const qint64 empty = sqlite3_memory_used();
        db.inTransaction([&] {
            QByteArray folder;
            for (qint64 i = 0; i < Huge::RecordedFiles; ++i) {
                if (i % 40 == 0)
                    folder = folderOf(i);
                db.addFindFile(folder, entryOf(i));
            }
            db.finishFindFiles();
        });
        db.releaseInserts();
        const qint64 table = sqlite3_memory_used();
        m_costs.row = double(table - empty) / Huge::RecordedFiles;

        sqlite3_memory_highwater(1);
        const Criteria criteria(Criteria::flagsOnly(false, false, true, false, false, false, false, true));
        std::vector<std::vector<FileRow>> waiting;
        qint64 waitingRows = 0;
        std::vector<std::vector<ContentPass::Survivor>> survivors;
        const qint64 heapBefore = heapBytes();
        qint64 merge = 0;
        db.readRuns(criteria.sortedQuery(WorkingDb::withRowid(FileTables::SelectFindFile).constData()),
                    criteria.columns(), [&](std::vector<FileRow>& run) {
            merge = std::max(merge, sqlite3_memory_used() - table);
            // The first groups wait as ContentPass::add keeps them.
            if (waitingRows < Tuning::WaitingRows) {
                waiting.emplace_back();
                waiting.back().swap(run);
                waitingRows += static_cast<qint64>(waiting.back().size());
                if (waitingRows >= Tuning::WaitingRows)
                    m_costs.waitingRow = double(heapBytes() - heapBefore) / waitingRows;
                return;
            }
            // Each group's survivors, as ContentPass::compare keeps them.
            survivors.emplace_back();
            for (FileRow& row : run) {
                if (!isTwin(row.sequence()))
                    continue;
                survivors.back().emplace_back();
                survivors.back().back().row = std::move(row);
            }
        });
        m_costs.sort = double(sqlite3_memory_highwater(0) - table);
        m_costs.merge = double(merge);
        QVERIFY(m_costs.waitingRow > 0);

        // The survivors stored in ResultFile, then made records in classes
        // of three or four, as copies of twins come.
        qint64 count = 0;
        qint64 texts = 0;
        const qint64 beforeResults = sqlite3_memory_used();
        db.inTransaction([&] {
            for (const auto& group : survivors) {
                for (const ContentPass::Survivor& survivor : group) {
                    ++count;
                    texts += textBytesOf(survivor.row);
                    db.insertResultFile(survivor.row, "0123456789abcdef0123456789abcdef");
                }
            }
        });
        db.releaseInserts();
        QVERIFY(count > 0);
        m_costs.resultRow = double(sqlite3_memory_used() - beforeResults) / count;
        m_costs.survivorTexts = double(texts) / count;
        {
            const qint64 before = heapBytes();
            QHash<QByteArray, QString> shared;
            CFileGroup records;
            qint64 i = 0;
            for (const auto& group : survivors) {
                for (const ContentPass::Survivor& survivor : group) {
                    auto* record = new CFileInfo;
                    survivor.row.toRecord(*record, &shared);
                    record->FullMD5 = QStringLiteral("0123456789abcdef0123456789abcdef");
                    records.add(record, i++ % 4 != 0);
                }
            }
            records.finish();
            m_costs.record = double(heapBytes() - before) / count;
        }
        const qint64 before = heapBytes();
        std::vector<std::vector<ContentPass::Survivor>>().swap(survivors);
        m_costs.survivor = double(before - heapBytes()) / count;
    }

    void measureStampsAndHeads()
    {
        FileStampTable stamps;
        const qint64 before = heapBytes();
        for (qint64 i = 0; i < Huge::RecordedFiles; ++i)
            stamps.insertRow(i + 1, entryOf(i).stamp);
        stamps.seal();
        m_costs.stamp = double(heapBytes() - before) / Huge::RecordedFiles;

        auto heads = std::make_unique<HeadPass>(&m_stop, kGoalThreads, true);
        const qint64 made = heapBytes();
        for (qint64 i = 0; i < Huge::RecordedFiles; ++i)
            heads->add(folderOf(i), FileStampTable::keyOfRow(i + 1), entryOf(i));
        const qint64 listed = heapBytes();
        m_costs.headList = double(listed - made) / Huge::RecordedFiles;
        // Started where no thread can start, it makes its trace and reads nothing.
        WorkerPool::failThreadStartsForTests(true);
        heads->start(&stamps);
        WorkerPool::failThreadStartsForTests(false);
        m_costs.seen = double(heapBytes() - listed);
    }

    // A tree on disk, for what only real files show: the listings, the walk
    // and the bytes the head pass keeps.
    void measureTree()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        QStringList folders;
        for (int top = 0; top < 32; ++top) {
            folders << root + QStringLiteral("/data %1").arg(top);
            for (int sub = 0; sub < 15; ++sub)
                folders << folders.at(top * 16) + QStringLiteral("/notes %1").arg(sub);
        }
        // Copies of four, in different folders.
        const int fileCount = 2560;
        for (int i = 0; i < fileCount; ++i) {
            const int content = i / 4;
            const QString path = folders.at(i % folders.size()) + QStringLiteral("/notes %1.txt").arg(1000000 + i);
            QVERIFY(TestSupport::makeFile(path, TestSupport::pattern(64 + content * 37 % 396, content)));
        }

        const qint64 beforeListing = heapBytes();
        std::vector<QVector<DirEntry>> listings;
        std::vector<FileStamp> folderStamps;
        qint64 entries = 0;
        for (const QString& folder : qAsConst(folders)) {
            FileStamp own;
            listings.push_back(listFolder(systemPath(folder), &m_stop, &own));
            folderStamps.push_back(own);
            entries += listings.back().size();
        }
        QCOMPARE(entries, qint64(fileCount + folders.size() - 32));
        m_costs.listedEntry = double(heapBytes() - beforeListing) / entries;

        {
            // The walk keeps a record of every folder it passed, and TreeScan a set of them.
            const qint64 before = heapBytes();
            FolderQueue queue(&m_stop, nullptr, kGoalThreads);
            QSet<QPair<quint64, quint64>> walked;
            std::function<void(const QByteArray&)> walk = [&](const QByteArray& path) {
                for (const DirEntry& entry : queue.take(path)) {
                    if (entry.isDir) {
                        walked.insert({entry.stamp.device, entry.stamp.index});
                        walk(FolderQueue::joinPath(path, entry.nameBytes));
                    }
                }
            };
            walk(systemPath(root));
            QCOMPARE(walked.size(), folders.size());
            m_costs.walkedFolder = double(heapBytes() - before) / folders.size();
        }

        FileStampTable stamps;
        std::vector<std::pair<QByteArray, std::pair<quint64, const DirEntry*>>> files;
        qint64 rowid = 0;
        for (size_t f = 0; f < listings.size(); ++f) {
            for (const DirEntry& entry : listings[f]) {
                if (entry.isDir)
                    continue;
                FileStamp stamp = entry.stamp;
                stamp.folderDevice = folderStamps[f].device;
                stamp.folderIndex = folderStamps[f].index;
                files.push_back({systemPath(folders.at(int(f))), {stamps.insertRow(++rowid, stamp), &entry}});
            }
        }
        stamps.seal();
        const qint64 before = heapBytes();
        HeadPass heads(&m_stop, kGoalThreads, true);
        for (const auto& file : files)
            heads.add(file.first, file.second.first, *file.second.second);
        heads.start(&stamps);
        heads.finish();
        qint64 keptFiles = 0;
        qint64 keptBytes = 0;
        for (const auto& file : files) {
            const HeldBytes held = heads.held(file.second.first);
            keptFiles += held.data ? 1 : 0;
            keptBytes += held.size;
        }
        // Every copy read after another of its bytes, or none where heads are not read.
        m_costs.headsRead = keptFiles > 0;
        if (m_costs.headsRead) {
            QCOMPARE(keptFiles, qint64(fileCount / 4 * 3));
            m_costs.keptOver = double(heapBytes() - before - keptBytes) / keptFiles;
        }
    }

private slots:
    void initTestCase()
    {
        if (!canCountHeap())
            QSKIP("no count of the heap's bytes on this system");
        for (void (TestTuning::*measure)() : {&TestTuning::measureRows, &TestTuning::measureStampsAndHeads,
                                              &TestTuning::measureTree}) {
            (this->*measure)();
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("measured: FindFile row %.1f B, waiting row %.1f B, survivor %.1f B (%.1f B of texts), "
              "ResultFile row %.1f B, record %.1f B, stamp %.1f B, head list %.1f B a file, kept file %.1f B "
              "beyond its bytes, listed entry %.1f B, folder passed %.1f B; sort %.2f MiB, read %.2f MiB, "
              "trace %.2f MiB; small files read by the head pass: %s",
              m_costs.row, m_costs.waitingRow, m_costs.survivor, m_costs.survivorTexts, m_costs.resultRow,
              m_costs.record, m_costs.stamp, m_costs.headList, m_costs.keptOver, m_costs.listedEntry,
              m_costs.walkedFolder, m_costs.sort / kMiB, m_costs.merge / kMiB, m_costs.seen / kMiB,
              m_costs.headsRead ? "yes" : "no");
    }

    // Each figure holds at least the bytes it stands for: a count of the
    // heap that missed some, and would let the sum fit, shows here.
    void costsHoldWhatTheyKeep_data()
    {
        QTest::addColumn<double>("measured");
        QTest::addColumn<double>("least");
        const double rowTexts = Huge::PathBytes + Huge::NameBytes + Huge::TypeBytes + 3 * 19;
        QTest::newRow("FindFile row") << m_costs.row << rowTexts;
        QTest::newRow("waiting row") << m_costs.waitingRow << double(sizeof(FileRow)) + rowTexts;
        QTest::newRow("survivor") << m_costs.survivor << double(sizeof(ContentPass::Survivor)) + rowTexts;
        QTest::newRow("ResultFile row") << m_costs.resultRow << rowTexts + 32;
        QTest::newRow("record") << m_costs.record << double(sizeof(CFileInfo));
        // The stamp's key, size, time, inode and digest of its bytes.
        QTest::newRow("stamp") << m_costs.stamp << 5.0 * sizeof(quint64);
        // The file's name, key, device and inode.
        QTest::newRow("head list") << m_costs.headList << Huge::NameBytes + 1 + 3.0 * sizeof(quint64);
        QTest::newRow("listed entry") << m_costs.listedEntry << double(sizeof(DirEntry));
        // Its identity as listed, in the queue's record and in the walk's set.
        QTest::newRow("folder passed") << m_costs.walkedFolder << double(sizeof(FileStamp)) + 2.0 * sizeof(quint64);
        QTest::newRow("sort") << m_costs.sort << double(Tuning::WorkingPageBytes);
        if (m_costs.headsRead)
            QTest::newRow("kept file") << Huge::KeptBytes / double(Huge::KeptFiles) + m_costs.keptOver
                                       << Huge::KeptBytes / double(Huge::KeptFiles);
        // Two slots of four bytes a file read.
        QTest::newRow("head pass's trace") << m_costs.seen << 8.0 * (Huge::RecordedFiles - Huge::EmptyFiles);
    }

    void costsHoldWhatTheyKeep()
    {
        QFETCH(double, measured);
        QFETCH(double, least);
        QVERIFY2(measured >= least,
                 qPrintable(QStringLiteral("%1 bytes measured, %2 held").arg(measured).arg(least)));
    }

    void peakFitsTheGoal()
    {
        const std::vector<Phase> many = phasesOf(m_costs, 16);
        print(many, 16);
        const std::vector<Phase> goal = phasesOf(m_costs, kGoalThreads);
        print(goal, kGoalThreads);
        const Phase& peak = peakOf(goal);
        qInfo("peak at %d threads: %s, %.1f MiB; at 16 threads: %s, %.1f MiB", kGoalThreads, peak.name,
              peak.bytes() / kMiB, peakOf(many).name, peakOf(many).bytes() / kMiB);
        QVERIFY2(peak.bytes() <= kGoalMiB * kMiB,
                 qPrintable(QStringLiteral("%1 holds %2 MiB").arg(QLatin1String(peak.name)).arg(peak.bytes() / kMiB)));
    }
};

KELVANE_TEST_MAIN(QCoreApplication, TestTuning)
#include "tst_tuning.moc"
