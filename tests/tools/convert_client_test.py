"""The ocean file coastdrift-convert writes, read by the client users open it with: xarray.

    /usr/bin/python3 convert_client_test.py COASTDRIFT_CONVERT MAKE_SAMPLE_GULF

Converts the sample gulf and checks that xarray opens and decodes the file
without a single warning; its dimensions and coordinates (x, y as dimension
coordinates, lon, lat as auxiliary ones of every data variable); every
attribute as an exact string; that decoding masks nothing (no value is a
fill, land included); and every value against the text files, parsed here
on their own.
"""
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

CONVERT = MAKE_SAMPLE_GULF = None
PYTHON = "/usr/bin/python3"  # Debian's, which python3-xarray serves
NX, NY = 62, 46
CELL_X, CELL_Y = 1358.0, 1779.0

DEPTH_COMMENT = ("The depth as Bathymetry.dat gives it, before the run's depth rule: the run takes a cell 2 m deep or "
                 "shallower for land, and deepens a sea cell shallower than 15 m to 15 m.")
CURRENT_COMMENT = ("As Horizontal_fields_25.dat gives it, on land too: no value is a fill. Land is where depth is 2 m "
                   "or less, not where the current is missing.")
ATTRIBUTES = {
    "x": {"standard_name": "projection_x_coordinate",
          "long_name": "x of the cell centre, metres east of the grid's lower-left corner", "units": "m", "axis": "X"},
    "y": {"standard_name": "projection_y_coordinate",
          "long_name": "y of the cell centre, metres north of the grid's lower-left corner", "units": "m", "axis": "Y"},
    "lon": {"standard_name": "longitude", "long_name": "longitude of the cell centre", "units": "degrees_east"},
    "lat": {"standard_name": "latitude", "long_name": "latitude of the cell centre", "units": "degrees_north"},
    "depth": {"standard_name": "sea_floor_depth_below_sea_surface", "long_name": "water depth of the cell", "units": "m",
              "coordinates": "lon lat", "positive": "down", "comment": DEPTH_COMMENT},
    "u": {"standard_name": "sea_water_x_velocity", "long_name": "current along x (towards increasing x)",
          "units": "m s-1", "coordinates": "lon lat", "comment": CURRENT_COMMENT},
    "v": {"standard_name": "sea_water_y_velocity", "long_name": "current along y (towards increasing y)",
          "units": "m s-1", "coordinates": "lon lat", "comment": CURRENT_COMMENT},
}
GLOBAL_COMMENT = ("A steady current and the depth of a grid of 62 x 46 cells of 1358 m x 1779 m, as its two text files "
                  "give them; for coastdrift --ocean. A particle leaves the grid through the sides "
                  "coastdrift_open_sides names.")


def text_values(path, columns):
    """The given columns of a text grid file, each as a (y, x) array."""
    values = {c: np.zeros((NY, NX)) for c in columns}
    with open(path) as f:
        for line in f:
            v = line.split()
            for c in columns:
                values[c][int(v[1]) - 1, int(v[0]) - 1] = float(v[c])
    return values


class ConvertedFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="coastdrift-convert-")
        subprocess.run([MAKE_SAMPLE_GULF, cls.directory], check=True, capture_output=True)
        cls.path = os.path.join(cls.directory, "converted.nc")
        cls.result = subprocess.run([CONVERT, cls.directory, "-o", cls.path], capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def open(self, **options):
        with xr.open_dataset(self.path, **options) as ds:
            return ds.load()

    def test_xarray_decodes_it_without_a_warning(self):
        """Every variable loaded with every warning an error, in a fresh
        interpreter, as a user would start it."""
        script = ("import sys, xarray as xr\n"
                  "with xr.open_dataset(sys.argv[1]) as ds:\n"
                  "    for name in ds.variables:\n"
                  "        ds[name].load()\n"
                  "    print(sorted(ds.variables))\n")
        result = subprocess.run([PYTHON, "-W", "error", "-c", script, self.path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr, result.stdout),
                         (0, "", "['depth', 'lat', 'lon', 'u', 'v', 'x', 'y']\n"))

    def test_converts_quietly(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stderr, "")
        self.assertEqual(self.result.stdout, "ocean file written to " + self.path + " (62 x 46 cells)\n")

    def test_dimensions_and_coordinates(self):
        ds = self.open()
        self.assertEqual(dict(ds.sizes), {"y": NY, "x": NX})
        self.assertEqual(sorted(ds.data_vars), ["depth", "u", "v"])
        self.assertEqual(sorted(ds.coords), ["lat", "lon", "x", "y"])
        for name in ("depth", "u", "v"):
            self.assertEqual(ds[name].dims, ("y", "x"), name)
            self.assertEqual(sorted(ds[name].coords), ["lat", "lon", "x", "y"], name)
            self.assertEqual(ds[name].dtype, np.float64, name)
        np.testing.assert_array_equal(ds.x.values, (np.arange(1, NX + 1) - 0.5) * CELL_X)
        np.testing.assert_array_equal(ds.y.values, (np.arange(1, NY + 1) - 0.5) * CELL_Y)
        self.assertEqual((ds.x.values[0], ds.x.values[-1], ds.y.values[0], ds.y.values[-1]),
                         (679.0, 83517.0, 889.5, 80944.5))

    def test_attributes_exactly(self):
        ds = self.open(decode_cf=False)
        for name, expected in ATTRIBUTES.items():
            self.assertEqual(dict(ds[name].attrs), expected, name)
        self.assertEqual(set(ds.attrs), {"Conventions", "title", "source", "history", "coastdrift_open_sides", "comment"})
        self.assertEqual(ds.attrs["Conventions"], "CF-1.8")
        self.assertEqual(ds.attrs["coastdrift_open_sides"], "south")
        self.assertEqual(ds.attrs["history"], " ".join([CONVERT, self.directory, "-o", self.path]))
        self.assertEqual(ds.attrs["title"],
                         "coastdrift gulf from " + os.path.join(self.directory, "Bathymetry.dat") + " and Horizontal_fields_25.dat")
        self.assertRegex(ds.attrs["source"], r"^coastdrift-convert \d+\.\d+\.\d+( \(commit [0-9a-f]+\))?$")
        self.assertEqual(ds.attrs["comment"], GLOBAL_COMMENT)

    def test_decoding_masks_nothing_and_keeps_every_value(self):
        decoded = self.open()
        raw = self.open(decode_cf=False, mask_and_scale=False)
        for name in ("depth", "u", "v", "lon", "lat"):
            self.assertNotIn("_FillValue", decoded[name].encoding, name)
            self.assertFalse(np.isnan(decoded[name].values).any(), name)
            np.testing.assert_array_equal(decoded[name].values, raw[name].values, err_msg=name)
        depth = text_values(os.path.join(self.directory, "Bathymetry.dat"), [2, 3, 6])
        current = text_values(os.path.join(self.directory, "Horizontal_fields_25.dat"), [2, 3, 4, 5])
        # Python's float() rounds as the program's reader does: to the nearest double, the sign of zero kept.
        for name, expected in (("depth", depth[6]), ("u", current[4]), ("v", current[5]), ("lon", current[2]),
                               ("lat", current[3])):
            self.assertTrue(np.array_equal(decoded[name].values.view(np.uint64), expected.view(np.uint64)), name)
        # The depth before the rule: land of 2 m or less and sea shallower than 15 m are there as the file gives them.
        self.assertTrue(((decoded.depth.values > 0) & (decoded.depth.values <= 2.0)).any())
        self.assertTrue(((decoded.depth.values > 2.0) & (decoded.depth.values < 15.0)).any())
        # Land has a current value too (the sample's is zero), not a fill.
        land = decoded.depth.values <= 2.0
        self.assertTrue(land.any())
        self.assertTrue((decoded.u.values[land] == 0.0).all())
        self.assertTrue(np.signbit(decoded.u.values).any())  # "-0.000000" stays -0.0
        # Selecting by the auxiliary coordinates works as for any CF file.
        nearest = decoded.where((abs(decoded.lon - 22.9) < 0.01) & (abs(decoded.lat - 40.3) < 0.01), drop=True)
        self.assertGreater(nearest.depth.size, 0)


if __name__ == "__main__":
    CONVERT, MAKE_SAMPLE_GULF = sys.argv[1], sys.argv[2]
    del sys.argv[1:]
    suite = unittest.TestLoader().loadTestsFromTestCase(ConvertedFileTest)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
