// Differential fuzz target for valid(), appendCompact() and quote(), with nlohmann/json as the
// oracle of validity and of meaning.
//
// Known, intended differences, handled explicitly below:
// - nlohmann rejects \u escapes of lone surrogates (browsers write them, the scanner accepts
//   them) and numbers that overflow a double ("1e999", valid by the grammar). forNlohmann()
//   rewrites both before nlohmann sees a text, and before values are compared.
// - nlohmann skips a leading byte-order mark; the scanner rejects it.
// - nlohmann has no nesting limit; the scanner stops at maxDepth.
// - nlohmann's lexer takes a NUL byte outside strings for the end of the input, so "1\0 1" is
//   accepted there. A NUL byte is never valid JSON text, inside strings or out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "json/json.hpp"

namespace {

[[noreturn]] void disagree(const char* what, std::string_view text) {
    std::fprintf(stderr, "disagreement: %s (%zu bytes)\n", what, text.size());
    std::abort();
}

bool oracleAccepts(std::string_view text) {
    if (zelvo::fuzz::startsWithByteOrderMark(text)) {
        return false;
    }
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    if (zelvo::fuzz::firstValueDepth(text) > zelvo::json::maxDepth) {
        return false;
    }
    return nlohmann::json::accept(zelvo::fuzz::forNlohmann(text));
}

nlohmann::json meaning(std::string_view text) {
    return nlohmann::json::parse(zelvo::fuzz::forNlohmann(text));
}

// nlohmann's serializer refuses text that is not strict UTF-8.
bool isUtf8(std::string_view text) {
    try {
        (void)nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

void checkCompaction(std::string_view text, bool isValid) {
    std::string out = "x";
    const bool compacted = zelvo::json::appendCompact(out, text);
    if (compacted != isValid) {
        disagree("appendCompact and valid differ", text);
    }
    if (!compacted) {
        return;
    }
    const std::string_view result = std::string_view(out).substr(1);
    if (!zelvo::json::valid(result)) {
        disagree("compacted text is invalid", text);
    }
    std::string again;
    if (!zelvo::json::appendCompact(again, result) || again != result) {
        disagree("compaction is not idempotent", text);
    }
    if (result.find_first_of("<>&") != std::string_view::npos ||
        result.find("\xE2\x80\xA8") != std::string_view::npos ||
        result.find("\xE2\x80\xA9") != std::string_view::npos) {
        disagree("compacted text holds an unsafe character", text);
    }
    if (!zelvo::fuzz::compactOutsideStrings(result)) {
        disagree("whitespace left outside strings", text);
    }
    if (meaning(result) != meaning(text)) {
        disagree("compaction changed the value", text);
    }
}

void checkQuote(std::string_view text) {
    const std::string quoted = zelvo::json::quote(text);
    if (!zelvo::json::valid(quoted) || !nlohmann::json::accept(quoted)) {
        disagree("quote() wrote invalid JSON", text);
    }
    if (quoted.find_first_of("<>&") != std::string::npos) {
        disagree("quote() left <>&", text);
    }
    const std::string decoded = nlohmann::json::parse(quoted).get<std::string>();
    if (isUtf8(text)) {
        if (decoded != text) {
            disagree("quote() changed valid text", text);
        }
    } else if (decoded.find("\xEF\xBF\xBD") == std::string::npos) {
        disagree("quote() did not replace invalid bytes", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool isValid = zelvo::json::valid(text);
    if (isValid != oracleAccepts(text)) {
        disagree("valid() and nlohmann differ", text);
    }
    checkCompaction(text, isValid);
    checkQuote(text);
    return 0;
}
