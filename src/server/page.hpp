// The board page: the compiled-in template with the per-process values filled in, served on "/"
// under a content security policy that admits only the script bearing this process's nonce.
// Every other path that reaches the catch-all route gets 404.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/routing.hpp"

namespace zelvo {

namespace resources {
extern const std::string_view pageTemplate;
}

// 32 lower-case hex digits from 16 bytes of the system's secure random source, or nullopt when
// the source cannot deliver.
std::optional<std::string> makePageNonce();

// The template with "__NONCE__" replaced by the nonce and "__DATAPATH__", "__CORRUPT__",
// "__VERSION__" by the values as JSON strings, every occurrence, in one pass over the template:
// what a value holds is never substituted again.
std::string buildPage(std::string_view pageTemplate, std::string_view nonce,
                      std::string_view dataPath, std::string_view corruptNotice,
                      std::string_view version);

std::string contentSecurityPolicy(std::string_view nonce);

http::Handler servePage(std::string_view nonce, std::string_view dataPath,
                        std::string_view corruptNotice);

}  // namespace zelvo
