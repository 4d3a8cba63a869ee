#include "server/json.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelvo::json {
namespace {

// One scanner serves validation, compaction and document decoding; the mode picks which extra
// work it does, at compile time, so that plain validation pays nothing for the others. Decoding
// compacts the "rev" and "tasks" members while it reads them, so a body is scanned only once.
enum class Mode { Validate, Compact, Decode };
enum class Step { More, Done, Failed };

// Where the scanner stands between two chunks.
enum class St : std::uint8_t {
    Value,     // a value must start here
    ArrFirst,  // just after '[': a value or ']'
    ObjFirst,  // just after '{': a name or '}'
    ObjKey,    // after ',' in an object: a name
    Colon,     // after a name
    After,     // after a value inside a container: ',' or the closing bracket
    Top,       // the outermost value is complete
    Str,       // inside a string
    Esc,       // after a backslash
    Hex,       // inside the four digits of \u
    Utf8,      // inside a multi-byte UTF-8 sequence
    NumMinus,
    NumZero,
    NumInt,
    NumDot,
    NumFrac,
    NumE,
    NumESign,
    NumExp,
    Lit,  // inside true, false or null
    Done,
    Failed,
};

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
    if (c >= 0xC2 && c <= 0xDF)
        return {1, 0x80, 0xBF};
    if (c == 0xE0)
        return {2, 0xA0, 0xBF};
    if (c == 0xED)
        return {2, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF)
        return {2, 0x80, 0xBF};
    if (c == 0xF0)
        return {3, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3)
        return {3, 0x80, 0xBF};
    if (c == 0xF4)
        return {3, 0x80, 0x8F};
    return {};
}

constexpr std::array<Lead, 256> leadTable = [] {
    std::array<Lead, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = leadFor(c);
    return table;
}();

// Length of the valid UTF-8 sequence that starts at `p` (whose first byte is >= 0x80), or 0.
inline int utf8Length(const char* p, const char* end) {
    const Lead lead = leadTable[byteAt(p)];
    if (lead.follow == 0 || end - p <= lead.follow)
        return 0;
    const unsigned char first = byteAt(p + 1);
    if (first < lead.lo || first > lead.hi)
        return 0;
    for (int i = 2; i <= lead.follow; ++i) {
        if ((byteAt(p + i) & 0xC0) != 0x80)
            return 0;
    }
    return lead.follow + 1;
}

// U+2028 and U+2029 end lines in old JavaScript parsers, so they never leave the server raw.
inline const char* lineSeparatorEscape(const char* p) {
    if (byteAt(p) != 0xE2 || byteAt(p + 1) != 0x80)
        return nullptr;
    if (byteAt(p + 2) == 0xA8)
        return "\\u2028";
    if (byteAt(p + 2) == 0xA9)
        return "\\u2029";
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
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
        return true;
    return html && (c == '<' || c == '>' || c == '&');
}

#if defined(__SSE2__)
// Bit i is set when byte i of the 16 at `p` stops the string scan.
template <bool html>
inline unsigned stopMask16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare catches the control bytes and, as negative numbers, every byte >= 0x80.
    __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if constexpr (html) {
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// Decodes raw (escaped) string content that the scanner has already validated into code points,
// stopping after `limit` of them; returns how many it wrote.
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
            const Lead lead = leadTable[c];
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
    if (cp >= 'A' && cp <= 'Z')
        return cp + ('a' - 'A');
    if (cp == 0x017F)
        return 's';  // LATIN SMALL LETTER LONG S
    if (cp == 0x212A)
        return 'k';  // KELVIN SIGN
    return cp;
}

bool nameEquals(const char32_t* cps, std::size_t n, std::string_view wanted) {
    if (n != wanted.size())
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (foldCase(cps[i]) != static_cast<char32_t>(wanted[i]))
            return false;
    }
    return true;
}

// Exact matches are tried first by design, but with only two names that differ under folding a
// case-insensitive match can only ever name the same member.
Member classifyName(std::string_view raw) {
    constexpr std::size_t longest = 5;
    std::array<char32_t, longest + 1> cps{};
    const std::size_t n = decodeName(raw, cps.data(), longest + 1);
    if (nameEquals(cps.data(), n, "rev"))
        return Member::Rev;
    if (nameEquals(cps.data(), n, "tasks"))
        return Member::Tasks;
    return Member::Other;
}

// "rev" accepts an integer within int64, or null (which keeps the previous value).
bool applyRev(std::string_view text, std::int64_t& rev) {
    if (text == "null")
        return true;
    if (text.find_first_of(".eE") != std::string_view::npos)
        return false;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return false;
    rev = value;
    return true;
}

struct DecodeTexts {
    Document doc;
    std::string cap;
    std::string name;
};
struct NoTexts {};

template <Mode M>
class Scanner {
  public:
    static constexpr bool compact = M == Mode::Compact;
    static constexpr bool decode = M == Mode::Decode;
    // Strings stop at '<' '>' '&' wherever output may be written.
    static constexpr bool html = compact || decode;

    Scanner() = default;
    explicit Scanner(std::string* out) : out_(out) {}

    Step feed(const char* begin, const char* end);
    Step finish();
    // Decode mode: one past the last byte of the first value, in the chunk that completed it.
    const char* stop() const { return stop_; }
    Document& doc() { return dec_.doc; }
    void reserveCapture(std::size_t bytes) {
        if constexpr (decode)
            dec_.cap.reserve(bytes);
    }

  private:
    bool memberStart(int depth, unsigned char c);
    bool memberEnd(const char* run, const char* p);
    // Whether the bytes being scanned go to the output: always when compacting; when decoding,
    // while inside a captured member.
    bool emitting() const { return compact || (decode && capturing_); }
    std::string& output() {
        if constexpr (decode)
            return dec_.cap;
        else
            return *out_;
    }

    St st_ = St::Value;
    int depth_ = 0;
    std::uint8_t hexLeft_ = 0;
    std::uint8_t utfLeft_ = 0;
    std::uint8_t utfLo_ = 0;
    std::uint8_t utfHi_ = 0;
    // A multi-byte character that runs past the end of a chunk is held here until it is whole, so
    // that U+2028 and U+2029 are escaped however the input is split.
    std::uint8_t utfHeld_ = 0;
    std::array<char, 4> utfBuf_{};
    bool inName_ = false;
    const char* lit_ = nullptr;
    std::string* out_ = nullptr;
    // Decode mode: the top-level member being read, and the raw texts collected across chunks.
    Member nameMember_ = Member::Other;
    Member member_ = Member::Other;
    bool capturing_ = false;
    bool namingTop_ = false;
    const char* nameStart_ = nullptr;
    const char* stop_ = nullptr;
    [[no_unique_address]] std::conditional_t<decode, DecodeTexts, NoTexts> dec_;
    // isObject_[d] tells whether the container at depth d is an object.
    std::array<bool, maxDepth + 1> isObject_{};
};

template <Mode M>
bool Scanner<M>::memberStart(int depth, unsigned char c) {
    if (depth == 0)
        return c == '{' || c == 'n';
    member_ = nameMember_;
    if (member_ == Member::Other)
        return true;
    if (member_ == Member::Rev && !(c == '-' || isDigit(c) || c == 'n'))
        return false;
    capturing_ = true;
    dec_.cap.clear();
    return true;
}

// `run` is the first byte of the member's value not yet copied out; `p` is one past its end.
template <Mode M>
bool Scanner<M>::memberEnd(const char* run, const char* p) {
    if (!capturing_)
        return true;
    capturing_ = false;
    dec_.cap.append(run, p - run);
    if (member_ == Member::Tasks) {
        dec_.doc.tasks = std::move(dec_.cap);
        dec_.cap.clear();
        return true;
    }
    return applyRev(dec_.cap, dec_.doc.rev);
}

// Skips whitespace outside strings; at the end of the chunk it remembers `state` and suspends.
// Compaction copies the bytes before the whitespace and restarts its pending run after it.
#define ZELVO_SKIP_WS(state)                   \
    if (p == end) {                            \
        st_ = state;                           \
        goto suspend;                          \
    }                                          \
    if (byteAt(p) <= ' ' && isWs(byteAt(p))) { \
        if (emitting())                        \
            output().append(run, p - run);     \
        do {                                   \
            ++p;                               \
        } while (p != end && isWs(byteAt(p))); \
        run = p;                               \
        if (p == end) {                        \
            st_ = state;                       \
            goto suspend;                      \
        }                                      \
    }

// A resumable state machine written with labels: in the steady state every transition is a
// direct jump, and the saved state is consulted only when a chunk begins.
template <Mode M>
Step Scanner<M>::feed(const char* const begin, const char* const end) {
    if (st_ == St::Failed)
        return Step::Failed;
    if (st_ == St::Done)
        return Step::Done;
    const char* p = begin;
    const char* run = begin;  // compaction: first byte not yet copied out
    int depth = depth_;
    unsigned char c = 0;
    if constexpr (decode)
        nameStart_ = begin;

    switch (st_) {
        case St::Value:
            goto value;
        case St::ArrFirst:
            goto arrFirst;
        case St::ObjFirst:
            goto objFirst;
        case St::ObjKey:
            goto objKey;
        case St::Colon:
            goto colon;
        case St::After:
            goto after;
        case St::Top:
            goto top;
        case St::Str:
            goto string;
        case St::Esc:
            goto escape;
        case St::Hex:
            goto hex;
        case St::Utf8:
            goto utf8;
        case St::NumMinus:
            goto numMinus;
        case St::NumZero:
            goto numZero;
        case St::NumInt:
            goto numInt;
        case St::NumDot:
            goto numDot;
        case St::NumFrac:
            goto numFrac;
        case St::NumE:
            goto numE;
        case St::NumESign:
            goto numESign;
        case St::NumExp:
            goto numExp;
        case St::Lit:
            goto literal;
        case St::Done:
        case St::Failed:
            break;
    }
    goto fail;

value:
    ZELVO_SKIP_WS(St::Value)
    c = byteAt(p);
    if constexpr (decode) {
        if (depth <= 1) {
            if (!memberStart(depth, c))
                goto fail;
            run = p;
        }
    }
    switch (c) {
        case '"':
            ++p;
            inName_ = false;
            goto string;
        case '{':
            if (depth >= maxDepth)
                goto fail;
            isObject_[++depth] = true;
            ++p;
            goto objFirst;
        case '[':
            if (depth >= maxDepth)
                goto fail;
            isObject_[++depth] = false;
            ++p;
            goto arrFirst;
        case 't':
            if (end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
                p += 4;
                goto valueEnd;
            }
            lit_ = "rue";
            ++p;
            goto literal;
        case 'f':
            if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
                p += 5;
                goto valueEnd;
            }
            lit_ = "alse";
            ++p;
            goto literal;
        case 'n':
            if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
                p += 4;
                goto valueEnd;
            }
            lit_ = "ull";
            ++p;
            goto literal;
        case '-':
            ++p;
            goto numMinus;
        case '0':
            ++p;
            goto numZero;
        default:
            if (isDigit(c)) {
                ++p;
                goto numInt;
            }
            goto fail;
    }

arrFirst:
    ZELVO_SKIP_WS(St::ArrFirst)
    if (*p == ']') {
        ++p;
        --depth;
        goto valueEnd;
    }
    goto value;

objFirst:
    ZELVO_SKIP_WS(St::ObjFirst)
    if (*p == '}') {
        ++p;
        --depth;
        goto valueEnd;
    }
    goto objKey;

objKey:
    ZELVO_SKIP_WS(St::ObjKey)
    if (*p != '"')
        goto fail;
    ++p;
    inName_ = true;
    if constexpr (decode) {
        namingTop_ = depth == 1;
        if (namingTop_) {
            dec_.name.clear();
            nameStart_ = p;
        }
    }
    goto string;

colon:
    ZELVO_SKIP_WS(St::Colon)
    if (*p != ':')
        goto fail;
    ++p;
    goto value;

valueEnd:
    if constexpr (decode) {
        if (depth == 0) {
            stop_ = p;
            st_ = St::Done;
            depth_ = 0;
            return Step::Done;
        }
        if (depth == 1 && !memberEnd(run, p))
            goto fail;
    }
    if (depth == 0)
        goto top;

after:
    ZELVO_SKIP_WS(St::After)
    c = byteAt(p);
    if (c == ',') {
        ++p;
        if (isObject_[depth])
            goto objKey;
        goto value;
    }
    if (c == (isObject_[depth] ? '}' : ']')) {
        ++p;
        --depth;
        goto valueEnd;
    }
    goto fail;

top:
    ZELVO_SKIP_WS(St::Top)
    goto fail;

string:
#if defined(__SSE2__)
    while (end - p >= 16) {
        const unsigned mask = stopMask16<html>(p);
        if (mask != 0) {
            p += __builtin_ctz(mask);
            goto stringStop;
        }
        p += 16;
    }
#endif
    while (p != end && !stopsString<html>(byteAt(p)))
        ++p;
    if (p == end) {
        st_ = St::Str;
        goto suspend;
    }
stringStop:
    c = byteAt(p);
    if (c == '"') {
        ++p;
        if (!inName_)
            goto valueEnd;
        if constexpr (decode) {
            if (namingTop_) {
                dec_.name.append(nameStart_, p - 1 - nameStart_);
                namingTop_ = false;
                nameMember_ = classifyName(dec_.name);
            }
        }
        goto colon;
    }
    if (c == '\\') {
        ++p;
        goto escape;
    }
    if (c >= 0x80)
        goto utf8Lead;
    if (c < 0x20)
        goto fail;
    if constexpr (html) {
        if (emitting()) {
            output().append(run, p - run);
            output().append(htmlEscape(c), 6);
            run = p + 1;
        }
        ++p;
    }
    goto string;

utf8Lead:
    // Runs of multi-byte characters (Korean text) stay in this loop instead of going back to the
    // bulk scan for every character.
    while (end - p >= 4) {
        c = byteAt(p);
        if ((c & 0xF0) == 0xE0) {
            const unsigned char b1 = byteAt(p + 1);
            const unsigned char b2 = byteAt(p + 2);
            if (((b1 & 0xC0) != 0x80) | ((b2 & 0xC0) != 0x80))
                goto fail;
            if ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F))
                goto fail;
            if (c == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9) && emitting()) {
                output().append(run, p - run);
                output().append(b2 == 0xA8 ? "\\u2028" : "\\u2029", 6);
                run = p + 3;
            }
            p += 3;
        } else {
            const int length = utf8Length(p, end);
            if (length == 0)
                goto fail;
            p += length;
        }
        if (p == end || byteAt(p) < 0x80)
            goto string;
    }
    if (p == end)
        goto string;
    c = byteAt(p);
    if (c < 0x80)
        goto string;
    {
        // The sequence may run past this chunk: check it byte by byte.
        const Lead lead = leadTable[c];
        if (lead.follow == 0)
            goto fail;
        utfLeft_ = lead.follow;
        utfLo_ = lead.lo;
        utfHi_ = lead.hi;
        if constexpr (html) {
            if (emitting())
                output().append(run, p - run);
            utfBuf_[0] = static_cast<char>(c);
            utfHeld_ = 1;
        }
        ++p;
    }
utf8:
    while (utfLeft_ != 0) {
        if (p == end) {
            if constexpr (html)
                run = end;  // the held bytes go out once the character is whole
            st_ = St::Utf8;
            goto suspend;
        }
        c = byteAt(p);
        if (c < utfLo_ || c > utfHi_)
            goto fail;
        utfLo_ = 0x80;
        utfHi_ = 0xBF;
        if constexpr (html)
            utfBuf_[utfHeld_++] = static_cast<char>(c);
        ++p;
        --utfLeft_;
    }
    if constexpr (html) {
        if (emitting()) {
            const char* const escape =
                utfHeld_ == 3 ? lineSeparatorEscape(utfBuf_.data()) : nullptr;
            if (escape)
                output().append(escape, 6);
            else
                output().append(utfBuf_.data(), utfHeld_);
        }
        run = p;
    }
    goto string;

escape:
    if (p == end) {
        st_ = St::Esc;
        goto suspend;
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
            goto string;
        case 'u':
            hexLeft_ = 4;
            goto hex;
        default:
            goto fail;
    }

hex:
    while (hexLeft_ != 0) {
        if (p == end) {
            st_ = St::Hex;
            goto suspend;
        }
        if (!isHex(byteAt(p)))
            goto fail;
        ++p;
        --hexLeft_;
    }
    goto string;

numMinus:
    if (p == end) {
        st_ = St::NumMinus;
        goto suspend;
    }
    c = byteAt(p);
    if (c == '0') {
        ++p;
        goto numZero;
    }
    if (!isDigit(c))
        goto fail;
    ++p;
numInt:
    while (p != end && isDigit(byteAt(p)))
        ++p;
    if (p == end) {
        st_ = St::NumInt;
        goto suspend;
    }
    goto numFracOrExp;

numZero:
    if (p == end) {
        st_ = St::NumZero;
        goto suspend;
    }
numFracOrExp:
    c = byteAt(p);
    if (c == '.') {
        ++p;
        goto numDot;
    }
    if (c == 'e' || c == 'E') {
        ++p;
        goto numE;
    }
    goto valueEnd;

numDot:
    if (p == end) {
        st_ = St::NumDot;
        goto suspend;
    }
    if (!isDigit(byteAt(p)))
        goto fail;
    ++p;
numFrac:
    while (p != end && isDigit(byteAt(p)))
        ++p;
    if (p == end) {
        st_ = St::NumFrac;
        goto suspend;
    }
    c = byteAt(p);
    if (c == 'e' || c == 'E') {
        ++p;
        goto numE;
    }
    goto valueEnd;

numE:
    if (p == end) {
        st_ = St::NumE;
        goto suspend;
    }
    c = byteAt(p);
    if (c == '+' || c == '-') {
        ++p;
        goto numESign;
    }
    goto numESign;

numESign:
    if (p == end) {
        st_ = St::NumESign;
        goto suspend;
    }
    if (!isDigit(byteAt(p)))
        goto fail;
    ++p;
numExp:
    while (p != end && isDigit(byteAt(p)))
        ++p;
    if (p == end) {
        st_ = St::NumExp;
        goto suspend;
    }
    goto valueEnd;

literal:
    while (*lit_ != '\0') {
        if (p == end) {
            st_ = St::Lit;
            goto suspend;
        }
        if (*p != *lit_)
            goto fail;
        ++p;
        ++lit_;
    }
    goto valueEnd;

suspend:
    depth_ = depth;
    if (emitting())
        output().append(run, end - run);
    if constexpr (decode) {
        if (namingTop_)
            dec_.name.append(nameStart_, end - nameStart_);
    }
    return Step::More;

fail:
    st_ = St::Failed;
    return Step::Failed;
}

#undef ZELVO_SKIP_WS

template <Mode M>
Step Scanner<M>::finish() {
    if (st_ == St::Failed)
        return Step::Failed;
    if (st_ == St::Done || st_ == St::Top)
        return Step::Done;
    // Only a top-level number can still be open and complete: nothing after it closes it.
    const bool numberEnds =
        st_ == St::NumZero || st_ == St::NumInt || st_ == St::NumFrac || st_ == St::NumExp;
    if (!decode && depth_ == 0 && numberEnds) {
        st_ = St::Top;
        return Step::Done;
    }
    st_ = St::Failed;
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
    Scanner<Mode::Validate> scanner;
    scanner.feed(text.data(), text.data() + text.size());
    return scanner.finish() == Step::Done;
}

bool appendCompact(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    Scanner<Mode::Compact> scanner(&out);
    scanner.feed(text.data(), text.data() + text.size());
    return scanner.finish() == Step::Done;
}

struct BodyDecoder::Impl {
    Scanner<Mode::Decode> scanner;
    State state = State::NeedMore;
};

BodyDecoder::BodyDecoder() : impl_(std::make_unique<Impl>()) {}
BodyDecoder::~BodyDecoder() = default;

BodyDecoder::State BodyDecoder::feed(std::string_view chunk) {
    if (impl_->state != State::NeedMore)
        return impl_->state;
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
    impl_->scanner.reserveCapture(bodyBytes);
}

BodyDecoder::State BodyDecoder::state() const {
    return impl_->state;
}
const Document& BodyDecoder::document() const {
    return impl_->scanner.doc();
}
Document& BodyDecoder::document() {
    return impl_->scanner.doc();
}

std::optional<Document> readDocument(std::string_view text) {
    const char* const end = text.data() + text.size();
    Scanner<Mode::Decode> scanner;
    if (scanner.feed(text.data(), end) != Step::Done)
        return std::nullopt;
    for (const char* p = scanner.stop(); p != end; ++p) {
        if (!isWs(byteAt(p)))
            return std::nullopt;
    }
    return std::move(scanner.doc());
}

}  // namespace zelvo::json
