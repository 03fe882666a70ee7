// Items 1 .. count solved on several threads and reported in order: the
// frequency loop of a sweep, whose frequencies are independent but whose
// console text and table rows must appear in frequency order.
#pragma once
#include <cstdint>
#include <functional>

namespace cell {

// solve(k, w) runs on worker w (0 .. workers - 1; each worker owns the state
// it solves in), report(k) on the calling thread in ascending k, each as soon
// as item k and every report before it are done. A worker takes item k only
// when k <= (last reported) + window, so at most `window` solved items wait to
// be reported and item k may use the caller's slot (k - 1) % window.
// An exception thrown by solve(k) is rethrown on the calling thread where
// report(k) would run; an exception from report ends the loop: the workers
// finish the item they hold, take no other and are joined, and the exception
// propagates. With one worker everything runs on the calling thread:
// solve(1), report(1), solve(2), ...
void ordered_sweep(int32_t count, int workers, int window, const std::function<void(int32_t, int)>& solve,
                   const std::function<void(int32_t)>& report);

}  // namespace cell
