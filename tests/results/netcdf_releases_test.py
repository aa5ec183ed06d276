"""The netCDF files of several releases, read with xarray, as users open them.

    /usr/bin/python3 netcdf_releases_test.py WRITER COASTDRIFT DATA_DIR [run]

WRITER is release_files_writer, which makes the files of a small made-up run
through the program's own outputs (three releases of different substances,
their particles interleaved, one never released; and one release at the
start). The files open and load without a warning; each particle's origin
decodes through the flags to its release's name, and selecting a release by
origin gives its particles and its share of the fields; a particle not
released yet is the fill value (NaN) with status 2 before its release_time;
the fields by origin sum over origin to the totals, counts exactly and masses
to the bit; the mass balance, with the mass not released yet, holds every
release's mass at every output time; one release keeps the fields file as it
was, without the origin dimension.

With "run": the same of a real run of three [[release]] tables.
"""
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
except ImportError:
    if os.environ.get("CI"):
        raise
    print("skipped: xarray is not installed for this python3 (Debian packages python3-xarray python3-netcdf4)")
    sys.exit(77)

WRITER = COASTDRIFT = DATA = None
PYTHON = "/usr/bin/python3"  # Debian's, which python3-xarray serves
CELL_X, CELL_Y = 1358.0, 1779.0
POSITION_VARIABLES = ("x", "y", "lon", "lat", "depth", "mass")
NOT_RELEASED, DRIFTING, SEA_BED, OPEN_BOUNDARY = 2, 0, 1, 3

# The writer's made-up run (see release_files_writer.cpp): name, particles,
# start, duration, mass0, and the point.
DT, STEPS, EVERY = 20.0, 630, 30
TIMES = STEPS // EVERY + 1
PLANS = [
    ("outfall-A", 8, 0.0, 0.0, 2.0, (CELL_X * 9.5, CELL_Y * 9.5)),
    ("river_mouth.2", 12, 1800.0, 5400.0, 0.5, (CELL_X * 9.5 + 300.0, CELL_Y * 9.5 + 200.0)),
    ("pier", 6, 3000.0, 20000.0, 1.25, (CELL_X * 9.5 - 300.0, CELL_Y * 9.5)),
]


def entry_step(start, duration, k, n):
    return math.ceil((start + (duration * k) / n) / DT) + 1


def particles_in_order(plans):
    """(release index, release time) of each particle, numbered as they enter."""
    entering = []
    for r, (_, n, start, duration, _, _) in enumerate(plans):
        entering.extend((entry_step(start, duration, k, n), r) for k in range(n))
    entering.sort(key=lambda e: e[0])  # stable: by release within a step
    return [(r, (step - 1) * DT) for step, r in entering]


def seconds(times, reference):
    return (times - reference) / np.timedelta64(1, "s")


def load(path):
    return xr.open_dataset(path).load()


def decoded_names(ds):
    """Each trajectory's release name, decoded through origin's flags."""
    meanings = dict(zip(ds.origin.attrs["flag_values"].tolist(), ds.origin.attrs["flag_meanings"].split()))
    return [meanings[int(k)] for k in ds.origin.values]


class ReleaseChecks:
    """The checks of any file pair of several releases; self.cloud, self.fields,
    self.names, self.masses (each release's mass0), self.counts,
    self.never_released and self.order_matters (the releases' masses share
    cells so that the order of a sum over origin tells) set up."""

    def test_the_origin_flags_name_the_releases(self):
        ds, fields = self.cloud, self.fields
        self.assertEqual(ds.origin.attrs["flag_values"].tolist(), list(range(1, len(self.names) + 1)))
        self.assertEqual(ds.origin.attrs["flag_meanings"].split(), self.names)
        self.assertEqual(list(ds.release_name.values), self.names)
        self.assertEqual(list(fields.release_name.values), self.names)
        self.assertEqual(fields.origin.attrs["flag_meanings"].split(), self.names)
        np.testing.assert_array_equal(fields.origin.values, np.arange(1, len(self.names) + 1))
        names = decoded_names(ds)
        self.assertEqual([names.count(n) for n in self.names], self.counts)
        np.testing.assert_array_equal(ds.release_particles.values, self.counts)
        self.assertEqual(ds.sizes["release"], len(self.names))

    def test_a_release_is_selected_by_its_origin(self):
        ds, fields = self.cloud, self.fields
        for k, name in enumerate(self.names, start=1):
            chosen = ds.isel(trajectory=ds.origin == k)
            self.assertEqual(chosen.sizes["trajectory"], self.counts[k - 1], name)
            self.assertTrue(bool((chosen.origin == k).all()), name)
            masked = ds.where(ds.origin == k)
            others = ds.origin.values != k
            self.assertTrue(np.isnan(masked.x.values[others]).all(), name)
            np.testing.assert_array_equal(masked.x.values[~others], ds.x.values[~others], err_msg=name)
            # Its drifting particles, counted from the cloud, are its share of the fields.
            adrift = chosen.status == DRIFTING
            np.testing.assert_array_equal(adrift.sum("trajectory").values,
                                          fields.drifting_count_by_origin.sel(origin=k).sum(("y", "x")).values,
                                          err_msg=name)
            np.testing.assert_allclose(chosen.mass.where(adrift).sum("trajectory").values,
                                       fields.drifting_mass_by_origin.sel(origin=k).sum(("y", "x")).values,
                                       rtol=1e-12, atol=0, err_msg=name)
            stopped = chosen.stop_status == SEA_BED
            times = seconds(ds.time.values, ds.time.values[0])
            settled = (stopped.values[:, None] & (chosen.stop_time.values[:, None] <= times[None, :])).sum(axis=0)
            np.testing.assert_array_equal(settled, fields.sea_bed_count_by_origin.sel(origin=k).sum(("y", "x")).values,
                                          err_msg=name)

    def test_a_particle_not_released_yet_is_nan_with_status_2(self):
        ds = self.cloud
        self.assertEqual(ds.release_time.dtype, np.dtype("datetime64[ns]"))
        start = ds.time.values[0]
        released = seconds(ds.release_time.values, start)
        times = seconds(ds.time.values, start)
        before = times[None, :] < released[:, None]
        self.assertGreater(int(before.sum()), 0)
        for variable in POSITION_VARIABLES:
            self.assertTrue(np.isnan(ds[variable].values[before]).all(), variable)
        # Waiting exactly until the release time: from then on in the water,
        # at that output time at its release point.
        np.testing.assert_array_equal(ds.status.values == NOT_RELEASED, before)
        at = np.flatnonzero(released > 0)
        at = at[np.isin(released[at], times)]
        self.assertGreater(len(at), 0)
        for p in at:
            m = int(np.flatnonzero(times == released[p])[0])
            r = int(ds.origin.values[p]) - 1
            self.assertEqual(ds.status.values[p, m], DRIFTING, p)
            if float(ds.release_radius.values[r]) == 0.0:
                self.assertEqual((ds.x.values[p, m], ds.y.values[p, m]),
                                 (ds.release_x.values[r], ds.release_y.values[r]), p)
        drifting = ds.status.values == DRIFTING
        for variable in POSITION_VARIABLES:
            self.assertTrue(np.isfinite(ds[variable].values[drifting]).all(), variable)
        # Never released: waiting at every time and at the end, no stop.
        never = ds.stop_status.values == NOT_RELEASED
        self.assertEqual(int(never.sum()), self.never_released)
        self.assertTrue((released[never] >= times[-1]).all())
        self.assertTrue((ds.status.values[never] == NOT_RELEASED).all())
        for variable in ("stop_time", "stop_x", "stop_y", "stop_depth"):
            self.assertTrue(np.isnan(ds[variable].values[never]).all(), variable)

    def test_the_fields_by_origin_sum_to_the_totals(self):
        fields = self.fields
        for name in ("drifting_count", "sea_bed_count"):
            by_origin = fields[name + "_by_origin"]
            self.assertEqual(by_origin.dims, ("time", "origin", "y", "x"))
            self.assertEqual(by_origin.dtype, fields[name].dtype)
            np.testing.assert_array_equal(by_origin.sum("origin").values, fields[name].values, err_msg=name)
        for name in ("drifting_mass", "sea_bed_mass"):
            total = fields[name + "_by_origin"].sum("origin").values
            # To the bit: the totals are summed over the releases in order.
            self.assertTrue(np.array_equal(total.view(np.uint64), fields[name].values.view(np.uint64)), name)
        if self.order_matters:
            # Cells where the releases meet, so that the order of the sum
            # counts: summed the other way round, some totals differ.
            by_origin = fields.drifting_mass_by_origin.values
            backwards = by_origin[:, -1]
            for k in range(by_origin.shape[1] - 2, -1, -1):
                backwards = backwards + by_origin[:, k]
            self.assertFalse(np.array_equal(backwards, fields.drifting_mass.values))
        np.testing.assert_allclose(fields.drifting_mass.sum(("y", "x")).values, fields.mass_drifting.values, rtol=1e-12)

    def test_the_mass_balance_holds_every_release_at_every_time(self):
        ds, fields = self.cloud, self.fields
        total = float(np.dot(self.counts, self.masses))
        terms = fields.mass_drifting + fields.mass_on_sea_bed + fields.mass_gone + fields.mass_decayed
        np.testing.assert_allclose((terms + fields.mass_not_released).values, total, rtol=1e-12, atol=0)
        # The mass not released yet: every waiting particle at its release mass.
        mass0 = np.array(self.masses)[ds.origin.values - 1]
        waiting = ds.status.values == NOT_RELEASED
        np.testing.assert_allclose(fields.mass_not_released.values, (waiting * mass0[:, None]).sum(axis=0), rtol=1e-15)
        self.assertGreater(float(fields.mass_not_released[0]), 0.0)
        self.assertGreater(float(fields.mass_decayed[-1]), 0.0)
        self.assertEqual(fields.mass_not_released.attrs["units"], fields.mass_drifting.attrs["units"])


class WrittenFilesTest(ReleaseChecks, unittest.TestCase):
    names = [p[0] for p in PLANS]
    counts = [p[1] for p in PLANS]
    masses = [p[4] for p in PLANS]
    order_matters = True
    never_released = sum(1 for _, n, start, duration, _, _ in PLANS for k in range(n)
                         if entry_step(start, duration, k, n) > STEPS)

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-releases-test-")
        cls.dirs = {}
        for kind in ("three", "one"):
            directory = os.path.join(cls.top, kind)
            os.mkdir(directory)
            result = subprocess.run([WRITER, directory, kind], capture_output=True, text=True)
            if result.returncode != 0:
                raise AssertionError("release_files_writer failed: " + result.stderr)
            cls.dirs[kind] = directory
        cls.cloud = load(os.path.join(cls.dirs["three"], "cloud.nc"))
        cls.fields = load(os.path.join(cls.dirs["three"], "fields.nc"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def test_xarray_loads_every_variable_without_a_warning(self):
        script = ("import sys, xarray as xr\n"
                  "for path in sys.argv[1:]:\n"
                  "    with xr.open_dataset(path) as ds:\n"
                  "        for name in ds.variables:\n"
                  "            ds[name].load()\n"
                  "print('loaded', len(sys.argv) - 1)\n")
        paths = [os.path.join(self.dirs[k], f) for k in ("three", "one") for f in ("cloud.nc", "fields.nc")]
        result = subprocess.run([PYTHON, "-W", "error", "-c", script, *paths], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr, result.stdout), (0, "", "loaded 4\n"))

    def test_each_particle_has_its_release_and_release_time(self):
        ds = self.cloud
        expected = particles_in_order(PLANS)
        self.assertEqual(decoded_names(ds), [PLANS[r][0] for r, _ in expected])
        np.testing.assert_array_equal(seconds(ds.release_time.values, ds.time.values[0]), [t for _, t in expected])
        self.assertEqual(ds.release_time.attrs["long_name"], "time of the particle's release")
        self.assertEqual(ds.release_time.encoding["units"], ds.time.encoding["units"])
        self.assertEqual(ds.release_time.encoding["calendar"], ds.time.encoding["calendar"])

    def test_the_releases_as_described(self):
        ds = self.cloud
        np.testing.assert_array_equal(ds.release_x.values, [p[5][0] for p in PLANS])
        np.testing.assert_array_equal(ds.release_y.values, [p[5][1] for p in PLANS])
        np.testing.assert_array_equal(seconds(ds.release_start.values, ds.time.values[0]), [p[2] for p in PLANS])
        np.testing.assert_array_equal(ds.release_duration.values, [p[3] for p in PLANS])
        np.testing.assert_array_equal(ds.release_depth.values, [0.0, 1.5, 0.0])
        np.testing.assert_array_equal(ds.release_radius.values, [0.0, 0.0, 0.0])
        # The writer's grid: longitude 22.5 + 0.015 i at the centre of column i, latitude 40.2 + 0.015 j.
        np.testing.assert_allclose(ds.release_lon.values, [22.5 + 0.015 * (p[5][0] / CELL_X + 0.5) for p in PLANS], rtol=1e-13)
        np.testing.assert_allclose(ds.release_lat.values, [40.2 + 0.015 * (p[5][1] / CELL_Y + 0.5) for p in PLANS], rtol=1e-13)
        self.assertEqual(ds.release_duration.attrs["units"], "s")
        self.assertEqual(ds.release_particles.dtype, np.int64)

    def test_one_release_keeps_the_fields_as_they_were(self):
        cloud = load(os.path.join(self.dirs["one"], "cloud.nc"))
        fields = load(os.path.join(self.dirs["one"], "fields.nc"))
        self.assertEqual(dict(fields.sizes), {"time": TIMES, "y": 46, "x": 62, "nv": 2})
        for name in ("origin", "release_name", "mass_not_released", "drifting_count_by_origin", "drifting_mass_by_origin",
                     "sea_bed_count_by_origin", "sea_bed_mass_by_origin"):
            self.assertNotIn(name, fields.variables, name)
        self.assertIn("the release cell", fields.water_depth.attrs["comment"])
        self.assertEqual(fields.sea_bed_count.attrs["long_name"],
                         "particles that have reached the sea bed in the cell since the release")
        self.assertEqual(dict(cloud.sizes), {"trajectory": 5, "time": TIMES, "release": 1})
        np.testing.assert_array_equal(cloud.origin.values, np.ones(5))
        self.assertEqual(cloud.origin.attrs["flag_meanings"], "release-1")
        self.assertFalse((cloud.status.values == NOT_RELEASED).any())
        self.assertEqual(cloud.stop_status.attrs["long_name"],
                         "how the particle stopped, 0 for a particle still drifting at the end of the run")
        total = (fields.mass_drifting + fields.mass_on_sea_bed + fields.mass_gone + fields.mass_decayed).values
        np.testing.assert_array_equal(total, np.full(TIMES, 10.0))


# A run of three [[release]] tables: the bay from the start, the delta from
# two hours on over three, and a third from ten hours on over a day, most of
# which the half-day run never releases.
RUN_SCENARIO = """days = 0.5
output-every = 1800
diameter = 0
half-life = 2
mass = 2

[[release]]
name = "bay"
site = 1
particles = 40

[[release]]
name = "delta.late"
site = 2
particles = 30
release-start = "2h"
release-duration = "3h"
mass = 0.5
half-life = 0.25

[[release]]
name = "tail_end"
site = 3
particles = 10
release-start = "10h"
release-duration = "1d"
"""


class RunFilesTest(ReleaseChecks, unittest.TestCase):
    names = ["bay", "delta.late", "tail_end"]
    counts = [40, 30, 10]
    masses = [2.0, 0.5, 2.0]
    order_matters = False  # the releases rarely share a cell

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-releases-run-")
        for name in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
            shutil.copy(os.path.join(DATA, name), cls.top)
        config = os.path.join(cls.top, "scenario.toml")
        with open(config, "w") as f:
            f.write(RUN_SCENARIO)
        result = subprocess.run([COASTDRIFT, "--config", config, "--dir", cls.top, "--quiet", "--netcdf", "--fields"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("coastdrift failed: " + result.stderr)
        cls.cloud = load(os.path.join(cls.top, "cloud.nc"))
        cls.fields = load(os.path.join(cls.top, "fields.nc"))
        # Of the last release's particles, due every 8640 s from 10 h on, those
        # whose entry step comes after the run's 2160 steps of 20 s.
        cls.never_released = sum(1 for k in range(10) if entry_step(36000.0, 86400.0, k, 10) > 2160)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)


if __name__ == "__main__":
    WRITER, COASTDRIFT, DATA = sys.argv[1], sys.argv[2], sys.argv[3]
    tests = RunFilesTest if sys.argv[4:] == ["run"] else WrittenFilesTest
    del sys.argv[1:]
    suite = unittest.TestLoader().loadTestsFromTestCase(tests)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
