// A lean client for timing PUTs end to end against a running server: one keep-alive socket,
// the request bytes built before the clock starts, blocking sends and reads into one buffer. A
// client that does more work per byte than the server would time itself. Between PUTs it writes,
// flushes and renames the same tasks bytes in the same directory (the floor), so that both are
// measured under the same conditions. Prints one JSON object.
//   put_client PORT SERVER_PID TASKS_JSON_FILE RUNS DIR [minimal]
// With "minimal" each PUT asks for the short answer, as the page does (Prefer: return=minimal).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_client.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;
using bench::connectTo;
using bench::millisSince;
using bench::readReply;
using bench::Reply;
using bench::sendAll;

[[noreturn]] void die(const std::string& what, int err = errno) {
    std::fprintf(stderr, "put_client: %s%s%s\n", what.c_str(), err ? ": " : "",
                 err ? std::strerror(err) : "");
    std::exit(1);
}

struct Summary {
    double median, min, max;
};

Summary summarize(const std::vector<double>& v) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return {bench::median(v), *low, *high};
}

// The server's user and system CPU time so far, in milliseconds.
double serverCpuMs(const std::string& pid) {
    const std::string stat = bench::readFile("/proc/" + pid + "/stat");
    const std::size_t after = stat.rfind(')');
    if (after == std::string::npos) {
        die("no /proc/" + pid + "/stat", 0);
    }
    std::vector<std::string> fields;
    std::size_t at = after + 2;
    while (at < stat.size()) {
        const std::size_t end = std::min(stat.find(' ', at), stat.size());
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    const double ticks =
        std::strtod(fields.at(11).c_str(), nullptr) + std::strtod(fields.at(12).c_str(), nullptr);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double writeFlushRename(const std::string& path, std::string_view bytes) {
    const auto start = Clock::now();
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        die("open " + tmp);
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            die("write " + tmp);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        die("fsync " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        die("rename " + tmp);
    }
    return millisSince(start);
}

void settle() {
    ::usleep(50'000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && !(argc == 7 && std::string_view(argv[6]) == "minimal")) {
        std::fprintf(stderr, "usage: %s PORT SERVER_PID TASKS_JSON_FILE RUNS DIR [minimal]\n",
                     argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string pid = argv[2];
    const std::string tasks = bench::readFile(argv[3]);
    const int runs = std::atoi(argv[4]);
    const std::string floorPath = std::string(argv[5]) + "/floor.json";
    const std::string prefer = argc == 7 ? "Prefer: return=minimal\r\n" : "";

    const int fd = connectTo(port);
    std::string buffer;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    sendAll(fd, "GET /api/tasks HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const Reply first = readReply(fd, buffer);
    long long rev = std::atoll(std::string(first.body.substr(first.body.find(':') + 1)).c_str());

    std::vector<double> times, floor;
    std::size_t bodyBytes = 0;
    double cpuStart = 0;
    // One unmeasured save first: it also makes the once-per-run backup.
    for (int i = 0; i <= runs; ++i) {
        const std::string body = "{\"rev\":" + std::to_string(rev) + ",\"tasks\":" + tasks + "}";
        const std::string request =
            "PUT /api/tasks HTTP/1.1\r\nHost: " + host +
            "\r\nContent-Type: application/json\r\n" + prefer + "Content-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        bodyBytes = body.size();
        if (i == 1) {
            cpuStart = serverCpuMs(pid);
        }
        const auto start = Clock::now();
        sendAll(fd, request);
        const Reply reply = readReply(fd, buffer);
        const double ms = millisSince(start);
        if (reply.status != 200) {
            std::fprintf(stderr, "put_client: PUT answered %d\n", reply.status);
            return 1;
        }
        ++rev;
        // Work that a save leaves for after its reply (freeing the replaced file) must not land
        // in the floor's time, nor the floor's in the next PUT's: each starts on a quiet disk.
        settle();
        if (i > 0) {
            times.push_back(ms);
            floor.push_back(writeFlushRename(floorPath, tasks));
            settle();
        }
    }
    const double cpuPerPut = (serverCpuMs(pid) - cpuStart) / runs;
    ::close(fd);

    // The disk's flush time wanders from one moment to the next; each PUT against the floor
    // taken right after it is the figure those swings disturb least.
    std::vector<double> pairs;
    for (std::size_t i = 0; i < times.size(); ++i) {
        pairs.push_back(times[i] / floor[i]);
    }
    const Summary put = summarize(times), low = summarize(floor), pair = summarize(pairs);
    std::printf(
        "{\"body_bytes\":%zu,\"put_ms\":{\"median\":%.3f,\"min\":%.3f,\"max\":%.3f,\"runs\":%d},"
        "\"server_cpu_ms_per_put\":%.1f,\"floor_ms\":{\"median\":%.3f,\"min\":%.3f,\"max\":%.3f,"
        "\"runs\":%d},\"put_to_floor\":%.2f,\"pair_ratio_median\":%.2f}\n",
        bodyBytes, put.median, put.min, put.max, runs, cpuPerPut, low.median, low.min, low.max,
        runs, put.median / low.median, pair.median);
    return 0;
}
