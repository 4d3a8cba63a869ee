// JSON scanning for the task document: validation, compaction with HTML-safe escapes, and the
// decoding of {"rev", "tasks"} documents from request bodies (fed in chunks) and data files.
//
// Hand-written on purpose: the task list must cross the server byte for byte (numbers, escapes
// and key order untouched), which a general JSON library that parses into values and writes them
// back cannot promise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::json {

// Deepest nesting of arrays and objects that is accepted.
inline constexpr int maxDepth = 10000;

// Appends `text` as a JSON string literal: quotes, backslash escapes for '"' and '\\', \b \t \n
// \f \r for those control bytes, \u00XX (lower-case hex) for the other bytes below 0x20, \u003c
// \u003e \u0026 for '<' '>' '&', \u2028 \u2029 for those characters, \ufffd for every byte that
// is not part of a valid UTF-8 sequence; everything else unchanged.
void appendString(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// True when `text` is exactly one well-formed JSON value (RFC 8259, strict UTF-8), optionally
// surrounded by whitespace, nested at most maxDepth deep.
bool valid(std::string_view text);

// Appends the compact, HTML-safe form of `text`: whitespace outside strings dropped; '<' '>' '&'
// written as \u003c \u003e \u0026 and U+2028 U+2029 as \u2028 \u2029; every other byte copied
// unchanged (existing escapes are kept as written). Returns false, leaving `out` with an
// unspecified tail, when `text` is not valid() JSON.
bool appendCompact(std::string& out, std::string_view text);

// A decoded {"rev", "tasks"} object. `tasks` holds the member's value already in the form
// appendCompact gives it (decoding compacts while it scans), so it can be written out as it is;
// a null "tasks" is the text "null".
struct Document {
    std::int64_t rev = 0;
    std::optional<std::string> tasks;
};

// Decodes the first JSON value of a request body, fed in arbitrary chunks as they arrive.
// Rules: leading whitespace skipped; the value must be an object (a bare null decodes to an
// empty Document); member names match "rev"/"tasks" exactly or else case-insensitively; the last
// occurrence wins; "rev" must be an integer (no fraction or exponent) in int64 range, and null
// leaves it as it was; "tasks" may be any value; other members are skipped but must be valid.
// Whatever follows the first value is ignored. Every byte of the first value is validated on the
// way, so once Done a present `tasks` is valid(), compact JSON and needs no second pass. The
// result does not depend on how the body is split into chunks.
class BodyDecoder {
  public:
    enum class State { NeedMore, Done, Failed };

    BodyDecoder();
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Scans the next chunk. Once Done or Failed, further input is ignored.
    State feed(std::string_view chunk);
    // A hint that the body will be about this long: the tasks text is then collected without
    // growing its buffer step by step.
    void reserve(std::size_t bodyBytes);
    // No more input will come: a value still open fails.
    State finish();
    State state() const;
    // Valid once state() is Done.
    const Document& document() const;
    Document& document();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole data file by the lenient reader rules: one value with optional surrounding
// whitespace (no byte-order mark, nothing after it); an object, or null (which leaves `tasks`
// absent); names and duplicates as for BodyDecoder. Returns nullopt when the text is not such a
// file.
std::optional<Document> readDocument(std::string_view text);

// Spans of JSON text that is known to be valid (the store validated it), found by brackets and
// quotes alone. Positions are byte offsets into `text`.
// The first position at or after `pos` that is not JSON whitespace.
std::size_t skipSpace(std::string_view text, std::size_t pos);
// The end of the string that starts at text[pos] == '"', or npos when it does not close.
std::size_t stringEnd(std::string_view text, std::size_t pos);
// The end of the value that starts at `pos`, or npos when a string or container in it does not
// close within `text`.
std::size_t valueEnd(std::string_view text, std::size_t pos);

// The text of a string literal (quotes included) from valid JSON, its escapes decoded; nullopt
// when it holds an escaped lone surrogate, which browsers write but which has no UTF-8 form.
std::optional<std::string> decodeString(std::string_view literal);
// The same into `out`, whose storage a reader of many strings reuses; false (and `out` left
// unspecified) for an escaped lone surrogate.
bool decodeStringInto(std::string_view literal, std::string& out);

// The elements of the array or object that `text` holds (surrounding whitespace allowed), each as
// a span of `text`; for an object the spans alternate between member name (with its quotes) and
// value. Found by brackets and quotes alone, so `text` must be valid(); anything else (a scalar,
// say) has no elements.
std::vector<std::string_view> members(std::string_view text);

}  // namespace zelvo::json
