// The history's own costs, in-process.
//
//   history_bench saves DOC N DIR   N saves of the task list in DOC, each changing one task,
//                                   recorded as the server records them: the history's size
//                                   and the writer's CPU time per version
//   history_bench year DOC DIR      a year of daily use of the task list in DOC (about 20,000
//                                   versions, 55 a day, a few tasks changed, added or deleted
//                                   each time) written into DIR/tasks.json.history with the
//                                   clock moved along, as it would be thinned on the way; then
//                                   the listing and the trash timed in-process, and the same
//                                   listing for 20,000 versions that are all kept
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/history_api.hpp"
#include "history/history.hpp"
#include "timing.hpp"

namespace {

std::string readAll(const char* path) {
    return bench::readFile(path);
}

template <typename F>
double timeMs(F&& f) {
    const auto start = bench::Clock::now();
    f();
    return bench::millisSince(start);
}

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The tasks of a task list, as texts.
std::vector<std::string> splitTasks(const std::string& list) {
    const std::string doc = "{\"rev\":1,\"tasks\":" + list + "}";
    const auto spans = zelvo::scanTasks(doc);
    std::vector<std::string> out;
    for (const auto& t : *spans) {
        out.emplace_back(t.text);
    }
    return out;
}

std::string document(std::int64_t rev, const std::vector<std::string>& tasks) {
    std::string out = "{\"rev\":" + std::to_string(rev) + ",\"tasks\":[";
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += tasks[i];
    }
    out += "]}\n";
    return out;
}

// Changes one task's title: a new text of the same task.
void edit(std::vector<std::string>& tasks, std::size_t i, std::int64_t rev) {
    std::string& t = tasks[i % tasks.size()];
    const auto at = t.find("\"title\":\"");
    if (at != std::string::npos) {
        t.insert(at + 9, std::to_string(rev % 10));
    }
}

int saves(const char* docPath, int count, const std::string& dir) {
    std::vector<std::string> tasks = splitTasks(readAll(docPath));
    const std::string dataPath = dir + "/tasks.json";
    std::ofstream(dataPath) << document(1, tasks);
    auto history =
        zelvo::History::open(dataPath + ".history", dataPath, 1,
                             std::make_shared<const std::string>(document(1, tasks)), {});
    history->waitIdle();
    const double cpu0 = cpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    for (int rev = 2; rev <= count + 1; ++rev) {
        edit(tasks, static_cast<std::size_t>(rev) * 7919, rev);
        history->record(rev, std::make_shared<const std::string>(document(rev, tasks)));
    }
    history->waitIdle();
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The documents are made on this thread too: take their cost out.
    const double cpu1 = cpuMs();
    for (int rev = 2; rev <= count + 1; ++rev) {
        edit(tasks, static_cast<std::size_t>(rev) * 7919, rev);
        static_cast<void>(document(rev, tasks).size());
    }
    const double making = cpuMs() - cpu1;
    std::printf(
        "{\"versions\":%zu,\"doc_bytes\":%zu,\"history_bytes\":%ld,\"cpu_ms_per_version\":%.2f,"
        "\"wall_ms_per_version\":%.2f}\n",
        history->versions().size(), document(1, tasks).size(), fileSize(dataPath + ".history"),
        (cpu1 - cpu0 - making) / count, wall / count);
    return 0;
}

int year(const char* docPath, const std::string& dir) {
    constexpr std::int64_t day = 86'400'000'000'000;
    constexpr int perDay = 55;
    constexpr int days = 365;
    std::vector<std::string> tasks = splitTasks(readAll(docPath));
    std::vector<std::string> spare = tasks;  // texts for new tasks, with new ids below
    const std::string dataPath = dir + "/tasks.json";
    std::ofstream(dataPath) << document(1, tasks);
    const std::int64_t end = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::atomic<std::int64_t> now{end - days * day};
    zelvo::History::Options options;
    options.clock = [&now] { return now.load(); };
    options.sync = false;
    {
        auto history =
            zelvo::History::open(dataPath + ".history", dataPath, 1,
                                 std::make_shared<const std::string>(document(1, tasks)), options);
        std::int64_t rev = 1;
        int added = 0;
        for (int d = 0; d < days; ++d) {
            for (int k = 0; k < perDay; ++k) {
                ++rev;
                now = end - (days - d) * day + (k + 1) * (day / (perDay + 1));
                switch (rev % 10) {
                    case 0: {  // a new task at the front
                        std::string t = spare[static_cast<std::size_t>(added) % spare.size()];
                        const auto id = t.find("\"id\":\"");
                        std::string prefix = "n";
                        prefix += std::to_string(++added);
                        prefix += '-';
                        t.insert(id + 6, prefix);
                        tasks.insert(tasks.begin(), t);
                        break;
                    }
                    case 5:  // one deleted
                        tasks.erase(tasks.begin() + static_cast<long>(rev % tasks.size()));
                        break;
                    default:
                        edit(tasks, static_cast<std::size_t>(rev) * 7919, rev);
                }
                history->record(rev, std::make_shared<const std::string>(document(rev, tasks)));
            }
            history->waitIdle();
        }
        std::ofstream(dataPath) << document(rev, tasks);
        std::printf("{\"recorded\":%lld,", static_cast<long long>(rev));
    }
    now = end;
    auto history = zelvo::History::open(dataPath + ".history", dataPath, 0, nullptr, options);
    history->waitIdle();
    std::vector<double> listing;
    std::vector<double> trash;
    std::size_t trashCount = 0;
    for (int i = 0; i < 9; ++i) {
        listing.push_back(timeMs([&] { static_cast<void>(zelvo::versionsJson(*history).size()); }));
        trash.push_back(timeMs([&] { trashCount = history->deleted().size(); }));
    }
    std::printf(
        "\"kept\":%zu,\"history_bytes\":%ld,\"tasks\":%zu,\"list_ms\":%.3f,\"trash_ms\":%.3f,"
        "\"trash_tasks\":%zu,",
        history->versions().size(), fileSize(dataPath + ".history"), tasks.size(),
        bench::median(listing), bench::median(trash), trashCount);

    // The listing's cost grows with the versions kept: 20,000 of them, all of the last day.
    const std::string allPath = dir + "/all.json";
    std::ofstream(allPath) << "{}";
    now = end - day + 1;
    auto all = zelvo::History::open(allPath + ".history", allPath, 0, nullptr, options);
    std::vector<std::string> few(tasks.begin(),
                                 tasks.begin() + std::min<std::size_t>(20, tasks.size()));
    for (int rev = 1; rev <= 20'000; ++rev) {
        now = end - day + rev * (day / 20'001);
        edit(few, static_cast<std::size_t>(rev), rev);
        all->record(rev, std::make_shared<const std::string>(document(rev, few)));
    }
    all->waitIdle();
    std::vector<double> allListing;
    for (int i = 0; i < 9; ++i) {
        allListing.push_back(timeMs([&] { static_cast<void>(zelvo::versionsJson(*all).size()); }));
    }
    std::printf("\"all_kept\":%zu,\"all_list_ms\":%.3f}\n", all->versions().size(),
                bench::median(allListing));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "saves" && argc == 5) {
        return saves(argv[2], std::atoi(argv[3]), argv[4]);
    }
    if (mode == "year" && argc == 4) {
        return year(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: history_bench saves DOC N DIR | year DOC DIR\n");
    return 2;
}
