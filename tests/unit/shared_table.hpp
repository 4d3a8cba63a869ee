// The tables of cases in tests/data that the page's tests read too, so that the two
// implementations of one grammar are held to the same cases.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace zelvo::test_files {

// tests/data/NAME, parsed; the build names the folder (ZELVO_TEST_DATA_DIR).
inline nlohmann::json sharedTable(const std::string& name) {
    const std::string path = std::string(ZELVO_TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return nlohmann::json::parse(in);
}

}  // namespace zelvo::test_files
