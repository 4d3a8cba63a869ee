// The command line: the options, the "remind" command with its -data and the "add" command with
// its -data and words, their syntax (one or
// two dashes, "=" or a separate value, boolean forms, integer literals with base prefixes and
// underscores), help, option errors with their exact messages, and the usage text. The data path
// helpers live in paths.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/paths.hpp"

namespace zelvo {

struct Options {
    std::string data;
    std::int64_t port = 0;
    bool noBrowser = false;
    bool version = false;
    bool remind = false;             // "remind" came first: only -data applies
    bool add = false;                // "add" came first: only -data applies, `words` are the task
    std::vector<std::string> words;  // of "add": the arguments after its options
    bool quickAdd = false;           // open the board with the quick add focused
    bool lan = false;                // the network listener on for this run
    std::int64_t lanPort = 29471;    // its port
    std::string lanAddr{};           // its one address; empty: every address
};

struct ParsedFlags {
    bool exit = false;    // help or an option error: print `message` to stderr, exit `status`
    int status = 0;       // 0 for help, 2 for an option error
    std::string message;  // what goes to standard error, usage text included
    Options options;      // valid when !exit
};

// `args` is the whole argument vector, program path first; `defaultData` is the -data default.
// "remind" as the first argument selects the reminder command, whose only option is -data; "add"
// selects the add command, whose only option is -data and whose words are the arguments from the
// first one that is no option (or from the one after "--").
ParsedFlags parseFlags(const std::vector<std::string>& args, const std::string& defaultData);

// "Usage of PROGRAM:", the options and the commands, as printed for help and option errors.
std::string usageText(std::string_view program, std::string_view defaultData);

// "Usage of PROGRAM remind:" and its option, for the reminder command's help and errors.
std::string remindUsageText(std::string_view program, std::string_view defaultData);

// "Usage of PROGRAM add:", its option and its words, for the add command's help and errors.
std::string addUsageText(std::string_view program, std::string_view defaultData);

}  // namespace zelvo
