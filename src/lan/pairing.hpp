// The pairing code: one at a time, made on the desktop board's request, valid once for five
// minutes, held in memory only. Five wrong tries close pairing until the next code.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::lan {

inline constexpr std::int64_t codeLifetimeNs = 5LL * 60 * 1'000'000'000;
inline constexpr int wrongTriesAllowed = 5;
inline constexpr std::size_t codeBytes = 16;  // 128 bits

class Pairing {
  public:
    struct Code {
        std::string code;
        std::int64_t expiresAtNs = 0;
    };
    // A new code, replacing any earlier one and reopening pairing; nullopt when the random
    // source fails.
    std::optional<Code> issue(std::int64_t nowNs);

    enum class Verdict {
        accepted,  // the code was right: it is used up
        refused,   // wrong, used or expired
        closed,    // too many wrong tries since the last code was made
    };
    Verdict redeem(std::string_view code, std::int64_t nowNs);

  private:
    std::mutex mutex_;
    std::optional<Code> current_;
    int wrongTries_ = 0;
};

}  // namespace zelvo::lan
