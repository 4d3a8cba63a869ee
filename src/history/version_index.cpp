#include "history/version_index.hpp"

namespace zelvo {

std::uint32_t History::internId(std::string_view id) {
    auto it = idIndex_.find(id);
    if (it != idIndex_.end()) {
        return it->second;
    }
    const auto index = static_cast<std::uint32_t>(ids_.size());
    ids_.emplace_back(id);
    idIndex_.emplace(ids_.back(), index);
    return index;
}

// With mu_ held: how far the newest chain has grown, from the index.
void History::measureChain() {
    sinceKeyframe_ = 0;
    chainBytes_ = 0;
    keyframeBytes_ = 0;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        if (entries_[i].keyframe) {
            keyframeBytes_ = entries_[i].size;
            break;
        }
        ++sinceKeyframe_;
        chainBytes_ += entries_[i].size;
    }
}

}  // namespace zelvo
