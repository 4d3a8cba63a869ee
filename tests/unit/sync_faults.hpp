// Flushes that fail on purpose: while a Failing lives, fsync and fdatasync in the unit test
// binary fail on the descriptors it names, as a disk that reports a write-back error would make
// them. The calls are interposed in this binary alone (sys/sync_faults_test.cpp); every other
// call goes to the C library.
#pragma once

#include <cerrno>

namespace zelvo::sync_faults {

enum class Target { files, directories };

class Failing {
  public:
    explicit Failing(Target target, int err = EIO);
    ~Failing();
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;

    // The flushes failed so far.
    int failed() const;
};

}  // namespace zelvo::sync_faults
