// The server-side cost of one PUT, split the way the tasks API spends it: decoding the body as it
// arrives in 64 KiB reads (which validates it and yields the compact, HTML-safe tasks text in the
// same pass), then the save (the written form framed around that text, the temporary file
// written, flushed, renamed, the directory flushed). Prints medians; runs in-process so that no
// socket time is mixed in.
//   put_bench TASKS_JSON_FILE [RUNS]
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "storage/store.hpp"
#include "timing.hpp"

using bench::Clock;
using bench::median;
using bench::millisSince;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TASKS_JSON_FILE [RUNS]\n", argv[0]);
        return 2;
    }
    // As the server does at start-up.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);

    const std::string tasks = bench::readFile(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

    const auto dir =
        std::filesystem::temp_directory_path() / ("zelvo-put-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto opened = zelvo::Store::newStore((dir / "tasks.json").string());
    zelvo::Store& store = *opened.store;

    std::vector<double> decode, save;
    for (int i = 0; i < runs + 1; ++i) {
        const std::int64_t rev = store.get().rev;
        const std::string body = "{\"rev\":" + std::to_string(rev) + ",\"tasks\":" + tasks + "}";

        auto start = Clock::now();
        zelvo::json::BodyDecoder decoder;
        decoder.reserve(body.size());  // the server passes the request's Content-Length
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            decoder.feed(std::string_view(body).substr(at, 65536));
        }
        if (decoder.finish() != zelvo::json::BodyDecoder::State::Done ||
            !decoder.document().tasks) {
            std::fprintf(stderr, "put_bench: the tasks file is not a valid task list\n");
            return 1;
        }
        const double tDecode = millisSince(start);

        start = Clock::now();
        const auto result = store.putCompact(rev, *decoder.document().tasks);
        const double tSave = millisSince(start);
        if (!result.accepted) {
            std::fprintf(stderr, "put_bench: save failed: %s\n",
                         result.error.value_or("refused").c_str());
            return 1;
        }
        if (i > 0) {  // the first run also makes the backup copy
            decode.push_back(tDecode);
            save.push_back(tSave);
        }
    }
    std::filesystem::remove_all(dir);

    const double mb = static_cast<double>(tasks.size()) / 1e6;
    const double d = median(decode), s = median(save);
    std::printf(
        "    %.1f MB task list, median of %d: decode+validate+compact %.2f ms (%.2f GB/s, one "
        "pass), save %.2f ms (framing, then the flushed write and rename); total %.2f ms\n",
        mb, runs, d, mb / d, s, d + s);
    return 0;
}
