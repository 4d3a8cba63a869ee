#include "json/json.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelvo::json {
namespace {

// One scanner serves validation, compaction and document decoding. What a pass does with the
// bytes is decided by its sink, a template parameter, so that plain validation pays nothing for
// the others. Decoding compacts the "rev" and "tasks" members while it reads them, so a body is
// scanned only once.
enum class Step { More, Done, Failed };

enum class Member : std::uint8_t { Other, Rev, Tasks };

inline unsigned char byteAt(const char* p) {
    return static_cast<unsigned char>(*p);
}
inline bool isWs(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
inline bool isDigit(unsigned char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}
inline bool isHex(unsigned char c) {
    return isDigit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}

// A UTF-8 lead byte: how many continuation bytes follow, and the range allowed for the first of
// them (which is what rules out overlong forms, encoded surrogates and code points past
// U+10FFFF). `follow` is 0 for bytes that cannot start a multi-byte sequence.
struct Lead {
    std::uint8_t follow = 0;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
};

constexpr Lead leadFor(unsigned c) {
    if (c >= 0xC2 && c <= 0xDF) {
        return {1, 0x80, 0xBF};
    }
    if (c == 0xE0) {
        return {2, 0xA0, 0xBF};
    }
    if (c == 0xED) {
        return {2, 0x80, 0x9F};
    }
    if (c >= 0xE1 && c <= 0xEF) {
        return {2, 0x80, 0xBF};
    }
    if (c == 0xF0) {
        return {3, 0x90, 0xBF};
    }
    if (c >= 0xF1 && c <= 0xF3) {
        return {3, 0x80, 0xBF};
    }
    if (c == 0xF4) {
        return {3, 0x80, 0x8F};
    }
    return {};
}

constexpr std::array<Lead, 256> leadTable = [] {
    std::array<Lead, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        table[c] = leadFor(c);
    }
    return table;
}();

// Length of the valid UTF-8 sequence that starts at `p` (whose first byte is >= 0x80), or 0.
inline int utf8Length(const char* p, const char* end) {
    const Lead& lead = leadTable[byteAt(p)];
    if (lead.follow == 0 || end - p <= lead.follow) {
        return 0;
    }
    const unsigned char first = byteAt(p + 1);
    if (first < lead.lo || first > lead.hi) {
        return 0;
    }
    for (int i = 2; i <= lead.follow; ++i) {
        if ((byteAt(p + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return lead.follow + 1;
}

// U+2028 and U+2029 end lines in old JavaScript parsers, so they never leave the server raw.
inline const char* lineSeparatorEscape(const char* p) {
    if (byteAt(p) != 0xE2 || byteAt(p + 1) != 0x80) {
        return nullptr;
    }
    if (byteAt(p + 2) == 0xA8) {
        return "\\u2028";
    }
    if (byteAt(p + 2) == 0xA9) {
        return "\\u2029";
    }
    return nullptr;
}

inline const char* htmlEscape(unsigned char c) {
    switch (c) {
        case '<':
            return "\\u003c";
        case '>':
            return "\\u003e";
        case '&':
            return "\\u0026";
        default:
            return nullptr;
    }
}

// True for the bytes that end the bulk scan of string content.
template <bool html>
inline bool stopsString(unsigned char c) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
        return true;
    }
    return html && (c == '<' || c == '>' || c == '&');
}

#if defined(__SSE2__)
// Bit i is set when byte i of the 16 at `p` stops the string scan. The scan of every string waits
// for this mask, so its comparisons are combined as a shallow tree rather than one after another.
template <bool html>
inline unsigned stopMask16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Only the top bit of each byte counts. A signed subtraction that saturates sets it for the
    // control bytes and, as negative numbers, for every byte >= 0x80.
    const __m128i control = _mm_subs_epi8(v, _mm_set1_epi8(0x20));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    __m128i quoteOrHtml;
    if constexpr (html) {
        // '"' and '&' differ only in bit 2, '<' and '>' only in bit 1: two compares find all four.
        const __m128i quoteOrAmp =
            _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('&'));
        const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
        quoteOrHtml = _mm_or_si128(quoteOrAmp, angle);
    } else {
        quoteOrHtml = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    }
    const __m128i m = _mm_or_si128(_mm_or_si128(control, backslash), quoteOrHtml);
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// Decodes raw (escaped) string content that the scanner has already validated into code points,
// writing at most `limit` of them. Returns how many it wrote, or limit + 1 when the content holds
// more than `limit` code points (the rest is not decoded: so long a name matches nothing).
std::size_t decodeName(std::string_view raw, char32_t* cps, std::size_t limit) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < raw.size() && n < limit) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        char32_t cp = c;
        if (c == '\\') {
            const char e = raw[i + 1];
            i += 2;
            switch (e) {
                case 'b':
                    cp = '\b';
                    break;
                case 'f':
                    cp = '\f';
                    break;
                case 'n':
                    cp = '\n';
                    break;
                case 'r':
                    cp = '\r';
                    break;
                case 't':
                    cp = '\t';
                    break;
                case 'u': {
                    unsigned value = 0;
                    std::from_chars(raw.data() + i, raw.data() + i + 4, value, 16);
                    cp = value;
                    i += 4;
                    break;
                }
                default:
                    cp = static_cast<unsigned char>(e);
            }
        } else if (c >= 0x80) {
            const Lead& lead = leadTable[c];
            cp = c & (0x3F >> lead.follow);
            for (int k = 1; k <= lead.follow; ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
            }
            i += lead.follow + 1;
        } else {
            ++i;
        }
        cps[n++] = cp;
    }
    return i < raw.size() ? limit + 1 : n;
}

// Simple case folding, restricted to what can make a name equal to "rev" or "tasks".
char32_t foldCase(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') {
        return cp + ('a' - 'A');
    }
    if (cp == 0x017F) {
        return 's';  // LATIN SMALL LETTER LONG S
    }
    if (cp == 0x212A) {
        return 'k';  // KELVIN SIGN
    }
    return cp;
}

bool nameEquals(const char32_t* cps, std::size_t n, std::string_view wanted) {
    if (n != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (foldCase(cps[i]) != static_cast<char32_t>(wanted[i])) {
            return false;
        }
    }
    return true;
}

// Names match exactly or else case-insensitively; comparing the folded name alone gives the same
// answer, because "rev" and "tasks" do not fold to each other: a name that matches one of them
// either way names that member.
Member classifyName(std::string_view raw) {
    constexpr std::size_t longest = 5;
    std::array<char32_t, longest + 1> cps{};
    const std::size_t n = decodeName(raw, cps.data(), longest + 1);
    if (nameEquals(cps.data(), n, "rev")) {
        return Member::Rev;
    }
    if (nameEquals(cps.data(), n, "tasks")) {
        return Member::Tasks;
    }
    return Member::Other;
}

// "rev" accepts an integer within int64, or null (which keeps the previous value).
bool applyRev(std::string_view text, std::int64_t& rev) {
    if (text == "null") {
        return true;
    }
    if (text.find_first_of(".eE") != std::string_view::npos) {
        return false;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    rev = value;
    return true;
}

// What a scan of one string, number or literal reports to the walker.
enum class Piece : std::uint8_t {
    Ended,      // the piece is complete; the byte after it is the walker's
    Suspended,  // the chunk ended inside the piece, whose state is kept for the next one
    Failed,
};

// What a pass does with the bytes it scans is its sink's business. The scanner tells the sink
//   emitting()             whether the bytes being scanned now go to the output;
//   resume(begin)          a chunk begins; pause(end): it ends with the value still open;
//   flush(at)              the bytes up to `at` go out as they are;
//   write(text)            `text` goes out in place of bytes that are left out;
//   restart(at)            the bytes go out again from `at` on;
// and, since decoding looks only at the document (depth 0) and its members (depth 1):
//   documentStarts(at)     the first value starts at `at`; false rejects it;
//   documentEnds(after)    the first value is complete; true stops the scan there;
//   memberNameStarts(at)   the name of a top-level member starts at `at` (past the quote);
//   memberNameEnds(after)  it ended at `after` (past the quote);
//   memberStarts(at), memberEnds(after)    the member's value; false rejects it.
//
// Validation keeps nothing, so its strings need not stop at the characters that output escapes.
// The other sinks take their hooks from this one where they need none of their own.
struct ValidateSink {
    static constexpr bool escapesHtml = false;

    bool emitting() const { return false; }
    void resume(const char*) {}
    void pause(const char*) {}
    void flush(const char*) {}
    void write(std::string_view) {}
    void restart(const char*) {}
    bool documentStarts(const char*) { return true; }
    bool documentEnds(const char*) { return false; }
    void memberNameStarts(const char*) {}
    void memberNameEnds(const char*) {}
    bool memberStarts(const char*) { return true; }
    bool memberEnds(const char*) { return true; }
};

// Compaction writes every byte except whitespace outside strings, with '<' '>' '&' and U+2028
// U+2029 escaped, and requires only whitespace after the value.
class CompactSink : public ValidateSink {
  public:
    static constexpr bool escapesHtml = true;

    explicit CompactSink(std::string& out) : out_(out) {}

    bool emitting() const { return true; }
    void resume(const char* begin) { run_ = begin; }
    void pause(const char* end) { flush(end); }
    void flush(const char* at) {
        out_.append(run_, at - run_);
        run_ = at;
    }
    void write(std::string_view text) { out_.append(text); }
    void restart(const char* at) { run_ = at; }

  private:
    std::string& out_;
    const char* run_ = nullptr;  // the first byte not yet copied out
};

// Decoding reads the first value as a {"rev", "tasks"} document. The value of a top-level member
// named like one of those is collected, compacted, while it is scanned; other members are only
// validated, and the scan stops at the end of the first value.
class DecodeSink : public ValidateSink {
  public:
    static constexpr bool escapesHtml = true;

    bool emitting() const { return capturing_; }
    void resume(const char* begin) {
        run_ = begin;
        nameStart_ = begin;
    }
    void pause(const char* end) {
        flush(end);
        if (naming_) {
            name_.append(nameStart_, end - nameStart_);
        }
    }
    void flush(const char* at) {
        if (capturing_) {
            capture_.append(run_, at - run_);
        }
        run_ = at;
    }
    void write(std::string_view text) {
        if (capturing_) {
            capture_.append(text);
        }
    }
    void restart(const char* at) { run_ = at; }

    // The document is an object, or null.
    bool documentStarts(const char* at) { return *at == '{' || *at == 'n'; }
    bool documentEnds(const char* after) {
        stop_ = after;
        return true;
    }
    void memberNameStarts(const char* at) {
        naming_ = true;
        name_.clear();
        nameStart_ = at;
    }
    void memberNameEnds(const char* after) {
        name_.append(nameStart_, after - 1 - nameStart_);
        naming_ = false;
        nameMember_ = classifyName(name_);
    }
    bool memberStarts(const char* at) {
        run_ = at;
        member_ = nameMember_;
        if (member_ == Member::Other) {
            return true;
        }
        const unsigned char c = byteAt(at);
        if (member_ == Member::Rev && !(c == '-' || isDigit(c) || c == 'n')) {
            return false;
        }
        capturing_ = true;
        capture_.clear();
        return true;
    }
    bool memberEnds(const char* after) {
        if (!capturing_) {
            return true;
        }
        capturing_ = false;
        capture_.append(run_, after - run_);
        if (member_ == Member::Tasks) {
            doc_.tasks = std::move(capture_);
            capture_.clear();
            return true;
        }
        return applyRev(capture_, doc_.rev);
    }

    void reserve(std::size_t bytes) { capture_.reserve(bytes); }
    // One past the last byte of the first value, in the chunk that completed it.
    const char* stop() const { return stop_; }
    Document& document() { return doc_; }

  private:
    Document doc_;
    std::string capture_;  // the text of the member being collected
    std::string name_;     // the raw text of a top-level name, collected across chunks
    const char* run_ = nullptr;
    const char* nameStart_ = nullptr;
    const char* stop_ = nullptr;
    Member nameMember_ = Member::Other;  // what the last top-level name names
    Member member_ = Member::Other;      // the member whose value is being scanned
    bool capturing_ = false;
    bool naming_ = false;
};

// The JSON grammar, fed in chunks. The walker in feed() follows the structure (containers, names,
// commas, colons); strings, numbers and literals have their own scanners, each keeping what it
// needs to resume in the next chunk.
template <class Sink>
class Scanner {
  public:
    template <class... Args>
    explicit Scanner(Args&&... args) : sink_(std::forward<Args>(args)...) {}

    Step feed(const char* begin, const char* end);
    Step finish();
    Sink& sink() { return sink_; }

  private:
    // Where the walker stands between two chunks.
    enum class At : std::uint8_t {
        Value,      // a value must start here
        ArrFirst,   // just after '[': a value or ']'
        ObjFirst,   // just after '{': a name or '}'
        Name,       // after ',' in an object: a name
        Colon,      // after a name
        After,      // after a value inside a container: ',' or the closing bracket
        Top,        // the outermost value is complete
        InName,     // inside a name: the string scanner's state says where
        InString,   // inside a string value
        InNumber,   // inside a number: num_
        InLiteral,  // inside true, false or null: lit_
        Done,
        Failed,
    };
    // Inside a string: plain content, or part-way through an escape or a multi-byte character.
    enum class InStr : std::uint8_t { Content, Escape, Hex, Char };
    // Inside a number, what was read last: '-', a leading '0', digits of the integer part, '.',
    // digits of the fraction, 'e' or 'E', the exponent's sign, digits of the exponent.
    enum class Num : std::uint8_t { Start, Minus, Zero, Int, Dot, Frac, E, ESign, Exp };

    // The pieces are inlined into the walker, where `p` then stays in a register; one called out
    // of line would make the walker keep `p` in memory throughout.
    [[gnu::always_inline]] bool skipSpace(const char*& p, const char* end);
    [[gnu::always_inline]] Piece string(const char*& p, const char* end);
    [[gnu::always_inline]] Piece resumeString(const char*& p, const char* end);
    [[gnu::always_inline]] Piece escape(const char*& p, const char* end);
    [[gnu::always_inline]] Piece characters(const char*& p, const char* end);
    [[gnu::always_inline]] Piece heldCharacter(const char*& p, const char* end);
    [[gnu::always_inline]] Piece number(const char*& p, const char* end);
    [[gnu::always_inline]] Piece literal(const char*& p, const char* end);
    template <std::size_t N>
    [[gnu::always_inline]] Piece word(const char*& p, const char* end, const char (&text)[N]);
    [[gnu::always_inline]] Piece restOfWord(const char*& p, const char* end);

    Piece cutNumber(Num at) {
        num_ = at;
        return Piece::Suspended;
    }
    // The bytes [from, to) do not go out; `text`, if any, goes out in their place.
    void replace(const char* from, const char* to, std::string_view text = {}) {
        sink_.flush(from);
        sink_.write(text);
        sink_.restart(to);
    }

    At at_ = At::Value;
    int depth_ = 0;
    InStr inStr_ = InStr::Content;
    std::uint8_t hexLeft_ = 0;
    std::uint8_t utfLeft_ = 0;
    std::uint8_t utfLo_ = 0;
    std::uint8_t utfHi_ = 0;
    // A multi-byte character that runs past the end of a chunk is held here until it is whole, so
    // that U+2028 and U+2029 are escaped however the input is split.
    std::uint8_t utfHeld_ = 0;
    std::array<char, 4> utfBuf_{};
    Num num_ = Num::Start;
    const char* lit_ = nullptr;
    [[no_unique_address]] Sink sink_;
    // isObject_[d] tells whether the container at depth d is an object.
    std::array<bool, maxDepth + 1> isObject_{};
};

// Whitespace outside strings goes nowhere. False when the chunk ends first: the caller suspends
// at its own place.
template <class Sink>
inline bool Scanner<Sink>::skipSpace(const char*& p, const char* const end) {
    if (p == end) {
        return false;
    }
    if (byteAt(p) > ' ' || !isWs(byteAt(p))) {
        return true;
    }
    const char* const from = p;
    do {
        ++p;
    } while (p != end && isWs(byteAt(p)));
    replace(from, p);
    return p != end;
}

// The index of the lowest set bit of a nonzero mask, as an offset. Every string waits for it:
// g++ widens the int of __builtin_ctz with one more instruction on that path, where tzcnt gives the
// 64-bit offset at once (it runs as bsf on processors without it: the same for a nonzero mask).
inline std::size_t lowestSetBit(unsigned mask) {
#if defined(__x86_64__) && defined(__GNUC__)
    std::uint64_t index;
    asm("tzcnt %1, %0" : "=r"(index) : "r"(static_cast<std::uint64_t>(mask)));
    return index;
#else
    return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}

// Moves `p` to the first byte that ends a run of plain string content; false when the chunk
// ends first.
template <bool html>
inline bool findStop(const char*& p, const char* const end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const unsigned mask = stopMask16<html>(p);
        if (mask != 0) {
            p += lowestSetBit(mask);
            return true;
        }
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        if (stopsString<html>(byteAt(p))) {
            return true;
        }
    }
    return false;
}

// A string from after its opening quote, or from where the last chunk ended in its plain content,
// to after its closing quote.
template <class Sink>
inline Piece Scanner<Sink>::string(const char*& p, const char* const end) {
    for (;;) {
        if (!findStop<Sink::escapesHtml>(p, end)) {
            return Piece::Suspended;
        }
        const unsigned char c = byteAt(p);
        Piece piece = Piece::Ended;
        if (c == '"') {
            ++p;
            return Piece::Ended;
        } else if (c == '\\') {
            ++p;
            piece = escape(p, end);
        } else if (c >= 0x80) {
            piece = characters(p, end);
        } else if (c < 0x20) {
            return Piece::Failed;
        } else {  // '<' '>' '&', where output escapes them
            replace(p, p + 1, {htmlEscape(c), 6});
            ++p;
        }
        if (piece != Piece::Ended) {
            return piece;
        }
    }
}

// A string continued in a new chunk: first the escape or the character that the last one cut.
template <class Sink>
inline Piece Scanner<Sink>::resumeString(const char*& p, const char* const end) {
    switch (inStr_) {
        case InStr::Content:
            return Piece::Ended;
        case InStr::Escape:
        case InStr::Hex:
            return escape(p, end);
        case InStr::Char:
            return heldCharacter(p, end);
    }
    return Piece::Failed;
}

// After a backslash: one of the short escapes, or \u and four hex digits.
template <class Sink>
inline Piece Scanner<Sink>::escape(const char*& p, const char* const end) {
    if (inStr_ != InStr::Hex) {
        if (p == end) {
            inStr_ = InStr::Escape;
            return Piece::Suspended;
        }
        switch (*p++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                inStr_ = InStr::Content;
                return Piece::Ended;
            case 'u':
                hexLeft_ = 4;
                break;
            default:
                return Piece::Failed;
        }
    }
    for (; hexLeft_ != 0; --hexLeft_, ++p) {
        if (p == end) {
            inStr_ = InStr::Hex;
            return Piece::Suspended;
        }
        if (!isHex(byteAt(p))) {
            return Piece::Failed;
        }
    }
    inStr_ = InStr::Content;
    return Piece::Ended;
}

// A run of multi-byte characters (Korean text), from its first byte to the next ASCII byte. The
// run stays in this loop instead of going back to the bulk scan for every character. Near the end
// of the chunk a character is checked byte by byte, since it may continue in the next one.
template <class Sink>
inline Piece Scanner<Sink>::characters(const char*& p, const char* const end) {
    while (end - p >= 4) {
        const unsigned char c = byteAt(p);
        if ((c & 0xF0) == 0xE0) {  // all of Korean
            const unsigned char b1 = byteAt(p + 1);
            const unsigned char b2 = byteAt(p + 2);
            // E0 rules out overlong forms and ED the surrogates by the second byte's range. One
            // test, which valid text never fails, so that the branch is always predicted.
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if ((b1 < lo) | (b1 > hi) | ((b2 & 0xC0) != 0x80)) {
                return Piece::Failed;
            }
            if (c == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9) && sink_.emitting()) {
                replace(p, p + 3, {b2 == 0xA8 ? "\\u2028" : "\\u2029", 6});
            }
            p += 3;
        } else {
            const int length = utf8Length(p, end);
            if (length == 0) {
                return Piece::Failed;
            }
            p += length;
            if (p == end) {
                return Piece::Ended;
            }
        }
        if (byteAt(p) < 0x80) {
            return Piece::Ended;
        }
    }
    if (p == end || byteAt(p) < 0x80) {
        return Piece::Ended;
    }
    const Lead& lead = leadTable[byteAt(p)];
    if (lead.follow == 0) {
        return Piece::Failed;
    }
    utfLeft_ = lead.follow;
    utfLo_ = lead.lo;
    utfHi_ = lead.hi;
    sink_.flush(p);
    utfBuf_[0] = *p;
    utfHeld_ = 1;
    ++p;
    return heldCharacter(p, end);
}

// The rest of a character whose first bytes are held; it goes out once it is whole.
template <class Sink>
inline Piece Scanner<Sink>::heldCharacter(const char*& p, const char* const end) {
    for (; utfLeft_ != 0; --utfLeft_, ++p) {
        if (p == end) {
            sink_.restart(end);
            inStr_ = InStr::Char;
            return Piece::Suspended;
        }
        const unsigned char c = byteAt(p);
        if (c < utfLo_ || c > utfHi_) {
            return Piece::Failed;
        }
        utfLo_ = 0x80;
        utfHi_ = 0xBF;
        utfBuf_[utfHeld_++] = static_cast<char>(c);
    }
    inStr_ = InStr::Content;
    if (sink_.emitting()) {
        const char* const escape = utfHeld_ == 3 ? lineSeparatorEscape(utfBuf_.data()) : nullptr;
        sink_.write(escape ? std::string_view(escape, 6)
                           : std::string_view(utfBuf_.data(), utfHeld_));
    }
    sink_.restart(p);
    return Piece::Ended;
}

// The first byte at or after `p` that is not a digit, or `end`.
inline const char* afterDigits(const char* p, const char* const end) {
    while (p != end && isDigit(byteAt(p))) {
        ++p;
    }
    return p;
}

// A number, from its first byte, by the grammar: '-'? ('0' | [1-9] digits) ('.' digits)?
// ([eE] [+-]? digits)?. It ends at the first byte that cannot continue it, which is left for the
// walker. A number that the chunk cuts off keeps its place in num_ and resumes there.
template <class Sink>
inline Piece Scanner<Sink>::number(const char*& p, const char* const end) {
    switch (num_) {
        case Num::Start:
            break;
        case Num::Minus:
            goto minus;
        case Num::Zero:
            goto zero;
        case Num::Int:
            goto integer;
        case Num::Dot:
            goto dot;
        case Num::Frac:
            goto fraction;
        case Num::E:
            goto e;
        case Num::ESign:
            goto eSign;
        case Num::Exp:
            goto exponent;
    }
    if (byteAt(p) != '-') {  // the walker saw '-' or a digit
        goto firstDigit;
    }
    ++p;

minus:  // a digit must come
    if (p == end) {
        return cutNumber(Num::Minus);
    }
    if (!isDigit(byteAt(p))) {
        return Piece::Failed;
    }

firstDigit:
    if (*p++ == '0') {
        goto zero;
    }

integer:
    p = afterDigits(p, end);
    if (p == end) {
        return cutNumber(Num::Int);
    }
    goto fractionOrExponent;

zero:
    if (p == end) {
        return cutNumber(Num::Zero);
    }

fractionOrExponent:
    if (byteAt(p) == '.') {
        ++p;
        goto dot;
    }
    if ((byteAt(p) | 0x20) == 'e') {
        ++p;
        goto e;
    }
    return Piece::Ended;

dot:  // a digit must come
    if (p == end) {
        return cutNumber(Num::Dot);
    }
    if (!isDigit(byteAt(p))) {
        return Piece::Failed;
    }
    ++p;

fraction:
    p = afterDigits(p, end);
    if (p == end) {
        return cutNumber(Num::Frac);
    }
    if ((byteAt(p) | 0x20) != 'e') {
        return Piece::Ended;
    }
    ++p;

e:  // a sign or a digit
    if (p == end) {
        return cutNumber(Num::E);
    }
    if (byteAt(p) == '+' || byteAt(p) == '-') {
        ++p;
    }

eSign:  // a digit must come
    if (p == end) {
        return cutNumber(Num::ESign);
    }
    if (!isDigit(byteAt(p))) {
        return Piece::Failed;
    }
    ++p;

exponent:
    p = afterDigits(p, end);
    if (p == end) {
        return cutNumber(Num::Exp);
    }
    return Piece::Ended;
}

// true, false or null, from its first byte, or from where the last chunk cut it off.
template <class Sink>
inline Piece Scanner<Sink>::literal(const char*& p, const char* const end) {
    if (lit_ != nullptr) {
        return restOfWord(p, end);
    }
    switch (byteAt(p)) {
        case 't':
            return word(p, end, "true");
        case 'f':
            return word(p, end, "false");
        default:
            return word(p, end, "null");
    }
}

// Most often the chunk holds the whole word, which is then compared at once.
template <class Sink>
template <std::size_t N>
inline Piece Scanner<Sink>::word(const char*& p, const char* const end, const char (&text)[N]) {
    constexpr std::ptrdiff_t length = N - 1;
    if (end - p >= length && std::memcmp(p, text, length) == 0) {
        p += length;
        return Piece::Ended;
    }
    lit_ = text;
    return restOfWord(p, end);
}

// The word byte by byte, lit_ being the part still expected.
template <class Sink>
inline Piece Scanner<Sink>::restOfWord(const char*& p, const char* const end) {
    for (; *lit_ != '\0'; ++lit_, ++p) {
        if (p == end) {
            return Piece::Suspended;
        }
        if (*p != *lit_) {
            return Piece::Failed;
        }
    }
    lit_ = nullptr;
    return Piece::Ended;
}

// The walker: a resumable state machine written with labels, so that in the steady state every
// transition is a direct jump; the saved place is consulted only when a chunk begins. Whitespace
// may come wherever skipSpace is called; when the chunk ends there, the walker suspends at that
// place.
template <class Sink>
Step Scanner<Sink>::feed(const char* const begin, const char* const end) {
    if (at_ == At::Failed) {
        return Step::Failed;
    }
    if (at_ == At::Done) {
        return Step::Done;
    }
    const char* p = begin;
    int depth = depth_;
    sink_.resume(begin);

    switch (at_) {
        case At::Value:
            goto value;
        case At::ArrFirst:
            goto arrFirst;
        case At::ObjFirst:
            goto objFirst;
        case At::Name:
            goto name;
        case At::Colon:
            goto colon;
        case At::After:
            goto after;
        case At::Top:
            goto top;
        case At::InName:
        case At::InString:
            goto stringResumed;
        case At::InNumber:
            goto numberText;
        case At::InLiteral:
            goto literalText;
        case At::Done:
        case At::Failed:
            break;
    }
    goto fail;

stringResumed:
    switch (resumeString(p, end)) {
        case Piece::Ended:
            break;
        case Piece::Suspended:
            goto suspend;
        case Piece::Failed:
            goto fail;
    }
    if (at_ == At::InName) {
        goto nameText;
    }
    goto stringText;

value:
    if (!skipSpace(p, end)) {
        at_ = At::Value;
        goto suspend;
    }
    if (depth <= 1 && !(depth == 0 ? sink_.documentStarts(p) : sink_.memberStarts(p))) {
        goto fail;
    }
    if (byteAt(p) == '"') {  // the most common value, tested before the others
        ++p;
        goto stringText;
    }
    switch (byteAt(p)) {
        case '{':
            if (depth >= maxDepth) {
                goto fail;
            }
            isObject_[++depth] = true;
            ++p;
            goto objFirst;
        case '[':
            if (depth >= maxDepth) {
                goto fail;
            }
            isObject_[++depth] = false;
            ++p;
            goto arrFirst;
        case 't':
        case 'f':
        case 'n':
            goto literalText;
        default:
            if (byteAt(p) == '-' || isDigit(byteAt(p))) {
                num_ = Num::Start;
                goto numberText;
            }
            goto fail;
    }

arrFirst:
    if (!skipSpace(p, end)) {
        at_ = At::ArrFirst;
        goto suspend;
    }
    if (*p == ']') {
        ++p;
        --depth;
        goto valueEnd;
    }
    goto value;

objFirst:
    if (!skipSpace(p, end)) {
        at_ = At::ObjFirst;
        goto suspend;
    }
    if (*p == '}') {
        ++p;
        --depth;
        goto valueEnd;
    }
    // A name follows.

name:
    if (!skipSpace(p, end)) {
        at_ = At::Name;
        goto suspend;
    }
    if (*p != '"') {
        goto fail;
    }
    ++p;
    if (depth == 1) {
        sink_.memberNameStarts(p);
    }

nameText:
    switch (string(p, end)) {
        case Piece::Ended:
            break;
        case Piece::Suspended:
            at_ = At::InName;
            goto suspend;
        case Piece::Failed:
            goto fail;
    }
    if (depth == 1) {
        sink_.memberNameEnds(p);
    }

colon:
    if (!skipSpace(p, end)) {
        at_ = At::Colon;
        goto suspend;
    }
    if (*p != ':') {
        goto fail;
    }
    ++p;
    goto value;

stringText:
    switch (string(p, end)) {
        case Piece::Ended:
            goto valueEnd;
        case Piece::Suspended:
            at_ = At::InString;
            goto suspend;
        case Piece::Failed:
            goto fail;
    }

numberText:
    switch (number(p, end)) {
        case Piece::Ended:
            goto valueEnd;
        case Piece::Suspended:
            at_ = At::InNumber;
            goto suspend;
        case Piece::Failed:
            goto fail;
    }

literalText:
    switch (literal(p, end)) {
        case Piece::Ended:
            goto valueEnd;
        case Piece::Suspended:
            at_ = At::InLiteral;
            goto suspend;
        case Piece::Failed:
            goto fail;
    }

valueEnd:
    if (depth <= 1) {
        if (depth == 0) {
            if (sink_.documentEnds(p)) {
                at_ = At::Done;
                depth_ = 0;
                return Step::Done;
            }
            goto top;
        }
        if (!sink_.memberEnds(p)) {
            goto fail;
        }
    }

after:
    if (!skipSpace(p, end)) {
        at_ = At::After;
        goto suspend;
    }
    if (*p == ',') {
        ++p;
        if (isObject_[depth]) {
            goto name;
        }
        goto value;
    }
    if (*p == (isObject_[depth] ? '}' : ']')) {
        ++p;
        --depth;
        goto valueEnd;
    }
    goto fail;

top:
    if (!skipSpace(p, end)) {
        at_ = At::Top;
        goto suspend;
    }
    goto fail;

suspend:
    depth_ = depth;
    sink_.pause(end);
    return Step::More;

fail:
    at_ = At::Failed;
    return Step::Failed;
}

template <class Sink>
Step Scanner<Sink>::finish() {
    if (at_ == At::Failed) {
        return Step::Failed;
    }
    if (at_ == At::Done || at_ == At::Top) {
        return Step::Done;
    }
    // Only a top-level number can still be open and complete: nothing after it closes it.
    const bool numberEnds =
        num_ == Num::Zero || num_ == Num::Int || num_ == Num::Frac || num_ == Num::Exp;
    if (depth_ == 0 && at_ == At::InNumber && numberEnds) {
        at_ = At::Top;
        return Step::Done;
    }
    at_ = At::Failed;
    return Step::Failed;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* run = p;
    const auto replace = [&](const char* escape, std::size_t length, const char* next) {
        out.append(run, p - run);
        out.append(escape, length);
        p = next;
        run = next;
    };
    while (p != end) {
        const unsigned char c = byteAt(p);
        if (c >= 0x80) {
            const int length = utf8Length(p, end);
            if (length == 0) {
                replace("\\ufffd", 6, p + 1);
            } else if (const char* escape = lineSeparatorEscape(p)) {
                replace(escape, 6, p + 3);
            } else {
                p += length;
            }
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && !htmlEscape(c)) {
            ++p;
            continue;
        }
        if (const char* escape = htmlEscape(c)) {
            replace(escape, 6, p + 1);
            continue;
        }
        char buffer[6] = {'\\', 0, 0, 0, 0, 0};
        std::size_t length = 2;
        switch (c) {
            case '"':
            case '\\':
                buffer[1] = static_cast<char>(c);
                break;
            case '\b':
                buffer[1] = 'b';
                break;
            case '\t':
                buffer[1] = 't';
                break;
            case '\n':
                buffer[1] = 'n';
                break;
            case '\f':
                buffer[1] = 'f';
                break;
            case '\r':
                buffer[1] = 'r';
                break;
            default: {
                constexpr char digits[] = "0123456789abcdef";
                buffer[1] = 'u';
                buffer[2] = '0';
                buffer[3] = '0';
                buffer[4] = digits[c >> 4];
                buffer[5] = digits[c & 0xF];
                length = 6;
            }
        }
        replace(buffer, length, p + 1);
    }
    out.append(run, p - run);
    out.push_back('"');
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendString(out, text);
    return out;
}

bool valid(std::string_view text) {
    Scanner<ValidateSink> scanner;
    scanner.feed(text.data(), text.data() + text.size());
    return scanner.finish() == Step::Done;
}

bool appendCompact(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    Scanner<CompactSink> scanner(out);
    scanner.feed(text.data(), text.data() + text.size());
    return scanner.finish() == Step::Done;
}

struct BodyDecoder::Impl {
    Scanner<DecodeSink> scanner;
    State state = State::NeedMore;
};

BodyDecoder::BodyDecoder() : impl_(std::make_unique<Impl>()) {}
BodyDecoder::~BodyDecoder() = default;

BodyDecoder::State BodyDecoder::feed(std::string_view chunk) {
    if (impl_->state != State::NeedMore) {
        return impl_->state;
    }
    switch (impl_->scanner.feed(chunk.data(), chunk.data() + chunk.size())) {
        case Step::More:
            break;
        case Step::Done:
            impl_->state = State::Done;
            break;
        case Step::Failed:
            impl_->state = State::Failed;
            break;
    }
    return impl_->state;
}

BodyDecoder::State BodyDecoder::finish() {
    if (impl_->state == State::NeedMore) {
        impl_->state = impl_->scanner.finish() == Step::Done ? State::Done : State::Failed;
    }
    return impl_->state;
}

void BodyDecoder::reserve(std::size_t bodyBytes) {
    impl_->scanner.sink().reserve(bodyBytes);
}

BodyDecoder::State BodyDecoder::state() const {
    return impl_->state;
}
const Document& BodyDecoder::document() const {
    return impl_->scanner.sink().document();
}
Document& BodyDecoder::document() {
    return impl_->scanner.sink().document();
}

std::optional<Document> readDocument(std::string_view text) {
    const char* const end = text.data() + text.size();
    Scanner<DecodeSink> scanner;
    if (scanner.feed(text.data(), end) != Step::Done) {
        return std::nullopt;
    }
    for (const char* p = scanner.sink().stop(); p != end; ++p) {
        if (!isWs(byteAt(p))) {
            return std::nullopt;
        }
    }
    return std::move(scanner.sink().document());
}

// --- spans of JSON text that is known to be valid ----------------------------------------------

std::size_t skipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
        ++pos;
    }
    return pos;
}

namespace {

// The bytes that end a run within a string, and within a container, each with its test of one
// byte and, with SSE2, of sixteen at once (bit i set when byte i is one of them).
struct QuoteOrBackslash {
    static bool at(char c) { return c == '"' || c == '\\'; }
#if defined(__SSE2__)
    static unsigned in16(const char* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote, backslash)));
    }
#endif
};

struct QuoteOrBracket {
    static bool at(char c) { return c == '"' || c == '{' || c == '[' || c == '}' || c == ']'; }
#if defined(__SSE2__)
    // '[' and '{' differ only in bit 5, as do ']' and '}': two compares find all four.
    static unsigned in16(const char* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i open = _mm_cmpeq_epi8(folded, _mm_set1_epi8('{'));
        const __m128i close = _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'));
        const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(open, close), quote)));
    }
#endif
};

// The first position at or after `pos` that holds one of Kind's bytes, or `size`. Strings are
// most of a task list and most are short, so the bytes are looked at sixteen at a time in place
// while that many lie within the text.
template <class Kind>
std::size_t nextOf(const char* data, std::size_t size, std::size_t pos) {
#if defined(__SSE2__)
    for (; pos + 16 <= size; pos += 16) {
        if (const unsigned mask = Kind::in16(data + pos)) {
            return pos + lowestSetBit(mask);
        }
    }
#endif
    while (pos < size && !Kind::at(data[pos])) {
        ++pos;
    }
    return pos;
}

}  // namespace

std::size_t stringEnd(std::string_view text, std::size_t pos) {
    // A backslash always escapes the byte after it, whatever that is.
    for (++pos; (pos = nextOf<QuoteOrBackslash>(text.data(), text.size(), pos)) < text.size();) {
        if (text[pos] == '"') {
            return pos + 1;
        }
        pos += 2;
    }
    return std::string_view::npos;
}

std::size_t valueEnd(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return std::string_view::npos;
    }
    if (text[pos] == '"') {
        return stringEnd(text, pos);
    }
    if (text[pos] == '{' || text[pos] == '[') {
        int depth = 0;
        while ((pos = nextOf<QuoteOrBracket>(text.data(), text.size(), pos)) < text.size()) {
            const char c = text[pos];
            if (c == '"') {
                pos = stringEnd(text, pos);
                if (pos == std::string_view::npos) {
                    return pos;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (--depth == 0) {
                return pos + 1;
            }
            ++pos;
        }
        return std::string_view::npos;
    }
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' &&
           text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n' && text[pos] != '\r') {
        ++pos;
    }
    return pos;
}

std::vector<std::string_view> members(std::string_view text) {
    std::vector<std::string_view> out;
    const std::size_t open = skipSpace(text, 0);
    if (open >= text.size() || (text[open] != '[' && text[open] != '{')) {
        return out;
    }
    const std::string_view container = text.substr(open);
    std::size_t pos = skipSpace(container, 1);
    while (pos < container.size() && container[pos] != ']' && container[pos] != '}') {
        const std::size_t end = valueEnd(container, pos);
        if (end == std::string_view::npos) {
            break;
        }
        out.push_back(container.substr(pos, end - pos));
        pos = skipSpace(container, end);
        if (pos < container.size() && (container[pos] == ',' || container[pos] == ':')) {
            pos = skipSpace(container, pos + 1);
        }
    }
    return out;
}

namespace {

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::optional<std::string> decodeString(std::string_view literal) {
    std::string out;
    if (!decodeStringInto(literal, out)) {
        return std::nullopt;
    }
    return out;
}

bool decodeStringInto(std::string_view literal, std::string& out) {
    std::string_view raw = literal.substr(1, literal.size() - 2);
    out.clear();
    out.reserve(raw.size());
    const auto hex4 = [&raw](std::size_t at) {
        unsigned value = 0;
        std::from_chars(raw.data() + at, raw.data() + at + 4, value, 16);
        return static_cast<char32_t>(value);
    };
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t escape = raw.find('\\', i);
        out.append(raw.substr(i, escape - i));
        if (escape == std::string_view::npos) {
            break;
        }
        const char e = raw[escape + 1];
        i = escape + 2;
        switch (e) {
            case 'b':
                out += '\b';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'u':
                break;
            default:
                out += e;  // '"', '\\' or '/'
                continue;
        }
        char32_t cp = hex4(i);
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;  // a low surrogate with no high one before it
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') {
                return false;
            }
            const char32_t low = hex4(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        appendUtf8(out, cp);
    }
    return true;
}

}  // namespace zelvo::json
