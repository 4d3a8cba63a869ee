#include "history/retention.hpp"

#include <cstddef>
#include <utility>

namespace zelvo {

namespace {

constexpr std::int64_t hourNs = 3'600'000'000'000;
constexpr std::int64_t dayNs = 24 * hourNs;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::vector<bool> retainedByAge(const std::vector<std::int64_t>& timesNs, std::int64_t nowNs) {
    // The bucket a version falls in by its age: 0 keeps everything, the others the last of each.
    const auto bucketOf = [nowNs](std::int64_t t) -> std::pair<int, std::int64_t> {
        const std::int64_t age = nowNs - t;
        if (age < dayNs) {
            return {0, 0};
        }
        if (age < 7 * dayNs) {
            return {1, floorDiv(t, hourNs)};
        }
        if (age < 90 * dayNs) {
            return {2, floorDiv(t, dayNs)};
        }
        // 1970-01-01 was a Thursday: three days on, weeks start on Monday.
        return {3, floorDiv(floorDiv(t, dayNs) + 3, 7)};
    };
    std::vector<bool> keep(timesNs.size(), false);
    for (std::size_t i = 0; i < timesNs.size(); ++i) {
        if (i + 1 == timesNs.size()) {
            keep[i] = true;
            break;
        }
        const auto bucket = bucketOf(timesNs[i]);
        keep[i] = bucket.first == 0 || bucket != bucketOf(timesNs[i + 1]);
    }
    return keep;
}

}  // namespace zelvo
