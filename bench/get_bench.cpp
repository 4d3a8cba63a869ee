// The cost of the look at the data file that every GET /api/tasks makes (one stat, compared with
// what the store last read or wrote), against the copy of the current document that a GET made
// before it. In-process, so no socket time is mixed in; bench/run sets the difference against
// the server's time per GET measured by wrk.
//   get_bench TASKS_JSON_FILE [CALLS]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "server/store.hpp"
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
    const double withLook = nanosPerCall(calls, [&] { sink += store.get().rev; });
    // What a GET did before: the document copied under the store's lock.
    std::mutex mu;
    const zelvo::Store::Snapshot doc = store.get();
    const double copyOnly = nanosPerCall(calls, [&] {
        const std::lock_guard lock(mu);
        const zelvo::Store::Snapshot copy = doc;
        sink += copy.rev;
    });
    std::filesystem::remove_all(dir);
    std::printf("%.1f %.1f %lld\n", withLook, copyOnly, static_cast<long long>(sink % 2));
    return 0;
}
