"""The random walks against analytic solutions, through the command line and
its netCDF file (read with xarray).

    python3 walk_validation_test.py COASTDRIFT [CHARTS_DIR]

On an all-sea grid with no current the diffusivity is its floor, 5 m^2/s,
everywhere. 20,000 particles released at Nea Michaniona for a day: the
well-mixed walk's variance along x and y is 2 K t whatever the time step, the
classic walk's is t K^2 dt / 3 and grows with it. A decaying substance's mass
is m0 exp(-lambda t) at every output time, lambda = ln 2 (in single precision)
over the half-life. Particles given a settling velocity ws (--settling-velocity)
reach the sea bed of a grid H deep at H / ws, within one time step. With
CHARTS_DIR the spread is also written there, as validation-spread.csv, for
tools/validation-charts.
"""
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

COASTDRIFT = CHARTS = None
K = 5.0  # m^2/s, the diffusivity's floor
# The walk's runs name every other model choice: the classic stream, Euler's
# step with the neighbourhood's current, holding at the coast.
CLASSIC_REST = ("--random", "classic", "--advection", "euler", "--interpolation", "neighbourhood", "--coast", "hold")
PARTICLES = 20000


def all_sea_grid(directory, depth=200):
    with open(os.path.join(directory, "Bathymetry.dat"), "w") as depths, \
         open(os.path.join(directory, "Horizontal_fields_25.dat"), "w") as currents:
        for j in range(1, 47):
            for i in range(1, 63):
                lon, lat = 22.5 + 0.016 * i, 39.9 + 0.016 * j
                depths.write("%d %d %.4f %.4f 1358 1779 %g\n" % (i, j, lon, lat, depth))
                currents.write("%d %d %.4f %.4f 0 0 0\n" % (i, j, lon, lat))


def run(directory, *options):
    result = subprocess.run([COASTDRIFT, "--dir", directory, "--quiet", "--netcdf", *options], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("coastdrift failed: " + result.stderr)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return xr.open_dataset(os.path.join(directory, "cloud.nc")).load()


class WalkValidation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="coastdrift-walk-")
        all_sea_grid(cls.dir)
        cls.spread = {}
        for walk in ("well-mixed", "classic"):
            for dt in (5, 20, 60):
                cloud = run(cls.dir, "--site", "3", "--particles", str(PARTICLES), "--diameter", "0", "--conservative",
                            "--days", "1", "--walk", walk, "--time-step", str(dt), "--threads", "4", *CLASSIC_REST)
                t = (cloud.time.values - cloud.time.values[0]) / np.timedelta64(1, "s")
                cls.spread[walk, dt] = (t, cloud.x.var("trajectory").values, cloud.y.var("trajectory").values)
        if CHARTS:
            with open(os.path.join(CHARTS, "validation-spread.csv"), "w") as f:
                f.write("walk,dt_s,t_s,var_x_m2,var_y_m2\n")
                for (walk, dt), (t, vx, vy) in sorted(cls.spread.items()):
                    for a, b, c in zip(t, vx, vy):
                        f.write("%s,%d,%g,%.6g,%.6g\n" % (walk, dt, a, b, c))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_well_mixed_spread_is_fickian_whatever_the_time_step(self):
        for dt in (5, 20, 60):
            t, vx, vy = self.spread["well-mixed", dt]
            for variance in (vx[-1], vy[-1]):
                self.assertAlmostEqual(variance / (2 * K * t[-1]), 1.0, delta=0.05, msg="dt %d s" % dt)
            # Linear in time all along, not only at the end.
            for m in (6, 12, 18):
                self.assertAlmostEqual(vx[m] / (2 * K * t[m]), 1.0, delta=0.07, msg="dt %d s, hour %d" % (dt, m))

    def test_classic_spread_grows_with_the_time_step(self):
        for dt in (5, 20, 60):
            t, vx, vy = self.spread["classic", dt]
            expected = t[-1] * K * K * dt / 3
            for variance in (vx[-1], vy[-1]):
                self.assertAlmostEqual(variance / expected, 1.0, delta=0.05, msg="dt %d s" % dt)
        self.assertGreater(self.spread["classic", 60][1][-1], 2.5 * self.spread["classic", 20][1][-1])

    def test_decay_follows_the_exponential_with_the_programs_own_rate(self):
        cloud = run(self.dir, "--site", "3", "--particles", "5", "--diameter", "0", "--half-life", "0.5", "--mass", "3",
                    "--days", "2", "--walk", "classic", *CLASSIC_REST)
        rate = float(np.float32(0.6931471805599453)) / (0.5 * 86400)
        t = (cloud.time.values - cloud.time.values[0]) / np.timedelta64(1, "s")
        expected = 3.0 * np.exp(-rate * t)
        for p in range(5):
            np.testing.assert_allclose(cloud.mass.values[p], expected, rtol=1e-14, atol=0)


    def test_settling_at_a_given_velocity_reaches_the_sea_bed_at_depth_over_velocity(self):
        # (depth H in m, ws in m/s, time step in s, days): H / ws from 25
        # minutes to more than 4 days.
        for depth, ws, dt, days in ((15, 0.01, 20, 1), (60, 0.002, 20, 1), (200, 0.0005, 60, 5), (40, 0.0037, 5, 1)):
            directory = tempfile.mkdtemp(prefix="coastdrift-settling-")
            try:
                all_sea_grid(directory, depth)
                cloud = run(directory, "--site", "3", "--particles", "50", "--settling-velocity", str(ws), "--conservative",
                            "--days", str(days), "--time-step", str(dt), "--walk", "well-mixed", "--random", "philox",
                            "--advection", "rk4", "--interpolation", "bilinear", "--coast", "hold")
            finally:
                shutil.rmtree(directory)
            stop = cloud.stop_time.values
            if np.issubdtype(stop.dtype, np.timedelta64):
                stop = stop / np.timedelta64(1, "s")
            self.assertTrue(np.all(cloud.stop_status.values == 1), (depth, ws))
            self.assertLessEqual(float(np.max(np.abs(stop - depth / ws))), dt, (depth, ws, dt))


if __name__ == "__main__":
    COASTDRIFT = sys.argv[1]
    CHARTS = sys.argv[2] if len(sys.argv) > 2 else None
    del sys.argv[1:]
    unittest.main(verbosity=2)
