#pragma once

#include <QThread>
#include <QtGlobal>

// Every limit a search holds to: how many threads it runs and files it holds
// open, how much each pass gathers before it hands work on, and how many
// bytes each may keep. tst_tuning adds up, phase by phase, what they and the
// measured cost of each file let a search of bench's `huge` tree (a million
// small files, 853,124 of them visible) hold at once on two threads, and
// checks the largest phase against the goal of 350 MiB.
namespace Tuning {

// ---- Threads and open files

// Threads of each pass: one a core, since the passes read, sort and digest
// in turn and each keeps every core busy; fewer where the open files allowed
// cannot serve that many (see OpenFileLimit::budgetFor).
inline int searchThreads()
{
    return QThread::idealThreadCount();
}
// Descriptors one search thread holds of its own besides its comparison's
// files: a folder being listed, a small file being read, its ring.
constexpr int ThreadDescriptors = 3;
// Small files a thread reads in one batch of open files: one ring's batch.
constexpr int BatchDescriptors = 64;
// Descriptors left to the rest of the process while a search runs: Qt's and
// GLib's own, the desktop's, the digest cache with its journal.
constexpr int ReservedDescriptors = 32;
// Win32 handles a search may hold: Windows has no small per-process limit
// like the C runtime's descriptor table, so only a sane bound is kept.
constexpr int WindowsHandles = 8192;
// Calls sent to the kernel's ring at once: enough that one system call
// serves many files, few enough that a batch's buffers stay small.
constexpr int RingBatch = 64;
// Files a block reader opens together and asks for together where the disk
// must be waited for: enough to keep the disk's queue full.
constexpr int FilesAskedTogether = 16;

// ---- Blocks

// The first block is small so that files differing near their start cost
// little; files up to this size are read whole by the head pass.
constexpr int FirstBlockBytes = 4096;
// Later blocks grow up to this size, large enough that a read costs little
// beside its bytes; a thread comparing files one at a time holds two of them.
constexpr int MaxBlockBytes = 256 * 1024;

// ---- The walk

// Entries listed ahead of the walk before the listing threads stop going
// deeper on their own: some 24 MiB with their names and times, and far more
// than they need to stay busy.
constexpr qint64 EntriesListedAhead = 65536;
// Rows the walk hands its writer thread at once: one lock for many rows.
constexpr int RowsPerWriterBatch = 2048;
// Batches that may wait for the writer before the walk waits for it: a few
// megabytes at most, and enough to ride out a slow insert.
constexpr int WriterBatchesWaiting = 8;
// Bytes of a page of the in-memory working table: few pages a row and little
// room left over, so that a million rows take little more than their bytes.
constexpr int WorkingPageBytes = 32768;
// A listing buffer on Windows: one call fills it with many entries.
constexpr int WindowsListingBytes = 64 * 1024;

// ---- The head pass

// Folders of small files read by one task: enough to make a task worth starting.
constexpr int HeadFoldersPerTask = 16;

// ---- The content pass

// Rows waiting for their comparison before the reader of sorted rows is held
// back: about 10 MiB, and far more than the threads need to stay busy.
constexpr qint64 WaitingRows = 32768;
// Groups compared in one task, few enough that their bytes stay small. Their
// sets' digests wait for those of later tasks, so a task need not fill the
// lanes by itself.
constexpr int GroupsPerTask = 128;
// Bytes of the files of one task of small files: a task is worth starting,
// and no core is left alone with much of the work at the end.
constexpr qint64 TaskBytes = 16 * 1024 * 1024;
// The same for a task holding a larger file, whose reads cost more than
// starting a task does.
constexpr qint64 LargeTaskBytes = 64 * 1024 * 1024;
// Files above this size make their task one of large files.
constexpr qint64 SmallFileBytes = 1024 * 1024;
// Sets whose digests wait before they are computed together: many times the
// widest kernel's lanes, so that lanes seldom fall idle before the end.
constexpr int DigestsPerRun = 256;
// Bytes of their own the waiting sets of one thread may hold between tasks:
// more would add to the peak and gain the lanes nothing.
constexpr qint64 WaitingDigestBytes = 8 * 1024 * 1024;

// ---- Digests in vector lanes

// Contents up to this size are kept for a batch of digests; larger ones are
// digested while they are read, as there are few of them.
constexpr qint64 LaneContentBytes = 8 * 1024 * 1024;
// Bytes of its own a batch holds at most before it digests them, so that a
// group of many large sets cannot fill memory; kept bytes, which live
// elsewhere anyway, do not count.
constexpr qint64 BatchHeldBytes = 48 * 1024 * 1024;
// Buffers a thread keeps for its next batches, so that no new memory must be
// mapped and cleared for each: at most this many bytes.
constexpr qint64 SpareBufferBytes = 16 * 1024 * 1024;
// Smaller buffers come from the allocator's own free lists at no cost, and
// are not kept.
constexpr qint64 SpareBufferFrom = 64 * 1024;

// ---- The comparison

// Block memory one comparison may use for a round of larger blocks; no block
// is smaller than FirstBlockBytes, so a group of many files takes that many
// first blocks at once (up to MaxSideBySide of them).
constexpr qint64 RoundBytes = 8 * 1024 * 1024;
// A deferred set that splits hands a copy of its bytes to every part only
// while they are this few: a group of thousands of files may split into as
// many parts. Beyond that, the parts go on with running digests.
constexpr int CopiesOnSplit = 4096;
// Beyond this many files the first round alone would need too much memory;
// such groups are hashed one file at a time.
constexpr int MaxSideBySide = 16384;

// ---- The digest cache

// Changes buffered before they are written in one transaction: one sync
// serves many files, and the buffer stays at a few megabytes.
constexpr int CacheChangesPerWrite = 10000;
// Kibibytes of SQLite's page cache for the digest cache: a lookup seldom
// reads its pages from the file again.
constexpr int CachePageCacheKiB = 16384;
// Nothing is written while the file system holding the cache has less free
// than the larger of these: kelvane.db and kelvane.cfg, written beside it,
// come first.
constexpr quint64 CacheReservedBytes = 64ull << 20;
constexpr int CacheReservedPercent = 1;
// Entries not used for this many days go at finish: a file not searched for
// that long is unlikely to be searched again unchanged.
constexpr qint64 CacheKeptDays = 90;

}
