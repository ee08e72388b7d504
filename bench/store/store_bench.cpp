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
// Without --card the card is generated into a temporary folder and removed however the program
// ends.
#include "avi_indexer.h"
#include "data_ctrl.h"

#include "card_writer.h"
#include "scratch_folders.h"
#include "tool_usage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <numeric>
#include <sstream>
#include <string>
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

constexpr const char* kUsage =
    R"(Usage: store_bench [--card DIR] [--drop-caches] [benchmark options]
Times LoadCard of a card of 3 hours of one-minute recordings on four channels (30 pictures a
second), with its files read one by one (threads:0) and with its read-ahead threads (threads:4),
against a baseline that only opens each recording and reads its header and index; on warm caches
and on cold ones (cold:1: the card's files dropped from the page cache before every run).
Each measurement runs in two rounds, the baseline and LoadCard taking turns, so that a passing load
on the machine weighs on both alike: rounds that differ show such a load.

  --card DIR     load this card (default: a card of about 160 MB is written into the temporary
                 folder and removed again when the benchmark ends, however it ends)
  --drop-caches  cold runs drop the whole page cache (root only) instead of the card's files
  --benchmark_*  Google Benchmark's own options, listed below with --help
  -h, --help     this text
)";

// Interleaved so that both see the same state of the machine; warm (0) and cold (1) caches.
void warm_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cold", "threads"})->Args({0, 0})->Args({0, 4});
}
void cold_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cold", "threads"})->Args({1, 0})->Args({1, 4});
}
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)
    ->Name("Baseline_OpenHeaderAndIdx1/round:1")
    ->ArgName("cold")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_LoadCard)
    ->Name("LoadCard/round:1")
    ->Apply(warm_args)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)
    ->Name("Baseline_OpenHeaderAndIdx1/round:2")
    ->ArgName("cold")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_LoadCard)
    ->Name("LoadCard/round:2")
    ->Apply(warm_args)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)
    ->Name("Baseline_OpenHeaderAndIdx1/round:1")
    ->ArgName("cold")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_LoadCard)
    ->Name("LoadCard/round:1")
    ->Apply(cold_args)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Baseline_OpenHeaderAndIdx1)
    ->Name("Baseline_OpenHeaderAndIdx1/round:2")
    ->ArgName("cold")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_LoadCard)
    ->Name("LoadCard/round:2")
    ->Apply(cold_args)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Whether the command line only asks for the list of benchmarks, which needs no card.
bool lists_only(const std::vector<char*>& args) {
    for (const char* a : args) {
        const std::string arg = a;
        if (arg == "--benchmark_list_tests" || arg == "--benchmark_list_tests=true" ||
            arg == "--benchmark_list_tests=1") {
            return true;
        }
    }
    return false;
}

void write_card(const fs::path& root) {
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
    const auto contents = cardgen::write_card(root, plan);
    std::cerr << "generated " << contents.recordings.size() << " recording files in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s into "
              << root.string() << " (removed at the end)\n";
}

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("store_bench", kUsage);
    if (tool_cli::ToolUsage::asks_for_help(argc, argv)) {
        usage.help();
        std::cout << "\nGoogle Benchmark's options:\n" << std::flush;
        benchmark::PrintDefaultHelp();
        return 0;
    }
    // Before any thread starts, so that an interrupted run still removes its card.
    bench::ScratchFolders scratch;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--card") == 0) {
            if (i + 1 >= argc) {
                return usage.refuse("--card needs a folder");
            }
            g_card = argv[++i];
        } else if (std::strcmp(argv[i], "--drop-caches") == 0) {
            g_drop_all = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Asked before Initialize, which takes its own flags out of the arguments.
    const bool listing = lists_only(args);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (count > 1) {
        return usage.refuse((args[1][0] == '-' ? "unknown option " : "unexpected argument ") +
                            std::string(args[1]));
    }
    try {
        if (!listing) {
            if (g_card.empty()) {
                g_card = scratch.make("trevik-store-bench");
                write_card(g_card);
            }
            std::cerr << "Every measurement runs in two rounds (round:1, round:2), the baseline and LoadCard "
                         "taking turns, so that a passing load on the machine weighs on both alike.\n";
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::cerr << "store_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
