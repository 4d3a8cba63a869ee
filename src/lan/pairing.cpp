#include "lan/pairing.hpp"

#include "lan/tokens.hpp"

namespace zelvo::lan {

std::optional<Pairing::Code> Pairing::issue(std::int64_t nowNs) {
    auto code = randomToken(codeBytes);
    if (!code) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    current_ = Code{std::move(*code), nowNs + codeLifetimeNs};
    wrongTries_ = 0;
    return current_;
}

Pairing::Verdict Pairing::redeem(std::string_view code, std::int64_t nowNs) {
    const std::lock_guard lock(mutex_);
    if (wrongTries_ >= wrongTriesAllowed) {
        return Verdict::closed;
    }
    const bool live = current_ && nowNs < current_->expiresAtNs;
    if (live && sameSecret(code, current_->code)) {
        current_.reset();
        return Verdict::accepted;
    }
    // A used or expired code counts as a wrong one: whoever sends it is not the user with the
    // fresh code in front of them.
    if (++wrongTries_ >= wrongTriesAllowed) {
        current_.reset();
    }
    return Verdict::refused;
}

}  // namespace zelvo::lan
