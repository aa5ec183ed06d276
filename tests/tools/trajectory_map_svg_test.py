"""coastdrift-map on small fixtures, on real runs and on netCDF files written
here with netCDF4: the SVG it writes, parsed as XML, and rendered to PNG with
rsvg-convert.

    /usr/bin/python3 trajectory_map_svg_test.py COASTDRIFT_MAP COASTDRIFT DATA_DIR [long]

With "long": only the map of a cloud of ten million particles, which must stay
small.
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zlib

try:
    import netCDF4
    import numpy as np
    import xarray as xr
except ImportError:
    if os.environ.get("CI"):
        raise
    print("skipped: netCDF4 or xarray is not installed for this python3 (Debian packages python3-netcdf4 python3-xarray)")
    sys.exit(77)

# The runs take the classic scheme: the fates, counts and spreads these checks
# look at come from its model, the dialogue's, which the golden runs fix.
MAP = COASTDRIFT = DATA = None
# The timeline's series of each fate and its code in status.
FATES = {"drifting": 0, "on the sea bed": 1, "left through the open boundary": 3}
LONG = "long" in sys.argv
SVG = "{http://www.w3.org/2000/svg}"
HEADERS = "  Particle No:{:>10d}\r\n" + "time[d] x[m] y[m] z[m] mass   ip\r\n"
FILL = 9.969209968386869e36
CELL_X, CELL_Y = 1358.0, 1779.0
GULF_X, GULF_Y = 62 * CELL_X, 46 * CELL_Y
PIXELS_PER_M = 8.0 / 1000.0
MAP_LEFT, MAP_TOP = 48.0, 100.0  # the map panel's corner in the picture
LAND, FLATS = (216, 201, 160), (185, 196, 154)
BELOW = (128, 128, 128)


def record(t, x, y, z, mass, status):
    return "{:8.6f} {:12.6f} {:12.6f} {:12.6f} {:12.6f} {:5d}\r\n".format(t, x, y, z, mass, status)


def write_bathymetry(path):
    """A basin of 40 m with land on columns 1 and 62 and row 46."""
    with open(path, "w") as f:
        for j in range(1, 47):
            for i in range(1, 63):
                depth = 1.0 if i in (1, 62) or j == 46 else 40.0
                f.write("{} {} 22.5 40.0 1358.0 1779.0 {}\n".format(i, j, depth))


# Sample particles of a run with NP = 25 released at Nea Michaniona (20, 31):
# one exits, one reaches the sea bed, two stay adrift, one file has no record.
TRACKS = {
    1: (5, [record(20 * n / 86400, 26481.0 + 10 * n, 54259.5 - 18000 * n, -0.02 * n, 1.0, 3 if n == 3 else 0)
            for n in range(1, 4)]),
    2: (10, [record(20 * n / 86400, 26481.0 - 5 * n, 54259.5 + 7 * n, -0.02 * n, 1.0, 1 if n == 4 else 0)
             for n in range(1, 5)]),
    3: (15, [record(20 * n / 86400, 26481.0 + 30 * n, 54259.5, -0.02 * n, 1.0, 0) for n in range(1, 6)]),
    4: (20, []),
    5: (25, [record(5.0 * n / 6, 26481.0 + 400 * n, 54259.5 - 300 * n, 0.0, 1.0, 0) for n in range(1, 7)]),
}


def write_tracks(directory, tracks=TRACKS):
    for k, (particle, records) in tracks.items():
        with open(os.path.join(directory, "particle_{}.txt".format(k)), "w", newline="") as f:
            f.write(HEADERS.format(particle) + "".join(records))


def track_points(path):
    """(x, y) of every record of a trajectory file."""
    with open(path) as f:
        return [(float(v[1]), float(v[2])) for v in (line.split() for line in f.read().splitlines()[2:]) if v]


def read_png_rgba(path):
    """Pixels of an 8-bit RGBA or RGB PNG, as a list of rows of tuples."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6) and interlace == 0
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for k in range(stride):
            a = line[k - channels] if k >= channels else 0
            b = prev[k]
            c = prev[k - channels] if k >= channels else 0
            if kind == 1:
                line[k] = (line[k] + a) & 255
            elif kind == 2:
                line[k] = (line[k] + b) & 255
            elif kind == 3:
                line[k] = (line[k] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[k] = (line[k] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[k:k + channels]) for k in range(0, stride, channels)])
        prev = line
    return rows


def render(svg_path, png_path):
    if shutil.which("rsvg-convert") is None:
        if os.environ.get("CI"):
            raise AssertionError("rsvg-convert is missing (Debian package librsvg2-bin)")
        raise unittest.SkipTest("rsvg-convert is not installed (Debian package librsvg2-bin)")
    subprocess.run(["rsvg-convert", "-o", png_path, svg_path], check=True)
    return read_png_rgba(png_path)


def lab(rgb):
    """CIE L*a*b* (D65) of an sRGB colour."""
    def linear(v):
        u = v / 255.0
        return ((u + 0.055) / 1.055) ** 2.4 if u > 0.04045 else u / 12.92
    r, g, b = (linear(v) for v in rgb[:3])
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    f = [t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116 for t in (x, y, z)]
    return 116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])


def delta_e(a, b):
    return math.dist(lab(a), lab(b))


def rgb(fill):
    return tuple(int(fill[k:k + 2], 16) for k in (1, 3, 5))


def map_panel(root):
    return [s for s in root.iter(SVG + "svg") if s.get("class") == "map"][0]


def view_extent(root):
    """The part of the gulf the map shows, in metres: x0, y0, x1, y1."""
    vx, vy, vw, vh = (float(v) for v in map_panel(root).get("viewBox").split())
    height = GULF_Y * PIXELS_PER_M
    return vx / PIXELS_PER_M, (height - vy - vh) / PIXELS_PER_M, (vx + vw) / PIXELS_PER_M, (height - vy) / PIXELS_PER_M


def groups(root, name):
    return [g for g in root.iter(SVG + "g") if name in (g.get("class") or "").split()]


def timeline_series(path):
    root = ET.parse(path).getroot()
    panels = groups(root, "panel")
    return [{p.get("data-name"): [float(v) for v in p.get("data-values").split()]
             for p in panel.iter(SVG + "polyline") if p.get("class") == "series"} for panel in panels], root


def is_round(v, decades_only=False):
    """1, 2 or 5 times a power of ten (only 1 with decades_only)."""
    exponent = math.floor(math.log10(v) + 1e-9)
    mantissa = round(v / 10 ** exponent, 6)
    return mantissa in ((1.0,) if decades_only else (1.0, 2.0, 5.0))


def write_cloud(path, times_s, fate, stop_time, x, y, layout="new"):
    """A trajectory file as coastdrift writes it: "new" holds a stopped
    particle's fate in status from the first output time at or after its stop
    and 0 in stop_status for one still drifting; "old" the fill value in both.
    x, y: each particle's end (its last position, or where it stopped).
    Positions after a stop are the fill value in both."""
    fate = np.asarray(fate, dtype=np.int8)
    stop_time = np.asarray(stop_time, dtype=np.float64)
    n, times = len(fate), len(times_s)
    stopped = fate != 0
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.featureType = "trajectory"
    ds.createDimension("trajectory", n)
    ds.createDimension("time", times)
    ds.createVariable("trajectory", "i4", ("trajectory",))[:] = np.arange(1, n + 1)
    ds.createVariable("time", "f8", ("time",))[:] = times_s
    after = np.zeros((n, times), dtype=bool)  # at or after the stop
    after[stopped] = np.asarray(times_s)[None, :] >= stop_time[stopped][:, None]
    for name, values in (("x", x), ("y", y)):
        var = ds.createVariable(name, "f4", ("trajectory", "time"), fill_value=np.float32(FILL),
                                chunksizes=(min(n, 1 << 20), 1))
        column = np.asarray(values, dtype=np.float32)
        for t in range(times):
            var[:, t] = np.where(after[:, t], np.float32(FILL), column)
    status = ds.createVariable("status", "i1", ("trajectory", "time"), fill_value=-127, chunksizes=(min(n, 1 << 20), 1))
    for t in range(times):
        status[:, t] = np.where(after[:, t], fate if layout == "new" else -127, 0).astype(np.int8)
    for name, values in (("stop_x", x), ("stop_y", y), ("stop_time", stop_time)):
        var = ds.createVariable(name, "f8", ("trajectory",), fill_value=FILL)
        var[:] = np.where(stopped, np.asarray(values, dtype=np.float64), FILL)
    var = ds.createVariable("stop_status", "i1", ("trajectory",), fill_value=-127)
    var[:] = np.where(stopped, fate, 0 if layout == "new" else -127).astype(np.int8)
    ds.close()


# Two releases as the model describes them: "north" at Thessaloniki Bay
# (24, 40) at the start, and "plume", a disc of 600 m at 40 km, 30 km, from
# 1 h over 2 h. Per particle: release (1-based), release time, fate at the
# end (2: never released), stop time, end position, status at each output time.
RELEASE_TIMES = [0.0, 3600.0, 7200.0, 10800.0, 14400.0]
RELEASE_PARTICLES = [
    (1, 0.0, 0, np.nan, 30000.0, 60000.0, [0, 0, 0, 0, 0]),
    (1, 0.0, 1, 5000.0, 32000.0, 65000.0, [0, 0, 1, 1, 1]),
    (1, 0.0, 3, 7200.0, 33000.0, 600.0, [0, 0, 3, 3, 3]),
    (2, 3600.0, 0, np.nan, 41000.0, 31000.0, [2, 2, 0, 0, 0]),
    (2, 7200.0, 1, 10000.0, 42000.0, 32000.0, [2, 2, 2, 1, 1]),
    (2, 10800.0, 0, np.nan, 43000.0, 29000.0, [2, 2, 2, 2, 0]),
    (2, 18000.0, 2, np.nan, np.nan, np.nan, [2, 2, 2, 2, 2]),
]
RELEASES = {"name": ["north", "plume"], "x": [31913.0, 40000.0], "y": [70270.5, 30000.0], "radius": [0.0, 600.0],
            "start": [0.0, 3600.0], "duration": [0.0, 7200.0], "particles": [3, 4]}
FATE_COLOURS = {"cloud-adrift": "#111111", "cloud-sea-bed": "#8c510a", "cloud-open-boundary": "#7b3294"}


def write_release_cloud(path, new_variables=True):
    """RELEASE_PARTICLES as a cloud file; without new_variables as an older
    file has it (no origin, release_time, release dimension or status 2)."""
    n, times = len(RELEASE_PARTICLES), len(RELEASE_TIMES)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("trajectory", n)
    ds.createDimension("time", times)
    ds.createVariable("trajectory", "i4", ("trajectory",))[:] = np.arange(1, n + 1)
    ds.createVariable("time", "f8", ("time",))[:] = RELEASE_TIMES
    status = np.array([p[6] for p in RELEASE_PARTICLES], dtype=np.int8)
    if not new_variables:
        status[status == 2] = 0
    moving = status == 0
    for name, k in (("x", 4), ("y", 5)):
        column = np.array([p[k] for p in RELEASE_PARTICLES])[:, None].repeat(times, axis=1)
        ds.createVariable(name, "f8", ("trajectory", "time"), fill_value=FILL)[:] = np.where(moving, column, FILL)
    ds.createVariable("status", "i1", ("trajectory", "time"), fill_value=-127)[:] = status
    fate = np.array([p[2] for p in RELEASE_PARTICLES], dtype=np.int8)
    if not new_variables:
        fate[fate == 2] = 0
    stopped = (fate == 1) | (fate == 3)
    for name, k in (("stop_time", 3), ("stop_x", 4), ("stop_y", 5)):
        ds.createVariable(name, "f8", ("trajectory",), fill_value=FILL)[:] = np.where(
            stopped, np.nan_to_num(np.array([p[k] for p in RELEASE_PARTICLES])), FILL)
    ds.createVariable("stop_status", "i1", ("trajectory",), fill_value=-127)[:] = fate
    if new_variables:
        origin = ds.createVariable("origin", "i4", ("trajectory",))
        origin[:] = [p[0] for p in RELEASE_PARTICLES]
        origin.flag_values = np.array([1, 2], dtype=np.int32)
        origin.flag_meanings = " ".join(RELEASES["name"])
        ds.createVariable("release_time", "f8", ("trajectory",))[:] = [p[1] for p in RELEASE_PARTICLES]
        ds.createDimension("release", 2)
        ds.createVariable("release_name", str, ("release",))[:] = np.array(RELEASES["name"], dtype=object)
        for key in ("x", "y", "radius", "start", "duration"):
            ds.createVariable("release_" + key, "f8", ("release",))[:] = RELEASES[key]
        ds.createVariable("release_particles", "i8", ("release",))[:] = RELEASES["particles"]
    ds.close()


def release_marks(root):
    return {g.get("data-name"): g for g in groups(root, "release")}


def write_fields(path, times_s, concentration, footprint=None, mass_units=None, cell_methods=None, time_bnds=None,
                 decayed=1.0):
    """A fields file: concentration (times x 2852 cells, NaN for the fill
    value), the footprint at the end, a mass balance."""
    times = len(times_s)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("time", times)
    ds.createDimension("y", 46)
    ds.createDimension("x", 62)
    ds.createDimension("nv", 2)
    ds.createVariable("time", "f8", ("time",))[:] = times_s
    if time_bnds is not None:
        ds.createVariable("time_bnds", "f8", ("time", "nv"))[:] = time_bnds
    var = ds.createVariable("concentration", "f8", ("time", "y", "x"), fill_value=FILL)
    if cell_methods:
        var.cell_methods = cell_methods
    c = np.asarray(concentration, dtype=np.float64).reshape(times, 46, 62)
    var[:] = np.where(np.isnan(c), FILL, c)
    count = np.zeros((times, 46, 62), dtype=np.int32)
    if footprint is not None:
        count[-1] = np.asarray(footprint).reshape(46, 62)
    ds.createVariable("sea_bed_count", "i4", ("time", "y", "x"))[:] = count
    for name in ("mass_drifting", "mass_on_sea_bed", "mass_gone", "mass_decayed"):
        var = ds.createVariable(name, "f8", ("time",))
        var[:] = np.linspace(0, decayed, times) if name == "mass_decayed" else np.linspace(10, 1, times)
        if mass_units:
            var.units = mass_units
    ds.close()


class MapTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="coastdrift-map-test-")
        write_bathymetry(os.path.join(self.dir, "Bathymetry.dat"))
        write_tracks(self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_map(self, *args):
        return subprocess.run([MAP, *args], capture_output=True, text=True)

    def draw(self, *args):
        result = self.run_map(self.dir, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        path = os.path.join(self.dir, "trajectories.svg")
        self.assertTrue(result.stdout.startswith("map written to " + path), result.stdout)
        return path, ET.parse(path).getroot()

    def test_one_line_per_trajectory_with_one_point_per_record(self):
        _, root = self.draw()
        lines = {int(p.get("data-particle")): p for p in root.iter(SVG + "polyline") if p.get("class") == "trajectory"}
        self.assertEqual(sorted(lines), [5, 10, 15, 25])  # particle 20 has no record
        for k, (particle, records) in TRACKS.items():
            if not records:
                continue
            self.assertEqual(lines[particle].get("data-records"), str(len(records)))
            drawn = [tuple(float(v) for v in p.split(",")) for p in lines[particle].get("points").split()]
            held = [(round(float(r.split()[1]) * PIXELS_PER_M, 1), round((GULF_Y - float(r.split()[2])) * PIXELS_PER_M, 1))
                    for r in records]
            # From the first record to the last; between them only what a pixel shows.
            self.assertEqual(drawn[0], held[0], particle)
            self.assertEqual(drawn[-1], held[-1], particle)
            self.assertTrue(set(drawn) <= set(held), particle)
        # Each runs straight: the records between its ends add nothing.
        self.assertEqual({p: len(line.get("points").split()) for p, line in lines.items()}, {5: 2, 10: 2, 15: 2, 25: 2})

    def test_a_dense_track_is_drawn_within_a_pixel_of_every_record(self):
        # A random walk of 20,000 steps of about 40 m: a third of a pixel each.
        rng = np.random.default_rng(7)
        steps = rng.uniform(-40, 40, size=(20000, 2))
        xy = np.array([30000.0, 50000.0]) + np.cumsum(steps, axis=0)
        records = [record(20 * n / 86400, x, y, 0.0, 1.0, 0) for n, (x, y) in enumerate(xy, start=1)]
        write_tracks(self.dir, {3: (15, records)})
        _, root = self.draw()
        line = [p for p in root.iter(SVG + "polyline") if p.get("data-particle") == "15"][0]
        self.assertEqual(line.get("data-records"), "20000")
        drawn = np.array([[float(v) for v in point.split(",")] for point in line.get("points").split()])
        # The records in map pixels, as the file holds them.
        held = np.array([[float(r.split()[1]), float(r.split()[2])] for r in records])
        pixels = np.column_stack([held[:, 0] * PIXELS_PER_M, GULF_Y * PIXELS_PER_M - held[:, 1] * PIXELS_PER_M])
        self.assertLess(len(drawn), len(records) // 3)
        np.testing.assert_allclose(drawn[0], pixels[0], atol=0.051)
        np.testing.assert_allclose(drawn[-1], pixels[-1], atol=0.051)
        # Each drawn point is a record, in order; every record between two of
        # them lies within 0.75 pixel (and the drawn decimal) of their segment.
        kept, at = [], 0
        for point in drawn:
            while np.max(np.abs(pixels[at] - point)) > 0.051:
                at += 1
            kept.append(at)
        for a, b in zip(kept, kept[1:]):
            if b - a < 2:
                continue
            p0, p1, inner = pixels[a], pixels[b], pixels[a + 1:b]
            d = p1 - p0
            u = np.clip(((inner - p0) @ d) / max(d @ d, 1e-12), 0, 1)
            distance = np.hypot(*(inner - (p0 + u[:, None] * d)).T)
            self.assertLessEqual(distance.max(), 0.75 + 0.08, (a, b))

    def test_fate_markers_on_the_map(self):
        _, root = self.draw()
        # The map's markers stand in the map's own picture (which can be
        # zoomed); the legend's are inside its group.
        mapped = map_panel(root)
        fates = sorted(g.get("class") for g in mapped.findall(SVG + "g")
                       if (g.get("class") or "").startswith("end-marker"))
        self.assertEqual(fates, ["end-marker fate-adrift", "end-marker fate-adrift", "end-marker fate-open-boundary",
                                 "end-marker fate-sea-bed"])
        starts = [c for c in mapped.findall(SVG + "circle") if c.get("class") == "start-marker"]
        self.assertEqual(len(starts), 4)

    def test_legend_names_each_particle_its_fate_and_time(self):
        _, root = self.draw()
        entries = [t.text for t in root.iter(SVG + "text") if (t.get("class") or "").startswith("legend-entry")]
        self.assertEqual(entries, [
            "Particle 5: left through the open boundary at 0.001 days",
            "Particle 10: reached the sea bed at 0.001 days",
            "Particle 15: still drifting at 0.001 days",
            "Particle 20: no records",
            "Particle 25: still drifting at 5.000 days",
        ])

    def test_sites_boundary_scale_and_title(self):
        _, root = self.draw()
        sites = [g for g in root.iter(SVG + "g") if (g.get("class") or "").startswith("release-site")]
        self.assertEqual(len(sites), 3)
        self.assertEqual(len([g for g in sites if g.get("class") == "release-site used"]), 1)
        classes = {g.get("class") for g in root.iter(SVG + "g")}
        self.assertIn("open-boundary", classes)
        self.assertIn("scale-bar", classes)
        title = [t.text for t in root.iter(SVG + "text") if t.get("class") == "title"]
        # A run from the dialogue records no parameters: the title says what
        # the files tell and that it was inferred (sample particle 5: 25 to 29).
        self.assertEqual(title, ["Inferred from the trajectory files: released at Nea Michaniona "
                                 "(nearest the first records), 25 to 29 particles"])
        cells = [r for r in root.iter(SVG + "rect") if r.get("class") in ("sea", "land")]
        self.assertEqual(len(cells), 62 * 46)

    def test_place_names_stand_on_halos_above_the_tracks(self):
        _, root = self.draw()
        order = list(map_panel(root).iter())
        names = groups(root, "place-names")
        self.assertEqual(len(names), 1)
        group = names[0]
        # A white stroke painted under each letter.
        self.assertEqual(group.get("paint-order"), "stroke")
        self.assertEqual(group.get("stroke"), "white")
        self.assertGreater(float(group.get("stroke-width")), 2.0)
        texts = {t.get("class"): t.text for t in group.iter(SVG + "text")}
        self.assertEqual(texts["place-name used"], "Nea Michaniona (release)")
        self.assertEqual(texts["place-name boundary"], "open boundary")
        self.assertEqual(sorted(t.text for t in group.iter(SVG + "text") if t.get("class") == "place-name"),
                         ["Axios Delta", "Thessaloniki Bay"])
        # Drawn after every track and marker, so nothing covers them.
        last_track = max(order.index(p) for p in order if p.tag == SVG + "polyline")
        last_start = max(order.index(c) for c in order if c.get("class") == "start-marker")
        self.assertGreater(order.index(group), max(last_track, last_start))
        # The boundary's name stands inside the map.
        vx, vy, vw, vh = (float(v) for v in map_panel(root).get("viewBox").split())
        boundary = [t for t in group.iter(SVG + "text") if t.get("class") == "place-name boundary"][0]
        self.assertLess(float(boundary.get("y")), vy + vh)
        self.assertGreater(float(boundary.get("y")), vy)

    def test_the_depth_bar_says_its_scale_is_logarithmic(self):
        _, root = self.draw()
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("Depth (m, log scale)", texts)

    def test_zoom_to_the_tracks(self):
        _, whole = self.draw()
        self.assertEqual(view_extent(whole), (0.0, 0.0, GULF_X, GULF_Y))
        _, root = self.draw("--extent", "cloud")
        points = [p for k in range(1, 6) for p in track_points(os.path.join(self.dir, "particle_{}.txt".format(k)))]
        x0, x1 = min(p[0] for p in points), max(p[0] for p in points)
        y0, y1 = min(p[1] for p in points), max(p[1] for p in points)
        # The tracks run 54 km south: 4% of it above them, the gulf's edge
        # below; half as wide as high, about their middle.
        margin = 0.04 * (y1 - y0)
        height = y1 + margin - 0.0
        expected = ((x0 + x1) / 2 - height / 4, 0.0, (x0 + x1) / 2 + height / 4, y1 + margin)
        for got, want in zip(view_extent(root), expected):
            self.assertAlmostEqual(got, want, delta=0.2)
        # The panel keeps the view's shape and fills the box's height.
        panel = map_panel(root)
        vx, vy, vw, vh = (float(v) for v in panel.get("viewBox").split())
        self.assertAlmostEqual(float(panel.get("width")) / float(panel.get("height")), vw / vh, places=2)
        self.assertAlmostEqual(float(panel.get("height")), GULF_Y * PIXELS_PER_M, delta=0.1)
        # Only the names of what the view shows, inside it.
        names = {t.text: t for t in groups(root, "place-names")[0]}
        self.assertEqual(sorted(names), ["Nea Michaniona (release)", "open boundary"])
        release = names["Nea Michaniona (release)"]
        self.assertGreaterEqual(float(release.get("x")), vx)
        self.assertLess(float(release.get("x")) + 0.66 * float(release.get("font-size")) * len(release.text), vx + vw)

    def test_renders_to_a_picture_that_is_not_blank(self):
        path, _ = self.draw()
        rows = render(path, os.path.join(self.dir, "map.png"))
        pixels = [p for row in rows[::4] for p in row[::4]]
        colours = {p[:3] for p in pixels}
        not_white = sum(1 for p in pixels if p[:3] != (255, 255, 255))
        self.assertGreater(len(colours), 10)
        self.assertGreater(not_white, len(pixels) // 3)
        first_track = sum(1 for row in rows for p in row if p[:3] == (0x00, 0x72, 0xb2))
        self.assertGreater(first_track, 0)

    def test_output_file_option(self):
        out = os.path.join(self.dir, "elsewhere.svg")
        result = self.run_map(self.dir, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        ET.parse(out)

    def test_help(self):
        result = self.run_map("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: coastdrift-map [RUN_DIR] [-o FILE]", result.stdout)
        self.assertIn("Exit status: 0 drawn, 1 an input could not be read, 2 unusable arguments,\n"
                      "3 a picture could not be written, 4 out of memory or an internal error.\n", result.stdout)

    def test_an_input_that_is_no_regular_file_is_refused_not_waited_on(self):
        # A FIFO or a device in the place of any input: refused at once,
        # whatever is in the other files.
        for name in ("particle_2.txt", "run.toml", "Bathymetry.dat", "cloud.nc", "fields.nc"):
            for kind in ("fifo", "device"):
                d = tempfile.mkdtemp(dir=self.dir)
                write_bathymetry(os.path.join(d, "Bathymetry.dat"))
                write_tracks(d)
                path = os.path.join(d, name)
                if os.path.exists(path):
                    os.remove(path)
                if kind == "fifo":
                    os.mkfifo(path)
                else:
                    os.symlink("/dev/zero", path)
                result = subprocess.run([MAP, d], capture_output=True, text=True, timeout=120)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, "coastdrift-map: error: cannot read " + path + ": it is not a regular file\n"), (name, kind))
                self.assertFalse(os.path.exists(os.path.join(d, "trajectories.svg")))
        # A run.toml of more than 1 MiB is no run's.
        path = os.path.join(self.dir, "run.toml")
        with open(path, "w") as f:
            f.write("site = 1\n" + "#" * (1 << 20) + "\n")
        result = self.run_map(self.dir)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "coastdrift-map: error: " + path + " is larger than 1 MiB: it is no run's run.toml\n"))

    def test_a_run_of_more_than_ten_days_keeps_every_time(self):
        # Three of the sample particles of this run drift past day 10.
        d = os.path.join(self.dir, "eleven-days")
        os.mkdir(d)
        for f in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
            shutil.copy(os.path.join(DATA, f), d)
        subprocess.run([COASTDRIFT, "--scheme", "classic",
                        "--site", "1", "--particles", "5", "--diameter", "0", "--conservative", "--days", "11",
                        "--quiet", "--dir", d], check=True)
        last = {}
        for k in range(1, 6):
            with open(os.path.join(d, "particle_{}.txt".format(k)), "rb") as f:
                lines = f.read().split(b"\r\n")
            self.assertEqual(lines[-1], b"")
            records = lines[2:-1]
            # One more character than the dialogue's, in the time column only.
            self.assertEqual({len(r) for r in records}, {67}, k)
            self.assertEqual({r[9:10] for r in records}, {b" "}, k)
            times = [float(r.split()[0]) for r in records]
            self.assertEqual(times, sorted(times), k)
            last[k] = (times[-1], int(records[-1].split()[5]), len(records))
        self.assertEqual(sum(1 for t, _, _ in last.values() if t > 10), 3)
        fates = {0: "still drifting at", 1: "reached the sea bed at", 3: "left through the open boundary at"}

        def legend():
            result = subprocess.run([MAP, d], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            root = ET.parse(os.path.join(d, "trajectories.svg")).getroot()
            return root, [t.text.split(": ", 1)[1] for t in root.iter(SVG + "text")
                          if (t.get("class") or "").startswith("legend-entry")]

        root, entries = legend()
        self.assertEqual(entries, ["{} {:.3f} days".format(fates[s], t) for t, s, _ in last.values()])
        records = [int(p.get("data-records")) for p in root.iter(SVG + "polyline") if p.get("class") == "trajectory"]
        self.assertEqual(records, [n for _, _, n in last.values()])
        # The same files as an earlier version wrote them, the times from day
        # 10 on as asterisks: drawn whole, their time told as far as it is known.
        for k in range(1, 6):
            path = os.path.join(d, "particle_{}.txt".format(k))
            with open(path, "rb") as f:
                lines = f.read().split(b"\r\n")
            old = [line if n < 2 or not line else
                   (b"********" if float(line[:9]) >= 9.9999995 else line[1:9]) + line[9:]
                   for n, line in enumerate(lines)]
            with open(path, "wb") as f:
                f.write(b"\r\n".join(old))
        _, entries = legend()
        self.assertEqual(entries, ["{} {}".format(fates[s], "10 days or later" if t >= 10 else "{:.3f} days".format(t))
                                   for t, s, _ in last.values()])

    def test_bad_input_is_a_clear_error(self):
        os.remove(os.path.join(self.dir, "Bathymetry.dat"))
        result = self.run_map(self.dir)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(os.path.join(self.dir, "Bathymetry.dat") + ": No such file", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "Bathymetry.dat")))

        write_bathymetry(os.path.join(self.dir, "Bathymetry.dat"))
        with open(os.path.join(self.dir, "particle_3.txt"), "a") as f:
            f.write("5.000000 12.0 oops 0 1 0\r\n")
        result = self.run_map(self.dir)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("particle_3.txt, line 8: \"oops\" is not a number", result.stderr)

        os.remove(os.path.join(self.dir, "particle_2.txt"))
        result = self.run_map(self.dir)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("particle_2.txt", result.stderr)

    def test_exit_statuses_and_messages(self):
        cases = [
            # (arguments, status, text in the error)
            ([os.path.join(self.dir, "missing")], 1, "the run directory " + os.path.join(self.dir, "missing") + " does not exist"),
            # A control character in the name reaches the terminal escaped.
            ([os.path.join(self.dir, "mis\x1bsing")], 1,
             "the run directory " + os.path.join(self.dir, "mis\\x1bsing") + " does not exist"),
            ([self.dir, "-o", os.path.join(self.dir, "particle_2.txt")], 2, "is one of the map's inputs"),
            ([self.dir, "-o", os.path.join(self.dir, "Bathymetry.dat")], 2, "is one of the map's inputs"),
            ([self.dir, "--bogus"], 2, "unknown option --bogus"),
            ([self.dir, "-o", os.path.join(self.dir, "no-dir", "map.svg")], 3, "cannot create the map"),
        ]
        for args, status, text in cases:
            result = self.run_map(*args)
            self.assertEqual(result.returncode, status, (args, result.stderr))
            self.assertIn(text, result.stderr, args)
            self.assertNotIn("\x1b", result.stderr, args)
        with open(os.path.join(self.dir, "particle_2.txt")) as f:
            self.assertTrue(f.read().startswith("  Particle No:"))

    def test_output_through_a_link_replaces_the_link(self):
        victim = os.path.join(self.dir, "victim")
        with open(victim, "w") as f:
            f.write("keep me")
        out = os.path.join(self.dir, "map.svg")
        os.symlink(victim, out)
        result = self.run_map(self.dir, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.islink(out))
        ET.parse(out)
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])

    def test_a_link_to_an_input_is_refused_as_output(self):
        out = os.path.join(self.dir, "link.svg")
        os.symlink(os.path.join(self.dir, "particle_1.txt"), out)
        result = self.run_map(self.dir, "-o", out)
        self.assertEqual(result.returncode, 2, result.stderr)

    def test_run_toml_names_the_files_drawn(self):
        # Two clouds beside the trajectory files: 3 and 4 particles.
        for name, n in (("cloud.nc", 3), ("other.nc", 4)):
            write_cloud(os.path.join(self.dir, name), [0.0, 3600.0], [0] * n, [np.nan] * n, [30000.0] * n, [50000.0] * n)
        head = "site = \"nea michaniona\"\nparticles = 25\ndiameter = 5e-4\nhalf-life = 2\nmass = 10.5\ndays = 5\n"
        cases = [
            # (run.toml, particles drawn, title's start)
            (None, 3, "Inferred from the trajectory files"),
            (head + "netcdf = true\n", 3, "Nea Michaniona: 25 particles of 0.0005 m, half-life 2 days, mass 10.5, 5 days"),
            (head + "netcdf = \"other.nc\"\nmass-units = \"kg\"\n", 4,
             "Nea Michaniona: 25 particles of 0.0005 m, half-life 2 days, mass 10.5 kg, 5 days"),
            (head + "netcdf = false\n", 0, "Nea Michaniona"),
            (head, 0, "Nea Michaniona"),  # a run that wrote no netCDF file
            ("site = 2\nparticles = 25\ndiameter = 0\nconservative = true\ndays = 1.5\nnetcdf = \"cloud.nc\"\n", 3,
             "Axios Delta: 25 particles without settling, conservative, 1.5 days"),
        ]
        timeline = os.path.join(self.dir, "timeline.svg")
        for toml, drawn, title in cases:
            if toml is None:
                if os.path.exists(os.path.join(self.dir, "run.toml")):
                    os.remove(os.path.join(self.dir, "run.toml"))
            else:
                with open(os.path.join(self.dir, "run.toml"), "w") as f:
                    f.write(toml)
            if os.path.exists(timeline):
                os.remove(timeline)
            _, root = self.draw()
            points = sum(len(list(g.iter(SVG + "circle"))) for g in groups(root, "points"))
            self.assertEqual(points, drawn, toml)
            self.assertTrue([t.text for t in root.iter(SVG + "text") if t.get("class") == "title"][0].startswith(title),
                            toml)
            self.assertEqual(os.path.exists(timeline), drawn > 0, toml)
        with open(os.path.join(self.dir, "run.toml"), "w") as f:
            f.write("site = 2\nparticles = [\n")
        result = self.run_map(self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn(os.path.join(self.dir, "run.toml") + ", line ", result.stderr)


class CloudFileTest(unittest.TestCase):
    """Maps of netCDF files written here: both layouts of the trajectory
    file, broken ones, a large cloud, and the fields file's integration."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="coastdrift-map-cloud-")
        shutil.copy(os.path.join(DATA, "Bathymetry.dat"), self.dir)
        write_tracks(self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def draw(self):
        result = subprocess.run([MAP, self.dir], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return ET.parse(os.path.join(self.dir, "trajectories.svg")).getroot()

    def test_fates_are_counted_from_the_stops_in_either_layout(self):
        times = [0.0, 3600.0, 7200.0, 10800.0]
        # drifting; on the sea bed at an output time and between two; gone at
        # one and at the end; drifting.
        fate = [0, 1, 1, 3, 3, 0]
        stop = [np.nan, 3600.0, 5000.0, 7200.0, 10800.0, np.nan]
        x = [30000.0, 31000.0, 32000.0, 33000.0, 34000.0, 35000.0]
        y = [50000.0, 51000.0, 52000.0, 600.0, 500.0, 53000.0]
        for layout in ("new", "old"):
            write_cloud(os.path.join(self.dir, "cloud.nc"), times, fate, stop, x, y, layout)
            root = self.draw()
            series, timeline = timeline_series(os.path.join(self.dir, "timeline.svg"))
            self.assertEqual(len(series), 1, layout)  # no fields file: no mass balance
            self.assertEqual(series[0], {"drifting": [6, 5, 3, 2], "on the sea bed": [0, 1, 2, 2],
                                         "left through the open boundary": [0, 0, 1, 2]}, layout)
            # The counts by the status variable, where the new layout holds them, agree.
            with netCDF4.Dataset(os.path.join(self.dir, "cloud.nc")) as ds:
                status = np.ma.filled(ds["status"][:], -127)
            self.assertEqual(list((status == 0).sum(axis=0)), series[0]["drifting"])
            if layout == "new":
                self.assertEqual(list((status == 1).sum(axis=0)), series[0]["on the sea bed"])
                self.assertEqual(list((status == 3).sum(axis=0)), series[0]["left through the open boundary"])
            # Each end where the particle stopped, or its last position.
            ends = {}
            for name, fate_value in (("cloud-adrift", 0), ("cloud-sea-bed", 1), ("cloud-open-boundary", 3)):
                ends[fate_value] = sorted((float(c.get("cx")), float(c.get("cy"))) for c in groups(root, name)[0])
            for f in (0, 1, 3):
                want = sorted((round(x[k] * PIXELS_PER_M, 3), round((GULF_Y - y[k]) * PIXELS_PER_M, 3))
                              for k in range(6) if fate[k] == f)
                self.assertEqual(ends[f], want, (layout, f))
            counts = {t.get("data-fate"): t.text for t in root.iter(SVG + "text") if t.get("class") == "cloud-count"}
            self.assertEqual(counts, {"0": "drifting: 2", "1": "on the sea bed: 2", "3": "left through the open boundary: 2"})
            labels = [t.text for t in timeline.iter(SVG + "text") if (t.get("class") or "").startswith("axis-label")]
            self.assertEqual(labels, ["time since the release (days)", "particles"])

    def test_a_netcdf_file_that_does_not_fit_is_named_with_its_variable(self):
        """Every variable is checked before it is read: its dimensions by
        name and length, its type. A file that does not fit is an input
        error, never a read beyond what the map holds."""
        def cloud(dims=None, variables=None):
            return ({"trajectory": 2, "time": 2, **(dims or {})},
                    {"time": ("f8", ("time",), [0.0, 3600.0]), "x": ("f4", ("trajectory", "time"), 1000.0),
                     "y": ("f4", ("trajectory", "time"), 2000.0), "stop_x": ("f8", ("trajectory",), FILL),
                     "stop_y": ("f8", ("trajectory",), FILL), "stop_time": ("f8", ("trajectory",), FILL),
                     "stop_status": ("i1", ("trajectory",), 0), **(variables or {})})

        def fields(dims=None, variables=None):
            cells = ("time", "y", "x")
            return ({"time": 2, "y": 46, "x": 62, "nv": 2, **(dims or {})},
                    {"time": ("f8", ("time",), [0.0, 3600.0]), "sea_bed_count": ("i4", cells, 1),
                     "concentration": ("f8", cells, 0.5), "mass_drifting": ("f8", ("time",), 1.0),
                     "mass_on_sea_bed": ("f8", ("time",), 0.0), "mass_gone": ("f8", ("time",), 0.0),
                     "mass_decayed": ("f8", ("time",), 0.0), **(variables or {})})

        cases = [
            ("cloud.nc", cloud({"time2": 5}, {"x": ("f4", ("trajectory", "time2"), 1.0)}),
             "the variable x has the dimensions (trajectory 2, time2 5); the map reads it over (trajectory, time)"),
            ("cloud.nc", cloud(variables={"x": ("f4", ("time", "trajectory"), 1.0)}),
             "the variable x has the dimensions (time 2, trajectory 2); the map reads it over (trajectory, time)"),
            ("cloud.nc", cloud(variables={"y": ("f4", ("trajectory",), 1.0)}),
             "the variable y has the dimensions (trajectory 2); the map reads it over (trajectory, time)"),
            # (an unlimited dimension, no record written)
            ("cloud.nc", cloud({"time": 0}, {"time": ("f8", ("time",), None), "x": ("f4", ("trajectory", "time"), None),
                                             "y": ("f4", ("trajectory", "time"), None)}),
             "the dimension time has length 0; the map reads 1 to 2097152"),
            ("cloud.nc", cloud(variables={"stop_status": ("S1", ("trajectory",), None)}),
             "the variable stop_status holds char values, not numbers"),
            ("cloud.nc", cloud(variables={"stop_time": None}), "there is no variable stop_time"),
            ("cloud.nc", cloud(variables={"time": ("f8", ("time",), [3600.0, 0.0])}),
             "time is not a finite, increasing number of seconds at output time 2"),
            ("cloud.nc", cloud({"trajectory": 10_000_001}, {"x": ("f4", ("trajectory", "time"), None)}),
             "the dimension trajectory has length 10000001; the map reads 0 to 10000000"),
            ("cloud.nc", cloud({"trajectory": 3_000_000}, {"x": ("f8", ("trajectory", "time"), None, (3_000_000, 1))}),
             "the variable x is stored in chunks of more than 16 MiB"),
            ("fields.nc", fields({"y": 1, "x": 1}), "the dimension y has length 1; the map reads 46"),
            ("fields.nc", fields(variables={"concentration": ("f8", ("time", "x", "y"), 0.5)}),
             "the variable concentration has the dimensions (time 2, x 62, y 46); the map reads it over (time, y, x)"),
            ("fields.nc", fields({"time3": 4}, {"sea_bed_count": ("i4", ("time3", "y", "x"), 1)}),
             "the variable sea_bed_count has the dimensions (time3 4, y 46, x 62); the map reads it over (time, y, x)"),
            ("fields.nc", fields(variables={"mass_gone": ("f8", ("time",), [0.0, FILL])}),
             "mass_gone has no value at output time 2"),
            ("fields.nc", fields(variables={"concentration": ("f8", ("time", "y", "x"), -1.0)}),
             "concentration is negative at output time 1"),
        ]
        for name, (dims, variables), message in cases:
            path = os.path.join(self.dir, name)
            with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
                for dim, length in dims.items():
                    ds.createDimension(dim, length)
                for var, layout in variables.items():
                    if layout is None:
                        continue
                    dtype, var_dims, values = layout[:3]
                    v = ds.createVariable(var, dtype, var_dims, chunksizes=layout[3] if len(layout) > 3 else None)
                    if values is not None:
                        v[:] = values
            result = subprocess.run([MAP, self.dir], capture_output=True, text=True)
            self.assertEqual((result.returncode, result.stderr), (1, "coastdrift-map: error: " + path + ": " + message + "\n"))
            os.remove(path)

    def test_a_broken_trajectory_file_is_named(self):
        times = [0.0, 3600.0]
        cases = [
            ([0, 5], [np.nan, 100.0], "cloud.nc: particle 2 has stop_status 5, not 0, 1, 2, 3 or 4"),
        ]
        for fate, stop, message in cases:
            write_cloud(os.path.join(self.dir, "cloud.nc"), times, fate, stop, [1.0, 2.0], [1.0, 2.0])
            result = subprocess.run([MAP, self.dir], capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn(message, result.stderr)
        write_cloud(os.path.join(self.dir, "cloud.nc"), times, [0, 1], [np.nan, 100.0], [1.0, 2.0], [1.0, 2.0])
        with netCDF4.Dataset(os.path.join(self.dir, "cloud.nc"), "a") as ds:
            ds["stop_time"][1] = FILL
        result = subprocess.run([MAP, self.dir], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cloud.nc: particle 2 stopped but has no stop_time", result.stderr)

    def test_two_releases_are_marked_and_their_particles_told_apart(self):
        path = os.path.join(self.dir, "cloud.nc")
        write_release_cloud(path)
        root = self.draw()
        # Each release where the file puts it, named, in its own shape; the
        # plume's disc of 600 m (4.8 map pixels).
        marks = release_marks(root)
        self.assertEqual(sorted(marks), ["north", "plume"])
        for k, name in enumerate(RELEASES["name"]):
            self.assertEqual((float(marks[name].get("data-x")), float(marks[name].get("data-y"))),
                             (RELEASES["x"][k], RELEASES["y"][k]))
        self.assertEqual({n: g.get("data-shape") for n, g in marks.items()}, {"north": "circle", "plume": "square"})
        discs = [c for c in root.iter(SVG + "circle") if c.get("class") == "release-disc"]
        self.assertEqual([(float(c.get("cx")), float(c.get("cy")), float(c.get("r"))) for c in discs],
                         [(320.0, round((GULF_Y - 30000.0) * PIXELS_PER_M, 3), 4.8)])
        names = [t.text for t in groups(root, "place-names")[0].iter(SVG + "text")]
        self.assertIn("Thessaloniki Bay (north)", names)
        self.assertIn("plume", names)
        legend = [t.text for t in groups(root, "legend")[0].iter(SVG + "text")]
        for text in ("2 releases", "north: 3 particles", "plume: 4 particles", "Thessaloniki Bay; at the start",
                     "x 40.0 km, y 30.0 km, within 600 m; from 1 h over 2 h",
                     "at the end: 1 drifting, 1 on the sea bed, 1 gone",
                     "at the end: 2 drifting, 1 on the sea bed, 0 gone, 1 never released",
                     "never released: 1 (not drawn)"):
            self.assertIn(text, legend)
        # Every end released in its fate's colour and its release's shape, where it is.
        drawn = {}
        for cls, colour in FATE_COLOURS.items():
            group = groups(root, cls)[0]
            self.assertEqual(group.get("fill"), colour)
            for ends in group.findall(SVG + "g"):
                for use in ends.iter(SVG + "use"):
                    self.assertEqual(use.get("href"), "#end-shape-" + ends.get("data-origin"))
                    drawn.setdefault(cls, []).append((int(ends.get("data-origin")), float(use.get("x")), float(use.get("y"))))
        want = {}
        for origin, _, fate, _, x, y, _ in RELEASE_PARTICLES:
            if fate != 2:
                cls = {0: "cloud-adrift", 1: "cloud-sea-bed", 3: "cloud-open-boundary"}[fate]
                want.setdefault(cls, []).append((origin, round(x * PIXELS_PER_M, 3), round((GULF_Y - y) * PIXELS_PER_M, 3)))
        self.assertEqual({k: sorted(v) for k, v in drawn.items()}, {k: sorted(v) for k, v in want.items()})
        shapes = {g.get("id"): g[0].tag for g in root.iter(SVG + "g") if (g.get("id") or "").startswith("end-shape-")}
        self.assertEqual(shapes, {"end-shape-1": SVG + "circle", "end-shape-2": SVG + "polygon"})

        # The timeline: status's counts at every output time, all particles in all.
        series, timeline = timeline_series(os.path.join(self.dir, "timeline.svg"))
        with xr.open_dataset(path, decode_times=False) as c:
            by_status = {fate: [float(v) for v in (c.status == code).sum("trajectory").values]
                         for fate, code in {**FATES, "not released yet": 2}.items()}
        self.assertEqual(series[0]["drifting"], by_status["drifting"])
        self.assertEqual(series[0]["not released yet"], by_status["not released yet"])
        self.assertEqual(series[0]["not released yet"], [4, 4, 3, 2, 1])
        self.assertEqual(series[0]["on the sea bed"], [0, 0, 1, 2, 2])
        for t in range(len(RELEASE_TIMES)):
            self.assertEqual(sum(v[t] for v in series[0].values()), len(RELEASE_PARTICLES), t)
        labels = [x.text for x in timeline.iter(SVG + "text") if (x.get("class") or "").startswith("axis-label")]
        self.assertEqual(labels, ["time since the run's start (days)", "particles"])
        render(os.path.join(self.dir, "trajectories.svg"), os.path.join(self.dir, "map.png"))

        # The same particles in an older file: drawn as before, by fate alone.
        write_release_cloud(path, new_variables=False)
        root = self.draw()
        self.assertEqual(release_marks(root), {})
        self.assertEqual(len([g for g in root.iter(SVG + "g") if g.get("class") == "release-site used"]), 1)
        self.assertEqual(groups(root, "release-ends"), [])
        # (the last, drifting in this file, has no position: counted, not drawn)
        self.assertEqual(sum(len(list(groups(root, c)[0].iter(SVG + "circle"))) for c in FATE_COLOURS), 6)
        counts = {t.get("data-fate"): t.text for t in root.iter(SVG + "text") if t.get("class") == "cloud-count"}
        self.assertEqual(counts, {"0": "drifting: 4", "1": "on the sea bed: 2", "3": "left through the open boundary: 1"})
        series, timeline = timeline_series(os.path.join(self.dir, "timeline.svg"))
        self.assertEqual(sorted(series[0]), sorted(FATES))
        labels = [x.text for x in timeline.iter(SVG + "text") if (x.get("class") or "").startswith("axis-label")]
        self.assertEqual(labels, ["time since the release (days)", "particles"])

    def test_run_toml_releases_are_marked_without_a_cloud_file(self):
        # A cell centre's longitude and latitude, from the depth file.
        coordinates = {}
        with open(os.path.join(self.dir, "Bathymetry.dat")) as f:
            for line in f:
                v = line.split()
                if v:
                    coordinates[(int(v[0]), int(v[1]))] = (float(v[2]), float(v[3]))
        lon, lat = coordinates[(30, 20)]
        toml = ("days = 2\nconservative = true\n\n"
                "[[release]]\nname = \"a\"\nsite = 3  # Nea Michaniona\nparticles = 10\n\n"
                "[[release]]\nname = \"b\"\ncell = [10, 12]\nparticles = 20\nrelease-start = \"6h\"\n\n"
                "[[release]]\nname = \"c\"\nposition = [50000.5, 20000]\nradius = 1000\nparticles = 5\n"
                "release-start = 3600\nrelease-duration = 7200\n\n"
                "[[release]]\nname = \"d\"\nlonlat = [{!r}, {!r}]\nparticles = 1\n").format(lon, lat)
        with open(os.path.join(self.dir, "run.toml"), "w") as f:
            f.write(toml)
        root = self.draw()
        marks = release_marks(root)
        where = {n: (float(g.get("data-x")), float(g.get("data-y"))) for n, g in marks.items()}
        self.assertEqual(where["a"], (19.5 * CELL_X, 30.5 * CELL_Y))
        self.assertEqual(where["b"], (9.5 * CELL_X, 11.5 * CELL_Y))
        self.assertEqual(where["c"], (50000.5, 20000.0))
        self.assertAlmostEqual(where["d"][0], 29.5 * CELL_X, delta=1e-3)
        self.assertAlmostEqual(where["d"][1], 19.5 * CELL_Y, delta=1e-3)
        self.assertEqual([marks[n].get("data-shape") for n in "abcd"], ["circle", "square", "diamond", "triangle-up"])
        title = [t.text for t in root.iter(SVG + "text") if t.get("class") == "title"][0]
        self.assertEqual(title, "4 releases: 36 particles, 2 days")
        legend = [t.text for t in groups(root, "legend")[0].iter(SVG + "text")]
        for text in ("a: 10 particles", "Nea Michaniona; at the start", "cell 10, 12; at 6h",
                     "x 50.0 km, y 20.0 km, within 1 km; from 1 h over 2 h", "d: 1 particle"):
            self.assertIn(text, legend)

        # An older run.toml names its site at the top level: one release there.
        with open(os.path.join(self.dir, "run.toml"), "w") as f:
            f.write("site = \"Axios Delta\"\nparticles = 25\ndiameter = 0\nconservative = true\ndays = 1\n")
        marks = release_marks(self.draw())
        self.assertEqual({n: (float(g.get("data-x")), float(g.get("data-y"))) for n, g in marks.items()},
                         {"Axios Delta": (12.5 * CELL_X, 33.5 * CELL_Y)})

        broken = [
            ("release = 3\n", "line 1: release is not a list of [[release]] tables"),
            ("[[release]]\ncell = [1]\n", "line 2: release 1: cell is not two numbers"),
            ("[[release]]\nsite = 1\n[[release]]\nsite = \"Olympus\"\n",
             "line 4: release 2: site \"Olympus\" is not 1, 2, 3 or a site's name"),
            ("[[release]]\nsite = 1\nposition = [1, 2]\n", "line 3: release 1 has more than one of site, cell, position and lonlat"),
        ]
        for toml, message in broken:
            with open(os.path.join(self.dir, "run.toml"), "w") as f:
                f.write(toml)
            result = subprocess.run([MAP, self.dir], capture_output=True, text=True)
            self.assertEqual((result.returncode, result.stderr),
                             (1, "coastdrift-map: error: " + os.path.join(self.dir, "run.toml") + ", " + message + "\n"), toml)

    def test_a_large_cloud_is_drawn_as_its_density_per_fate(self):
        rng = np.random.default_rng(11)
        n = 6000  # above the 3,000 drawn one point each
        fate = rng.choice([0, 1, 3], size=n, p=[0.6, 0.3, 0.1]).astype(np.int8)
        x = np.clip(rng.normal(30000, 4000, n), 0, GULF_X - 1)
        y = np.clip(rng.normal(40000, 6000, n), 0, GULF_Y - 1)
        stop = np.where(fate == 0, np.nan, 1800.0)
        write_cloud(os.path.join(self.dir, "cloud.nc"), [0.0, 3600.0], fate, stop, x, y)
        root = self.draw()
        density = groups(root, "density")
        self.assertEqual(len(density), 1)
        self.assertEqual(groups(root, "points"), [])
        self.assertEqual(len(list(density[0].iter(SVG + "circle"))), 0)
        # Counted per cell, by decade.
        paths = {p.get("id"): p for p in density[0].iter(SVG + "path")}
        widths = {}
        for f in (0, 1, 3):
            keep = fate == f
            i = np.floor(x[keep] / CELL_X).astype(int)
            j = np.floor(y[keep] / CELL_Y).astype(int)
            counts = {}
            for key in zip(i, j):
                counts[key] = counts.get(key, 0) + 1
            want = {}
            for key, count in counts.items():
                want.setdefault(len(str(count)) - 1, set()).add(key)
            got, total = {}, 0
            for p in paths.values():
                if p.get("data-fate") != str(f):
                    continue
                decade = int(p.get("data-decade"))
                dots = re.findall(r"M([0-9.]+) ([0-9.]+)h0", p.get("d"))
                places = [(float(a) / PIXELS_PER_M, GULF_Y - float(b) / PIXELS_PER_M) for a, b in dots]
                got[decade] = {(int(a // CELL_X), int(b // CELL_Y)) for a, b in places}
                # Each fate in its own place in the cell: drifting above, the
                # sea bed below left, gone below right.
                u, v = {0: (0.5, 0.73), 1: (0.27, 0.27), 3: (0.73, 0.27)}[f]
                for a, b in places:
                    self.assertAlmostEqual(a % CELL_X, u * CELL_X, delta=7)
                    self.assertAlmostEqual(b % CELL_Y, v * CELL_Y, delta=7)
                self.assertEqual(int(p.get("data-cells")), len(dots))
                self.assertEqual(int(p.get("data-particles")),
                                 sum(counts[key] for key in got[decade]))
                total += int(p.get("data-particles"))
            self.assertEqual(got, want, f)
            self.assertEqual(sorted(want), [0, 1] if f != 3 else sorted(want))  # counts of 1-9 and 10-99
            self.assertEqual(total, int(keep.sum()))
            # Every class drawn, larger for more, over a white rim.
            name = {0: "cloud-adrift", 1: "cloud-sea-bed", 3: "cloud-open-boundary"}[f]
            uses = list(groups(root, name)[0])
            self.assertEqual(sorted(u.get("href") for u in uses), sorted("#" + k for k, p in paths.items()
                                                                        if p.get("data-fate") == str(f)))
            widths[f] = [float(u.get("stroke-width")) for u in sorted(uses, key=lambda u: u.get("href"))]
            self.assertEqual(widths[f], sorted(widths[f]))
        rims = {u.get("href"): float(u.get("stroke-width")) for u in groups(root, "rim")[0]}
        self.assertEqual(len(rims), len(paths))
        counts = {t.get("data-fate"): t.text for t in root.iter(SVG + "text") if t.get("class") == "cloud-count"}
        self.assertEqual(counts["1"], "on the sea bed: {}".format(int((fate == 1).sum())))
        # Where the dots are, the sea beneath still shows.
        showing = self.ground_showing(root, {(int(a // CELL_X), int(b // CELL_Y)) for a, b in zip(x, y)})
        self.assertGreater(showing, 0.5)

    def ground_showing(self, root, cells):
        """The share of the pixels of the given cells (i, j from 0) that show
        the cell's own fill in the rendered map."""
        rows = render(os.path.join(self.dir, "trajectories.svg"), os.path.join(self.dir, "map.png"))
        fills = {}
        for group in groups(root, "cells") + groups(root, "shading"):
            for r in group:
                i = round(float(r.get("x")) / (CELL_X * PIXELS_PER_M))
                j = 45 - round(float(r.get("y")) / (CELL_Y * PIXELS_PER_M))
                fills[(i, j)] = rgb(r.get("fill"))
        shown = total = 0
        for i, j in cells:
            x0, y0 = MAP_LEFT + i * CELL_X * PIXELS_PER_M, MAP_TOP + (45 - j) * CELL_Y * PIXELS_PER_M
            for y in range(int(y0) + 1, int(y0 + CELL_Y * PIXELS_PER_M)):
                for x in range(int(x0) + 1, int(x0 + CELL_X * PIXELS_PER_M)):
                    total += 1
                    shown += max(abs(a - b) for a, b in zip(rows[y][x][:3], fills[(i, j)])) <= 2
        return shown / total

    def test_concentration_is_integrated_over_time(self):
        times = [0.0, 3600.0, 7200.0]
        concentration = np.full((3, 2852), np.nan)
        concentration[:, 1000:1100] = 0.0
        # Two cells: a point value at each output time, or a mean over the interval.
        concentration[:, 1000] = [4.0, 2.0, 1.0]
        concentration[:, 1001] = [0.0, 3.0, 6.0]
        cases = [
            (None, None, [(4 + 2) / 2 * 3600 + (2 + 1) / 2 * 3600, (0 + 3) / 2 * 3600 + (3 + 6) / 2 * 3600]),
            ("time: point", [[0, 0], [0, 3600], [3600, 7200]],
             [(4 + 2) / 2 * 3600 + (2 + 1) / 2 * 3600, (0 + 3) / 2 * 3600 + (3 + 6) / 2 * 3600]),
            ("time: mean", [[0, 0], [0, 3600], [3600, 7200]], [2 * 3600 + 1 * 3600, 3 * 3600 + 6 * 3600]),
        ]
        for methods, bounds, integrals in cases:
            write_fields(os.path.join(self.dir, "fields.nc"), times, concentration, mass_units="g",
                         cell_methods=methods, time_bnds=bounds)
            root = self.draw()
            scale = groups(root, "shading-scale")[0]
            low, high = np.percentile(sorted(integrals), [2, 98])
            self.assertAlmostEqual(float(scale.get("data-low")), low, delta=1e-9 * low, msg=methods)
            self.assertAlmostEqual(float(scale.get("data-high")), high, delta=1e-9 * high, msg=methods)
            texts = [t.text for t in root.iter(SVG + "text")]
            # Without run.toml the fields file names the mass's unit; it decays, so the balance is drawn.
            self.assertIn("Integrated concentration (g\u00b7s/m\u00b3)", texts)
            series, timeline = timeline_series(os.path.join(self.dir, "timeline.svg"))
            self.assertEqual(len(series), 1)
            self.assertEqual(sorted(series[0]), ["decayed", "drifting", "gone", "on the sea bed"])
            self.assertIn("mass (g)", [t.text for t in timeline.iter(SVG + "text")])
        # Nothing decayed and no run.toml: no timeline at all.
        os.remove(os.path.join(self.dir, "timeline.svg"))
        write_fields(os.path.join(self.dir, "fields.nc"), times, concentration, decayed=0.0)
        self.draw()
        self.assertFalse(os.path.exists(os.path.join(self.dir, "timeline.svg")))

    @unittest.skipUnless(LONG, "a cloud of ten million particles: run with 'long'")
    def test_ten_million_particles_make_a_small_map(self):
        self.ten_million()

    def ten_million(self):
        rng = np.random.default_rng(3)
        n = 10_000_000
        # Every bin of every fate taken: as large as the density can be.
        fate = rng.choice(np.array([0, 1, 3], dtype=np.int8), size=n)
        x = rng.uniform(0, GULF_X, n)
        y = rng.uniform(0, GULF_Y, n)
        stop = np.where(fate == 0, np.nan, 1800.0)
        started = time.time()
        write_cloud(os.path.join(self.dir, "cloud.nc"), [0.0, 3600.0], fate, stop, x, y)
        concentration = rng.lognormal(-5, 3, size=(2, 2852))
        write_fields(os.path.join(self.dir, "fields.nc"), [0.0, 3600.0], concentration)
        # Five sample tracks of a whole run, 21,600 random steps each.
        tracks = {}
        for k in range(1, 6):
            walk = np.array([30000.0, 50000.0]) + np.cumsum(rng.uniform(-60, 60, size=(21600, 2)), axis=0)
            tracks[k] = (2_000_000 * k, [record(20 * s / 86400, px, py, 0.0, 1.0, 0)
                                         for s, (px, py) in enumerate(walk, start=1)])
        write_tracks(self.dir, tracks)
        written = time.time()
        root = self.draw()
        drawn = time.time()
        size = os.path.getsize(os.path.join(self.dir, "trajectories.svg"))
        print("\n10,000,000 particles: fixture {:.1f} s, map {:.1f} s, {} bytes".format(
            written - started, drawn - written, size), file=sys.stderr)
        self.assertLess(size, 2_000_000)
        self.assertEqual(len(groups(root, "density")), 1)
        counts = {t.get("data-fate"): int(t.text.split(": ")[1]) for t in root.iter(SVG + "text")
                  if t.get("class") == "cloud-count"}
        self.assertEqual(sum(counts.values()), n)
        self.assertEqual(counts["3"], int((fate == 3).sum()))
        # Three dots in every cell, the largest there are, and five tracks:
        # much of the shading still shows, untouched.
        showing = self.ground_showing(root, {(i, j) for i in range(4, 58) for j in range(4, 42)})
        print("shading untouched in {:.0%} of the pixels".format(showing), file=sys.stderr)
        self.assertGreater(showing, 0.4)


class NetcdfMapTest(unittest.TestCase):
    """Maps of runs with netCDF files: a settling run and a decaying one."""

    RUNS = {
        "settling": ["--site", "1", "--particles", "400", "--diameter", "0.001", "--conservative", "--days", "2"],
        "decaying": ["--site", "3", "--particles", "400", "--diameter", "0", "--half-life", "2", "--mass", "10"],
    }

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-map-netcdf-")
        cls.dirs = {}
        for name, options in cls.RUNS.items():
            d = os.path.join(cls.top, name)
            os.mkdir(d)
            for f in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
                shutil.copy(os.path.join(DATA, f), d)
            subprocess.run([COASTDRIFT, "--scheme", "classic",
                            "--dir", d, "--quiet", "--netcdf", "--fields", *options], check=True)
            cls.dirs[name] = d

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def draw(self, name, *args):
        result = subprocess.run([MAP, self.dirs[name], *args], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return ET.parse(os.path.join(self.dirs[name], "trajectories.svg")).getroot()

    def shading_values(self, name):
        """The shaded layer by cell (j slowest), as the files give it."""
        with xr.open_dataset(os.path.join(self.dirs[name], "fields.nc"), decode_times=False) as f:
            if name == "settling":
                return f.sea_bed_count.isel(time=-1).values.astype(float).ravel()
            return f.concentration.fillna(0.0).integrate("time").values.ravel()

    def test_layers_title_and_sources(self):
        for name, label in (("settling", "Particles on the sea bed"),
                            ("decaying", "Integrated concentration (mass\u00b7s/m\u00b3)")):
            root = self.draw(name)
            points = sum(len(list(groups(root, c)[0])) for c in ("cloud-adrift", "cloud-sea-bed", "cloud-open-boundary"))
            self.assertEqual(points, 400, name)
            self.assertGreater(len(list(groups(root, "shading")[0])), 0, name)
            texts = [t.text for t in root.iter(SVG + "text")]
            self.assertIn(label, texts)
            title = [t.text for t in root.iter(SVG + "text") if t.get("class") == "title"][0]
            self.assertTrue(title.startswith("Thessaloniki Bay: 400 particles of 0.001 m, conservative, 2 days")
                            if name == "settling" else
                            title.startswith("Nea Michaniona: 400 particles without settling, half-life 2 days, mass 10"), title)
            subtitle = [t.text for t in root.iter(SVG + "text") if t.get("class") == "subtitle"][0]
            self.assertIn("cloud.nc, fields.nc; written 20", subtitle)
            sources = [f.get("name") for f in root.iter("{urn:coastdrift:map}file")]
            self.assertEqual(sources[-3:], ["cloud.nc", "fields.nc", "run.toml"])
            self.assertEqual(len([r for r in root.iter(SVG + "rect") if r.get("class") == "colour-bar"]), 2)
            self.assertGreater(len(groups(root, "lon")), 3)
            self.assertGreater(len(groups(root, "lat")), 3)

    def test_the_timeline_counts_and_masses_are_the_files(self):
        for name in self.RUNS:
            self.draw(name)
            series, timeline = timeline_series(os.path.join(self.dirs[name], "timeline.svg"))
            with xr.open_dataset(os.path.join(self.dirs[name], "cloud.nc"), decode_times=False) as c:
                t = c.time.values
                stop_status = c.stop_status.fillna(0).values
                stop_time = c.stop_time.values
                by_status = {fate: (c.status == code).sum("trajectory").values for fate, code in FATES.items()}
            # At every output time, as many of each fate as status holds.
            for fate, counts in by_status.items():
                self.assertEqual(series[0][fate], [float(v) for v in counts], (name, fate))
            stopped = lambda fate: [int(((stop_status == fate) & (stop_time <= s)).sum()) for s in t]
            self.assertEqual(series[0]["on the sea bed"], stopped(1), name)
            self.assertEqual(series[0]["left through the open boundary"], stopped(3), name)
            np.testing.assert_array_equal(400 - np.array(stopped(1)) - np.array(stopped(3)), by_status["drifting"])
            # Each run holds the stops of its fate.
            fate = "on the sea bed" if name == "settling" else "left through the open boundary"
            self.assertGreater(by_status[fate][-1], 0, name)
            labels = [x.text for x in timeline.iter(SVG + "text") if (x.get("class") or "").startswith("axis-label")]
            if name == "settling":
                # A conservative substance: its mass follows the counts, no panel for it.
                self.assertEqual(len(series), 1)
                self.assertEqual(labels, ["time since the release (days)", "particles"])
                self.assertGreater(series[0]["on the sea bed"][-1], 0)
            else:
                self.assertEqual(len(series), 2)
                with xr.open_dataset(os.path.join(self.dirs[name], "fields.nc"), decode_times=False) as f:
                    for key, variable in (("drifting", "mass_drifting"), ("on the sea bed", "mass_on_sea_bed"),
                                          ("gone", "mass_gone"), ("decayed", "mass_decayed")):
                        self.assertEqual(series[1][key], [float(v) for v in f[variable].values], key)
                self.assertEqual(labels, ["time since the release (days)", "particles",
                                          "time since the release (days)", "mass (dimensionless)"])
            # Round ticks: whole days, 1, 2 or 5 times a power of ten, from 0.
            for axis in ("time", "value"):
                for panel in groups(timeline, "panel"):
                    values = [float(g.find(SVG + "text").text) for g in panel.iter(SVG + "g")
                              if g.get("class") == "tick " + axis]
                    self.assertEqual(values[0], 0.0)
                    steps = {round(b - a, 9) for a, b in zip(values, values[1:])}
                    self.assertEqual(len(steps), 1, values)
                    self.assertTrue(is_round(steps.pop()), values)

    def test_the_counts_at_every_step_are_the_status_counts(self):
        # Output at every step: every stop falls on an output time, where
        # status already holds it; all 100 reach the sea bed within the day.
        d = os.path.join(self.top, "every-step")
        os.mkdir(d)
        for f in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
            shutil.copy(os.path.join(DATA, f), d)
        subprocess.run([COASTDRIFT, "--scheme", "classic",
                        "--dir", d, "--quiet", "--netcdf", "--site", "1", "--particles", "100", "--diameter",
                        "0.001", "--conservative", "--days", "1", "--output-every", "20"], check=True)
        result = subprocess.run([MAP, d], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        series, _ = timeline_series(os.path.join(d, "timeline.svg"))
        with xr.open_dataset(os.path.join(d, "cloud.nc"), decode_times=False) as c:
            self.assertEqual(c.sizes["time"], 4321)
            self.assertTrue(set(c.stop_time.values[c.stop_status.values == 1]) <= set(c.time.values))
            for fate, code in FATES.items():
                counts = (c.status == code).sum("trajectory").values
                self.assertEqual(series[0][fate], [float(v) for v in counts], fate)
        self.assertEqual(series[0]["on the sea bed"][-1], 100)
        self.assertGreater(len(set(series[0]["on the sea bed"])), 20)  # the stops spread over many output times

    def test_a_run_of_two_releases_one_of_them_over_time(self):
        d = os.path.join(self.top, "two-releases")
        os.mkdir(d)
        for f in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
            shutil.copy(os.path.join(DATA, f), d)
        config = os.path.join(self.top, "two-releases.toml")
        with open(config, "w") as f:
            f.write("days = 1\nnetcdf = true\nconservative = true\ndiameter = 0.0002\n\n"
                    "[[release]]\nname = \"bay\"\nsite = 1\nparticles = 200\ndiameter = 0.001\n\n"
                    "[[release]]\nname = \"plume\"\nposition = [30000, 45000]\nradius = 800\nparticles = 100\n"
                    "release-start = \"3h\"\nrelease-duration = \"6h\"\n")
        subprocess.run([COASTDRIFT, "--scheme", "classic", "--config", config, "--dir", d, "--quiet"], check=True)
        result = subprocess.run([MAP, d], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ET.parse(os.path.join(d, "trajectories.svg")).getroot()
        with xr.open_dataset(os.path.join(d, "cloud.nc"), decode_times=False) as c:
            release_xy = list(zip(c.release_x.values, c.release_y.values))
            plume_at = "{:.3f}\u00b0E, {:.3f}\u00b0N".format(float(c.release_lon[1]), float(c.release_lat[1]))
            origin = c.origin.values
            stop_status = c.stop_status.values
            by_status = {fate: [float(v) for v in (c.status == code).sum("trajectory").values]
                         for fate, code in {**FATES, "not released yet": 2}.items()}
        marks = release_marks(root)
        self.assertEqual({n: (float(g.get("data-x")), float(g.get("data-y"))) for n, g in marks.items()},
                         dict(zip(["bay", "plume"], release_xy)))
        self.assertEqual(float(marks["plume"].get("data-radius")), 800.0)
        legend = [t.text for t in groups(root, "legend")[0].iter(SVG + "text")]
        self.assertIn("bay: 200 particles", legend)
        self.assertIn("plume: 100 particles", legend)
        self.assertIn(plume_at + ", within 800 m; from 3 h over 6 h", legend)
        # Each release's ends of each fate, as many as the file has.
        for cls, code in (("cloud-adrift", 0), ("cloud-sea-bed", 1), ("cloud-open-boundary", 3)):
            for ends in groups(root, cls)[0].findall(SVG + "g"):
                k = int(ends.get("data-origin"))
                self.assertEqual(len(ends.findall(SVG + "use")), int(((origin == k) & (stop_status == code)).sum()), (cls, k))
        series, _ = timeline_series(os.path.join(d, "timeline.svg"))
        for fate, counts in by_status.items():
            self.assertEqual(series[0][fate], counts, fate)
        self.assertEqual(series[0]["not released yet"][0], 100)
        self.assertEqual(series[0]["not released yet"][-1], 0)
        self.assertGreater(series[0]["on the sea bed"][-1], 0)
        for t in range(len(series[0]["drifting"])):
            self.assertEqual(sum(v[t] for v in series[0].values()), 300, t)

    def test_the_mass_unit_of_run_toml_labels_the_mass(self):
        d = os.path.join(self.top, "decaying-kg")
        shutil.copytree(self.dirs["decaying"], d)
        with open(os.path.join(d, "run.toml")) as f:
            lines = [line for line in f if not line.startswith("mass-units")]
        # At the top level, before the [[release]] tables.
        with open(os.path.join(d, "run.toml"), "w") as f:
            f.write("mass-units = \"kg\"\n" + "".join(lines))
        result = subprocess.run([MAP, d], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ET.parse(os.path.join(d, "trajectories.svg")).getroot()
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("Integrated concentration (kg\u00b7s/m\u00b3)", texts)
        self.assertTrue(texts[0].startswith("Nea Michaniona: 400 particles without settling, half-life 2 days, mass 10 kg"))
        timeline = ET.parse(os.path.join(d, "timeline.svg")).getroot()
        self.assertIn("mass (kg)", [t.text for t in timeline.iter(SVG + "text")])

    def test_the_shading_runs_between_robust_percentiles_with_round_ticks(self):
        for name in self.RUNS:
            root = self.draw(name)
            values = self.shading_values(name)
            positive = np.sort(values[values > 0])
            low, high = np.percentile(positive, [2, 98])
            scale = groups(root, "shading-scale")[0]
            self.assertAlmostEqual(float(scale.get("data-low")), low, delta=1e-9 * low, msg=name)
            self.assertAlmostEqual(float(scale.get("data-high")), high, delta=1e-9 * high, msg=name)
            # Round ticks inside the range, placed on a logarithmic scale;
            # decades when it spans two or more.
            bar = [r for r in scale.iter(SVG + "rect") if r.get("class") == "colour-bar"][0]
            top, height = float(bar.get("y")), float(bar.get("height"))
            ticks = [(float(g.find(SVG + "text").text), float(g.find(SVG + "line").get("y1")))
                     for g in scale.iter(SVG + "g") if g.get("class") == "colour-tick"]
            self.assertGreaterEqual(len(ticks), 2, name)
            decades = math.log10(high / low) >= 2
            for v, at in ticks:
                self.assertTrue(is_round(v, decades), (name, v))
                self.assertTrue(low * (1 - 1e-9) <= v <= high * (1 + 1e-9), (name, v))
                self.assertAlmostEqual(at, top + height * (1 - math.log(v / low) / math.log(high / low)), delta=0.06)
            # The cells below the range in the below colour, shown in the bar.
            swatch = [r for r in scale.iter(SVG + "rect") if r.get("class") == "below-swatch"][0]
            self.assertEqual(rgb(swatch.get("fill")), BELOW)
            cells = {}
            for r in groups(root, "shading")[0]:
                i = round(float(r.get("x")) / (CELL_X * PIXELS_PER_M))
                j = 45 - round(float(r.get("y")) / (CELL_Y * PIXELS_PER_M))
                cells[j * 62 + i] = rgb(r.get("fill"))
            self.assertEqual(set(cells), set(np.flatnonzero(values > 0)), name)
            below = {c for c in cells if values[c] < low * (1 - 1e-9)}
            self.assertEqual({c for c, fill in cells.items() if fill == BELOW}, below, name)
            if name == "decaying":
                self.assertGreater(len(below), 0)
            caption = [t.text for t in scale.iter(SVG + "text") if (t.text or "").startswith("below ")][0]
            self.assertTrue(caption.endswith(" (2nd percentile): {} cell{}".format(len(below), "" if len(below) == 1 else "s")),
                            caption)
            # Lighter for more, within rounding; the top colour for all above the range.
            ranked = sorted((values[c], lab(fill)[0]) for c, fill in cells.items() if c not in below)
            for (v0, l0), (v1, l1) in zip(ranked, ranked[1:]):
                self.assertLessEqual(l0, l1 + 0.6, (name, v0, v1))
            tops = {fill for c, fill in cells.items() if values[c] >= high}
            self.assertEqual(len(tops), 1, name)

    def ends(self, name):
        """Every particle's end, x and y in metres."""
        with xr.open_dataset(os.path.join(self.dirs[name], "cloud.nc"), decode_times=False) as c:
            moving = c.stop_status.fillna(0).values == 0
            return (np.where(moving, c.x.isel(time=-1).values, c.stop_x.values),
                    np.where(moving, c.y.isel(time=-1).values, c.stop_y.values))

    def test_the_shading_looks_like_neither_land_nor_sea(self):
        for name in self.RUNS:
            root = self.draw(name)
            ground = {LAND, FLATS} | {rgb(r.get("fill")) for r in root.iter(SVG + "rect") if r.get("class") == "sea"}
            path = os.path.join(self.dirs[name], "trajectories.svg")
            rows = render(path, os.path.join(self.dirs[name], "map.png"))
            ex, ey = self.ends(name)
            crowded = {(int(a // CELL_X), int(b // CELL_Y)) for a, b in zip(ex, ey)
                       if ((ex // CELL_X == a // CELL_X) & (ey // CELL_Y == b // CELL_Y)).sum() >= 5}
            seen = []
            for r in groups(root, "shading")[0]:
                fill = rgb(r.get("fill"))
                nearest = min(delta_e(fill, g) for g in ground)
                self.assertGreater(nearest, 20, (name, fill))
                # The picture shows the cell in its own colour between the
                # tracks and points over it: opaque, not mixed with the sea.
                # Where five or more particles ended their points may hide it.
                i = round(float(r.get("x")) / (CELL_X * PIXELS_PER_M))
                j = 45 - round(float(r.get("y")) / (CELL_Y * PIXELS_PER_M))
                if (i, j) in crowded:
                    continue
                x0, y0 = MAP_LEFT + float(r.get("x")), MAP_TOP + float(r.get("y"))
                seen.append(min(max(abs(a - b) for a, b in zip(rows[int(y0 + v)][int(x0 + u)][:3], fill))
                                for u in (1.5, 3.5, 5.5, 7.5, 9.5) for v in (1.5, 4.5, 7.5, 10.5, 13.5)))
            self.assertGreater(len(seen), 20, name)
            self.assertGreater(sum(1 for s in seen if s <= 2), 0.95 * len(seen), (name, sorted(seen)))

    def test_zoom_to_the_cloud(self):
        self.assertEqual(view_extent(self.draw("decaying")), (0.0, 0.0, GULF_X, GULF_Y))
        for name in self.RUNS:
            root = self.draw(name, "--extent", "cloud")
            points = [p for k in range(1, 6)
                      for p in track_points(os.path.join(self.dirs[name], "particle_{}.txt".format(k)))]
            ex, ey = self.ends(name)
            xs = np.concatenate([[p[0] for p in points], ex])
            ys = np.concatenate([[p[1] for p in points], ey])
            x0, x1, y0, y1 = xs.min(), xs.max(), max(ys.min(), 0.0), ys.max()
            margin = max(0.04 * max(x1 - x0, y1 - y0), 1000.0)
            got = view_extent(root)
            want = (max(x0 - margin, 0.0), max(y0 - margin, 0.0), min(x1 + margin, GULF_X), min(y1 + margin, GULF_Y))
            short = min(want[2] - want[0], want[3] - want[1]) >= max(want[2] - want[0], want[3] - want[1]) / 2
            self.assertTrue(short, name)  # neither run is so thin that the view widens
            for g, w in zip(got, want):
                self.assertAlmostEqual(g, w, delta=0.2, msg=name)
            # Longitudes along the bottom: round, inside the view, several.
            lon = {}
            with open(os.path.join(self.dirs[name], "Bathymetry.dat")) as f:
                for line in f:
                    v = line.split()
                    if v and v[1] == "1":
                        lon[int(v[0])] = float(v[2])
            west = np.interp(got[0], [(i - 0.5) * CELL_X for i in sorted(lon)], [lon[i] for i in sorted(lon)])
            east = np.interp(got[2], [(i - 0.5) * CELL_X for i in sorted(lon)], [lon[i] for i in sorted(lon)])
            ticks = [float(g.get("data-degrees")) for g in groups(root, "lon")]
            self.assertGreaterEqual(len(ticks), 3, name)
            for d in ticks:
                self.assertTrue(west - 1e-9 <= d <= east + 1e-9, (name, d, west, east))
                self.assertAlmostEqual(d * 100, round(d * 100), places=6)

    def test_rendered_layers_are_not_blank_where_the_cloud_is(self):
        for name in self.RUNS:
            self.draw(name)
            rows = render(os.path.join(self.dirs[name], "trajectories.svg"), os.path.join(self.dirs[name], "map.png"))
            # The shading's palette (violet to yellow) and the cloud's dark points are in the picture.
            palette = sum(1 for row in rows for p in row if p[0] > 60 and p[1] < 60 and p[2] > 100)
            dark = sum(1 for row in rows for p in row if max(p[:3]) < 60)
            self.assertGreater(palette, 300, name)
            self.assertGreater(dark, 300, name)
            render(os.path.join(self.dirs[name], "timeline.svg"), os.path.join(self.dirs[name], "timeline.png"))


class SinglePrecisionMapTest(unittest.TestCase):
    """The map and the timeline of a run whose cloud file is in single
    precision, against those of the same run in double. The timeline is the
    same to the byte. The map writes each particle's end to 0.001 px, 12.5 cm
    on the ground, and a float moves a position by at most 4 mm in the gulf:
    the map is the same but for the ends that lay within that of a rounding
    of the text, each then 0.001 px off in its last digit."""

    OPTIONS = ["--site", "3", "--particles", "400", "--diameter", "0", "--half-life", "2", "--mass", "10", "--days", "2"]

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-map-single-")
        cls.dirs = {}
        for precision in ("single", "double"):
            d = os.path.join(cls.top, precision)
            os.mkdir(d)
            for f in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
                shutil.copy(os.path.join(DATA, f), d)
            subprocess.run([COASTDRIFT, "--scheme", "classic", "--dir", d, "--quiet", "--netcdf", "--netcdf-precision",
                            precision, "--fields", *cls.OPTIONS], check=True)
            result = subprocess.run([MAP, d], capture_output=True, text=True)
            assert result.returncode == 0, result.stderr
            cls.dirs[precision] = d

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def read(self, precision, name):
        # The minute each input was written, and the subtitle's newest of
        # them, are the one thing the two runs may differ in besides their
        # numbers (the runs may straddle a minute): they are left out.
        with open(os.path.join(self.dirs[precision], name)) as f:
            text = re.sub(r' written="[^"]*"', "", f.read())
        return re.sub(r"; written \d{4}-\d\d-\d\d \d\d:\d\d UTC", "; written", text)

    def test_the_timeline_is_the_double_runs(self):
        self.assertEqual(self.read("single", "timeline.svg"), self.read("double", "timeline.svg"))

    def test_the_map_is_the_double_runs_but_for_a_last_digit_of_some_ends(self):
        number = re.compile(r"-?\d+(?:\.\d+)?")
        single, double = self.read("single", "trajectories.svg"), self.read("double", "trajectories.svg")
        self.assertEqual(number.sub("#", single), number.sub("#", double))
        a, b = number.findall(single), number.findall(double)
        self.assertEqual(len(a), len(b))
        ends = groups(ET.fromstring(double), "cloud-adrift")
        self.assertEqual(len(ends), 1)
        self.assertGreater(len(ends[0]), 100)  # the ends are drawn one by one
        differing = [(x, y) for x, y in zip(a, b) if x != y]
        for x, y in differing:
            self.assertEqual(len(x.split(".")[-1]), 3, (x, y))
            self.assertEqual(len(y.split(".")[-1]), 3, (x, y))
            self.assertEqual(abs(round(float(x) * 1000) - round(float(y) * 1000)), 1, (x, y))
        self.assertLess(len(differing), 0.05 * 2 * len(ends[0]))


class OceanMapTest(unittest.TestCase):
    """The map of a run on an ocean model's sea of 40 x 30 cells of 500 m,
    open to the north and the east, of 3001 particles (one more than are
    drawn one by one): drawn on that grid at 40 pixels to the kilometre (its
    20 km side at 800 pixels), its open sides' lines through the outer
    cells' centres, the cloud counted on its cells."""
    NX, NY, CELL, PARTICLES = 40, 30, 500.0, 3001

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="coastdrift-map-ocean-")
        x = (np.arange(cls.NX) + 0.5) * cls.CELL
        y = (np.arange(cls.NY) + 0.5) * cls.CELL
        depth = np.full((cls.NY, cls.NX), 10.0)
        depth[:, 0] = 0.0  # land along the west and the south
        depth[0, :] = 0.0
        lon = 23.0 + 0.006 * np.arange(cls.NX)[None, :] + 0.0 * y[:, None]
        lat = 40.0 + 0.0045 * np.arange(cls.NY)[:, None] + 0.0 * x[None, :]
        shape = (cls.NY, cls.NX)
        ocean = os.path.join(cls.dir, "ocean.nc")
        xr.Dataset({
            "u": (("y", "x"), np.full(shape, 0.06), {"standard_name": "sea_water_x_velocity", "units": "m s-1"}),
            "v": (("y", "x"), np.full(shape, 0.04), {"standard_name": "sea_water_y_velocity", "units": "m s-1"}),
            "depth": (("y", "x"), depth, {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m"}),
            "lon": (("y", "x"), lon, {"standard_name": "longitude", "units": "degrees_east"}),
            "lat": (("y", "x"), lat, {"standard_name": "latitude", "units": "degrees_north"}),
        }, coords={"x": ("x", x, {"standard_name": "projection_x_coordinate", "units": "m", "axis": "X"}),
                   "y": ("y", y, {"standard_name": "projection_y_coordinate", "units": "m", "axis": "Y"})}).to_netcdf(ocean)
        run = subprocess.run([COASTDRIFT, "--scheme", "classic",
                              "--ocean", ocean, "--open-sides", "north,east", "--dir", cls.dir, "--quiet",
                              "--position", "14000,9000", "--particles", str(cls.PARTICLES), "--days", "1",
                              "--settling-velocity", "0.0003", "--conservative", "--netcdf", "--fields"],
                             capture_output=True, text=True)
        drawn = subprocess.run([MAP, cls.dir], capture_output=True, text=True) if run.returncode == 0 else run
        if run.returncode != 0 or drawn.returncode != 0:
            shutil.rmtree(cls.dir)
            raise AssertionError("the run or its map failed: " + run.stderr + drawn.stderr)
        cls.root = ET.parse(os.path.join(cls.dir, "trajectories.svg")).getroot()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_oceans_cells_and_its_open_sides(self):
        panel = map_panel(self.root)
        self.assertEqual((panel.get("width"), panel.get("height"), panel.get("viewBox")),
                         ("800.0", "600.0", "0.000 0.000 800.000 600.000"))
        cells = [r for r in self.root.iter(SVG + "rect") if r.get("class") in ("sea", "land")]
        self.assertEqual(len(cells), self.NX * self.NY)
        land = [r for r in cells if r.get("class") == "land"]
        self.assertEqual(len(land), self.NX + self.NY - 1)
        self.assertEqual({(r.get("width"), r.get("height")) for r in cells}, {("20.1", "20.1")})
        # The lines through the centres of the top row (y = 14750 m, 10
        # pixels from the top) and of the last column (x = 19750 m).
        lines = [(l.get("x1"), l.get("y1"), l.get("x2"), l.get("y2")) for l in groups(self.root, "open-boundary")[0]]
        self.assertEqual(lines, [("0", "10.0", "800.0", "10.0"), ("790.0", "0", "790.0", "600.0")])
        names = [t for t in groups(self.root, "place-names")[0] if t.get("class") == "place-name boundary"]
        self.assertEqual(len(names), 2)
        self.assertIn("rotate(-90", names[1].get("transform"))
        # The gulf's sites are not this sea's.
        self.assertEqual(groups(self.root, "release-site"), [])
        ticks = [float(g.get("data-degrees")) for g in groups(self.root, "lon")]
        self.assertGreaterEqual(len(ticks), 3)
        self.assertTrue(all(23.0 <= d <= 23.0 + 0.006 * (self.NX - 1) for d in ticks), ticks)
        self.assertEqual(groups(self.root, "scale-bar")[0].get("data-km"), "5")

    def test_the_cloud_is_counted_on_its_cells(self):
        paths = [p for p in self.root.iter(SVG + "path") if p.get("class") == "fate-cells"]
        self.assertGreater(len(paths), 0)
        self.assertEqual(sum(int(p.get("data-particles")) for p in paths), self.PARTICLES)
        cells = set()
        for p in paths:
            for x, y in re.findall(r"M([0-9.]+) ([0-9.]+)h0", p.get("d")):
                # Each dot inside a cell of the grid, at its fate's place in it.
                self.assertTrue(0 < float(x) < 800 and 0 < float(y) < 600, (x, y))
                cells.add((p.get("data-fate"), int(float(x) // 20), int(float(y) // 20)))
        self.assertEqual(len(cells), sum(int(p.get("data-cells")) for p in paths))

    def test_rendered(self):
        rows = render(os.path.join(self.dir, "trajectories.svg"), os.path.join(self.dir, "map.png"))
        top, left = int(MAP_TOP), int(MAP_LEFT)
        # The western column is land, the next sea.
        self.assertLess(delta_e(rows[top + 300][left + 10][:3], LAND), 3)
        self.assertGreater(delta_e(rows[top + 300][left + 30][:3], LAND), 10)


if __name__ == "__main__":
    MAP = sys.argv.pop(1)
    COASTDRIFT = sys.argv.pop(1)
    DATA = sys.argv.pop(1)
    if LONG:
        sys.argv.remove("long")
        sys.argv.append("CloudFileTest.test_ten_million_particles_make_a_small_map")
    unittest.main(verbosity=2)
