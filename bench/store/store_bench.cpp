// LoadCard of a card of 3 hours of one-minute recordings on four channels at 30 frames a second,
// side by side with a baseline that only opens each file and reads its first 512 bytes and its
// "idx1" chunk one file after another: the least any indexer must do. LoadCard runs with its files
// read one by one (/0) and with its read-ahead threads (/4, the default).
//
// Warm: the card's files are in the page cache. Cold: before every run the card's files are
// dropped from the page cache (posix_fadvise DONTNEED on each, which touches nothing else on the
// machine; with --drop-caches the whole page cache is dropped where the machine allows it), so
// every read goes to the disk, as a card in a reader is read the first time.
//
//   store_bench [--card DIR] [--drop-caches] [benchmark options]
//
// Without --card the card is generated into a temporary folder and removed at the end.
#include "avi_indexer.h"
#include "data_ctrl.h"

#include "card_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <random>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path g_card;
bool g_drop_all = false;

// Drops the card's files from the page cache, or the whole page cache with --drop-caches.
void drop_card_from_cache() {
    if (g_drop_all) {
        ::sync();
        if (const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC); fd >= 0) {
            const bool dropped = ::write(fd, "3\n", 2) == 2;
            ::close(fd);
            if (dropped) {
                return;
            }
        }
        std::cerr << "cannot drop the page cache here; dropping the card's files only\n";
        g_drop_all = false;
    }
    for (const auto& entry : fs::recursive_directory_iterator(g_card)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Opens one recording, reads its first 512 bytes, finds the end of "movi" there and reads "idx1".
std::size_t read_header_and_index(const fs::path& path, std::vector<std::uint8_t>& index) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::uint8_t head[512];
    std::size_t total = 0;
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got == static_cast<ssize_t>(sizeof head)) {
        total += sizeof head;
        std::uint64_t offset = 12;
        while (offset + 12 <= sizeof head) {
            std::uint64_t size = u32(head + offset + 4);
            size += size & 1;
            const bool movi =
                std::memcmp(head + offset, "LIST", 4) == 0 && std::memcmp(head + offset + 8, "movi", 4) == 0;
            offset += 8 + size;
            if (movi) {
                break;
            }
        }
        std::uint8_t chunk[8];
        if (::pread(fd, chunk, 8, static_cast<off_t>(offset)) == 8 && std::memcmp(chunk, "idx1", 4) == 0) {
            index.resize(u32(chunk + 4));
            total += static_cast<std::size_t>(
                ::pread(fd, index.data(), index.size(), static_cast<off_t>(offset + 8)));
        }
    }
    ::close(fd);
    return total;
}

void BM_Baseline_OpenHeaderAndIdx1(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    std::vector<std::uint8_t> index;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            drop_card_from_cache();
            state.ResumeTiming();
        }
        std::size_t bytes = 0;
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(g_card / "blackbox")) {
            if (entry.is_regular_file() && entry.path().extension() == ".avi") {
                bytes += read_header_and_index(entry.path(), index);
                ++files;
            }
        }
        benchmark::DoNotOptimize(bytes);
        state.counters["files"] = static_cast<double>(files);
        state.counters["bytes_read"] = static_cast<double>(bytes);
    }
}

void BM_LoadCard(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    std::ostringstream discarded;
    trevik::avi_diagnostic_stream = &discarded;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            drop_card_from_cache();
            state.ResumeTiming();
        }
        trevik::DataCtrl index;
        index.read_threads = static_cast<int>(state.range(1));
        const int result = index.LoadCard(g_card, {});
        benchmark::DoNotOptimize(result);
        state.counters["recordings"] = index.recording_count();
        state.counters["index_MiB"] = static_cast<double>(index.index_memory_bytes()) / (1024.0 * 1024.0);
    }
    // Heap in use while one loaded index is held (malloc's own count, so nothing is missed).
    const auto before = mallinfo2().uordblks;
    {
        trevik::DataCtrl index;
        index.read_threads = static_cast<int>(state.range(1));
        index.LoadCard(g_card, {});
        state.counters["heap_MiB"] = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    }
    trevik::avi_diagnostic_stream = &std::cerr;
}

// Interleaved so that both see the same state of the machine; warm (0) and cold (1) caches.
void warm_args(benchmark::internal::Benchmark* b) {
    b->Args({0, 0})->Args({0, 4});
}
void cold_args(benchmark::internal::Benchmark* b) {
    b->Args({1, 0})->Args({1, 4});
}
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadCard)->Apply(warm_args)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadCard)->Apply(warm_args)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadCard)->Apply(cold_args)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadCard)->Apply(cold_args)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    bool generated = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--card") == 0 && i + 1 < argc) {
            g_card = argv[++i];
        } else if (std::strcmp(argv[i], "--drop-caches") == 0) {
            g_drop_all = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (g_card.empty()) {
        std::random_device device;
        g_card = fs::temp_directory_path() / ("trevik-store-bench-" + std::to_string(device()));
        cardgen::CardSpec plan;
        plan.hours = {cardgen::CardTime{2014, 3, 15, 9}, cardgen::CardTime{2014, 3, 15, 10},
                      cardgen::CardTime{2014, 3, 15, 11}};
        plan.minutes.resize(60);
        std::iota(plan.minutes.begin(), plan.minutes.end(), 0);
        plan.channels = 4;
        plan.fps = 30;
        plan.seconds = 60;
        plan.setup_ini = false;
        const auto start = std::chrono::steady_clock::now();
        const auto contents = cardgen::write_card(g_card, plan);
        std::cerr << "generated " << contents.recordings.size() << " recordings in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                  << " s\n";
        generated = true;
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (generated) {
        std::error_code ec;
        fs::remove_all(g_card, ec);
    }
    return 0;
}
