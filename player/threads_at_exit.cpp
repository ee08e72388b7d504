#include "player/threads_at_exit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace nivora {

namespace {

// An exit handler takes no argument: the list it works on is the process's own.
struct Listed {
    std::mutex lock;
    std::vector<std::pair<const void*, std::function<void()>>> owners;
};

Listed& listed() {
    static Listed list;
    return list;
}

void stop_listed_threads() {
    Listed& list = listed();
    // Held while stopping, so that an owner being destroyed on another thread waits in remove().
    std::lock_guard guard(list.lock);
    for (auto& [owner, stop] : list.owners)
        stop();
    list.owners.clear();
}

} // namespace

void ThreadsAtExit::add(const void* owner, std::function<void()> stop) {
    Listed& list = listed();
    {
        std::lock_guard guard(list.lock);
        list.owners.emplace_back(owner, std::move(stop));
    }
    if (std::atexit(stop_listed_threads) != 0)
        std::fprintf(stderr, "nivora: cannot register the stop of its threads at exit\n");
}

void ThreadsAtExit::remove(const void* owner) {
    Listed& list = listed();
    std::lock_guard guard(list.lock);
    std::erase_if(list.owners, [owner](const auto& entry) { return entry.first == owner; });
}

} // namespace nivora
