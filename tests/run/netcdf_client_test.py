"""The netCDF trajectory file read by the client users open it with: xarray.

    python3 netcdf_client_test.py COASTDRIFT DATA_DIR [long]

Runs coastdrift in command-line mode and checks the file's dimensions, its CF
attributes, the decoded status flags, the fill after a stop, the sample
particles' values against their text trajectory files, the stop variables
against their last record, the summary against the stops, and that a run
repeated from its run.toml gives the same values. With "long": a run of
100,000 particles completes and its file opens.
"""
import json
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
except ImportError as missing:
    if os.environ.get("CI"):
        raise
    print("skipped: xarray is not installed for this python3 (Debian packages python3-xarray python3-netcdf4)")
    sys.exit(77)

COASTDRIFT = DATA = None


def run_in(directory, *options):
    for name in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
        shutil.copy(os.path.join(DATA, name), directory)
    result = subprocess.run([COASTDRIFT, "--dir", directory, "--quiet", *options], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("coastdrift failed: " + result.stderr)
    return result


def open_cloud(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # xarray's cast of masked times
        return xr.open_dataset(path).load()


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


class CloudFileTest(unittest.TestCase):
    RUNS = {
        # A heavy decaying substance in the bay: particles reach the sea bed.
        "settling": ["--site", "1", "--particles", "100", "--diameter", "0.0005", "--half-life", "0.5", "--mass", "3",
                     "--days", "2", "--start", "2026-06-01T06:00:00"],
        # Light particles at Nea Michaniona: some leave through the open boundary.
        "leaving": ["--site", "3", "--particles", "60", "--diameter", "0", "--conservative", "--output-every", "7200"],
    }

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-netcdf-test-")
        cls.dirs = {}
        for name, options in cls.RUNS.items():
            directory = os.path.join(cls.top, name)
            os.mkdir(directory)
            run_in(directory, *options, "--netcdf", "--summary", "--fields")
            cls.dirs[name] = directory

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def cloud(self, name):
        return open_cloud(os.path.join(self.dirs[name], "cloud.nc"))

    def test_dimensions_and_time(self):
        settling = self.cloud("settling")
        self.assertEqual(dict(settling.sizes), {"trajectory": 100, "time": 49})
        self.assertEqual(list(settling.trajectory.values[:3]), [1, 2, 3])
        self.assertEqual(str(settling.time.values[0])[:19], "2026-06-01T06:00:00")
        self.assertEqual(str(settling.time.values[1])[:19], "2026-06-01T07:00:00")
        leaving = self.cloud("leaving")
        self.assertEqual(dict(leaving.sizes), {"trajectory": 60, "time": 61})
        self.assertIn("nominal", leaving.time.attrs["comment"])

    def test_cf_attributes(self):
        ds = self.cloud("settling")
        self.assertEqual(ds.attrs["Conventions"], "CF-1.10")
        self.assertEqual(ds.attrs["featureType"], "trajectory")
        self.assertEqual(ds.trajectory.attrs["cf_role"], "trajectory_id")
        self.assertEqual(ds.lon.attrs["standard_name"], "longitude")
        self.assertEqual(ds.lat.attrs["standard_name"], "latitude")
        self.assertEqual(ds.depth.attrs["positive"], "down")
        self.assertIn("--particles 100", ds.attrs["history"])
        self.assertTrue(ds.attrs["source"].startswith("coastdrift "))
        self.assertEqual(ds.attrs["release_site"], "Thessaloniki Bay")
        self.assertEqual(ds.attrs["half_life_d"], 0.5)
        self.assertEqual(ds.attrs["particles"], 100)
        for variable in (ds.status, ds.stop_status):
            self.assertEqual(list(variable.attrs["flag_values"]), [0, 1, 3])
            self.assertEqual(variable.attrs["flag_meanings"], "drifting on_sea_bed left_through_open_boundary")

    def test_status_flags_and_fill_after_a_stop(self):
        for name, stop_code in (("settling", 1), ("leaving", 3)):
            ds = self.cloud(name)
            stops = ds.stop_status.values
            self.assertIn(stop_code, set(stops[~np.isnan(stops)]), name)
            self.assertEqual(set(np.unique(ds.status.values[~np.isnan(ds.status.values)])), {0.0}, name)
            times = ds.time.values
            for t in range(ds.sizes["trajectory"]):
                stopped = not np.isnat(ds.stop_time.values[t])
                after = times >= ds.stop_time.values[t] if stopped else np.zeros(times.shape, bool)
                for variable in ("x", "y", "lon", "lat", "depth", "mass", "status"):
                    values = ds[variable].values[t]
                    self.assertTrue(np.all(np.isnan(values[after])), (name, t, variable))
                    self.assertTrue(np.all(np.isfinite(values[~after])), (name, t, variable))
                self.assertEqual(stopped, not math.isnan(stops[t]))

    def test_sample_particles_equal_their_text_records(self):
        for name in self.RUNS:
            ds = self.cloud(name)
            every = ds.attrs["output_every_s"]
            for k in range(1, 6):
                number, records = text_records(os.path.join(self.dirs[name], "particle_%d.txt" % k))
                t = number - 1
                compared = 0
                for m in range(1, ds.sizes["time"]):
                    step = int(m * every / 20)
                    if step > len(records) or math.isnan(ds.status.values[t, m]):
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
                total_compared = getattr(self, "total_compared", 0) + compared
                self.total_compared = total_compared
                last = records[-1]
                if last[5] != 0:
                    # The stop itself: the last record, its depth positive down.
                    self.assertEqual(ds.stop_status.values[t], last[5])
                    self.assertAlmostEqual(ds.stop_x.values[t], last[1], delta=5e-7)
                    self.assertAlmostEqual(ds.stop_y.values[t], last[2], delta=5e-7)
                    self.assertAlmostEqual(ds.stop_depth.values[t], last[3] if last[5] == 3 else -last[3], delta=5e-7)
                    stop_s = (ds.stop_time.values[t] - ds.time.values[0]) / np.timedelta64(1, "s")
                    self.assertAlmostEqual(stop_s / 86400, last[0], delta=5e-7)
                else:
                    self.assertTrue(math.isnan(ds.stop_status.values[t]))
        self.assertGreater(self.total_compared, 100)

    def test_summary_counts_the_stops(self):
        for name in self.RUNS:
            ds = self.cloud(name)
            with open(os.path.join(self.dirs[name], "summary.json")) as f:
                summary = json.load(f)
            stops = ds.stop_status.values
            self.assertEqual(summary["particles"], ds.sizes["trajectory"])
            self.assertEqual(summary["sea_bed"]["particles"], int(np.sum(stops == 1)))
            self.assertEqual(summary["open_boundary"]["particles"], int(np.sum(stops == 3)))
            self.assertEqual(summary["drifting"]["particles"], int(np.sum(np.isnan(stops))))

    def test_fields_sum_to_the_summary_and_count_the_trajectories(self):
        for name in self.RUNS:
            ds = self.cloud(name)
            fields = open_cloud(os.path.join(self.dirs[name], "fields.nc"))
            with open(os.path.join(self.dirs[name], "summary.json")) as f:
                summary = json.load(f)
            self.assertEqual(dict(fields.sizes), {"time": ds.sizes["time"], "y": 46, "x": 62})
            self.assertEqual(fields.attrs["Conventions"], "CF-1.10")
            self.assertEqual(fields.lon.dims, ("y", "x"))
            last = fields.isel(time=-1)
            self.assertEqual(int(last.drifting_count.sum()), summary["drifting"]["particles"])
            self.assertEqual(int(last.sea_bed_count.sum()), summary["sea_bed"]["particles"])
            self.assertEqual(int(last.left_count.sum()), summary["open_boundary"]["particles"])
            self.assertAlmostEqual(float(last.mass_drifting), summary["drifting"]["mass"], places=9)
            self.assertAlmostEqual(float(last.sea_bed_mass.sum()), summary["sea_bed"]["mass"], places=9)
            self.assertAlmostEqual(float(last.mass_on_sea_bed), summary["sea_bed"]["mass"], places=9)
            self.assertAlmostEqual(float(last.mass_gone), summary["open_boundary"]["mass"], places=9)
            initial = summary["initial_mass"]
            for m in range(fields.sizes["time"]):
                at = fields.isel(time=m)
                total = float(at.mass_drifting + at.mass_on_sea_bed + at.mass_gone + at.mass_decayed)
                self.assertAlmostEqual(total, initial, places=9)
            # At a middle output time, the drifting particles counted by cell by hand.
            m = ds.sizes["time"] // 2
            x, y = ds.x.values[:, m], ds.y.values[:, m]
            adrift = ~np.isnan(x)
            counts = np.zeros((46, 62), int)
            np.add.at(counts, ((y[adrift] // 1779).astype(int), (x[adrift] // 1358).astype(int)), 1)
            np.testing.assert_array_equal(fields.drifting_count.values[m], counts)
            mass = np.zeros((46, 62))
            np.add.at(mass, ((y[adrift] // 1779).astype(int), (x[adrift] // 1358).astype(int)), ds.mass.values[adrift, m])
            np.testing.assert_allclose(fields.drifting_mass.values[m], mass, rtol=1e-12)
            # Concentration: mass per cubic metre of the water column, none on land.
            sea = fields.water_depth.values > 0
            expected = mass / (1358.0 * 1779.0 * np.where(sea, fields.water_depth.values, 1.0))
            np.testing.assert_allclose(fields.concentration.values[m][sea], expected[sea], rtol=1e-12)
            self.assertTrue(np.all(np.isnan(fields.concentration.values[m][~sea])))
        # The footprint of the settling run: where particles reached the sea bed, and when first.
        fields = open_cloud(os.path.join(self.dirs["settling"], "fields.nc"))
        footprint = fields.sea_bed_count.values[-1] > 0
        self.assertTrue(footprint.any())
        self.assertTrue(np.all(~np.isnat(fields.first_arrival.values[footprint])))
        self.assertTrue(np.all(np.isnat(fields.first_arrival.values[~footprint])))

    def test_a_run_repeated_from_its_scenario_gives_the_same_values(self):
        again = os.path.join(self.top, "again")
        os.mkdir(again)
        run_in(again, "--config", os.path.join(self.dirs["settling"], "run.toml"))
        first = self.cloud("settling")
        second = open_cloud(os.path.join(again, "cloud.nc"))
        for variable in ("x", "y", "lon", "lat", "depth", "mass", "status", "stop_time", "stop_x", "stop_y", "stop_depth",
                         "stop_status"):
            np.testing.assert_array_equal(first[variable].values, second[variable].values, err_msg=variable)


class LargeCloudTest(unittest.TestCase):
    def test_a_hundred_thousand_particles(self):
        directory = tempfile.mkdtemp(prefix="coastdrift-netcdf-large-")
        try:
            run_in(directory, "--site", "2", "--particles", "100000", "--diameter", "0.0001", "--conservative", "--days",
                   "0.25", "--netcdf")
            ds = open_cloud(os.path.join(directory, "cloud.nc"))
            self.assertEqual(dict(ds.sizes), {"trajectory": 100000, "time": 7})
            self.assertTrue(np.all(np.isfinite(ds.x.values[:, 0])))
        finally:
            shutil.rmtree(directory)


if __name__ == "__main__":
    COASTDRIFT, DATA = sys.argv[1], sys.argv[2]
    tests = LargeCloudTest if sys.argv[3:] == ["long"] else CloudFileTest
    del sys.argv[1:]
    suite = unittest.TestLoader().loadTestsFromTestCase(tests)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
