#include "installer/ParallelForEach.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include "shared/Error.h"

namespace Korvane::NativeBootstrap {

namespace {

// What one worker saw fail, with its place among all failures of the loop.
struct Failure {
    std::exception_ptr error;
    std::size_t order = std::numeric_limits<std::size_t>::max();
};

}  // namespace

void ParallelForEach(std::size_t count, std::size_t degree, std::stop_token token,
                     const std::function<void(std::size_t index, std::stop_token loopToken)>& body) {
    std::stop_source loopSource;
    const std::stop_callback linked(token, [&loopSource] { loopSource.request_stop(); });
    const std::stop_token loopToken = loopSource.get_token();

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failures{0};
    const std::size_t workerCount = std::min(degree, count);
    std::vector<Failure> failed(workerCount);

    const auto work = [&](Failure& failure) {
        while (!loopToken.stop_requested()) {
            const std::size_t index = next.fetch_add(1);
            if (index >= count) return;
            try {
                body(index, loopToken);
            } catch (...) {
                // Only the first failure is reported; the order number says
                // which one that was once every worker has ended.
                failure.order = failures.fetch_add(1);
                failure.error = std::current_exception();
                loopSource.request_stop();
                return;
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(workerCount);
        for (Failure& failure : failed) workers.emplace_back(work, std::ref(failure));
    }  // joins every worker

    if (token.stop_requested()) Shared::ThrowCancelled();
    const auto first = std::min_element(failed.begin(), failed.end(),
                                        [](const Failure& a, const Failure& b) { return a.order < b.order; });
    if (first != failed.end() && first->error) std::rethrow_exception(first->error);
}

}  // namespace Korvane::NativeBootstrap
