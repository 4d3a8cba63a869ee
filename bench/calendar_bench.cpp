// What one GET /calendar.ics costs the server: the feed built from the task list (each task read
// in the one walk over the list, escaped, folded), against the scan of the same text that every save
// already makes (json::valid). In-process CPU time, so no socket time is mixed in.
//   calendar_bench TASKS_JSON_FILE [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "api/calendar.hpp"
#include "document/task_records.hpp"
#include "json/json.hpp"
#include "timing.hpp"

namespace {

double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <typename F>
double medianMs(int rounds, F&& call) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const double start = threadCpuMs();
        call();
        times.push_back(threadCpuMs() - start);
    }
    return bench::median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TASKS_JSON_FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string tasks = bench::readFile(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    if (!zelvo::json::valid(tasks)) {
        std::fprintf(stderr, "calendar_bench: the tasks file is not valid JSON\n");
        return 1;
    }
    std::size_t feedBytes = 0;
    const double feed = medianMs(
        rounds, [&] { feedBytes = zelvo::buildCalendar(tasks, std::time(nullptr)).size(); });
    std::size_t events = 0;
    const double read = medianMs(rounds, [&] { events = zelvo::dueTasks(tasks).size(); });
    bool ok = true;
    const double scan = medianMs(rounds, [&] { ok = zelvo::json::valid(tasks) && ok; });
    std::printf("%zu %zu %zu %.3f %.3f %.3f\n", tasks.size(), events, feedBytes, feed, read, scan);
    return ok ? 0 : 1;
}
