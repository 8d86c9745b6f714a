// Running independent pieces of work on several threads while their results keep the order of
// their inputs.
#pragma once

#include <cstddef>
#include <functional>

namespace cli {

// How many inputs to repair at once by default: the number of cores, but no more than free
// memory allows at about 64 MiB per repair, and at least one.
unsigned DefaultJobs();

// Calls work(i) for every i below count, on at most `jobs` threads at once (the calling thread
// when jobs <= 1), and waits for all of them. Each index is done exactly once; `stop` answering
// true keeps further indexes from starting (they are not called at all). work must not throw.
void RunIndexed(size_t count, unsigned jobs, const std::function<void(size_t)>& work, const std::function<bool()>& stop = {});

}  // namespace cli
