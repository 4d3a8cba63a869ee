// Differential fuzz target for BodyDecoder and readDocument(). The first input byte picks where
// the body is split into two chunks; the result must not depend on the split, and must match
// what the decoding rules give when applied to nlohmann/json's SAX events for the first value.
// The tasks text must be exactly what appendCompact() makes of the last "tasks" member's raw text.
//
// Known, intended differences from nlohmann, handled explicitly below:
// - nlohmann rejects \u escapes of lone surrogates (browsers write them, the scanner accepts
//   them) and numbers that overflow a double ("1e999", valid by the grammar). forNlohmann()
//   rewrites both before nlohmann sees a text, and before values are compared.
// - nlohmann skips a leading byte-order mark; the decoder fails on it.
// - nlohmann has no nesting limit; the decoder fails past maxDepth.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "json/json.hpp"

namespace {

using nlohmann::json;

[[noreturn]] void disagree(const char* what, std::string_view text) {
    std::fprintf(stderr, "disagreement: %s (%zu bytes)\n", what, text.size());
    std::abort();
}

// Code points of a UTF-8 text that nlohmann produced (so it is valid).
std::u32string codePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        out += cp;
        i += extra + 1;
    }
    return out;
}

enum class Name { Other, Rev, Tasks };

Name classify(const std::string& key) {
    std::u32string folded;
    for (char32_t cp : codePoints(key)) {
        if (cp >= 'A' && cp <= 'Z') {
            cp += 32;
        }
        if (cp == 0x17F) {
            cp = 's';
        }
        if (cp == 0x212A) {
            cp = 'k';
        }
        folded += cp;
    }
    if (folded == U"rev") {
        return Name::Rev;
    }
    if (folded == U"tasks") {
        return Name::Tasks;
    }
    return Name::Other;
}

// Applies the decoding rules to the SAX events of the first value, building each top-level
// member's value as it goes.
class Expectation : public nlohmann::json_sax<json> {
  public:
    bool failed = false;
    bool topWasObject = false;
    std::int64_t rev = 0;
    std::optional<json> tasks;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool key(string_t& name) override {
        if (stack_.size() == 1) {
            member_ = classify(name);
        } else {
            keys_.back() = name;
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Values under construction below the top-level object, with the pending member name of each.
    std::vector<json> stack_;
    std::vector<std::string> keys_;
    Name member_ = Name::Other;
    bool sawRevNumber_ = false;

    bool scalar(json value) {
        if (stack_.empty()) {
            // Only null is accepted at the top (and leaves tasks absent).
            failed = !value.is_null();
            return true;
        }
        return add(std::move(value));
    }

    bool open(json container) {
        if (stack_.empty()) {
            if (!container.is_object()) {
                failed = true;
            }
            topWasObject = container.is_object();
        }
        stack_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }

    bool close() {
        json done = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        if (stack_.empty()) {
            return true;
        }
        return add(std::move(done));
    }

    bool add(json value) {
        if (stack_.size() > 1) {
            json& parent = stack_.back();
            if (parent.is_array()) {
                parent.push_back(std::move(value));
            } else {
                parent[keys_.back()] = std::move(value);
            }
            return true;
        }
        if (member_ == Name::Tasks) {
            tasks = std::move(value);
        }
        if (member_ == Name::Rev) {
            applyRev(value);
        }
        return true;
    }

    void applyRev(const json& value) {
        if (value.is_null()) {
            return;
        }
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            rev = value.get<std::int64_t>();
        } else if (value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
            rev = static_cast<std::int64_t>(value.get<std::uint64_t>());
        } else {
            failed = true;
        }
    }
};

// End of the value that starts at `i` in text already known to be well-formed there.
std::size_t skipValue(std::string_view s, std::size_t i) {
    if (s[i] == '"') {
        for (++i; s[i] != '"'; ++i) {
            if (s[i] == '\\') {
                ++i;
            }
        }
        return i + 1;
    }
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        do {
            const char c = s[i];
            if (c == '"') {
                i = skipValue(s, i);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
            ++i;
        } while (depth > 0);
        return i;
    }
    while (i < s.size() && std::string_view(",}] \t\r\n").find(s[i]) == std::string_view::npos) {
        ++i;
    }
    return i;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && std::string_view(" \t\r\n").find(s[i]) != std::string_view::npos) {
        ++i;
    }
    return i;
}

// Raw text of the last top-level member named like "tasks", in a body whose first value the
// decoder accepted as an object.
std::optional<std::string_view> rawTasks(std::string_view body) {
    std::size_t i = skipSpace(body, 0) + 1;  // past '{'
    std::optional<std::string_view> found;
    i = skipSpace(body, i);
    if (body[i] == '}') {
        return found;
    }
    for (;;) {
        i = skipSpace(body, i);
        const std::size_t nameEnd = skipValue(body, i);
        const std::string name =
            json::parse(zelvo::fuzz::forNlohmann(body.substr(i, nameEnd - i))).get<std::string>();
        i = skipSpace(body, skipSpace(body, nameEnd) + 1);  // past ':'
        const std::size_t valueEnd = skipValue(body, i);
        if (classify(name) == Name::Tasks) {
            found = body.substr(i, valueEnd - i);
        }
        i = skipSpace(body, valueEnd);
        if (body[i] == '}') {
            return found;
        }
        ++i;  // past ','
    }
}

struct Result {
    bool done;
    std::int64_t rev;
    std::optional<std::string> tasks;
    bool operator==(const Result&) const = default;
};

Result decode(const std::vector<std::string_view>& chunks) {
    zelvo::json::BodyDecoder decoder;
    for (const auto chunk : chunks) {
        decoder.feed(chunk);
    }
    const bool done = decoder.finish() == zelvo::json::BodyDecoder::State::Done;
    if (!done) {
        return {false, 0, std::nullopt};
    }
    return {true, decoder.document().rev, decoder.document().tasks};
}

Result expected(std::string_view body) {
    if (zelvo::fuzz::startsWithByteOrderMark(body) ||
        zelvo::fuzz::firstValueDepth(body) > zelvo::json::maxDepth) {
        return {false, 0, std::nullopt};
    }
    const std::string text = zelvo::fuzz::forNlohmann(body);
    Expectation sax;
    const bool parsed =
        json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, false);
    if (!parsed || sax.failed) {
        return {false, 0, std::nullopt};
    }
    // Tasks are compared by value below; the raw text is the decoder's to keep.
    std::optional<std::string> tasks;
    if (sax.tasks) {
        tasks = sax.tasks->dump();
    }
    return {true, sax.rev, tasks};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = data[0] % (body.size() + 1);

    const Result whole = decode({body});
    if (decode({body.substr(0, split), body.substr(split)}) != whole) {
        disagree("result depends on the chunk split", body);
    }

    const Result oracle = expected(body);
    if (whole.done != oracle.done) {
        disagree("decoder and nlohmann differ on success", body);
    }
    if (whole.done) {
        if (whole.rev != oracle.rev) {
            disagree("rev differs", body);
        }
        if (whole.tasks.has_value() != oracle.tasks.has_value()) {
            disagree("tasks presence", body);
        }
        if (whole.tasks) {
            if (!zelvo::json::valid(*whole.tasks)) {
                disagree("tasks text is invalid", body);
            }
            const json ours = json::parse(zelvo::fuzz::forNlohmann(*whole.tasks));
            if (ours.dump() != *oracle.tasks) {
                disagree("tasks value differs", body);
            }
            const auto raw = rawTasks(body);
            std::string compact;
            if (!raw || !zelvo::json::appendCompact(compact, *raw) || compact != *whole.tasks) {
                disagree("tasks text is not the compact form of the member", body);
            }
        }
    }

    // The file reader is the same decoder plus "nothing but whitespace after the value".
    const auto file = zelvo::json::readDocument(body);
    const bool fileOk = oracle.done && zelvo::json::valid(body);
    if (file.has_value() != fileOk) {
        disagree("readDocument and the rules differ", body);
    }
    if (file && (file->rev != whole.rev || file->tasks != whole.tasks)) {
        disagree("readDocument and BodyDecoder decode differently", body);
    }
    return 0;
}
