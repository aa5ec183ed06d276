/*
 * Converts the two text files of a run directory into one netCDF ocean file, from argument parsing
 * to the final rename. convert_main checks its arguments and paths first, then reads the grid with
 * the depths left as given, and hands it to write_ocean_file with the texts for the global
 * attributes. That function defines the dimensions, variables and attributes, leaves define mode,
 * writes the values, closes the dataset and only then commits the output set. Failures inside the
 * conversion travel as exceptions up to convert_main, which turns them into a message and an exit
 * status.
 */
#include "convert/convert_grid.hpp"

#include <netcdf.h>

#include <CLI/CLI.hpp>

#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "environment/grid_input.hpp"
#include "netcdf/cloud_netcdf.hpp"
#include "output/output_set.hpp"
#include "run/exit_status.hpp"
#include "run/scenario.hpp"
#include "text/quoted.hpp"

namespace coastdrift::convert {
namespace {

// A field of the grid in the file's order, (y, x) with x fastest: row j = 1,
// the southern, first.
std::vector<double> file_order(const CellField& field)
{
    std::vector<double> values;
    // The order must match the (y, x) dimensions of the variables these values go to. Cell (i, j)
    // lands at index (j - 1) * kNx + (i - 1), so with 62 columns cell (1, 2) is value 62, right
    // after the 62 cells of the first row.
    values.reserve(static_cast<std::size_t>(kCellCount));
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) values.push_back(field(i, j));
    }
    return values;
}

// Cell centres along an axis: (k - 0.5) * size for k = 1 .. cells.
std::vector<double> centres(int cells, double size_m)
{
    std::vector<double> values;
    // Each centre is computed from k, not by adding size_m repeatedly, so rounding does not build
    // up along the axis. With 1358 m cells the first centre is 679 m and the 62nd is 61.5 * 1358 =
    // 83517 m.
    for (int k = 1; k <= cells; ++k) values.push_back((static_cast<double>(k) - 0.5) * size_m);
    return values;
}

const char* const kUsageLine = "usage: coastdrift-convert DIR [-o FILE]   (coastdrift-convert --help says more)";

}  // namespace

void write_ocean_file(const Grid& grid, const std::filesystem::path& output, const std::string& label, const OceanFileText& about)
{
    // Written as the run writes its netCDF files: into a temporary of an
    // output set, renamed into place once the file is closed; a file that
    // fails on the way is discarded, and so is its temporary.
    OutputSet outputs;
    // Declared after the output set, so it is destroyed before it when an exception leaves this
    // function: the dataset goes first, then the set that holds its temporary.
    NetcdfDataset dataset;
    dataset.create(outputs.create_path(output, label), label);
    const int id = dataset.id();
    const auto check = [&](int status) { dataset.check(status, "define"); };
    // The length is passed explicitly, so the value needs no terminating null and none is stored.
    // The calls all come before end_definitions, while attributes may still be added.
    const auto text = [&](int var, const char* name, std::string_view value) {
        dataset.check(nc_put_att_text(id, var, name, value.size(), value.data()), "write");
    };
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", about.title);
    text(NC_GLOBAL, "source", about.source);
    text(NC_GLOBAL, "history", about.history);
    text(NC_GLOBAL, kOpenSidesAttribute, kTextGridOpenSides);
    text(NC_GLOBAL, "comment",
              "A steady current and the depth of a grid of " + std::to_string(kNx) + " x " + std::to_string(kNy) +
                  " cells of 1358 m x 1779 m, as its two text files give them; for coastdrift --ocean. A particle "
                  "leaves the grid through the sides " + std::string(kOpenSidesAttribute) + " names.");

    int y_dim = 0, x_dim = 0;
    check(nc_def_dim(id, "y", static_cast<std::size_t>(kNy), &y_dim));
    check(nc_def_dim(id, "x", static_cast<std::size_t>(kNx), &x_dim));
    // netCDF varies the last dimension fastest in C, so y comes first and x second to agree with
    // file_order. Swapping them would scramble the rows without any error, since the number of
    // values stays the same.
    const int cell_dims[2] = {y_dim, x_dim};
    int x = 0, y = 0, lon = 0, lat = 0, depth = 0, u = 0, v = 0;
    check(nc_def_var(id, "x", NC_DOUBLE, 1, &x_dim, &x));
    text(x, "standard_name", "projection_x_coordinate");
    text(x, "long_name", "x of the cell centre, metres east of the grid's lower-left corner");
    text(x, "units", "m");
    text(x, "axis", "X");
    check(nc_def_var(id, "y", NC_DOUBLE, 1, &y_dim, &y));
    text(y, "standard_name", "projection_y_coordinate");
    text(y, "long_name", "y of the cell centre, metres north of the grid's lower-left corner");
    text(y, "units", "m");
    text(y, "axis", "Y");
    check(nc_def_var(id, "lon", NC_DOUBLE, 2, cell_dims, &lon));
    text(lon, "standard_name", "longitude");
    text(lon, "long_name", "longitude of the cell centre");
    text(lon, "units", "degrees_east");
    check(nc_def_var(id, "lat", NC_DOUBLE, 2, cell_dims, &lat));
    text(lat, "standard_name", "latitude");
    text(lat, "long_name", "latitude of the cell centre");
    text(lat, "units", "degrees_north");

    // Every value is written: none is a fill, not even netCDF's default one.
    const auto cell_variable = [&](const char* name, int& var, const char* standard_name, const char* long_name,
                                   const char* units) {
        // The definition fills in var through the reference, and every later line here, as well as
        // the caller's own attributes and the data write, depends on that id.
        check(nc_def_var(id, name, NC_DOUBLE, 2, cell_dims, &var));
        // With filling off, the library does not prepare the cells beforehand, so a cell left
        // unwritten would have undefined content. The writes below must therefore cover the whole
        // variable.
        check(nc_def_var_fill(id, var, NC_NOFILL, nullptr));
        text(var, "standard_name", standard_name);
        text(var, "long_name", long_name);
        text(var, "units", units);
        // x and y are metres from a corner, so this attribute is what ties each cell to its
        // geographic position in the two-dimensional lon and lat.
        text(var, "coordinates", "lon lat");
    };
    cell_variable("depth", depth, "sea_floor_depth_below_sea_surface", "water depth of the cell", "m");
    text(depth, "positive", "down");
    text(depth, "comment",
              std::string("The depth as ") + kDepthFileName +
                  " gives it, before the run's depth rule: the run takes a cell 2 m deep or shallower for land, and "
                  "deepens a sea cell shallower than 15 m to 15 m.");
    const std::string current_comment =
        std::string("As ") + kCurrentFileName +
        " gives it, on land too: no value is a fill. Land is where depth is 2 m or less, not where the current is missing.";
    cell_variable("u", u, "sea_water_x_velocity", "current along x (towards increasing x)", "m s-1");
    text(u, "comment", current_comment);
    cell_variable("v", v, "sea_water_y_velocity", "current along y (towards increasing y)", "m s-1");
    text(v, "comment", current_comment);
    // Everything that defines the file stands above this call and everything that writes values
    // below it. A new variable or attribute belongs above.
    dataset.end_definitions();

    const auto put = [&](int var, const std::vector<double>& values) {
        // The library takes the number of values from the variable's shape and never sees the
        // vector's size. A vector that is too short would be read past its end, so x needs exactly
        // kNx values, y exactly kNy, and the others kNx * kNy.
        dataset.check(nc_put_var_double(id, var, values.data()), "write");
    };
    put(x, centres(kNx, kCellSizeX_m));
    put(y, centres(kNy, kCellSizeY_m));
    put(lon, file_order(grid.ALON));
    put(lat, file_order(grid.ALAT));
    put(depth, file_order(grid.H));
    put(u, file_order(grid.U));
    put(v, file_order(grid.V));
    // netCDF may hold data back until the close, so the temporary is complete only after it.
    // Committing earlier could put an unfinished file in place.
    dataset.close();
    outputs.commit();
}

std::string convert_version_text()
{
    // The program's version text, "coastdrift 1.1.0 (commit ...)", for this tool.
    const std::string program = version_text();
    constexpr std::string_view kProgram = "coastdrift";
    // The rfind from position 0 is a prefix test. "coastdrift 1.1.0 (commit abc1234)" loses its
    // first 10 characters and becomes "coastdrift-convert 1.1.0 (commit abc1234)"; a text without
    // that prefix is kept entire.
    return "coastdrift-convert" + program.substr(program.rfind(kProgram, 0) == 0 ? kProgram.size() : 0);
}

int convert_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    // Returns the status as well as printing, so that a caller can report and leave in one
    // statement.
    const auto usage_error = [&](const std::string& message) {
        err << "coastdrift-convert: " << message << "\n" << kUsageLine << "\n";
        return kExitUsage;
    };
    // Every path and word of the user's in a message is shown escaped (shown, shown_path) where it is put in.
    const auto error_message = [&](const std::string& message) { err << "coastdrift-convert: error: " << message << "\n"; };

    CLI::App app{"coastdrift-convert: writes the gulf of a run directory's two text files,\n"
                 "Bathymetry.dat and Horizontal_fields_25.dat, as a CF netCDF ocean file for\n"
                 "coastdrift --ocean: the same gulf, the same run. The depth is the file's, before\n"
                 "the depth rule the run applies; the current is steady and has no fill.",
                 "coastdrift-convert"};
    app.set_version_flag("--version", convert_version_text());
    app.allow_extras();  // reported below, as the other tools report them
    std::string dir_word;
    std::string output_word;
    app.add_option("DIR", dir_word, "The run directory holding the two text files")->required()->type_name("");
    // A second -o is refused, not taken.
    CLI::Option* output_option = app.add_option("-o,--output", output_word, "The netCDF file to write (default: DIR/ocean.nc)")
                                     ->type_name("FILE")
                                     ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.footer("Exit status: 0 written, 1 an input could not be read, 2 unusable arguments,\n"
               "3 the file could not be written, 4 out of memory or an internal error.");
    try {
        // Help, version and the specific errors all derive from ParseError, so its handler has to
        // stay last or it would catch them too.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitComplete;
    } catch (const CLI::CallForVersion&) {
        out << convert_version_text() << '\n';
        return kExitComplete;
    } catch (const CLI::RequiredError&) {
        return usage_error("no run directory: name the directory that holds " + std::string(kDepthFileName) + " and " +
                           kCurrentFileName);
    } catch (const CLI::ArgumentMismatch&) {
        // The same exception type covers a repeated -o and one without its value; the count tells
        // them apart, being 2 for "-o a.nc -o b.nc".
        if (output_option->count() > 1) return usage_error("-o is given more than once: name one file");
        return usage_error("-o needs a file name");
    } catch (const CLI::ParseError& error) {
        return usage_error(shown_path(error.what()));
    }
    if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
        const std::string& word = extras.front();
        // The first plain word has already gone to DIR, so what remains is an unknown option or a
        // further word. A lone "-" is too short to be an option and is reported as a second
        // directory.
        if (word.size() > 1 && word[0] == '-') return usage_error("unknown option " + coastdrift::quoted(word));
        return usage_error("more than one run directory (" + coastdrift::quoted(word) + " is the second)");
    }
    if (dir_word.empty()) return usage_error("an empty run directory name");
    const bool output_given = output_option->count() > 0;
    // Refused here so that below an empty output_word can only mean that -o was absent, which
    // selects the default name.
    if (output_given && output_word.empty()) return usage_error("-o needs a file name");

    const std::filesystem::path run_dir = dir_word;
    // The default lies inside the run directory, but a relative -o is taken from the current
    // directory: for "runs/a -o sea.nc" the result is sea.nc, not runs/a/sea.nc.
    const std::filesystem::path output = output_word.empty() ? run_dir / kDefaultOceanFileName : std::filesystem::path(output_word);
    std::error_code error;
    // The overloads taking an error code report failure without throwing filesystem_error, which
    // matters because this check stands outside the try block below.
    if (!std::filesystem::is_directory(run_dir, error)) {
        error_message("the run directory " + shown_path(run_dir.string()) +
                      (std::filesystem::exists(run_dir, error) ? " is not a directory" : " does not exist"));
        return kExitInput;
    }
    try {
        const std::filesystem::path depth_path = run_dir / kDepthFileName;
        const std::filesystem::path current_path = run_dir / kCurrentFileName;
        const std::string label = "ocean file " + shown_path(output.string());
        // Compared before anything is read or created, so an -o that names one of the inputs is
        // refused while that input is still intact.
        refuse_clashing_names({{"depth file " + shown_path(depth_path.string()), depth_path, false},
                               {"current file " + shown_path(current_path.string()), current_path, false},
                               {label + (output_given ? " (-o)" : ""), output, true}});

        // The files as they are: a missing one is an error here, not created,
        // and the depth rule is the run's to apply.
        auto grid = std::make_unique<Grid>();
        // Applying the depth rule here would store an 8 m sea cell as 15 m and contradict the
        // comment attribute written with depth.
        const GridReport report = read_grid_files(*grid, run_dir, MissingInput::refuse, DepthRule::keep);
        // Warnings do not stop the conversion or change the exit status.
        for (const std::string& warning : report.warnings) err << "coastdrift-convert: warning: " << warning << "\n";

        OceanFileText text;
        text.title = "coastdrift gulf from " + depth_path.string() + " and " + kCurrentFileName;
        text.source = convert_version_text();
        for (int a = 0; a < argc; ++a) text.history += (a > 0 ? " " : "") + std::string(argv[a]);
        write_ocean_file(*grid, output, label, text);
        // Reached only after the commit, so the message is not printed for a file that failed on
        // the way.
        out << "ocean file written to " << shown_path(output.string()) << " (" << kNx << " x " << kNy << " cells)\n";
    } catch (const Failure& failure) {
        error_message(failure.what());
        // The failure's kind selects the status, so an unreadable input and an unwritable output
        // end differently.
        return exit_status(failure.kind);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so it must be caught before the general handler,
        // which would call it an internal error.
        error_message("out of memory");
        return kExitInternal;
    } catch (const std::exception& failure) {
        error_message(std::string("internal error: ") + failure.what());
        return kExitInternal;
    }
    return kExitComplete;
}

}  // namespace coastdrift::convert
