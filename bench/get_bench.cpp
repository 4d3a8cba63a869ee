// The cost of the look at the data file for outside changes that a GET /api/tasks makes: with the
// file watched (no system call while nothing happens), and with one stat per GET where it cannot
// be watched; against the copy of the current document alone. In-process, so no socket time is
// mixed in; bench/run sets the differences against the server's time per GET.
//   get_bench TASKS_JSON_FILE [CALLS]     prints: STAT_NS WATCHED_NS COPY_NS
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "storage/store.hpp"
#include "timing.hpp"

namespace {

// CPU time of this thread (user and system), so that other processes on a busy machine do not
// count.
double threadCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

template <typename F>
double nanosPerCall(int calls, F&& call) {
    std::vector<double> rounds;
    for (int r = 0; r < 5; ++r) {
        const double start = threadCpuNs();
        for (int i = 0; i < calls; ++i) {
            call();
        }
        rounds.push_back((threadCpuNs() - start) / calls);
    }
    return bench::median(rounds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TASKS_JSON_FILE [CALLS]\n", argv[0]);
        return 2;
    }
    const std::string tasks = bench::readFile(argv[1]);
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200000;

    const auto dir =
        std::filesystem::temp_directory_path() / ("zelvo-get-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto opened = zelvo::Store::newStore((dir / "tasks.json").string());
    zelvo::Store& store = *opened.store;
    if (!store.put(1, tasks).accepted) {
        std::fprintf(stderr, "get_bench: the tasks file is not a valid task list\n");
        return 1;
    }

    std::int64_t sink = 0;
    const double withStat = nanosPerCall(calls, [&] { sink += store.get().rev; });
    zelvo::FileWatch* watch = store.watchFile();
    if (watch == nullptr || !watch->watching()) {
        std::fprintf(stderr, "get_bench: the data file cannot be watched here\n");
        return 1;
    }
    sink += store.get().rev;  // the one look that starting the watch asks for
    const double watched = nanosPerCall(calls, [&] { sink += store.get().rev; });
    // What a GET did before: the document copied under the store's lock.
    std::mutex mu;
    const zelvo::Store::Snapshot doc = store.get();
    const double copyOnly = nanosPerCall(calls, [&] {
        const std::lock_guard lock(mu);
        const zelvo::Store::Snapshot copy = doc;
        sink += copy.rev;
    });
    std::filesystem::remove_all(dir);
    std::printf("%.1f %.1f %.1f %lld\n", withStat, watched, copyOnly,
                static_cast<long long>(sink % 2));
    return 0;
}
