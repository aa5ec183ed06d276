// Parsing command-line words, with a scenario file when one is given, as the
// option tests need them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "run/scenario.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace coastdrift::testing {

// The command line's words, after a --config file dir/s.toml holding file when it is not empty.
inline CommandLine parse_words(const ScratchDir& dir, std::vector<std::string> words, const std::string& file = "")
{
    if (!file.empty()) {
        write_file(dir / "s.toml", file);
        words.insert(words.begin(), {"--config", (dir / "s.toml").string()});
    }
    words.insert(words.begin(), "coastdrift");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::ostringstream out;
    return parse_command_line(static_cast<int>(argv.size()), argv.data(), out);
}

// The usage error the words and the file give, FILE standing for the file's path; "accepted" when there is none.
inline std::string usage_refusal(const ScratchDir& dir, const std::vector<std::string>& words, const std::string& file = "")
{
    try {
        parse_words(dir, words, file);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind, FailureKind::usage) << failure.what();
        std::string message = failure.what();
        const std::string path = (dir / "s.toml").string();
        for (std::size_t at = message.find(path); at != std::string::npos; at = message.find(path)) message.replace(at, path.size(), "FILE");
        return message;
    }
    return "accepted";
}

}  // namespace coastdrift::testing
