"""The netCDF files read by the client users open them with: xarray.

    /usr/bin/python3 netcdf_client_test.py COASTDRIFT DATA_DIR [long]

Runs coastdrift in command-line mode and checks both files: dimensions, every
attribute (as exact strings), the CF structure (coordinates, bounds, cell
methods, calendars), that xarray opens and loads every variable without a
single warning, the status of each particle at every output time against its
stop, the fill after a stop, the sample particles' values against their text
trajectory files, the stop variables against their last record, the summary
against the stops, the fields against the particles, the concentration
holding all the drifting mass (also on a gulf with a wide band of wet flats),
the mass balance, and that a run repeated from its run.toml gives the same
values; and, for a run on an ocean model's sea of 40 x 30 cells open to the
north and the east, that the fields file is on those cells and counts the
exits of each open side along it; and for a run with --coast strand, the
stranded in the flags, the stops, the summary and the fields; and for a run
with --netcdf-precision single, the float32 of the double run's values, the
float fill, and the rest of the double file; and that a run's cloud file has
the same bytes on one processor as on all. With "long": a run of 100,000 particles
completes and its file opens.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy as np
    import xarray as xr
except ImportError as missing:
    if os.environ.get("CI"):
        raise
    print("skipped: xarray is not installed for this python3 (Debian packages python3-xarray python3-netcdf4)")
    sys.exit(77)

# The runs take the classic scheme: the fates, counts and spreads these checks
# look at come from its model, the dialogue's, which the golden runs fix.
COASTDRIFT = DATA = None
PYTHON = "/usr/bin/python3"  # Debian's, which python3-xarray serves
FILL = 9.969209968386869e36
CELL_X, CELL_Y = 1358.0, 1779.0
LAND_DEPTH = float(np.float32(1.1))  # a cell this shallow or shallower holds a particle back
FLATS_WIDTH = 5  # sea cells of each row, from the west, turned into wet flats in the "flats" run


def copy_inputs(directory, flats=False):
    for name in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
        shutil.copy(os.path.join(DATA, name), directory)
    if flats:
        widen_flats(os.path.join(directory, "Bathymetry.dat"))


def widen_flats(path):
    """The sample gulf with a band of wet flats (1.5 m) along its western
    shore, where the outflow from the Axios Delta runs."""
    with open(path) as f:
        records = [line.split() for line in f if line.strip()]
    depth = {(int(v[0]), int(v[1])): float(v[6]) for v in records}
    flats = set()
    for j in range(1, 47):
        sea = [i for i in range(1, 63) if depth[(i, j)] > 2.0]
        flats.update((i, j) for i in sea[:FLATS_WIDTH])
    with open(path, "w") as f:
        for v in records:
            if (int(v[0]), int(v[1])) in flats:
                v[6] = "1.5"
            f.write(" ".join(v) + "\n")


def run_in(directory, *options, flats=False, scheme="classic"):
    copy_inputs(directory, flats)
    result = subprocess.run([COASTDRIFT, "--scheme", scheme, "--dir", directory, "--quiet", *options], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("coastdrift failed: " + result.stderr)
    return result


def open_file(path):
    return xr.open_dataset(path).load()


def run_outputs(directory):
    """The cloud and fields files and the summary a run left in directory."""
    with open(os.path.join(directory, "summary.json")) as f:
        summary = json.load(f)
    return (open_file(os.path.join(directory, "cloud.nc")), open_file(os.path.join(directory, "fields.nc")), summary)


def load_under_warnings_as_errors(path):
    """Opens the file with xarray in a Python where every warning is an
    error, loading every variable: (status, stderr, stdout)."""
    script = ("import sys, xarray as xr\n"
              "with xr.open_dataset(sys.argv[1]) as ds:\n"
              "    for name in ds.variables:\n"
              "        ds[name].load()\n"
              "print('loaded')\n")
    result = subprocess.run([PYTHON, "-W", "error", "-c", script, path], capture_output=True, text=True)
    return result.returncode, result.stderr, result.stdout


def raw_attributes(path):
    """Every variable's attributes as the file holds them, nothing decoded."""
    with xr.open_dataset(path, decode_cf=False) as ds:
        result = {}
        for name, variable in ds.variables.items():
            attributes = {}
            for key, value in variable.attrs.items():
                attributes[key] = value.tolist() if isinstance(value, np.ndarray) else (
                    value.item() if isinstance(value, np.generic) else value)
            result[name] = attributes
        result[""] = dict(ds.attrs)
        return result


def input_depths(directory):
    """The depth of each cell (row, column) as Bathymetry.dat gives it."""
    depth = np.zeros((46, 62))
    with open(os.path.join(directory, "Bathymetry.dat")) as f:
        for line in f:
            v = line.split()
            depth[int(v[1]) - 1, int(v[0]) - 1] = float(v[6])
    return depth


def seconds(times):
    return (times - times[0]) / np.timedelta64(1, "s")


def text_records(path):
    """The records of a trajectory file: (time_d, x, y, z, mass, status)."""
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")
    number = int(lines[0].split()[-1])
    records = []
    for line in lines[2:]:
        if line:
            v = line.split()
            records.append((float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), int(v[5])))
    return number, records


SAMPLE_COORDINATES = "time lat lon depth"
STATUS_FLAGS = {"flag_values": [0, 1, 2, 3],
                "flag_meanings": "drifting on_sea_bed not_released_yet left_through_open_boundary"}
STATUS_COMMENT = ("Before a particle's release its status is 2 (not released yet); from the first output time at or after "
                  "its stop, its status holds how it stopped (1 on the sea bed, 3 left through the open boundary). At "
                  "those times x, y, lon, lat, depth and mass are the fill value; the stop itself, exactly, is in "
                  "stop_time, stop_x, stop_y, stop_depth and stop_status, the release in release_time. The fill value is "
                  "no particle status.")
FROM_RELEASE = "seconds from the release, the reference time of time:units; "


def cloud_attributes(time_units, mass_units, time_comment=None):
    time = {"standard_name": "time", "long_name": "time", "units": time_units, "calendar": "standard", "axis": "T"}
    if time_comment:
        time["comment"] = time_comment
    return {
        "trajectory": {"cf_role": "trajectory_id", "long_name": "particle number"},
        "time": time,
        "x": {"_FillValue": FILL, "standard_name": "projection_x_coordinate",
              "long_name": "x, metres east of the grid's lower-left corner", "units": "m",
              "coordinates": SAMPLE_COORDINATES},
        "y": {"_FillValue": FILL, "standard_name": "projection_y_coordinate",
              "long_name": "y, metres north of the grid's lower-left corner", "units": "m",
              "coordinates": SAMPLE_COORDINATES},
        "lon": {"_FillValue": FILL, "standard_name": "longitude", "long_name": "longitude", "units": "degrees_east"},
        "lat": {"_FillValue": FILL, "standard_name": "latitude", "long_name": "latitude", "units": "degrees_north"},
        "depth": {"_FillValue": FILL, "standard_name": "depth", "long_name": "depth below the surface", "units": "m",
                  "positive": "down"},
        "mass": {"_FillValue": FILL, "long_name": "particle mass", "units": mass_units,
                 "coordinates": SAMPLE_COORDINATES},
        "status": {"_FillValue": -127, "long_name": "particle status: drifting, or how it stopped",
                   "coordinates": SAMPLE_COORDINATES, "comment": STATUS_COMMENT, **STATUS_FLAGS},
        "stop_time": {"_FillValue": FILL, "long_name": "time from the release to the particle's stop", "units": "s",
                      "comment": FROM_RELEASE + "the fill value for a particle still drifting at the end of the run"},
        "stop_x": {"_FillValue": FILL, "standard_name": "projection_x_coordinate",
                   "long_name": "x where the particle stopped, metres east of the grid's lower-left corner", "units": "m"},
        "stop_y": {"_FillValue": FILL, "standard_name": "projection_y_coordinate",
                   "long_name": "y where the particle stopped, metres north of the grid's lower-left corner",
                   "units": "m"},
        "stop_depth": {"_FillValue": FILL, "long_name": "depth where the particle stopped", "units": "m",
                       "positive": "down"},
        "stop_status": {"_FillValue": -127,
                        "long_name": "how the particle stopped, 0 for a particle still drifting at the end of the run",
                        **STATUS_FLAGS},
        # The run's one release: the release of each particle, and the release's description.
        "origin": {"long_name": "the release the particle belongs to, numbered from 1 along the release dimension",
                   "flag_values": 1, "flag_meanings": "release-1"},
        "release_time": {"long_name": "time of the particle's release", "units": time_units, "calendar": "standard",
                         "comment": "the start of the first time step that moves the particle: at the output "
                                    "times before it the particle's status is 2 (not released yet); at an output time "
                                    "equal to it the particle is at its starting point"},
        "release_name": {"long_name": "name of the release"},
        "release_x": {"standard_name": "projection_x_coordinate",
                      "long_name": "x of the release point, metres east of the grid's lower-left corner", "units": "m"},
        "release_y": {"standard_name": "projection_y_coordinate",
                      "long_name": "y of the release point, metres north of the grid's lower-left corner", "units": "m"},
        "release_lon": {"long_name": "longitude of the release point", "units": "degrees_east"},
        "release_lat": {"long_name": "latitude of the release point", "units": "degrees_north"},
        "release_depth": {"long_name": "depth of the release below the surface", "units": "m", "positive": "down"},
        "release_radius": {"long_name": "radius of the disc around the release point the particles start in, 0 for "
                                        "the point itself", "units": "m"},
        "release_start": {"long_name": "start of the release", "units": time_units, "calendar": "standard"},
        "release_duration": {"long_name": "duration of the release, over which its particles enter the water evenly "
                                          "spread", "units": "s", "comment": "0: every particle at the start"},
        "release_particles": {"long_name": "particles of the release", "units": "1"},
        "release_particle_mass": {"long_name": "mass of each of the release's particles at its release",
                                  "units": mass_units},
        "release_settling_velocity": {"long_name": "settling velocity of the release's particles, positive downward",
                                      "units": "m s-1"},
        "release_decay_rate": {"long_name": "decay rate of the release's substance: its mass falls as "
                                            "exp(-rate * time since release)", "units": "s-1",
                               "comment": "0 for a conservative substance"},
    }


def fields_attributes(time_units, mass_units, concentration_units, time_comment=None):
    time = {"standard_name": "time", "long_name": "time", "units": time_units, "calendar": "standard", "axis": "T",
            "bounds": "time_bnds"}
    if time_comment:
        time["comment"] = time_comment
    point, since_release = "time: point", "time: sum"

    def cells(long_name, units, cell_methods):
        return {"long_name": long_name, "units": units, "coordinates": "lon lat", "cell_methods": cell_methods}

    def balance(long_name, cell_methods):
        return {"long_name": long_name, "units": mass_units, "cell_methods": cell_methods}

    return {
        "time": time,
        "time_bnds": {},
        "x": {"standard_name": "projection_x_coordinate",
              "long_name": "x of the cell centre, metres east of the grid's lower-left corner", "units": "m",
              "axis": "X", "bounds": "x_bnds"},
        "x_bnds": {},
        "y": {"standard_name": "projection_y_coordinate",
              "long_name": "y of the cell centre, metres north of the grid's lower-left corner", "units": "m",
              "axis": "Y", "bounds": "y_bnds"},
        "y_bnds": {},
        "lon": {"standard_name": "longitude", "long_name": "longitude of the cell centre", "units": "degrees_east"},
        "lat": {"standard_name": "latitude", "long_name": "latitude of the cell centre", "units": "degrees_north"},
        "water_depth": {
            "_FillValue": FILL, "standard_name": "sea_floor_depth_below_sea_surface",
            "long_name": "the cell's water depth as the model holds it, wherever a particle can be", "units": "m",
            "coordinates": "lon lat",
            "comment": "Every cell deeper than 1.1 m, the depth at or below which a cell holds a particle back: the "
                       "sea, and the flats of 1.1 to 2 m that the depth rule takes for land but a particle can enter, "
                       "and the release cell if it holds water; the fill value elsewhere."},
        "drifting_count": cells("drifting particles in the cell", "1", point),
        "drifting_mass": cells("mass of the drifting particles in the cell", mass_units, point),
        "concentration": {
            **cells("drifting mass per cubic metre of the cell's water column", concentration_units, point),
            "_FillValue": FILL,
            "comment": "drifting_mass / (cell area * water_depth); the fill value where water_depth is, which no "
                       "particle can reach"},
        "sea_bed_count": cells("particles that have reached the sea bed in the cell since the release", "1",
                               since_release),
        "sea_bed_mass": cells("mass that has reached the sea bed in the cell since the release, each particle at its "
                              "mass when it settled", mass_units, since_release),
        "left_count": {"long_name": "particles that have left through the open boundary in the column since the "
                                    "release", "units": "1", "cell_methods": since_release},
        "first_arrival": {
            "_FillValue": FILL,
            "long_name": "time from the release to the first particle's arrival on the sea bed in the cell",
            "units": "s", "coordinates": "lon lat", "comment": FROM_RELEASE + "the fill value where no particle arrived"},
        "mass_drifting": balance("mass of the drifting particles", point),
        "mass_on_sea_bed": balance("mass on the sea bed, each particle at the mass it had when it settled",
                                   since_release),
        "mass_gone": balance("mass gone through the open boundary, each particle at the mass it had when it left",
                             since_release),
        "mass_decayed": {
            **balance("mass lost to decay: the sum over the particles of the release mass less the mass now, or at the "
                      "stop", since_release),
            "comment": "mass_drifting + mass_on_sea_bed + mass_gone + mass_decayed is the released mass, to rounding: "
                       "each term is summed on its own"},
    }


class NetcdfFilesTest(unittest.TestCase):
    RUNS = {
        # A heavy decaying substance in the bay: particles reach the sea bed.
        "settling": (["--site", "1", "--particles", "100", "--diameter", "0.0005", "--half-life", "0.5", "--mass", "3",
                      "--mass-units", "kg", "--days", "2", "--start", "2026-06-01T06:00:00"], False),
        # Light particles at Nea Michaniona: some leave through the open boundary.
        "leaving": (["--site", "3", "--particles", "60", "--diameter", "0", "--conservative", "--output-every", "7200"],
                    False),
        # From the Axios Delta onto a wide band of wet flats, decaying.
        "flats": (["--site", "2", "--particles", "200", "--diameter", "0", "--half-life", "1.5", "--mass", "2",
                   "--mass-units", "g", "--days", "2"], True),
    }

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-netcdf-test-")
        cls.dirs = {}
        cls.files = {}
        for name, (options, flats) in cls.RUNS.items():
            directory = os.path.join(cls.top, name)
            os.mkdir(directory)
            run_in(directory, *options, "--netcdf", "--summary", "--fields", flats=flats)
            cls.dirs[name] = directory
            cls.files[name] = (open_file(os.path.join(directory, "cloud.nc")),
                               open_file(os.path.join(directory, "fields.nc")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def cloud(self, name):
        return self.files[name][0]

    def fields(self, name):
        return self.files[name][1]

    def summary(self, name):
        with open(os.path.join(self.dirs[name], "summary.json")) as f:
            return json.load(f)

    def test_dimensions_and_time(self):
        settling = self.cloud("settling")
        self.assertEqual(dict(settling.sizes), {"trajectory": 100, "time": 49, "release": 1})
        self.assertEqual(list(settling.trajectory.values[:3]), [1, 2, 3])
        self.assertEqual(str(settling.time.values[0])[:19], "2026-06-01T06:00:00")
        self.assertEqual(str(settling.time.values[1])[:19], "2026-06-01T07:00:00")
        leaving = self.cloud("leaving")
        self.assertEqual(dict(leaving.sizes), {"trajectory": 60, "time": 61, "release": 1})
        self.assertIn("nominal", leaving.time.attrs["comment"])
        fields = self.fields("settling")
        self.assertEqual(dict(fields.sizes), {"time": 49, "y": 46, "x": 62, "nv": 2})
        np.testing.assert_array_equal(fields.time.values, settling.time.values)

    def test_every_attribute_as_written(self):
        nominal = "nominal release time: the run was given no --start"
        expected = {
            "settling": ("seconds since 2026-06-01 06:00:00", "kg", "kg m-3", None),
            "leaving": ("seconds since 2000-01-01 00:00:00", "1", "m-3", nominal),
            "flats": ("seconds since 2000-01-01 00:00:00", "g", "g m-3", nominal),
        }
        for name, (time_units, mass_units, concentration_units, comment) in expected.items():
            cloud = raw_attributes(os.path.join(self.dirs[name], "cloud.nc"))
            globals_ = cloud.pop("")
            self.assertEqual(cloud, cloud_attributes(time_units, mass_units, comment), name)
            self.assertEqual((globals_["Conventions"], globals_["featureType"]), ("CF-1.10", "trajectory"))
            fields = raw_attributes(os.path.join(self.dirs[name], "fields.nc"))
            self.assertEqual(fields.pop("")["Conventions"], "CF-1.10")
            self.assertEqual(fields, fields_attributes(time_units, mass_units, concentration_units, comment), name)
        ds = self.cloud("settling")
        self.assertIn("--particles 100", ds.attrs["history"])
        self.assertTrue(ds.attrs["source"].startswith("coastdrift "))
        self.assertEqual(ds.attrs["release_site"], "Thessaloniki Bay")
        self.assertEqual(ds.attrs["half_life_d"], 0.5)
        self.assertEqual(ds.attrs["particles"], 100)

    def test_the_header_as_ncdump_shows_it(self):
        """The declarations a CF check reads first, as CDL."""
        def header(name, file):
            return subprocess.run(["ncdump", "-h", os.path.join(self.dirs[name], file)], capture_output=True,
                                  text=True, check=True).stdout

        cloud = header("settling", "cloud.nc")
        for line in ("\tbyte status(trajectory, time) ;\n\t\tstatus:_FillValue = -127b ;\n",
                     "\t\tstatus:flag_values = 0b, 1b, 2b, 3b ;\n",
                     '\t\tmass:units = "kg" ;\n\t\tmass:coordinates = "time lat lon depth" ;\n',
                     '\tdouble stop_time(trajectory) ;\n\t\tstop_time:_FillValue = 9.96920996838687e+36 ;\n'):
            self.assertIn(line, cloud)
        fields = header("leaving", "fields.nc")
        for line in ("\tnv = 2 ;\n", '\t\ttime:bounds = "time_bnds" ;\n', "\tdouble time_bnds(time, nv) ;\n\tdouble x(x) ;\n",
                     "\tdouble x_bnds(x, nv) ;\n", "\tdouble y_bnds(y, nv) ;\n",
                     '\t\tconcentration:units = "m-3" ;\n', '\t\tleft_count:cell_methods = "time: sum" ;\n'):
            self.assertIn(line, fields)

    def test_cf_structure(self):
        """Coordinates name other variables, bounds have the vertex dimension,
        a method other than point has bounds, every date has the time's
        calendar, and a variable that may hold the fill value is no date."""
        for name in self.RUNS:
            for file in ("cloud.nc", "fields.nc"):
                path = os.path.join(self.dirs[name], file)
                with xr.open_dataset(path, decode_cf=False) as ds:
                    for var, v in ds.variables.items():
                        where = (name, file, var)
                        for coordinate in v.attrs.get("coordinates", "").split():
                            self.assertIn(coordinate, ds.variables, where)
                            self.assertNotEqual(coordinate, var, where)
                            self.assertNotIn("coordinates", ds[coordinate].attrs, where)
                            self.assertTrue(set(ds[coordinate].dims) <= set(v.dims), where)
                        if "bounds" in v.attrs:
                            bounds = ds[v.attrs["bounds"]]
                            self.assertEqual(bounds.dims, v.dims + ("nv",), where)
                            self.assertEqual(ds.sizes["nv"], 2)
                        for axis, method in zip(*[iter(v.attrs.get("cell_methods", "").split())] * 2):
                            self.assertEqual(axis, "time:", where)
                            self.assertIn(method, ("point", "sum"), where)
                            self.assertEqual(ds.time.attrs["bounds"], "time_bnds", where)
                        units = v.attrs.get("units", "")
                        if " since " in units:
                            self.assertEqual(v.attrs.get("calendar"), ds.time.attrs["calendar"], where)
                            if var != "time_bnds":
                                self.assertIn(var, ("time", "release_time", "release_start"), where)
                            self.assertNotIn("_FillValue", v.attrs, where)

    def test_xarray_decodes_both_files_without_a_warning(self):
        """Every variable loaded with every warning an error, in a fresh
        interpreter, as a user would start it."""
        script = ("import sys, xarray as xr\n"
                  "for path in sys.argv[1:]:\n"
                  "    with xr.open_dataset(path) as ds:\n"
                  "        for name in ds.variables:\n"
                  "            ds[name].load()\n"
                  "print('loaded', len(sys.argv) - 1)\n")
        paths = [os.path.join(self.dirs[name], file) for name in self.RUNS for file in ("cloud.nc", "fields.nc")]
        result = subprocess.run([PYTHON, "-W", "error", "-c", script, *paths], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr, result.stdout), (0, "", "loaded %d\n" % len(paths)))

    def test_status_counts_each_fate_at_every_time(self):
        for name, fate in (("settling", 1), ("leaving", 3), ("flats", 0)):
            ds = self.cloud(name)
            stop_status, stop_time = ds.stop_status.values, ds.stop_time.values
            self.assertFalse(np.isnan(stop_status).any(), name)
            self.assertEqual(set(np.unique(stop_status)) - {0, 1, 3}, set(), name)
            self.assertGreater(np.sum(stop_status == 0), 0, name)
            if fate:
                self.assertGreater(np.sum(stop_status == fate), 0, name)
            self.assertFalse(np.isnan(ds.status.values).any(), name)
            stopped_by = stop_time[:, None] <= seconds(ds.time.values)[None, :]  # NaN: still drifting
            for code in (1, 3):
                expected = np.sum((stop_status == code)[:, None] & stopped_by, axis=0)
                np.testing.assert_array_equal((ds.status == code).sum("trajectory").values, expected,
                                              err_msg="%s %d" % (name, code))
            np.testing.assert_array_equal((ds.status == 0).sum("trajectory").values,
                                          ds.sizes["trajectory"] - stopped_by.sum(axis=0), err_msg=name)
            if fate:
                self.assertGreater(int((ds.status.isel(time=-1) == fate).sum()), 0, name)

    def test_fill_after_a_stop_and_the_stops(self):
        for name in self.RUNS:
            ds = self.cloud(name)
            times = seconds(ds.time.values)
            for t in range(ds.sizes["trajectory"]):
                status = ds.stop_status.values[t]
                drifting = status == 0
                self.assertEqual(drifting, math.isnan(ds.stop_time.values[t]), (name, t))
                for variable in ("stop_x", "stop_y", "stop_depth"):
                    self.assertEqual(drifting, math.isnan(ds[variable].values[t]), (name, t, variable))
                after = np.zeros(times.shape, bool) if drifting else times >= ds.stop_time.values[t]
                for variable in ("x", "y", "lon", "lat", "depth", "mass"):
                    values = ds[variable].values[t]
                    self.assertTrue(np.all(np.isnan(values[after])), (name, t, variable))
                    self.assertTrue(np.all(np.isfinite(values[~after])), (name, t, variable))
                np.testing.assert_array_equal(ds.status.values[t], np.where(after, status, 0), err_msg=str((name, t)))

    def test_sample_particles_equal_their_text_records(self):
        total_compared = 0
        for name in self.RUNS:
            ds = self.cloud(name)
            every = ds.attrs["output_every_s"]
            for k in range(1, 6):
                number, records = text_records(os.path.join(self.dirs[name], "particle_%d.txt" % k))
                t = number - 1
                compared = 0
                for m in range(1, ds.sizes["time"]):
                    step = int(m * every / 20)
                    if step > len(records) or ds.status.values[t, m] != 0:
                        continue
                    time_d, x, y, z, mass, status = records[step - 1]
                    self.assertEqual(status, 0)
                    self.assertAlmostEqual(time_d, m * every / 86400, delta=5e-7)
                    self.assertAlmostEqual(ds.x.values[t, m], x, delta=5e-7)
                    self.assertAlmostEqual(ds.y.values[t, m], y, delta=5e-7)
                    self.assertAlmostEqual(ds.depth.values[t, m], -z, delta=5e-7)
                    self.assertAlmostEqual(ds.mass.values[t, m], mass, delta=5e-7)
                    compared += 1
                if len(records) > every / 20:  # it was adrift at the first output time
                    self.assertGreater(compared, 0, (name, k))
                total_compared += compared
                last = records[-1]
                self.assertEqual(ds.stop_status.values[t], last[5])
                if last[5] != 0:
                    # The stop itself: the last record, its depth positive down.
                    self.assertAlmostEqual(ds.stop_x.values[t], last[1], delta=5e-7)
                    self.assertAlmostEqual(ds.stop_y.values[t], last[2], delta=5e-7)
                    self.assertAlmostEqual(ds.stop_depth.values[t], last[3] if last[5] == 3 else -last[3], delta=5e-7)
                    self.assertAlmostEqual(ds.stop_time.values[t] / 86400, last[0], delta=5e-7)
                    self.assertEqual(ds.status.values[t, -1], last[5])
        self.assertGreater(total_compared, 100)

    def test_summary_counts_the_stops(self):
        for name in self.RUNS:
            ds = self.cloud(name)
            summary = self.summary(name)
            stops = ds.stop_status.values
            self.assertEqual(summary["particles"], ds.sizes["trajectory"])
            self.assertEqual(summary["sea_bed"]["particles"], int(np.sum(stops == 1)))
            self.assertEqual(summary["open_boundary"]["particles"], int(np.sum(stops == 3)))
            self.assertEqual(summary["drifting"]["particles"], int(np.sum(stops == 0)))

    def test_fields_sum_to_the_summary_and_count_the_trajectories(self):
        for name in self.RUNS:
            ds, fields, summary = self.cloud(name), self.fields(name), self.summary(name)
            self.assertEqual(fields.lon.dims, ("y", "x"))
            last = fields.isel(time=-1)
            self.assertEqual(int(last.drifting_count.sum()), summary["drifting"]["particles"])
            self.assertEqual(int(last.sea_bed_count.sum()), summary["sea_bed"]["particles"])
            self.assertEqual(int(last.left_count.sum()), summary["open_boundary"]["particles"])
            self.assertAlmostEqual(float(last.mass_drifting), summary["drifting"]["mass"], places=9)
            self.assertAlmostEqual(float(last.sea_bed_mass.sum()), summary["sea_bed"]["mass"], places=9)
            self.assertAlmostEqual(float(last.mass_on_sea_bed), summary["sea_bed"]["mass"], places=9)
            self.assertAlmostEqual(float(last.mass_gone), summary["open_boundary"]["mass"], places=9)
            # At every output time, the drifting particles counted by cell by hand.
            for m in range(fields.sizes["time"]):
                x, y = ds.x.values[:, m], ds.y.values[:, m]
                adrift = ds.status.values[:, m] == 0
                cell = ((y[adrift] // CELL_Y).astype(int), (x[adrift] // CELL_X).astype(int))
                counts = np.zeros((46, 62), int)
                np.add.at(counts, cell, 1)
                np.testing.assert_array_equal(fields.drifting_count.values[m], counts, err_msg=str((name, m)))
                mass = np.zeros((46, 62))
                np.add.at(mass, cell, ds.mass.values[adrift, m])
                np.testing.assert_allclose(fields.drifting_mass.values[m], mass, rtol=1e-12, atol=0)
                np.testing.assert_allclose(float(fields.mass_drifting[m]), mass.sum(), rtol=1e-12)
                self.assertEqual(int(fields.sea_bed_count.values[m].sum()),
                                 int(((ds.stop_status.values == 1) & (ds.status.values[:, m] == 1)).sum()))
        # The footprint of the settling run: where particles reached the sea bed, and when first.
        fields, ds = self.fields("settling"), self.cloud("settling")
        footprint = fields.sea_bed_count.values[-1] > 0
        self.assertTrue(footprint.any())
        self.assertTrue(np.all(np.isfinite(fields.first_arrival.values[footprint])))
        self.assertTrue(np.all(np.isnan(fields.first_arrival.values[~footprint])))
        self.assertEqual(np.nanmin(fields.first_arrival.values), np.nanmin(ds.stop_time.values[ds.stop_status == 1]))

    def test_bounds_of_the_cells_and_of_the_times(self):
        fields = self.fields("leaving")
        np.testing.assert_array_equal(fields.x_bnds.values[:, 0], CELL_X * np.arange(62))
        np.testing.assert_array_equal(fields.x_bnds.values[:, 1], CELL_X * np.arange(1, 63))
        np.testing.assert_array_equal(fields.y_bnds.values[:, 0], CELL_Y * np.arange(46))
        np.testing.assert_array_equal(fields.y_bnds.values[:, 1], CELL_Y * np.arange(1, 47))
        np.testing.assert_array_equal(fields.x.values, CELL_X * (np.arange(62) + 0.5))
        # From the release to each output time: the span of the cumulative fields.
        np.testing.assert_array_equal(fields.time_bnds.values[:, 0], np.repeat(fields.time.values[0], 61))
        np.testing.assert_array_equal(fields.time_bnds.values[:, 1], fields.time.values)

    def test_water_depth_wherever_a_particle_can_be(self):
        for name in self.RUNS:
            stored = input_depths(self.dirs[name])
            expected = np.where(stored > 2.0, np.maximum(stored, 15.0), np.where(stored > LAND_DEPTH, stored, np.nan))
            np.testing.assert_array_equal(self.fields(name).water_depth.values, expected, err_msg=name)
        flats = input_depths(self.dirs["flats"])
        self.assertGreater(int(np.sum((flats > LAND_DEPTH) & (flats <= 2.0))), 150)

    def test_the_concentration_holds_all_the_drifting_mass(self):
        """Concentration times the water in the cell, summed over the cells,
        is the drifting mass at every output time, the wet flats included."""
        for name in self.RUNS:
            fields = self.fields(name)
            depth = fields.water_depth.values
            volume = CELL_X * CELL_Y * depth
            concentration = fields.concentration.values
            self.assertTrue(np.array_equal(np.isnan(concentration), np.broadcast_to(np.isnan(depth), concentration.shape)))
            held = np.nansum(concentration * volume, axis=(1, 2))
            np.testing.assert_allclose(held, fields.mass_drifting.values, rtol=1e-13, atol=0, err_msg=name)
            occupied = fields.drifting_count.values > 0
            self.assertTrue(np.all(np.isfinite(concentration[occupied])), name)
        # The flats run puts particles on the flats, where the depth rule's
        # land mask alone would lose a good share of the drifting mass.
        fields = self.fields("flats")
        stored = input_depths(self.dirs["flats"])
        sea = stored > 2.0
        on_flats = (fields.drifting_count.values * ~sea).sum(axis=(1, 2))
        self.assertGreater(int(on_flats.max()), 20)
        in_sea_cells = (fields.drifting_mass.values * sea).sum(axis=(1, 2))
        self.assertLess(float(np.min(in_sea_cells / fields.mass_drifting.values)), 0.8)

    def test_the_mass_balance_closes_at_every_time(self):
        for name in self.RUNS:
            fields, ds, summary = self.fields(name), self.cloud(name), self.summary(name)
            initial = summary["initial_mass"]
            total = (fields.mass_drifting + fields.mass_on_sea_bed + fields.mass_gone + fields.mass_decayed).values
            np.testing.assert_allclose(total, initial, rtol=1e-12, atol=0, err_msg=name)
            decayed = fields.mass_decayed.values
            self.assertTrue(np.all(np.diff(decayed) >= 0), name)
            mass0 = ds.attrs["particle_mass"]
            if ds.attrs["substance"] == "conservative":
                np.testing.assert_array_equal(decayed, np.zeros(decayed.shape), err_msg=name)
            else:
                # While nothing has stopped, what the particles lost, from their masses in the cloud file.
                for m in np.flatnonzero(fields.mass_on_sea_bed.values + fields.mass_gone.values == 0):
                    lost = np.sum(mass0 - ds.mass.values[:, m])
                    np.testing.assert_allclose(decayed[m], lost, rtol=1e-12, atol=1e-12, err_msg=str((name, m)))
                self.assertGreater(decayed[-1], 0.1 * initial)
            remaining = summary["drifting"]["mass"] + summary["sea_bed"]["mass"] + summary["open_boundary"]["mass"]
            self.assertAlmostEqual(decayed[-1], initial - remaining, delta=1e-12 * initial)
            np.testing.assert_allclose(fields.mass_on_sea_bed.values, fields.sea_bed_mass.sum(("y", "x")).values,
                                       rtol=1e-12, atol=0)

    def test_a_run_repeated_from_its_scenario_gives_the_same_values(self):
        again = os.path.join(self.top, "again")
        os.mkdir(again)
        run_in(again, "--config", os.path.join(self.dirs["settling"], "run.toml"))
        first = self.cloud("settling")
        second = open_file(os.path.join(again, "cloud.nc"))
        for variable in ("x", "y", "lon", "lat", "depth", "mass", "status", "stop_time", "stop_x", "stop_y", "stop_depth",
                         "stop_status"):
            np.testing.assert_array_equal(first[variable].values, second[variable].values, err_msg=variable)
        self.assertEqual(second.mass.attrs["units"], "kg")


def write_ocean(path, nx, ny, cell, u, v, depth):
    """An ocean model's steady sea on nx x ny cells of cell metres, as such
    files are: x and y in metres, longitude and latitude beside them, land
    where the depth is 0 (the first column and the first row)."""
    x = (np.arange(nx) + 0.5) * cell
    y = (np.arange(ny) + 0.5) * cell
    h = np.full((ny, nx), float(depth))
    h[:, 0] = 0.0
    h[0, :] = 0.0
    lon = 23.0 + 0.006 * np.arange(nx)[None, :] + 0.0 * y[:, None]
    lat = 40.0 + 0.0045 * np.arange(ny)[:, None] + 0.0 * x[None, :]
    xr.Dataset({
        "u": (("y", "x"), np.full((ny, nx), u), {"standard_name": "sea_water_x_velocity", "units": "m s-1"}),
        "v": (("y", "x"), np.full((ny, nx), v), {"standard_name": "sea_water_y_velocity", "units": "m s-1"}),
        "depth": (("y", "x"), h, {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m", "positive": "down"}),
        "lon": (("y", "x"), lon, {"standard_name": "longitude", "units": "degrees_east"}),
        "lat": (("y", "x"), lat, {"standard_name": "latitude", "units": "degrees_north"}),
    }, coords={"x": ("x", x, {"standard_name": "projection_x_coordinate", "units": "m", "axis": "X"}),
               "y": ("y", y, {"standard_name": "projection_y_coordinate", "units": "m", "axis": "Y"})}).to_netcdf(path)
    return lon, lat


def exit_cells(x, y, nx, ny, dx, dy):
    """Where the particles that left went out, as the fields file counts
    them on a grid open to the north and the east: the north first at the
    corner; the cell along the side, one beyond the grid counted in the edge's."""
    north, east = np.zeros(nx, dtype=int), np.zeros(ny, dtype=int)
    for px, py in zip(x, y):
        along = lambda v, size, n: min(max(int(math.floor(v / size)) + 1 if v >= 0 else 0, 1), n)
        if py >= dy * (ny - 0.5):
            north[along(px, dx, nx) - 1] += 1
        elif px >= dx * (nx - 0.5):
            east[along(py, dy, ny) - 1] += 1
        else:
            raise AssertionError("a particle gone at (%r, %r), beyond neither line" % (px, py))
    return north, east


class OceanGridFieldsTest(unittest.TestCase):
    """A run on an ocean model's sea of 40 x 30 cells of 500 m, open to the
    north and the east, the cloud carried north-east: the fields file is on
    that grid and counts the exits of each open side along it."""
    NX, NY, CELL = 40, 30, 500.0

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="coastdrift-netcdf-ocean-")
        ocean = os.path.join(cls.dir, "ocean.nc")
        cls.lon, cls.lat = write_ocean(ocean, cls.NX, cls.NY, cls.CELL, 0.06, 0.04, 10.0)
        result = subprocess.run([COASTDRIFT, "--scheme", "classic", "--ocean", ocean, "--open-sides", "north,east",
                                 "--dir", cls.dir, "--quiet", "--position", "14000,9000", "--particles", "600", "--days", "1",
                                 "--settling-velocity", "0.0003", "--conservative", "--netcdf", "--fields", "--summary"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            shutil.rmtree(cls.dir)
            raise AssertionError("coastdrift failed: " + result.stderr)
        cls.cloud, cls.fields, cls.summary = run_outputs(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_cells_are_the_oceans(self):
        f = self.fields
        self.assertEqual((f.sizes["x"], f.sizes["y"], f.sizes["nv"]), (self.NX, self.NY, 2))
        np.testing.assert_array_equal(f.x.values, (np.arange(self.NX) + 0.5) * self.CELL)
        np.testing.assert_array_equal(f.y.values, (np.arange(self.NY) + 0.5) * self.CELL)
        np.testing.assert_array_equal(f.x_bnds.values[:, 0], np.arange(self.NX) * self.CELL)
        np.testing.assert_array_equal(f.y_bnds.values[:, 1], np.arange(1, self.NY + 1) * self.CELL)
        np.testing.assert_array_equal(f.lon.values, self.lon)
        np.testing.assert_array_equal(f.lat.values, self.lat)
        self.assertEqual(f.drifting_count.dims, ("time", "y", "x"))
        # Land where the ocean has no depth; the sea at the depth rule's 15 m.
        self.assertTrue(np.isnan(f.water_depth.values[0, :]).all() and np.isnan(f.water_depth.values[:, 0]).all())
        np.testing.assert_array_equal(f.water_depth.values[1:, 1:], 15.0)

    def test_each_open_side_counts_its_exits_along_it(self):
        f, c = self.fields, self.cloud
        self.assertEqual(f.attrs["coastdrift_open_sides"], "north,east")
        self.assertEqual(f.left_count_north.dims, ("time", "x"))
        self.assertEqual(f.left_count_east.dims, ("time", "y"))
        self.assertNotIn("left_count_west", f.variables)
        # The south is closed: its variable is there, as files have it, all zero.
        self.assertEqual(f.left_count.dims, ("time", "x"))
        self.assertEqual(int(f.left_count.values.sum()), 0)
        self.assertIn("closed in this run", f.left_count.attrs["comment"])
        gone = c.stop_status.values == 3
        north, east = exit_cells(c.stop_x.values[gone], c.stop_y.values[gone], self.NX, self.NY, self.CELL, self.CELL)
        self.assertGreater(north.sum(), 0)
        self.assertGreater(east.sum(), 0)
        np.testing.assert_array_equal(f.left_count_north.values[-1], north)
        np.testing.assert_array_equal(f.left_count_east.values[-1], east)
        self.assertEqual(int(north.sum() + east.sum()), self.summary["open_boundary"]["particles"])
        # Counted from the run's start: never fewer at a later output time.
        for side in (f.left_count_north, f.left_count_east):
            self.assertTrue((np.diff(side.values, axis=0) >= 0).all())

    def test_the_fields_hold_the_cloud_on_these_cells(self):
        f, c = self.fields, self.cloud
        np.testing.assert_array_equal((c.status == 0).sum("trajectory").values, f.drifting_count.sum(("y", "x")).values)
        self.assertEqual(int(f.sea_bed_count.values[-1].sum()), self.summary["sea_bed"]["particles"])
        # Each drifting particle in the cell of its position.
        last = c.isel(time=-1)
        drifting = last.status.values == 0
        i = np.floor(last.x.values[drifting] / self.CELL).astype(int)
        j = np.floor(last.y.values[drifting] / self.CELL).astype(int)
        counts = np.zeros((self.NY, self.NX), dtype=int)
        np.add.at(counts, (j, i), 1)
        np.testing.assert_array_equal(f.drifting_count.values[-1], counts)

    def test_xarray_decodes_it_without_a_warning(self):
        self.assertEqual(load_under_warnings_as_errors(os.path.join(self.dir, "fields.nc")), (0, "", "loaded\n"))


class StrandTest(unittest.TestCase):
    """A run with --coast strand in Thessaloniki Bay: the stranded fate in
    the status flags, the stops, the summary and the fields file."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="coastdrift-netcdf-strand-")
        run_in(cls.dir, "--site", "1", "--particles", "400", "--diameter", "0", "--conservative", "--days", "1",
               "--coast", "strand", "--netcdf", "--fields", "--summary")
        cls.cloud, cls.fields, cls.summary = run_outputs(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_flags_name_the_stranded(self):
        attributes = raw_attributes(os.path.join(self.dir, "cloud.nc"))
        for name in ("status", "stop_status"):
            self.assertEqual(attributes[name]["flag_values"], [0, 1, 2, 3, 4])
            self.assertEqual(attributes[name]["flag_meanings"],
                             "drifting on_sea_bed not_released_yet left_through_open_boundary stranded")
        self.assertEqual(self.cloud.attrs["coast"], "strand")

    def test_the_stranded_stop_where_their_last_position_was(self):
        c = self.cloud
        stranded = (c.stop_status == 4).values
        count = int(stranded.sum())
        self.assertGreater(count, 0)
        self.assertEqual(count, self.summary["stranded"]["particles"])
        # At the last output time the status holds 4 and the position is the
        # fill value; the stop has its position.
        last = (c.status == 4).values[:, -1]
        np.testing.assert_array_equal(last, stranded)
        self.assertTrue(np.all(np.isfinite(c.stop_x.values[stranded])))
        self.assertTrue(np.all(np.isnan(c.x.values[stranded, -1])))
        self.assertEqual(int((c.status == 4).sum("trajectory")[-1]), count)

    def test_the_fields_count_the_stranded_and_the_balance_closes(self):
        f = self.fields
        self.assertEqual(int(f.stranded_count[-1].sum()), self.summary["stranded"]["particles"])
        self.assertEqual(float(f.mass_stranded[-1]), self.summary["stranded"]["mass"])
        np.testing.assert_array_equal(f.stranded_mass.sum(("y", "x")).values, f.mass_stranded.values)
        total = (f.mass_drifting + f.mass_on_sea_bed + f.mass_gone + f.mass_stranded + f.mass_decayed).values
        np.testing.assert_allclose(total, 400.0, rtol=1e-12, atol=0)
        # At every output time, the stranded so far.
        np.testing.assert_array_equal(f.stranded_count.sum(("y", "x")).values,
                                      (self.cloud.status == 4).sum("trajectory").values)


class StoppedMassTest(unittest.TestCase):
    """A decaying substance that settles and strands, on each scheme: the
    sound scheme's mass on the sea bed and stranded goes on decaying, the
    classic scheme's keeps its mass at the stop."""

    RELEASE = ("--site", "1", "--walk", "classic", "--particles", "400", "--settling-velocity", "0.0005", "--half-life", "0.5",
               "--mass", "10", "--days", "1", "--coast", "strand", "--netcdf", "--fields", "--summary")

    @classmethod
    def setUpClass(cls):
        cls.dirs = {}
        cls.runs = {}
        for scheme in ("sound", "classic"):
            directory = tempfile.mkdtemp(prefix="coastdrift-netcdf-stopped-")
            cls.dirs[scheme] = directory
            run_in(directory, *cls.RELEASE, scheme=scheme)
            cls.runs[scheme] = run_outputs(directory)

    @classmethod
    def tearDownClass(cls):
        for directory in cls.dirs.values():
            shutil.rmtree(directory)

    def stopped_by_time(self, cloud, fate):
        """Per output time, how many particles have stopped with fate so far."""
        times = (cloud.time.values - cloud.time.values[0]) / np.timedelta64(1, "s")
        stop = cloud.stop_time.values  # seconds from the release, the run's start here
        stopped = cloud.stop_status.values == fate
        return times, np.array([int(np.sum(stopped & (stop <= t))) for t in times]), stop, stopped

    def test_the_files_say_what_becomes_of_stopped_mass(self):
        for scheme, word in (("sound", "decaying: "), ("classic", "held: ")):
            cloud, fields, _ = self.runs[scheme]
            for ds in (cloud, fields):
                self.assertTrue(ds.attrs["stopped_mass"].startswith(word), (scheme, ds.attrs["stopped_mass"]))
        self.assertIn("decaying on where it lies", self.runs["sound"][1].mass_on_sea_bed.attrs["long_name"])
        self.assertIn("when it settled", self.runs["classic"][1].mass_on_sea_bed.attrs["long_name"])

    def test_the_sound_schemes_stopped_mass_is_at_the_mass_of_the_time(self):
        cloud, fields, summary = self.runs["sound"]
        rate = float(cloud.release_decay_rate.values[0])
        for fate, total, cells in ((1, fields.mass_on_sea_bed, fields.sea_bed_mass), (4, fields.mass_stranded, fields.stranded_mass)):
            times, count, _, _ = self.stopped_by_time(cloud, fate)
            self.assertGreater(count[-1], 0, fate)
            # Every particle was released at the start, so each stopped one
            # has the mass of that time.
            expected = count * (10.0 * np.exp(-rate * times))
            np.testing.assert_allclose(total.values, expected, rtol=1e-12, atol=0, err_msg=str(fate))
            np.testing.assert_allclose(cells.sum(("y", "x")).values, total.values, rtol=1e-12, atol=0)
        self.assertAlmostEqual(summary["sea_bed"]["mass"], float(fields.mass_on_sea_bed[-1]), places=9)
        self.assertAlmostEqual(summary["stranded"]["mass"], float(fields.mass_stranded[-1]), places=9)
        total = (fields.mass_drifting + fields.mass_on_sea_bed + fields.mass_gone + fields.mass_stranded + fields.mass_decayed).values
        np.testing.assert_allclose(total, 4000.0, rtol=1e-12, atol=0)

    def test_the_classic_schemes_stopped_mass_is_at_the_mass_of_its_stop(self):
        cloud, fields, summary = self.runs["classic"]
        rate = float(cloud.release_decay_rate.values[0])
        for fate, total in ((1, fields.mass_on_sea_bed), (4, fields.mass_stranded)):
            times, count, stop, stopped = self.stopped_by_time(cloud, fate)
            self.assertGreater(count[-1], 0, fate)
            # A particle's last step, whose start mass it keeps, ends at its stop.
            expected = [np.sum(10.0 * np.exp(-rate * stop[stopped & (stop <= t)])) for t in times]
            np.testing.assert_allclose(total.values, expected, rtol=1e-12, atol=0, err_msg=str(fate))
        # Once all have settled the sea bed's mass stays.
        self.assertEqual(float(fields.mass_on_sea_bed[-1]), float(fields.mass_on_sea_bed[-2]))
        self.assertAlmostEqual(summary["sea_bed"]["mass"], float(fields.mass_on_sea_bed[-1]), places=9)
        total = (fields.mass_drifting + fields.mass_on_sea_bed + fields.mass_gone + fields.mass_stranded + fields.mass_decayed).values
        np.testing.assert_allclose(total, 4000.0, rtol=1e-12, atol=0)


class SinglePrecisionTest(unittest.TestCase):
    """The same run with --netcdf-precision single and with double: the six
    variables of the samples are float32, each value the double's np.float32,
    the fill where the double file has it; everything else as in the double
    file; the file smaller; xarray opens it without a warning."""

    REALS = ("x", "y", "lon", "lat", "depth", "mass")
    COMMENT = ("single precision: each value is the model's double rounded to the nearest float, the fill value the "
               "float's")
    # Decaying particles reaching the sea bed, released over three hours:
    # the fill both before a release and after a stop.
    OPTIONS = ("--site", "1", "--particles", "150", "--diameter", "0.0005", "--half-life", "0.5", "--mass", "3",
               "--mass-units", "kg", "--days", "2", "--release-duration", "3h", "--netcdf")

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-netcdf-single-")
        cls.paths = {}
        for precision in ("single", "double"):
            directory = os.path.join(cls.top, precision)
            os.mkdir(directory)
            run_in(directory, *cls.OPTIONS, "--netcdf-precision", precision)
            cls.paths[precision] = os.path.join(directory, "cloud.nc")
        cls.single, cls.double = (cls.load(cls.paths[p]) for p in ("single", "double"))
        cls.raw_single, cls.raw_double = (cls.load(cls.paths[p], decode_cf=False) for p in ("single", "double"))

    @staticmethod
    def load(path, **options):
        with xr.open_dataset(path, **options) as ds:
            return ds.load()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def test_each_value_is_the_float32_of_the_double_and_the_fill_is_where_it_was(self):
        for name in self.REALS:
            single, double = self.single[name].values, self.double[name].values
            self.assertEqual((single.dtype, double.dtype), (np.float32, np.float64), name)
            np.testing.assert_array_equal(single, double.astype(np.float32), err_msg=name)
            np.testing.assert_array_equal(np.isnan(single), np.isnan(double), err_msg=name)
            # Both kinds of fill, and values the float rounded.
            status = self.single.status.values
            for code in (1, 2):  # on the sea bed, not released yet
                self.assertGreater(int(np.isnan(single[status == code]).sum()), 0, (name, code))
                self.assertTrue(np.all(np.isnan(single[status == code])), (name, code))
            present = ~np.isnan(double)
            if name != "depth":
                self.assertGreater(int((single[present] != double[present]).sum()), present.sum() // 2, name)
        # As the file holds them, undecoded: the float fill in place of the double's.
        for name in self.REALS:
            raw = self.raw_single[name].values
            self.assertEqual(raw.dtype, np.float32, name)
            np.testing.assert_array_equal(raw.view(np.uint32),
                                          self.raw_double[name].values.astype(np.float32).view(np.uint32), err_msg=name)
            self.assertGreater(int((raw == np.float32(FILL)).sum()), 0, name)

    def test_attributes_as_in_the_double_file_with_the_float_fill_and_a_comment(self):
        single, double = raw_attributes(self.paths["single"]), raw_attributes(self.paths["double"])
        globals_single, globals_double = single.pop(""), double.pop("")
        self.assertEqual(globals_single.pop("precision"), "single")
        self.assertNotIn("precision", globals_double)
        for attributes in (globals_single, globals_double):
            attributes.pop("history")
        self.assertEqual(globals_single, globals_double)
        for name in self.REALS:
            self.assertEqual(single[name].pop("comment"), self.COMMENT, name)
            self.assertNotIn("comment", double[name], name)
        self.assertEqual(single, double)
        for name in self.REALS:
            fill = self.raw_single[name].attrs["_FillValue"]
            self.assertEqual((fill.dtype, fill.tobytes()), (np.float32, np.float32(FILL).tobytes()), name)

    def test_every_other_variable_is_the_double_files(self):
        single, double = self.raw_single, self.raw_double
        self.assertEqual(set(single.variables), set(double.variables))
        others = [name for name in double.variables if name not in self.REALS]
        self.assertIn("stop_x", others)
        for name in others:
            self.assertEqual(single[name].dtype, double[name].dtype, name)
            np.testing.assert_array_equal(single[name].values, double[name].values, err_msg=name)

    def test_the_header_as_ncdump_shows_it(self):
        header = subprocess.run(["ncdump", "-h", self.paths["single"]], capture_output=True, text=True, check=True).stdout
        for line in ("\tfloat x(trajectory, time) ;\n\t\tx:_FillValue = 9.96921e+36f ;\n",
                     "\tfloat mass(trajectory, time) ;\n\t\tmass:_FillValue = 9.96921e+36f ;\n",
                     "\tdouble stop_x(trajectory) ;\n\t\tstop_x:_FillValue = 9.96920996838687e+36 ;\n",
                     '\t\t:precision = "single" ;\n'):
            self.assertIn(line, header)

    def test_the_file_is_smaller(self):
        single, double = os.path.getsize(self.paths["single"]), os.path.getsize(self.paths["double"])
        self.assertLess(single, 0.85 * double, (single, double))

    def test_xarray_decodes_it_without_a_warning(self):
        self.assertEqual(load_under_warnings_as_errors(self.paths["single"]), (0, "", "loaded\n"))

    def test_run_toml_repeats_the_file(self):
        again = os.path.join(self.top, "again")
        os.mkdir(again)
        copy_inputs(again)
        result = subprocess.run([COASTDRIFT, "--config", os.path.join(self.top, "single", "run.toml"), "--dir", again,
                                 "--quiet"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        ds = self.load(os.path.join(again, "cloud.nc"))
        for name in self.REALS:
            self.assertEqual(ds[name].dtype, np.float32, name)
            np.testing.assert_array_equal(ds[name].values, self.single[name].values, err_msg=name)


class ProcessorsTest(unittest.TestCase):
    """The cloud file's bytes do not depend on the processors the run has:
    on one, its time loop and the compression of its chunks each on one
    thread; on every one, on as many as there are."""

    RUN = ("--site", "2", "--particles", "12000", "--diameter", "0.0001", "--conservative", "--days", "0.1",
           "--output-every", "1440", "--netcdf")

    def run_on(self, processors):
        """The cloud file of the run on these processors, always in the same
        directory (its name is in the file's history)."""
        directory = os.path.join(self.top, "run")
        os.mkdir(directory)
        try:
            copy_inputs(directory)
            result = subprocess.run([COASTDRIFT, "--scheme", "sound", "--dir", directory, "--quiet", *self.RUN],
                                    capture_output=True, text=True, preexec_fn=lambda: os.sched_setaffinity(0, processors))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(directory, "cloud.nc"), "rb") as f:
                return f.read()
        finally:
            shutil.rmtree(directory)

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="coastdrift-netcdf-processors-")

    def tearDown(self):
        shutil.rmtree(self.top)

    def test_one_processor_or_all_give_the_same_bytes(self):
        every = sorted(os.sched_getaffinity(0))
        if len(every) < 2:
            self.skipTest("one processor only")
        one = self.run_on({every[0]})
        self.assertEqual(self.run_on(set(every)), one)
        self.assertEqual(self.run_on(set(every[:2])), one)


class LargeCloudTest(unittest.TestCase):
    def test_a_hundred_thousand_particles(self):
        directory = tempfile.mkdtemp(prefix="coastdrift-netcdf-large-")
        try:
            run_in(directory, "--site", "2", "--particles", "100000", "--diameter", "0.0001", "--conservative", "--days",
                   "0.25", "--netcdf", "--fields")
            ds = open_file(os.path.join(directory, "cloud.nc"))
            self.assertEqual(dict(ds.sizes), {"trajectory": 100000, "time": 7, "release": 1})
            self.assertTrue(np.all(np.isfinite(ds.x.values[:, 0])))
            fields = open_file(os.path.join(directory, "fields.nc"))
            total = (fields.mass_drifting + fields.mass_on_sea_bed + fields.mass_gone + fields.mass_decayed).values
            np.testing.assert_allclose(total, 100000.0, rtol=1e-12, atol=0)
            np.testing.assert_array_equal((ds.status == 0).sum("trajectory").values, fields.drifting_count.sum(("y", "x")))
        finally:
            shutil.rmtree(directory)


if __name__ == "__main__":
    COASTDRIFT, DATA = sys.argv[1], sys.argv[2]
    tests = [LargeCloudTest] if sys.argv[3:] == ["long"] else [NetcdfFilesTest, OceanGridFieldsTest, StrandTest, StoppedMassTest,
                                                                  SinglePrecisionTest, ProcessorsTest]
    del sys.argv[1:]
    suite = unittest.TestSuite(unittest.TestLoader().loadTestsFromTestCase(t) for t in tests)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
