// The few JSON objects of the network listener (request bodies, the device list, the switch),
// read through the project's JSON scanner: members by name, the last occurrence winning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::lan {

class JsonObject {
  public:
    // nullopt unless `text` is one well-formed JSON object.
    static std::optional<JsonObject> parse(std::string_view text);

    // The member's value as written; nullopt when absent.
    std::optional<std::string_view> raw(std::string_view name) const;
    std::optional<std::string> string(std::string_view name) const;
    std::optional<bool> boolean(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    bool isNull(std::string_view name) const;

  private:
    std::vector<std::pair<std::string, std::string_view>> members_;
};

// The elements of a JSON array as written; nullopt when `raw` is not an array.
std::optional<std::vector<std::string_view>> arrayElements(std::string_view raw);

}  // namespace zelvo::lan
