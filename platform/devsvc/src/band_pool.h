// A process-wide pool of threads that share out the bands of a piece of work: the caller
// hands over a count of bands and what to do with one; it works on bands itself while up
// to `helpers` pool threads take the others, and returns when every band has been done.
// Several callers (one job thread per connection) may run work at the same time.
#pragma once

#include <cstdint>
#include <functional>

namespace devsvc {

// The processors this process may run on (its affinity mask), at least 1.
uint32_t Processors();

// The pool threads there are (one fewer than the processors, at least 0).
uint32_t BandPoolThreads();

// Runs band(0) .. band(count - 1), each once, on the caller and at most `helpers` pool
// threads; everything the bands wrote is visible to the caller when it returns.
void RunBands(uint32_t count, uint32_t helpers, const std::function<void(uint32_t)> &band);

}  // namespace devsvc
