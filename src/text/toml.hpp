// toml++ as this program includes it: header-only (no shared library to
// load), without its formatters, and with the parser's internal assertions
// and assumptions turned off in every build. Debian's toml++ 3.3.0 asserts,
// and in a release build tells the optimiser to assume, conditions that some
// malformed files break (a lone "[" at the end of a line): as assumptions
// they would be undefined behaviour, as assertions they would abort a debug
// build, where the library's own checks that follow report the error.
#pragma once

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(expr) static_cast<void>(0)
#include <toml++/toml.h>
