#pragma once

// How many files the content comparison may hold open at the same time.
namespace OpenFileLimit {

// Raises the process's soft limit on open files as far as the hard limit allows.
void raiseToHardLimit();

// Files one comparison may open at once, leaving room for what the rest of
// the process holds open.
int comparisonBudget();

}
