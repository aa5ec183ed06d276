// Helpers shared by the tests: scratch directories, small files, grids.
#pragma once

#include <fenv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "common/failure.hpp"
#include "environment/grid.hpp"
#include "particles/fate.hpp"

namespace coastdrift {

// Fates in test messages: their code and name.
inline void PrintTo(Fate fate, std::ostream* out) { *out << fate_code(fate) << " (" << fate_info(fate).flag_meaning << ")"; }
inline std::ostream& operator<<(std::ostream& out, Fate fate)
{
    PrintTo(fate, &out);
    return out;
}

}  // namespace coastdrift

namespace coastdrift::testing {

inline const std::filesystem::path kSourceDir = COASTDRIFT_SOURCE_DIR;
inline const std::filesystem::path kBinaryDir = COASTDRIFT_BINARY_DIR;

// A fresh, empty directory removed when the test ends.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "coastdrift-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stops the test at the operation that makes a NaN, an infinity or a
// division by zero, for code that must never make one.
class FloatingPointTraps {
public:
    FloatingPointTraps() { ::feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW); }
    ~FloatingPointTraps() { ::fedisableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW); }
};

// The message of the exception of type E that action throws, "no failure"
// when it throws none.
template <class E = Failure, class Action>
std::string failure_of(Action&& action)
{
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    return "no failure";
}

// The message of the Failure that action throws, which must be of kind.
template <class Action>
std::string failure_of(FailureKind kind, Action&& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        EXPECT_EQ(static_cast<int>(failure.kind), static_cast<int>(kind)) << failure.what();
        return failure.what();
    }
    return "no failure";
}

// A grid of sea cells, 40 m deep, with no current.
inline Grid open_sea_grid()
{
    Grid grid;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            grid.H(i, j) = 40.0;
            grid.FSM(i, j) = 1.0;
            grid.KH(i, j) = 5.0;
        }
    }
    return grid;
}

// A sea of that shape 50 m deep everywhere, closed on every side, without
// current, of diffusivity kh.
inline Grid closed_sea_grid(const GridShape& shape, double kh_m2_s)
{
    Grid grid(shape);
    grid.open = OpenSides{false, false, false, false};
    grid.H.fill(50.0);
    grid.FSM.fill(1.0);
    grid.KH.fill(kh_m2_s);
    return grid;
}

// The open sea with an island (cells 25..35 x 15..30) in an eastward current
// that swings north and south row by row: particles meet the island's coast,
// the closed northern and eastern edges, the open boundary and the sea bed.
inline Grid island_grid()
{
    Grid grid = open_sea_grid();
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            grid.U(i, j) = 0.3;
            grid.V(i, j) = j % 2 == 0 ? 0.05 : -0.05;
            if (i >= 25 && i <= 35 && j >= 15 && j <= 30) {
                grid.H(i, j) = 0.5;
                grid.FSM(i, j) = 0.0;
            }
        }
    }
    return grid;
}

}  // namespace coastdrift::testing
