#pragma once
// The test program's own fsync and fdatasync: every flush of this process passes here first, so a
// test can act at the very moment a file or a folder is being flushed, as if a slow card held the
// program there for seconds, and then lets the flush be done.

#include <filesystem>
#include <functional>
#include <optional>

enum class Flushed { File, Folder };

// While it lives, act is called (on the flushing thread, before the flush is done) for each flush
// of a file or folder at or below `under`. Flushes of the kind `fails` names then fail with EIO
// without flushing, as on a card pulled or broken mid-flush. One watch at a time.
class FlushWatch {
public:
    FlushWatch(std::filesystem::path under, std::function<void(Flushed)> act,
               std::optional<Flushed> fails = std::nullopt);
    ~FlushWatch();
    FlushWatch(const FlushWatch&) = delete;
    FlushWatch& operator=(const FlushWatch&) = delete;
};
