"""Runs on an ocean model's file, end to end, read back with xarray.

    /usr/bin/python3 ocean_run_test.py COASTDRIFT

The ocean files are written here with xarray in the style of ocean models'
products (float32 coordinates and fields, times in "hours since 2020-01-01
00:00:00", fills for NaN): all-sea x/y grids of other sizes than the text
grid's 62 x 46, a depth of 30 m everywhere.

Open sides: a uniform eastward current of 0.5 m/s with --open-sides east
carries every particle out through the eastern side, at or beyond the line
through the last column's centres, and none through another; the fields
file's exits by side and row are the stops of the cloud file. Closed on every
side, the same current holds them at the eastern edge.

Windage: with no current and a steady eastward wind of 10 m/s, surface
particles with --windage 0.03 drift 0.3 m/s east on average, within four
standard errors of the classic walk; each one is the particle of the run
without windage moved 0.3 m/s * t, and a particle released at depth is not
moved by the wind at all.

Refusals: a file that does not cover the run, a windage without a wind,
--site with --ocean, a NaN in a sea cell at a later frame (no file left
behind), grids smaller than 3 x 3; each with its status and message, and the
runs just inside each limit.

ocean_physics_test.py, the large clouds, writes its files with write_ocean.
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

try:
    import numpy as np
    import xarray as xr
except ImportError:
    if os.environ.get("CI"):
        raise
    print("skipped: xarray is not installed for this python3 (Debian packages python3-xarray python3-netcdf4)")
    sys.exit(77)

# The runs take the classic scheme: the fates, counts and spreads these checks
# look at come from its model, the dialogue's, which the golden runs fix.
COASTDRIFT = None
FILL = np.float32(1e20)
DEPTH = 30.0  # m, every cell
K = 5.0  # m^2/s: the diffusivity's floor, which a uniform current has everywhere
DT = 20.0  # s, the default time step
DRIFTING, OPEN_BOUNDARY = 0, 3
TIME_UNITS = "hours since 2020-01-01 00:00:00"
# The expected error line of a refused run (with --quiet, the only output).
ERROR = "coastdrift: error: "


def write_ocean(path, u, v=None, cell_m=800.0, hours=None, wind=None, lonlat=None):
    """An ocean file of the current u, v (m/s; (ny, nx), or (time, ny, nx)
    with hours, the frames' times in hours since 2020-01-01), on an x/y grid
    of square cells of cell_m, or with lonlat = (lon0, lat0, step) on a
    longitude/latitude grid whose first centre is at lon0, lat0. wind:
    (eastward, northward), on the current's grid and times. NaN is written as
    the fill value."""
    u = np.asarray(u, dtype="f8")
    v = np.zeros_like(u) if v is None else np.asarray(v, dtype="f8")
    ny, nx = u.shape[-2:]
    if lonlat is None:
        xy = ("y", "x")
        coords = {
            "x": ("x", (cell_m * (np.arange(nx) + 0.5)).astype("f4"),
                  {"standard_name": "projection_x_coordinate", "units": "m", "axis": "X"}),
            "y": ("y", (cell_m * (np.arange(ny) + 0.5)).astype("f4"),
                  {"standard_name": "projection_y_coordinate", "units": "m", "axis": "Y"}),
        }
        names = ("sea_water_x_velocity", "sea_water_y_velocity")
    else:
        lon0, lat0, step = lonlat
        xy = ("lat", "lon")
        coords = {
            "lon": ("lon", (lon0 + step * np.arange(nx)).astype("f4"),
                    {"standard_name": "longitude", "units": "degrees_east"}),
            "lat": ("lat", (lat0 + step * np.arange(ny)).astype("f4"),
                    {"standard_name": "latitude", "units": "degrees_north"}),
        }
        names = ("eastward_sea_water_velocity", "northward_sea_water_velocity")
    dims = xy
    if hours is not None:
        coords["time"] = ("time", np.asarray(hours, dtype="f8"),
                          {"standard_name": "time", "units": TIME_UNITS, "calendar": "standard", "axis": "T"})
        dims = ("time",) + xy
    data = {
        "u": (dims, u.astype("f4"), {"standard_name": names[0], "units": "m s-1"}),
        "v": (dims, v.astype("f4"), {"standard_name": names[1], "units": "m s-1"}),
        "h": (xy, np.full((ny, nx), DEPTH, dtype="f4"),
              {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m"}),
    }
    if wind is not None:
        data["uas"] = (dims, np.asarray(wind[0], dtype="f4"), {"standard_name": "eastward_wind", "units": "m s-1"})
        data["vas"] = (dims, np.asarray(wind[1], dtype="f4"), {"standard_name": "northward_wind", "units": "m s-1"})
    ds = xr.Dataset(data, coords=coords, attrs={"Conventions": "CF-1.8"})
    encoding = {}
    for name in ds.variables:
        if ds[name].dtype.kind == "f":
            encoding[name] = {"_FillValue": FILL if bool(np.isnan(ds[name].values).any()) else None}
    ds.to_netcdf(path, format="NETCDF4", encoding=encoding)


def uniform(nx, ny, value, frames=None):
    shape = (ny, nx) if frames is None else (frames, ny, nx)
    return np.full(shape, float(value))


def coastdrift(directory, *options):
    """The run's status and its standard error, quiet."""
    os.makedirs(directory, exist_ok=True)
    result = subprocess.run([COASTDRIFT, "--scheme", "classic",
                             "--dir", directory, "--quiet", *options], capture_output=True, text=True)
    return result.returncode, result.stderr


def run(directory, *options):
    status, errors = coastdrift(directory, *options)
    if status != 0:
        raise AssertionError("coastdrift failed (%d): %s" % (status, errors))


def open_nc(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with xr.open_dataset(path) as ds:
            return ds.load()


def seconds(ds):
    return (ds.time.values - ds.time.values[0]) / np.timedelta64(1, "s")


def cell_of(position_m, cell_m, cells):
    """The 1-based cell along an axis, clamped to the grid as the model takes it."""
    return np.clip(np.floor(position_m / cell_m).astype(int) + 1, 1, cells)


class OpenSides(unittest.TestCase):
    """A 40 x 25 grid of 800 m cells, all sea, a steady eastward current of
    0.5 m/s; 300 particles from cell (5, 13), 28 km west of the eastern line,
    which the current covers in 15.6 h; the walk (a spread of about 3 km by
    then) leaves every one out within the day."""

    NX, NY, CELL = 40, 25, 800.0
    PARTICLES = 300

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="coastdrift-ocean-sides-"))
        ocean = os.path.join(cls.dir, "east.nc")
        write_ocean(ocean, uniform(cls.NX, cls.NY, 0.5), cell_m=cls.CELL)
        common = ("--ocean", ocean, "--cell", "5,13", "--particles", str(cls.PARTICLES), "--diameter", "0",
                  "--conservative", "--days", "1", "--netcdf", "--fields", "--summary")
        cls.runs = {}
        for sides in ("east", "none"):
            out = os.path.join(cls.dir, sides)
            run(out, *common, "--open-sides", sides)
            cls.runs[sides] = (open_nc(os.path.join(out, "cloud.nc")), open_nc(os.path.join(out, "fields.nc")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_every_particle_leaves_through_the_east_beyond_the_last_centres(self):
        cloud, _ = self.runs["east"]
        east_line = self.CELL * (self.NX - 0.5)  # 31600 m, exact in float32
        np.testing.assert_array_equal(cloud.stop_status.values, OPEN_BOUNDARY)
        self.assertTrue((cloud.stop_x.values >= east_line).all(), cloud.stop_x.values.min())
        # None through another side: closed, they hold the particles in the
        # grid, up to its edge (beyond the line through the outer centres).
        y = cloud.stop_y.values
        self.assertTrue(((y > 0.0) & (y < self.CELL * self.NY)).all())
        drifting = cloud.status.values == DRIFTING
        x = cloud.x.values[drifting]
        self.assertTrue(((x > 0.0) & (x < east_line)).all())
        # The stop is the step that crossed the line: no output time after it
        # finds the particle drifting.
        t = seconds(cloud)
        after = t[None, :] >= cloud.stop_time.values[:, None]
        np.testing.assert_array_equal(cloud.status.values[after], OPEN_BOUNDARY)
        np.testing.assert_array_equal(drifting, ~after)

    def test_the_fields_count_each_exit_at_its_side_and_row(self):
        cloud, fields = self.runs["east"]
        self.assertEqual(fields.attrs["coastdrift_open_sides"], "east")
        self.assertNotIn("left_count_north", fields)
        self.assertNotIn("left_count_west", fields)
        # The southern side's column counts: that side is closed.
        self.assertEqual(int(fields.left_count.sum()), 0)
        east = fields.left_count_east.values
        self.assertEqual(east.shape, (fields.sizes["time"], self.NY))
        self.assertEqual(int(east[-1].sum()), self.PARTICLES)
        # By the row of the candidate position that crossed the line, at every
        # output time since the release.
        t = seconds(cloud)
        rows = cell_of(cloud.stop_y.values, self.CELL, self.NY)
        for m in range(len(t)):
            gone = cloud.stop_time.values <= t[m]
            expected = np.bincount(rows[gone] - 1, minlength=self.NY)
            np.testing.assert_array_equal(east[m], expected, err_msg="output time %d" % m)
        # And the mass balance says the same.
        np.testing.assert_array_equal(fields.mass_gone.values, east.sum(axis=1).astype("f8"))

    def test_closed_on_every_side_the_current_holds_them_at_the_east_edge(self):
        cloud, fields = self.runs["none"]
        self.assertEqual(fields.attrs["coastdrift_open_sides"], "none")
        np.testing.assert_array_equal(cloud.stop_status.values, DRIFTING)
        self.assertEqual(int(fields.left_count.sum()), 0)
        self.assertNotIn("left_count_east", fields)
        x = cloud.x.values[:, -1]
        self.assertTrue((x < self.CELL * self.NX).all(), x.max())
        # The walk, 100 m a step at most, against 10 m of current: the
        # particles a day on pile up within two cells of the edge (an
        # equilibrium that thins e-fold every 170 m westward).
        self.assertTrue((x > self.CELL * (self.NX - 2)).all(), x.min())


def walk_sd(t_s):
    """The classic walk's standard deviation along an axis after t_s: K w dt a
    step, w uniform in (-1, 1), a variance of (K dt)^2 / 3 a step."""
    return math.sqrt(t_s / DT / 3.0) * K * DT


class Windage(unittest.TestCase):
    """No current; a steady eastward wind of 10 m/s in the ocean file; a 60 x
    40 grid of 800 m, all sea, closed; 2000 particles from cell (20, 20) for
    half a day (0.3 m/s carries them 13 km east, the walk spreads them by a
    standard deviation of 2.7 km; a side, where a particle would be held
    back, lies 15 km, 5.7 of those, beyond the cloud's centre).

    The classic walk adds K w dt per step, w uniform in (-1, 1), K = 5 m^2/s
    (the floor: a uniform current has no deformation): a variance of
    (K dt)^2 / 3 per step, n (K dt)^2 / 3 after n steps; the mean of N
    particles lies within its standard error sqrt(n / N) K dt / sqrt(3) of
    the drift, and the checks allow 4 of them."""

    NX, NY, CELL = 60, 40, 800.0
    PARTICLES, DAYS, WINDAGE, WIND = 2000, 0.5, 0.03, 10.0

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="coastdrift-ocean-wind-"))
        ocean = os.path.join(cls.dir, "wind.nc")
        write_ocean(ocean, uniform(cls.NX, cls.NY, 0.0), cell_m=cls.CELL,
                    wind=(uniform(cls.NX, cls.NY, cls.WIND), uniform(cls.NX, cls.NY, 0.0)))
        common = ("--ocean", ocean, "--cell", "20,20", "--particles", str(cls.PARTICLES), "--diameter", "0",
                  "--conservative", "--days", str(cls.DAYS), "--open-sides", "none", "--netcdf", "--threads", "3")
        cls.clouds = {}
        for name, options in (("surface", ("--windage", str(cls.WINDAGE))), ("calm", ()),
                              ("deep", ("--windage", str(cls.WINDAGE), "--release-depth", "1")),
                              ("deep calm", ("--release-depth", "1"))):
            out = os.path.join(cls.dir, name.replace(" ", "-"))
            run(out, *common, *options)
            cls.clouds[name] = open_nc(os.path.join(out, "cloud.nc"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_surface_particles_drift_with_the_share_of_the_wind(self):
        cloud = self.clouds["surface"]
        np.testing.assert_array_equal(cloud.stop_status.values, DRIFTING)
        t = seconds(cloud)
        dx = cloud.x.values - cloud.x.values[:, :1]
        dy = cloud.y.values - cloud.y.values[:, :1]
        for m in range(1, len(t)):
            error = walk_sd(t[m]) / math.sqrt(self.PARTICLES)
            self.assertLess(abs(float(np.mean(dx[:, m])) - self.WINDAGE * self.WIND * t[m]), 4 * error, "hour %d" % m)
            self.assertLess(abs(float(np.mean(dy[:, m]))), 4 * error, "hour %d" % m)
        # The wind adds no spread: the variance is the walk's, within four
        # standard errors of a sample variance (sqrt(2 / (N - 1)) of it for a
        # sum of many steps, near normal).
        variance = walk_sd(t[-1]) ** 2
        tolerance = 4 * math.sqrt(2.0 / (self.PARTICLES - 1)) * variance
        self.assertLess(abs(float(np.var(dx[:, -1], ddof=1)) - variance), tolerance)

    def test_each_surface_particle_is_the_calm_runs_moved_by_the_wind(self):
        # The same draws of the walk (each particle's stream is its own): x
        # differs by 0.3 m/s * t up to the rounding of the sums (2160 of
        # about 2e4 m, 4e-12 m each), y not at all.
        wind, calm = self.clouds["surface"], self.clouds["calm"]
        t = seconds(wind)
        moved = np.broadcast_to(self.WINDAGE * self.WIND * t, wind.x.shape)
        np.testing.assert_allclose(wind.x.values - calm.x.values, moved, rtol=0, atol=1e-6)
        np.testing.assert_array_equal(wind.y.values, calm.y.values)

    def test_a_particle_at_depth_is_not_moved_by_the_wind(self):
        deep, calm = self.clouds["deep"], self.clouds["deep calm"]
        np.testing.assert_array_equal(deep.depth.values, 1.0)
        np.testing.assert_array_equal(deep.x.values, calm.x.values)
        np.testing.assert_array_equal(deep.y.values, calm.y.values)
        t = seconds(deep)
        mean = float(np.mean(deep.x.values[:, -1] - deep.x.values[:, 0]))
        self.assertLess(abs(mean), 4 * walk_sd(t[-1]) / math.sqrt(self.PARTICLES))


class Refusals(unittest.TestCase):
    """What a run on an ocean file refuses before or during its time loop:
    the status, the whole message, and no file left in --dir; and the run
    just inside each limit, which completes."""

    NX, NY = 40, 25
    RELEASE = ("--cell", "5,13", "--particles", "20", "--diameter", "0", "--conservative")
    OUTPUTS = ("--netcdf", "--fields", "--summary")

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="coastdrift-ocean-refusals-"))
        nx, ny = cls.NX, cls.NY
        cls.hours6 = os.path.join(cls.dir, "six-hours.nc")
        write_ocean(cls.hours6, uniform(nx, ny, 0.1, 7), hours=np.arange(7))
        # A NaN at frame 4 (04:00) in cell (21, 11), which is sea; and one in
        # cell (3, 2) at every frame, which is land (no current in the first
        # frame), as a fill is.
        u = uniform(nx, ny, 0.1, 7)
        u[4, 10, 20] = np.nan
        u[:, 1, 2] = np.nan
        cls.nan = os.path.join(cls.dir, "nan-at-frame-4.nc")
        write_ocean(cls.nan, u, hours=np.arange(7))
        cls.grids = {}
        for nx, ny in ((2, 2), (2, 3), (3, 2), (3, 3)):
            path = os.path.join(cls.dir, "grid-%dx%d.nc" % (nx, ny))
            write_ocean(path, uniform(nx, ny, 0.0))
            cls.grids[nx, ny] = path
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def fresh_dir(self):
        Refusals.count += 1
        return os.path.join(self.dir, "run-%d" % self.count)

    def refused(self, status, message, *options):
        out = self.fresh_dir()
        got, errors = coastdrift(out, *options, *self.OUTPUTS)
        self.assertEqual((got, errors), (status, message))
        self.assertEqual(os.listdir(out), [])

    def completes(self, *options):
        out = self.fresh_dir()
        got, errors = coastdrift(out, *options, *self.OUTPUTS)
        self.assertEqual((got, errors), (0, ""))
        self.assertIn("cloud.nc", os.listdir(out))

    def test_a_file_that_does_not_cover_the_run(self):
        ocean = 'ocean file "%s"' % self.hours6
        file_span = ": its times run from 2020-01-01 00:00:00 to 2020-01-01 06:00:00, which does not cover the run from "
        remedy = " (give another --start or --days)\n"
        cases = [
            # --start, --days: the run's span, as the message gives it.
            ("2020-01-01T00:00:00", "1", "2020-01-01 00:00:00 to 2020-01-02 00:00:00"),
            # One step past the file's end, and one before its start.
            ("2020-01-01T00:00:20", "0.25", "2020-01-01 00:00:20 to 2020-01-01 06:00:20"),
            ("2019-12-31T23:59:40", "0.25", "2019-12-31 23:59:40 to 2020-01-01 05:59:40"),
        ]
        for start, days, span in cases:
            with self.subTest(start=start, days=days):
                self.refused(1, ERROR + ocean + file_span + span + remedy, "--ocean", self.hours6, *self.RELEASE,
                             "--start", start, "--days", days)
        # Exactly the file's span, with and without --start (the file's first time).
        self.completes("--ocean", self.hours6, *self.RELEASE, "--start", "2020-01-01T00:00:00", "--days", "0.25")
        self.completes("--ocean", self.hours6, *self.RELEASE, "--days", "0.25")

    def test_a_windage_needs_a_wind(self):
        self.refused(2, ERROR + 'release "release-1": windage 0.03 needs a wind: --wind FILE, or an --ocean file with '
                     "eastward_wind and northward_wind\n",
                     "--ocean", self.hours6, *self.RELEASE, "--days", "0.25", "--windage", "0.03")
        self.completes("--ocean", self.hours6, *self.RELEASE, "--days", "0.25", "--windage", "0")

    def test_a_site_belongs_to_the_text_files_gulf(self):
        self.refused(2, ERROR + 'release "release-1": --site names a cell of the text files\' gulf; with --ocean place a '
                     "release by --cell, --position or --lonlat\n",
                     "--ocean", self.hours6, "--site", "1", "--particles", "20", "--diameter", "0", "--conservative",
                     "--days", "0.25")

    def test_a_nan_in_a_sea_cell_at_a_later_frame(self):
        message = (ERROR + 'ocean file "%s": variable "u" has no value (a fill or NaN) at frame 4 (2020-01-01 04:00 UTC) '
                   "in cell (21, 11), which is sea: give it in every sea cell at every time (land is where the first "
                   "frame has no current)\n"
                   "coastdrift: the run's files were not written; those of an earlier run are untouched\n" % self.nan)
        # The run needs frame 4 from the step that starts at 03:00.
        self.refused(1, message, "--ocean", self.nan, *self.RELEASE, "--days", "0.25")
        self.refused(1, message, "--ocean", self.nan, *self.RELEASE, "--start", "2020-01-01T00:00:20", "--days", "0.125")
        # A run that ends at 03:00 never needs it (the land cell's NaN is no fault).
        self.completes("--ocean", self.nan, *self.RELEASE, "--days", "0.125")

    def test_a_failed_run_leaves_an_earlier_runs_files_as_they_were(self):
        out = self.fresh_dir()
        run(out, "--ocean", self.hours6, *self.RELEASE, "--days", "0.125", *self.OUTPUTS)
        before = {}
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                before[name] = f.read()
        status, _ = coastdrift(out, "--ocean", self.nan, *self.RELEASE, "--days", "0.25", *self.OUTPUTS)
        self.assertEqual(status, 1)
        after = {}
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                after[name] = f.read()
        self.assertEqual(sorted(after), sorted(before))
        self.assertTrue(after == before)

    def test_a_grid_smaller_than_three_by_three(self):
        for nx, ny in ((2, 2), (2, 3), (3, 2)):
            with self.subTest(nx=nx, ny=ny):
                self.refused(1, ERROR + 'ocean file "%s": a grid of %d x %d cells; the model needs at least 3 x 3\n'
                             % (self.grids[nx, ny], nx, ny), "--ocean", self.grids[nx, ny], "--cell", "1,1",
                             "--particles", "20", "--diameter", "0", "--conservative", "--days", "0.125")
        self.completes("--ocean", self.grids[3, 3], "--cell", "2,2", "--particles", "20", "--diameter", "0",
                       "--conservative", "--days", "0.125")


if __name__ == "__main__":
    COASTDRIFT = sys.argv[1]
    del sys.argv[1:]
    unittest.main(verbosity=2)
