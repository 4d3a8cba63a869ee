// The history file's format, byte for byte (all integers little-endian):
//   file header  16 bytes: "ZELVOHST", u32 format (1), u32 0.
//   record       48-byte header, then the summary frame, then the body frame:
//                  u32 "ZVR1" magic, u32 flags (bit 0: keyframe),
//                  i64 rev, i64 time (Unix ns, UTC wall clock),
//                  u32 body size, u32 summary size (both uncompressed),
//                  u32 summary frame size, u32 body frame size,
//                  u32 CRC-32 of both frames, u32 CRC-32 of the 44 header bytes before it.
//   The body is the document exactly as the store held it. The summary lists its tasks, one line
//   each: 8 hex digits of the task text's hash (taskHash), a space, the raw JSON text of its
//   "id", "\n".
//   Both are zstd frames with content checksums; in a keyframe they stand alone, otherwise each
//   is compressed with the previous record's body (or summary) as its prefix.
//
// Nothing here touches a file: records are made from and read back into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/task_scan.hpp"

namespace zelvo::codec {

inline constexpr std::string_view fileMagic = "ZELVOHST";
inline constexpr std::uint32_t formatVersion = 1;
inline constexpr std::size_t fileHeaderSize = 16;
inline constexpr std::size_t recordHeaderSize = 48;
inline constexpr std::uint32_t keyframeFlag = 1;

// CRC-32 (the zlib polynomial) of `data`, continuing from `crc`.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);
// The little-endian u32 at `p`.
std::uint32_t get32(const char* p);

// The 16 bytes a history file begins with.
std::string fileHeader();

// One zstd frame decoded against `prefix` (may be empty); nullopt unless it holds exactly `size`
// bytes and its checksum matches.
std::optional<std::string> decompressFrame(std::string_view frame, std::string_view prefix,
                                           std::size_t size);

struct RecordHeader {
    std::uint32_t flags = 0;
    std::int64_t rev = 0;
    std::int64_t timeNs = 0;
    std::uint32_t bodySize = 0;
    std::uint32_t summarySize = 0;
    std::uint32_t summaryFrame = 0;
    std::uint32_t bodyFrame = 0;
    std::uint32_t payloadCrc = 0;

    bool keyframe() const { return (flags & keyframeFlag) != 0; }
    std::uint64_t recordSize() const {
        return recordHeaderSize + std::uint64_t{summaryFrame} + bodyFrame;
    }
};

// The header at the start of `bytes`, when its magic and checksum are right.
std::optional<RecordHeader> parseHeader(std::string_view bytes);

// A version's content, as decoded from its record.
struct Decoded {
    std::string summary;
    std::string body;
};

// Decodes one whole record (header included) against the version before it.
std::optional<Decoded> decodeRecord(std::string_view record, const Decoded* previous);

// A version's content without owning it.
struct Content {
    std::string_view summary;
    std::string_view body;
};

Content viewOf(const Decoded& d);

// The record of `version`, standing alone (a keyframe) without `previous`.
std::optional<std::string> encodeRecord(std::int64_t rev, std::int64_t timeNs, Content version,
                                        std::optional<Content> previous);

// The summary of a version: its tasks' hashes (`hashes`, one per task) and id texts.
std::string makeSummary(const std::vector<TaskSpan>& tasks,
                        const std::vector<std::uint32_t>& hashes);

struct SummaryLine {
    std::uint32_t hash;
    std::string_view id;  // into the summary
};

// The lines of a summary; nullopt when it is not one.
std::optional<std::vector<SummaryLine>> parseSummary(std::string_view summary);

}  // namespace zelvo::codec
