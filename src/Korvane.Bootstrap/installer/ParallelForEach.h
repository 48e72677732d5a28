#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace Korvane::NativeBootstrap {

// Runs `body` once for every index below `count`, handed out in ascending
// order to at most `degree` calls at a time on worker threads. Every call gets
// the loop's own token, which is stopped when `token` is or when a call fails;
// after that no further index starts. Returns once every started call has
// ended; then raises the cancellation error if `token` has been stopped, else
// the error of the first call that failed.
void ParallelForEach(std::size_t count, std::size_t degree, std::stop_token token,
                     const std::function<void(std::size_t index, std::stop_token loopToken)>& body);

}  // namespace Korvane::NativeBootstrap
