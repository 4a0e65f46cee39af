#include "engine/sys/OpenFileLimit.h"

#include <climits>

namespace OpenFileLimit {

Budget budgetFor(int iFree, int iThreads)
{
    Budget budget;
    // Every pass keeps its threads, each with descriptors of its own, while
    // one of them works: each working thread needs its own and at least two
    // files of its comparison.
    for (int threads = iThreads < 1 ? 1 : iThreads; threads >= 1; --threads) {
        const long long own = 4LL * threads * ThreadDescriptors;
        const long long perComparison = (static_cast<long long>(iFree) - own) / threads;
        if (perComparison >= 2 || threads == 1) {
            budget.threads = threads;
            budget.filesPerComparison = static_cast<int>(perComparison < 1 ? 1 : perComparison > INT_MAX ? INT_MAX
                                                                                              : perComparison);
            budget.batchedHeads = perComparison >= BatchDescriptors;
            return budget;
        }
    }
    return budget;
}

Budget searchBudget(int iThreads)
{
    raiseToHardLimit();
    return budgetFor(available(), iThreads);
}

}
