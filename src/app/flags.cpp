/*
 * Reads the command line into options, or into a message and exit status when the program should
 * stop at once, and builds the usage texts. A FlagReader walks the arguments with one index: the
 * constructor recognises a leading command word, then run takes one option after another until a
 * plain argument, "--", an error or a help request. The command word must be known first, because
 * it decides which options are accepted and which usage text goes with a message. Integer values
 * pass through parseInt64, which handles the sign and leaves base prefixes, underscores and
 * overflow to parseMagnitude.
 */
#include "app/flags.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/quote.hpp"

namespace zelvo {

namespace {

// Syntax and Range stay apart because setValue words them differently for the user.
enum class IntError { None, Syntax, Range };

// Sets the bit in which ASCII upper and lower case differ. Other characters may change too, but
// none of them turns into a letter, so comparing the result with letters is sound.
char lower(char c) {
    return static_cast<char>(c | ('x' - 'X'));
}

// Underscores may only separate digits, or follow a base prefix; never lead, trail or double.
bool underscoresWellPlaced(std::string_view s) {
    // Holds the class of the previous character, which is enough to judge each underscore. In
    // "0x_1f" the prefix counts as a digit, so the underscore is accepted; in "1__0" the second
    // one follows another underscore and fails; in "_1" it follows the start and fails.
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        // The letters a to f count as digits only after a hex prefix.
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') {
                return false;
            }
            saw = '_';
            continue;
        }
        if (saw == '_') {
            return false;
        }
        saw = '!';
    }
    // An underscore still pending at the end is a trailing one, as in "10_".
    return saw != '_';
}

// Unsigned magnitude of an integer literal with an optional base prefix. An overflow is reported
// as soon as it happens, before later characters are looked at.
IntError parseMagnitude(std::string_view s, std::uint64_t& value) {
    if (s.empty()) {
        return IntError::Syntax;
    }
    // Keeps the text with its prefix, because underscoresWellPlaced has to see "0x" to allow an
    // underscore right after it.
    const std::string_view whole = s;
    unsigned base = 10;
    if (s[0] == '0') {
        // A prefix needs at least one character after it. A bare "0x" therefore reaches the octal
        // branch, where x is no valid digit, and ends as a syntax error.
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16, s.remove_prefix(2);
        } else {
            // A leading zero alone means octal: "010" is 8 and "09" is a syntax error. For "0"
            // nothing is left to read, and the loop is skipped with n at 0.
            base = 8, s.remove_prefix(1);
        }
    }
    // The smallest n whose product with the base no longer fits in 64 bits. For base 10 it is
    // 1844674407370955162.
    const std::uint64_t cutoff = UINT64_MAX / base + 1;
    std::uint64_t n = 0;
    bool underscores = false;
    for (const char c : s) {
        unsigned d = 0;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a') + 10;
        } else {
            return IntError::Syntax;
        }
        if (d >= base) {
            return IntError::Syntax;
        }
        if (n >= cutoff) {
            return IntError::Range;
        }
        n *= base;
        // The product fits, but adding the digit may still wrap around: 18446744073709551610 plus
        // 6 becomes 0, which is less than n and so a range error.
        const std::uint64_t next = n + d;
        if (next < n) {
            return IntError::Range;
        }
        n = next;
    }
    // Checked last, so a number that overflows is reported as out of range even when its
    // underscores are misplaced.
    if (underscores && !underscoresWellPlaced(whole)) {
        return IntError::Syntax;
    }
    value = n;
    return IntError::None;
}

// Strips one sign only, so "+-5" and a lone "-" are syntax errors. On failure `value` is left
// unchanged.
IntError parseInt64(std::string_view s, std::int64_t& value) {
    if (s.empty()) {
        return IntError::Syntax;
    }
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (const IntError e = parseMagnitude(s, magnitude); e != IntError::None) {
        return e;
    }
    // The negative side reaches one further than the positive: -9223372036854775808 is accepted,
    // while 9223372036854775808 is out of range.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if ((!negative && magnitude >= limit) || (negative && magnitude > limit)) {
        return IntError::Range;
    }
    // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose magnitude
    // has no positive int64 counterpart.
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return IntError::None;
}

// Matches whole spellings only, so "tRUE", "yes" and an empty string give nullopt.
std::optional<bool> parseBool(std::string_view s) {
    static constexpr std::string_view trueForms[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view falseForms[] = {"0", "f", "F", "FALSE", "false", "False"};
    if (std::find(std::begin(trueForms), std::end(trueForms), s) != std::end(trueForms)) {
        return true;
    }
    if (std::find(std::begin(falseForms), std::end(falseForms), s) != std::end(falseForms)) {
        return false;
    }
    return std::nullopt;
}

// One step of the option reader over the remaining arguments.
class FlagReader {
  public:
    FlagReader(const std::vector<std::string>& args, const std::string& defaultData)
        : args_(args), program_(args.empty() ? std::string() : args[0]), defaultData_(defaultData) {
        result_.options.data = defaultData;
        next_ = args.empty() ? 0 : 1;
        // A command is recognised only as the first argument after the program name. After an
        // option, as in "-lan add", the word merely ends the reading.
        if (next_ < args.size() && args[next_] == "remind") {
            result_.options.remind = true;
            ++next_;
        } else if (next_ < args.size() && args[next_] == "add") {
            result_.options.add = true;
            ++next_;
        }
    }

    ParsedFlags run() {
        while (!result_.exit && readOne()) {
        }
        // For add, everything unread becomes the task's words: "add -data f buy milk" leaves "buy"
        // and "milk".
        if (!result_.exit && result_.options.add) {
            result_.options.words.assign(args_.begin() + static_cast<std::ptrdiff_t>(next_),
                                         args_.end());
        }
        return result_;
    }

  private:
    // False once reading stops, normally or on an error.
    bool readOne() {
        if (next_ >= args_.size()) {
            return false;
        }
        const std::string& arg = args_[next_];
        // A lone "-" counts as a plain argument and stops the reading without being consumed.
        if (arg.size() < 2 || arg[0] != '-') {
            return false;
        }
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {
                // "--" is consumed, so "add -- -x" passes "-x" on as a word.
                ++next_;
                return false;
            }
        }
        std::string name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return fail("bad flag syntax: " + arg);
        }
        ++next_;
        std::optional<std::string> value;
        // Only the first equals sign splits, so "-data=a=b" has the value "a=b". "-data=" carries
        // an empty value, which differs from having none. The value is copied before the name is
        // cut.
        if (const auto eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // A command takes -data alone.
        const bool command = result_.options.remind || result_.options.add;
        if (!command && (name == "no-browser" || name == "version" || name == "quick-add" ||
                         name == "lan")) {
            return setBool(name, value);
        }
        if (name == "data" ||
            (!command && (name == "port" || name == "lan-port" || name == "lan-addr"))) {
            return setValue(name, value);
        }
        if (name == "h" || name == "help") {
            result_.exit = true;
            result_.status = 0;
            result_.message = usage();
            return false;
        }
        return fail("flag provided but not defined: -" + name);
    }

    // A boolean takes a value only through "=". In "-lan false" the option is set to true and
    // "false" is left as a plain argument.
    bool setBool(const std::string& name, const std::optional<std::string>& value) {
        bool v = true;
        if (value) {
            const auto parsed = parseBool(*value);
            if (!parsed) {
                return fail("invalid boolean value " + text::quoteValue(*value) + " for -" + name +
                            ": parse error");
            }
            v = *parsed;
        }
        // The last branch stands for no-browser, so a new boolean name admitted in readOne needs
        // its own branch here as well.
        Options& o = result_.options;
        (name == "version"     ? o.version
         : name == "quick-add" ? o.quickAdd
         : name == "lan"       ? o.lan
                               : o.noBrowser) = v;
        return true;
    }

    bool setValue(const std::string& name, std::optional<std::string> value) {
        // The next argument is taken whatever it looks like: "-data -lan" sets the path to "-lan".
        if (!value && next_ < args_.size()) {
            value = args_[next_++];
        }
        if (!value) {
            return fail("flag needs an argument: -" + name);
        }
        if (name == "data") {
            result_.options.data = *value;
            return true;
        }
        if (name == "lan-addr") {
            result_.options.lanAddr = *value;
            return true;
        }
        std::int64_t port = 0;
        // Out of range refers to a 64-bit integer, not to port numbers. Base prefixes work too, so
        // "-port 0x50" gives 80.
        switch (parseInt64(*value, port)) {
            case IntError::None:
                (name == "lan-port" ? result_.options.lanPort : result_.options.port) = port;
                return true;
            case IntError::Syntax:
                return failValue(name, *value, "parse error");
            case IntError::Range:
                return failValue(name, *value, "value out of range");
        }
        return false;
    }

    bool failValue(const std::string& name, const std::string& value, std::string_view reason) {
        return fail("invalid value " + text::quoteValue(value) + " for flag -" + name + ": " +
                    std::string(reason));
    }

    // Returns false so that callers can hand the result straight back and end the loop in run.
    // Status 2 marks a usage error, whereas a help request ends with 0.
    bool fail(const std::string& line) {
        result_.exit = true;
        result_.status = 2;
        result_.message = line + "\n" + usage();
        return false;
    }

    // Depends on the command flags that the constructor set, so an error after "add" shows the
    // usage of add alone.
    std::string usage() const {
        if (result_.options.remind) {
            return remindUsageText(program_, defaultData_);
        }
        return result_.options.add ? addUsageText(program_, defaultData_)
                                   : usageText(program_, defaultData_);
    }

    // Held by reference, so the arguments must outlive the reader; parseFlags uses it within a
    // single expression.
    const std::vector<std::string>& args_;
    const std::string program_;
    const std::string defaultData_;
    // Index of the first unread argument; readOne and setValue both move it forward.
    std::size_t next_ = 0;
    ParsedFlags result_;
};

}  // namespace

ParsedFlags parseFlags(const std::vector<std::string>& args, const std::string& defaultData) {
    return FlagReader(args, defaultData).run();
}

namespace {

// Shared by the three usage texts, so the -data entry reads the same in each.
std::string dataOptionText(std::string_view defaultData) {
    std::string out = "  -data string\n    \t작업 데이터 JSON 파일 경로";
    // An empty default is the zero value, which is never shown.
    if (!defaultData.empty()) {
        out += " (default " + text::quoteValue(defaultData) + ")";
    }
    out += "\n";
    return out;
}

}  // namespace

// The default shown for -lan-port is fixed text, unlike that of -data, which the caller passes in.
std::string usageText(std::string_view program, std::string_view defaultData) {
    std::string out = "Usage of " + std::string(program) + ":\n";
    out += dataOptionText(defaultData);
    out += "  -lan\n    \t같은 네트워크의 기기에서 열기 (이번 실행만)\n";
    out += "  -lan-addr string\n    \t네트워크 주소 하나에서만 듣기 (비우면 모든 주소)\n";
    out += "  -lan-port int\n    \t네트워크 포트 (default 29471)\n";
    out += "  -no-browser\n    \t브라우저 자동 열기 끄기\n";
    out += "  -port int\n    \t포트 (0이면 자동)\n";
    out += "  -quick-add\n    \t빠른 추가 칸에 초점을 두고 보드 열기\n";
    out += "  -version\n    \t버전 출력\n";
    out += "Commands:\n";
    out +=
        "  add [-data string] TEXT...\n    \t빠른 추가처럼 쓴 할 일 하나를 실행 전 맨 위에 추가\n";
    out += "  remind [-data string]\n    \t오늘까지 마감인 작업을 데스크톱 알림으로 알리기\n";
    return out;
}

// Lists -data alone, matching what readOne accepts after a command apart from help.
std::string remindUsageText(std::string_view program, std::string_view defaultData) {
    std::string out = "Usage of " + std::string(program) + " remind:\n";
    out += dataOptionText(defaultData);
    return out;
}

// Also printed by runAdd when the task text is not valid UTF-8 or has no title, not just for
// option errors.
std::string addUsageText(std::string_view program, std::string_view defaultData) {
    std::string out = "Usage of " + std::string(program) + " add:\n";
    out += dataOptionText(defaultData);
    out += "Arguments:\n";
    out +=
        "  TEXT...\n    \t할 일: 제목과 #태그, !1~!3 우선순위, @마감 (@내일, @금, @01/04), "
        "@반복 (@매주월)\n";
    return out;
}

}  // namespace zelvo
