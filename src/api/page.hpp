// The board page: the compiled-in template with the per-process values filled in, served on "/"
// under a content security policy that admits only the script bearing this process's nonce.
// Every other path that reaches the catch-all route gets 404.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/routing.hpp"

namespace zelvo {

namespace resources {
extern const std::string_view pageTemplate;
}

// 32 lower-case hex digits from 16 bytes of the system's secure random source, or nullopt when
// the source cannot deliver.
std::optional<std::string> makePageNonce();

http::Handler servePage(std::string_view nonce, std::string_view dataPath,
                        std::string_view corruptNotice);

}  // namespace zelvo
