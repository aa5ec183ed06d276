"""Large clouds on ocean files against analytic solutions, read with xarray.

    /usr/bin/python3 ocean_physics_test.py COASTDRIFT

All-sea grids, closed on every side and wide enough that no particle comes
within six standard deviations of the walk of a side (where it would be held
back); 20,000 particles at the surface, no settling, the default 20 s step.

The classic walk adds K w dt per step, w uniform in (-1, 1), with K the
diffusivity's floor, 5 m^2/s, everywhere: a current uniform in space has no
deformation. Its variance per step is (K dt)^2 / 3, after n steps
n (K dt)^2 / 3, so the cloud's mean displacement lies within its standard
error SE = K dt sqrt(n / 3) / sqrt(N) of the expectation; the checks allow 4 SE
(a chance of 6e-5 each, and the run is fixed by its seed).

The expectation is that of the discrete scheme: Euler steps, each taking the
current at its start time from the piecewise-linear interpolation in time of
the frames as stored (float32), D(t_n) = x0 + dt sum_{k<n} L(k dt). It differs
from the analytic solution by a bound derived for each case below.

a. u = U cos(2 pi t / T), T = 12.42 h, U = 0.5 m/s, hourly frames over two
   days: x - x0 = U T / (2 pi) sin(2 pi t / T).
b. u = a t, a = 0.5 m/s per day, hourly frames over a day: x - x0 = a t^2 / 2.
c. A steady eastward 0.5 m/s on a longitude/latitude grid of 0.01 degree
   cells from 44.6 to 45.4 N: the cloud moves U t in the model's x, and its
   longitudes, in metres at the release's latitude, agree with that within
   the error of the one cell width the model takes for every row.
"""
import math
import os
import shutil
import sys
import tempfile
import unittest

import ocean_run_test as ocean  # beside this file; exits 77 without xarray

import numpy as np

K, DT = ocean.K, ocean.DT
PARTICLES = 20000
EARTH_RADIUS = 6371000.0  # m, the sphere the model's cell sizes are taken on
FLOAT32_EPSILON = 2.0 ** -24  # the relative rounding of a value stored as float32


def standard_error(n_steps):
    return ocean.walk_sd(n_steps * DT) / math.sqrt(PARTICLES)


def discrete_expectation(frames, hours, steps):
    """D(t_n) - x0 for n = 0 .. steps: Euler steps of dt at their start times
    through the piecewise-linear interpolation of frames (as stored) at
    hours, the later frame's weight w and the earlier's change, f_j + w df."""
    f = np.asarray(frames, dtype="f4").astype("f8")
    times = np.asarray(hours, dtype="f8") * 3600.0
    t = DT * np.arange(steps)
    j = np.clip(np.searchsorted(times, t, side="right") - 1, 0, len(times) - 2)
    w = (t - times[j]) / (times[j + 1] - times[j])
    u = f[j] + w * (f[j + 1] - f[j])
    return np.concatenate(([0.0], np.cumsum(u * DT)))


class Cloud:
    """A run of the cloud from a cell of an ocean file; its x displacement."""

    def __init__(self, directory, ocean_file, days, *release):
        out = os.path.join(directory, "run")
        ocean.run(out, "--ocean", ocean_file, *release, "--particles", str(PARTICLES), "--diameter", "0",
                  "--conservative", "--days", str(days), "--open-sides", "none", "--netcdf", "--threads", "4")
        self.ds = ocean.open_nc(os.path.join(out, "cloud.nc"))
        self.t = ocean.seconds(self.ds)
        self.steps = np.rint(self.t / DT).astype(int)
        x0 = self.ds.x.values[:, :1]
        self.dx = self.ds.x.values - x0
        self.mean_dx = self.dx.mean(axis=0)


class CloudChecks:
    """The checks of a cloud on an x/y grid of NX x NY cells of CELL m against
    the expectation D and the analytic solution X (of x - x0, at each output
    time) that the class gives, with the bound of |D - X| it derives."""

    def test_no_particle_nears_a_side(self):
        c = self.cloud
        np.testing.assert_array_equal(c.ds.stop_status.values, ocean.DRIFTING)
        for name, cells in (("x", self.NX), ("y", self.NY)):
            v = c.ds[name].values
            self.assertTrue(((v > 2 * self.CELL) & (v < (cells - 2) * self.CELL)).all(), name)

    def test_the_cloud_follows_the_discrete_expectation(self):
        c = self.cloud
        for m in range(1, len(c.t)):
            self.assertLess(abs(c.mean_dx[m] - self.D[c.steps[m]]), 4 * standard_error(c.steps[m]),
                            "hour %d" % m)
        # Across the current no drift, and the spread is the walk's alone:
        # a sample variance within 4 of its standard errors, sqrt(2 / (N - 1)).
        dy = c.ds.y.values - c.ds.y.values[:, :1]
        variance = c.steps[-1] * (K * DT) ** 2 / 3.0
        tolerance = 4 * math.sqrt(2.0 / (PARTICLES - 1)) * variance
        for spread in (float(np.var(c.dx[:, -1], ddof=1)), float(np.var(dy[:, -1], ddof=1))):
            self.assertLess(abs(spread - variance), tolerance)
        self.assertLess(abs(float(dy[:, -1].mean())), 4 * standard_error(c.steps[-1]))

    def test_the_discrete_expectation_is_the_analytic_solution_within_its_bound(self):
        c = self.cloud
        for m in range(len(c.t)):
            D, X, bound = self.D[c.steps[m]], self.X(c.t[m]), self.bound(c.t[m])
            self.assertLessEqual(abs(D - X), bound, "hour %d" % m)

    def test_the_cloud_follows_the_analytic_solution(self):
        c = self.cloud
        for m in range(1, len(c.t)):
            allowed = self.bound(c.t[m]) + 4 * standard_error(c.steps[m])
            self.assertLess(abs(c.mean_dx[m] - self.X(c.t[m])), allowed, "hour %d" % m)


class TidalCurrent(CloudChecks, unittest.TestCase):
    """u = U cos(omega t), omega = 2 pi / T, on 81 x 81 cells of 1000 m.

    The interpolant L of frames f_j every h = 3600 s is linear on each
    interval, so the Euler sum over an interval's m = h / dt steps is
    h (f_j + f_j+1) / 2 - dt (f_j+1 - f_j) / 2: at a frame time t_J,
    D = trapezoid rule - dt / 2 (f_J - f_0). For cosine frames the trapezoid
    rule is exactly (theta / tan theta) U / omega sin(omega t_J), theta =
    omega h / 2 = 0.2530. So
        |D - X| <= (1 - theta / tan theta) U / omega |sin(omega t)|
                   + dt / 2 |f_J - f_0| + U t 2^-24,
    the last term the frames' float32 rounding: at most 77 m + 10 m + 0.01 m,
    against an amplitude of 3558 m (and a standard error of 38 m at two days).
    Output times are hourly, each a frame time."""

    NX = NY = 81
    CELL = 1000.0
    U, PERIOD = 0.5, 12.42 * 3600.0
    DAYS = 2

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="coastdrift-ocean-tide-"))
        hours = np.arange(24 * cls.DAYS + 1)
        cls.omega = 2 * math.pi / cls.PERIOD
        cls.frames = cls.U * np.cos(cls.omega * hours * 3600.0)
        u = cls.frames[:, None, None] * np.ones((cls.NY, cls.NX))
        path = os.path.join(cls.dir, "tide.nc")
        ocean.write_ocean(path, u, cell_m=cls.CELL, hours=hours)
        cls.cloud = Cloud(cls.dir, path, cls.DAYS, "--cell", "41,41")
        cls.D = discrete_expectation(cls.frames, hours, int(cls.cloud.steps[-1]))
        cls.stored = np.asarray(cls.frames, dtype="f4").astype("f8")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def X(self, t):
        return self.U / self.omega * math.sin(self.omega * t)

    def bound(self, t):
        theta = self.omega * 3600.0 / 2
        J = int(round(t / 3600.0))
        return ((1 - theta / math.tan(theta)) * self.U / self.omega * abs(math.sin(self.omega * t)) +
                DT / 2 * abs(self.stored[J] - self.stored[0]) + self.U * t * FLOAT32_EPSILON)

    def test_the_cloud_shows_the_interpolation_in_time(self):
        # A quarter period in, the trapezoid's deficit (77 m) is many standard
        # errors (10 m there): the cloud is the scheme's, not the exact
        # solution's, so the checks above tell the two apart.
        c = self.cloud
        m = 3  # 03:00, near T / 4
        self.assertLess(abs(c.mean_dx[m] - self.D[c.steps[m]]), 4 * standard_error(c.steps[m]))
        self.assertGreater(abs(c.mean_dx[m] - self.X(c.t[m])), 4 * standard_error(c.steps[m]))


class GrowingCurrent(CloudChecks, unittest.TestCase):
    """u = a t, on 72 x 51 cells of 1000 m, for a day (a drift of 21.6 km).

    A linear current is its own interpolant, so the Euler sum is
    D(t_n) = a dt^2 n (n - 1) / 2 = a t^2 / 2 - a t dt / 2 exactly, but for
    the frames' float32 rounding, at most a t 2^-24 m/s at time t, a t^2 / 2
    2^-24 in all: |D - X| <= a t dt / 2 + a t^2 2^-24 (the rounding's bound
    doubled, for the sums' own), 5 m and 0.001 m at a day (the standard error
    is 27 m)."""

    NX, NY = 72, 51
    CELL = 1000.0
    A = 0.5 / 86400.0  # m/s^2
    DAYS = 1

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="coastdrift-ocean-growing-"))
        hours = np.arange(24 * cls.DAYS + 1)
        frames = cls.A * hours * 3600.0
        u = frames[:, None, None] * np.ones((cls.NY, cls.NX))
        path = os.path.join(cls.dir, "growing.nc")
        ocean.write_ocean(path, u, cell_m=cls.CELL, hours=hours)
        cls.cloud = Cloud(cls.dir, path, cls.DAYS, "--cell", "24,26")
        cls.D = discrete_expectation(frames, hours, int(cls.cloud.steps[-1]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def X(self, t):
        return self.A * t * t / 2

    def bound(self, t):
        return self.A * t * DT / 2 + self.A * t * t * FLOAT32_EPSILON


class LonLatGrid(unittest.TestCase):
    """A steady eastward 0.5 m/s on 120 x 81 cells of 0.01 degrees, 10 to
    11.19 E, 44.6 to 45.4 N (the rows' widths vary by 1.4%, within the 2%
    that one width allows), for a day; the release at 10.3 E, 44.85 N.

    The model's cells are dx = 0.01 degrees * R pi / 180 * cos(45 N) wide, the
    width at the middle latitude, in every row, and a particle's longitude is
    interpolated between the cell centres': lon - lon0 = (x - x0) / dx * 0.01.
    In metres at the release's latitude, R pi / 180 cos(44.85 N) (lon - lon0)
    = (x - x0) cos(44.85 N) / cos(45 N): it differs from the model's x by the
    cell-width error at that latitude, |cos(44.85 N) / cos(45 N) - 1| = 0.26%
    of the distance (113 m of 43 km), and by the float32 coordinates' rounding
    at each of the two longitudes (2^-24 of 11 degrees, 0.05 m)."""

    NX, NY, STEP = 120, 81, 0.01
    LON0, LAT0 = 10.0, 44.6
    U, DAYS = 0.5, 1

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="coastdrift-ocean-lonlat-"))
        path = os.path.join(cls.dir, "lonlat.nc")
        ocean.write_ocean(path, ocean.uniform(cls.NX, cls.NY, cls.U), lonlat=(cls.LON0, cls.LAT0, cls.STEP))
        lat = (cls.LAT0 + cls.STEP * np.arange(cls.NY)).astype("f4").astype("f8")
        cls.lat_mid = (lat[0] + lat[-1]) / 2
        cls.lon_release, cls.lat_release = 10.3, 44.85
        cls.cloud = Cloud(cls.dir, path, cls.DAYS, "--lonlat", "%r,%r" % (cls.lon_release, cls.lat_release))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_cloud_moves_u_t_in_the_models_x(self):
        c = self.cloud
        np.testing.assert_array_equal(c.ds.stop_status.values, ocean.DRIFTING)
        self.assertAlmostEqual(float(c.ds.release_lat[0]), self.lat_release, delta=1e-9)
        for m in range(1, len(c.t)):
            self.assertLess(abs(c.mean_dx[m] - self.U * c.t[m]), 4 * standard_error(c.steps[m]), "hour %d" % m)

    def test_the_longitudes_in_metres_agree_within_the_cell_width_error(self):
        c = self.cloud
        lat = float(c.ds.release_lat[0])
        ratio = math.cos(math.radians(lat)) / math.cos(math.radians(self.lat_mid))
        width_error = abs(ratio - 1)
        self.assertAlmostEqual(width_error, 0.0026, delta=0.0001)
        metres_per_degree = EARTH_RADIUS * math.pi / 180 * math.cos(math.radians(lat))
        east = (c.ds.lon.values - c.ds.lon.values[:, :1]) * metres_per_degree
        # Each of the two longitudes is off the even spacing by at most the
        # rounding of the centres' float32 values around it.
        rounding = 2 * 11.0 * FLOAT32_EPSILON * metres_per_degree
        self.assertTrue((np.abs(east - c.dx) <= width_error * np.abs(c.dx) + rounding).all())
        # The error is the width's, no other: each particle's east distance
        # is its x distance times the ratio.
        self.assertTrue((np.abs(east - ratio * c.dx) <= rounding).all())


if __name__ == "__main__":
    ocean.COASTDRIFT = sys.argv[1]
    del sys.argv[1:]
    unittest.main(verbosity=2)
