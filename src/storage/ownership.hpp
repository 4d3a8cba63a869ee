// One zelvo per data file. The owner holds an abstract Unix socket named from the file's resolved
// path: the kernel frees the name however the owner ends (SIGKILL included), and nothing is put
// on disk. A later start on the same file connects to it, receives the owner's URL line, checks
// that the owner answers, and shows the owner's board instead of serving the file itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace zelvo {

class Ownership {
  public:
    // claim's three outcomes: `owner` (this process now owns the file), `ownerLine` (another
    // zelvo owns it and answers; its URL line as it printed it, and its board URL), or `error`
    // (the file is held by a process that does not answer, or the lock cannot be made).
    struct Claim {
        std::unique_ptr<Ownership> owner;
        std::optional<std::string> ownerLine;
        std::string ownerUrl;
        std::optional<std::string> error;
    };

    // `resolvedPath` names the file (see resolveDataPath); `shownPath` is how messages name it.
    // While an owner exists but does not answer (it is ending), waits up to ownerWaitMs for the
    // lock to come free.
    static Claim claim(const std::string& resolvedPath, const std::string& shownPath);

    // Starts handing `urlLine` to every later start on the same file. Until then their
    // connections wait in the socket's queue. Called once.
    void announce(std::string urlLine);

    ~Ownership();
    Ownership(const Ownership&) = delete;
    Ownership& operator=(const Ownership&) = delete;

    static constexpr int ownerWaitMs = 2000;

  private:
    explicit Ownership(int listener) : listener_(listener) {}
    int listener_;
};

}  // namespace zelvo
