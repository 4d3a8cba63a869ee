// Throughput of the JSON scanner on task lists shaped like the board's: arrays of task objects
// with short strings, mostly ASCII with some Korean, 1 MB and 8 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace {

using zelvo::json::BodyDecoder;

std::string taskList(std::size_t targetBytes) {
    static const char* const titles[] = {
        "보고서 쓰기",         "Buy milk & eggs",
        "회의 준비 <중요>",    "Fix the login bug on the settings page",
        "Call the dentist",    "주간 계획 세우기",
        "Review pull request", "Plan the trip",
    };
    static const char* const tags[] = {"\"업무\"", "\"home\",\"errand\"", "", "\"work\""};
    std::string text = "[";
    for (unsigned i = 0; text.size() < targetBytes; ++i) {
        if (i != 0)
            text += ',';
        char id[40];
        std::snprintf(id, sizeof id, "%08x-4b1e-4c2d-9f3a-%012x", i * 2654435761u, i * 40503u);
        text += "{\"id\":\"";
        text += id;
        text += "\",\"title\":\"";
        text += titles[i % 8];
        text += "\",\"status\":\"";
        text += i % 3 != 0 ? "todo" : "done";
        text += "\",\"pri\":" + std::to_string(i % 4);
        text += ",\"due\":\"2026-03-02\",\"tags\":[";
        text += tags[i % 4];
        text += "],\"subtasks\":[";
        if (i % 2 != 0)
            text += "{\"id\":\"s1\",\"title\":\"초안 작성\",\"done\":false}";
        text += "],\"createdAt\":\"2026-03-01T09:05:07.123Z\",\"doneAt\":";
        text += i % 3 != 0 ? "null" : "\"2026-03-02T10:00:00.000Z\"";
        text += "}";
    }
    return text + "]";
}

std::string body(std::size_t megabytes) {
    return "{\"rev\":12,\"tasks\":" + taskList(megabytes << 20) + "}";
}

// Request bodies arrive in pieces; 64 KiB is a typical read size.
constexpr std::size_t chunkSize = 64 * 1024;

bool decodeInChunks(std::string_view text, BodyDecoder& decoder) {
    for (std::size_t at = 0; at < text.size(); at += chunkSize) {
        decoder.feed(text.substr(at, chunkSize));
    }
    return decoder.finish() == BodyDecoder::State::Done;
}

void Decode(benchmark::State& state) {
    const std::string text = body(state.range(0));
    for (auto _ : state) {
        BodyDecoder decoder;
        if (!decodeInChunks(text, decoder))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoder.document());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// As the server decodes a PUT: the decoder sized from the body's length (Content-Length), so that
// the tasks text is collected without regrowing.
void DecodeSized(benchmark::State& state) {
    const std::string text = body(state.range(0));
    for (auto _ : state) {
        BodyDecoder decoder;
        decoder.reserve(text.size());
        if (!decodeInChunks(text, decoder))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoder.document());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void Validate(benchmark::State& state) {
    const std::string text = body(state.range(0));
    for (auto _ : state) {
        if (!zelvo::json::valid(text))
            state.SkipWithError("invalid");
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// The output buffer is reused so that the figure is the scanner's, not the cost of faulting in
// fresh pages (which is large on virtual machines).
void Compact(benchmark::State& state) {
    const std::string text = body(state.range(0));
    std::string out;
    out.reserve(text.size() * 2);
    for (auto _ : state) {
        out.clear();
        if (!zelvo::json::appendCompact(out, text))
            state.SkipWithError("compact failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// What a PUT costs the server: decode the body (which validates the tasks), then write the
// compacted document into a fresh buffer.
void DecodeThenCompact(benchmark::State& state) {
    const std::string text = body(state.range(0));
    for (auto _ : state) {
        BodyDecoder decoder;
        if (!decodeInChunks(text, decoder))
            state.SkipWithError("decode failed");
        std::string out = "{\"rev\":13,\"tasks\":";
        if (!zelvo::json::appendCompact(out, *decoder.document().tasks)) {
            state.SkipWithError("compact failed");
        }
        out += '}';
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(Decode)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeSized)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(Validate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(Compact)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeThenCompact)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
