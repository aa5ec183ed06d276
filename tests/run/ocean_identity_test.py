"""The sample gulf as an ocean file is the same sea: a run on the file that
coastdrift-convert writes of the two text files is the run on the text files.

    /usr/bin/python3 ocean_identity_test.py COASTDRIFT CONVERT SOURCE_DIR

The gulf of data/ (the input of every golden run) is converted once; each run
of the table goes once on the text files in its --dir and once with --ocean
on the converted file into another --dir, with 1 and with 3 threads. The five
trajectory files and summary.json are the same bytes; every variable of
cloud.nc and fields.nc is the same, decoded by xarray and to the bit as
stored, and so is every attribute but history (the command line). The golden
runs are dialogues: the table gives each one's release on the command line,
at its site's cell, and the text run's trajectory files are the committed
ones.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import xarray as xr
except ImportError:
    if os.environ.get("CI"):
        raise
    print("skipped: xarray is not installed for this python3 (Debian packages python3-xarray python3-netcdf4)")
    sys.exit(77)

# The runs take the classic scheme: the fates, counts and spreads these checks
# look at come from its model, the dialogue's, which the golden runs fix.
COASTDRIFT = CONVERT = SOURCE = None
INPUTS = ("Bathymetry.dat", "Horizontal_fields_25.dat")
TRAJECTORIES = ["particle_%d.txt" % k for k in range(1, 6)]
OUTPUTS = ("--netcdf", "--fields", "--summary")

# Two releases of other substances: a decaying one over a disc at depth from
# the sixth hour (placed by longitude and latitude, which the converted file
# gives as auxiliary coordinates), a settling one at the start.
TWO_RELEASES = """days = 1
output-every = 3600
diameter = 0.0001
conservative = true

[[release]]
name = "outfall"
lonlat = [22.85, 40.55]
particles = 300
radius = 300
release-depth = 5
release-start = "6h"
release-duration = "12h"
half-life = 0.5
mass = 10

[[release]]
name = "harbour"
cell = [26, 41]
particles = 200
settling-velocity = 0.0004
"""

# Name, the run's options, the golden run it repeats (its answers: site,
# particles, diameter, conservative or half-life and mass; five days).
CASES = [
    # Thessaloniki Bay, cell (24, 40): settling to the bed.
    ("bay-sea-bed", ["--cell", "24,40", "--particles", "100", "--diameter", "0.0005", "--conservative", "--days", "5"],
     "bay-sea-bed"),
    # Axios Delta, cell (13, 34): the answers its retries end with.
    ("delta-500", ["--cell", "13,34", "--particles", "500", "--diameter", "1e-4", "--conservative", "--days", "5"],
     "delta-500-retries"),
    # Nea Michaniona, cell (20, 31): decay, and exits to the south.
    ("michaniona-decay", ["--cell", "20,31", "--particles", "50", "--diameter", "0", "--half-life", "2", "--mass", "10",
                          "--days", "5"], "michaniona-decay-exit"),
    ("two-releases", ["--config", None, "--days", "1"], None),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def coastdrift(directory, *options):
    result = subprocess.run([COASTDRIFT, "--scheme", "classic",
                             "--dir", directory, "--quiet", *options], capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        raise AssertionError("coastdrift %s: status %d: %s" % (" ".join(options), result.returncode, result.stderr))


def without_history(ds):
    ds.attrs.pop("history")
    return ds


class OceanFileIsTheTextFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.realpath(tempfile.mkdtemp(prefix="coastdrift-ocean-identity-"))
        gulf = os.path.join(cls.dir, "gulf")
        os.mkdir(gulf)
        for name in INPUTS:
            shutil.copy(os.path.join(SOURCE, "data", name), gulf)
        ocean = os.path.join(cls.dir, "converted.nc")
        result = subprocess.run([CONVERT, gulf, "-o", ocean], capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("coastdrift-convert failed: " + result.stderr)
        config = os.path.join(cls.dir, "two-releases.toml")
        with open(config, "w") as f:
            f.write(TWO_RELEASES)
        # (name, threads) -> the text files' run directory and the ocean file's.
        cls.runs = {}
        for name, options, _ in CASES:
            for threads in (1, 3):
                given = [config if o is None else o for o in options] + ["--threads", str(threads), *OUTPUTS]
                text = os.path.join(cls.dir, "%s-%d-text" % (name, threads))
                on_ocean = os.path.join(cls.dir, "%s-%d-ocean" % (name, threads))
                os.mkdir(text)
                os.mkdir(on_ocean)
                for f in INPUTS:
                    shutil.copy(os.path.join(SOURCE, "data", f), text)
                coastdrift(text, *given)
                coastdrift(on_ocean, "--ocean", ocean, *given)
                cls.runs[name, threads] = (text, on_ocean)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def each_run(self):
        for (name, threads), dirs in sorted(self.runs.items()):
            with self.subTest(run=name, threads=threads):
                yield dirs

    def test_the_trajectory_files_and_the_summary_are_the_same_bytes(self):
        for text, ocean in self.each_run():
            for f in TRAJECTORIES + ["summary.json"]:
                self.assertTrue(read(os.path.join(text, f)) == read(os.path.join(ocean, f)), f)

    def test_the_netcdf_files_hold_the_same_values(self):
        for text, ocean in self.each_run():
            for name in ("cloud.nc", "fields.nc"):
                a, b = os.path.join(text, name), os.path.join(ocean, name)
                with xr.open_dataset(a) as x, xr.open_dataset(b) as y:
                    xr.testing.assert_identical(without_history(x.load()), without_history(y.load()))
                # As stored, to the bit (a NaN is the same bits too).
                with xr.open_dataset(a, decode_cf=False) as x, xr.open_dataset(b, decode_cf=False) as y:
                    self.assertEqual(sorted(x.variables), sorted(y.variables), name)
                    for v in x.variables:
                        self.assertEqual((x[v].dtype, x[v].dims), (y[v].dtype, y[v].dims), (name, v))
                        if x[v].dtype.kind == "O":  # strings
                            self.assertEqual(x[v].values.tolist(), y[v].values.tolist(), (name, v))
                        else:
                            self.assertEqual(x[v].values.tobytes(), y[v].values.tobytes(), (name, v))
                    self.assertNotEqual(x.attrs["history"], y.attrs["history"])

    def test_the_text_runs_are_the_golden_dialogues(self):
        for name, _, golden in CASES:
            if not golden:
                continue
            for threads in (1, 3):
                text, _ = self.runs[name, threads]
                for k, f in enumerate(TRAJECTORIES, start=1):
                    committed = read(os.path.join(SOURCE, "tests", "golden", golden, "particle_%d.txt" % k))
                    self.assertTrue(read(os.path.join(text, f)) == committed, (name, threads, f))

    def test_the_runs_compared_settle_decay_and_leave(self):
        # What the comparisons stand on: particles that stop in each way, a
        # mass that decays, both releases in the files.
        with xr.open_dataset(os.path.join(self.runs["bay-sea-bed", 1][0], "cloud.nc")) as cloud:
            self.assertIn(1, cloud.stop_status.values)
        with xr.open_dataset(os.path.join(self.runs["michaniona-decay", 1][0], "cloud.nc")) as cloud:
            self.assertEqual(cloud.sizes["trajectory"], 50)
            self.assertIn(3, cloud.stop_status.values)
            self.assertLess(float(cloud.mass[0, -1]), 10.0)
        with xr.open_dataset(os.path.join(self.runs["two-releases", 3][0], "cloud.nc")) as cloud:
            self.assertEqual(list(cloud.release_name.values), ["outfall", "harbour"])
            self.assertIn(1, cloud.stop_status.values)


if __name__ == "__main__":
    COASTDRIFT, CONVERT, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
    del sys.argv[1:]
    unittest.main(verbosity=2)
