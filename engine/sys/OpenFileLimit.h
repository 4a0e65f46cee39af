#pragma once

#include "engine/Tuning.h"

// How many files a search may hold open at the same time. One budget covers
// the whole search: the comparisons running at once, the descriptors the
// search's own threads hold (a folder being listed, a small file being read,
// each thread's ring of batched calls), and a reserve for the rest of the
// process (Qt, GLib, the desktop, the digest cache's files). The thread
// counts shrink to fit it.
namespace OpenFileLimit {

// What one search may use.
struct Budget
{
    // Threads of each of the search's passes.
    int threads = 1;
    // Files one comparison may hold open; beyond that it reads one file at a time.
    int filesPerComparison = 1;
    // Whether the small files may be read in batches of many open files at once.
    bool batchedHeads = false;
};

constexpr int ThreadDescriptors = Tuning::ThreadDescriptors;
constexpr int BatchDescriptors = Tuning::BatchDescriptors;

// Raises the process's soft limit on open files as far as the hard limit allows.
void raiseToHardLimit();

// Descriptors the search may open beyond what the process holds already and
// its reserve; one platform's figure.
int available();

// The budget for iFree descriptors and at most iThreads threads.
Budget budgetFor(int iFree, int iThreads);

// The budget of a search starting now: the limit raised, then budgetFor.
Budget searchBudget(int iThreads);

}
