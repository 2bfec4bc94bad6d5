// A bound on a piece of work that may hang where nothing can cancel it (a goods master server
// behind a pooler that keeps the connection open and never answers, a file on a dead mount):
// the work runs on a thread of its own and the caller waits for it up to a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace BoundedWork {

// Set once some work was left running past its bound. Such work still runs, so the program
// must end without waiting for it and without destroying what it may still touch: by _exit
// once its output is flushed.
inline std::atomic<bool>& abandoned()
{
    static std::atomic<bool> flag{false};
    return flag;
}

// `work`'s result, or nothing when it did not end within `bound`; without a bound it runs on
// the caller's thread. Work past its bound runs on, detached; its result is dropped when it
// comes. `work` must not raise, and must hold its own copies of what it reads.
template <typename T>
std::optional<T> runWithin(std::optional<std::chrono::milliseconds> bound, std::function<T()> work)
{
    if (!bound)
        return work();
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
    };
    // Shared with the thread, so that it outlives a caller that stopped waiting.
    const auto shared = std::make_shared<Shared>();
    std::thread worker([shared, work = std::move(work)] {
        T result = work();
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->done.wait_for(lock, *bound, [&shared] { return shared->result.has_value(); })) {
        lock.unlock();
        worker.detach();
        abandoned() = true;
        return std::nullopt;
    }
    std::optional<T> result = std::move(shared->result);
    lock.unlock();
    worker.join(); // it has nothing left to do but end
    return result;
}

} // namespace BoundedWork
