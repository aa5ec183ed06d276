// Running the program in-process as a command line would, and looking at the
// run directory it leaves.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run/program.hpp"
#include "support/test_support.hpp"

namespace coastdrift::testing {

struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};

// coastdrift with words as its arguments, no console input.
inline ProgramResult run_with(std::vector<std::string> words)
{
    words.insert(words.begin(), "coastdrift");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    ProgramResult r;
    r.status = run_program(static_cast<int>(argv.size()), argv.data(), in, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// The names of the files in dir, sorted.
inline std::vector<std::string> files_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch run directory holding the sample gulf's two input files.
struct GulfDir : ScratchDir {
    GulfDir()
    {
        for (const char* name : {"Bathymetry.dat", "Horizontal_fields_25.dat"}) {
            std::filesystem::copy_file(kSourceDir / "data" / name, *this / name);
        }
    }
    std::string str() const { return path().string(); }
};

// The files a run left in dir beside its two inputs: name and bytes, in
// the order of their names.
inline std::vector<std::pair<std::string, std::string>> run_outputs(const GulfDir& dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : files_in(dir.path())) {
        if (name != "Bathymetry.dat" && name != "Horizontal_fields_25.dat") files.emplace_back(name, read_file(dir / name));
    }
    return files;
}

}  // namespace coastdrift::testing
