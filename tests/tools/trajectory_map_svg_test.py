"""coastdrift-map on small fixtures: the SVG it writes, parsed as XML, and
rendered to PNG with rsvg-convert.

    python3 trajectory_map_svg_test.py PATH/TO/coastdrift-map
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

MAP = COASTDRIFT = DATA = None
SVG = "{http://www.w3.org/2000/svg}"
HEADERS = "  Particle No:{:>10d}\r\ntime[d] x[m] y[m] z[m] mass   ip\r\n"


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


class MapTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="coastdrift-map-test-")
        write_bathymetry(os.path.join(self.dir, "Bathymetry.dat"))
        for k, (particle, records) in TRACKS.items():
            with open(os.path.join(self.dir, "particle_{}.txt".format(k)), "w", newline="") as f:
                f.write(HEADERS.format(particle) + "".join(records))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_map(self, *args):
        return subprocess.run([MAP, *args], capture_output=True, text=True)

    def draw(self):
        result = self.run_map(self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        path = os.path.join(self.dir, "trajectories.svg")
        self.assertEqual(result.stdout.strip(), "map written to " + path)
        return path, ET.parse(path).getroot()

    def test_one_line_per_trajectory_with_one_point_per_record(self):
        _, root = self.draw()
        lines = {int(p.get("data-particle")): p.get("points").split() for p in root.iter(SVG + "polyline")
                 if p.get("class") == "trajectory"}
        self.assertEqual(sorted(lines), [5, 10, 15, 25])  # particle 20 has no record
        for k, (particle, records) in TRACKS.items():
            if records:
                self.assertEqual(len(lines[particle]), len(records), particle)

    def test_fate_markers_on_the_map(self):
        _, root = self.draw()
        # The map's markers stand in the map's own picture (which can be
        # zoomed); the legend's are inside its group.
        mapped = [s for s in root.iter(SVG + "svg") if s.get("class") == "map"][0]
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
        used = [g for g in sites if g.get("class") == "release-site used"]
        self.assertEqual(len(used), 1)
        self.assertEqual(used[0].find(SVG + "text").text, "Nea Michaniona (release)")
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

    def test_renders_to_a_picture_that_is_not_blank(self):
        if shutil.which("rsvg-convert") is None:
            if os.environ.get("CI"):
                self.fail("rsvg-convert is missing (Debian package librsvg2-bin)")
            self.skipTest("rsvg-convert is not installed (Debian package librsvg2-bin)")
        path, _ = self.draw()
        png = os.path.join(self.dir, "map.png")
        subprocess.run(["rsvg-convert", "-o", png, path], check=True)
        rows = read_png_rgba(png)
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

    def test_bad_input_is_a_clear_error(self):
        os.remove(os.path.join(self.dir, "Bathymetry.dat"))
        result = self.run_map(self.dir)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("cannot open file " + os.path.join(self.dir, "Bathymetry.dat") + ": No such file", result.stderr)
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
            ([self.dir, "-o", os.path.join(self.dir, "particle_2.txt")], 2, "is one of the map's inputs"),
            ([self.dir, "-o", os.path.join(self.dir, "Bathymetry.dat")], 2, "is one of the map's inputs"),
            ([self.dir, "--bogus"], 2, "unknown option --bogus"),
            ([self.dir, "-o", os.path.join(self.dir, "no-dir", "map.svg")], 3, "cannot create the map"),
        ]
        for args, status, text in cases:
            result = self.run_map(*args)
            self.assertEqual(result.returncode, status, (args, result.stderr))
            self.assertIn(text, result.stderr, args)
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
            subprocess.run([COASTDRIFT, "--dir", d, "--quiet", "--netcdf", "--fields", *options], check=True)
            cls.dirs[name] = d

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def draw(self, name, *args):
        result = subprocess.run([MAP, self.dirs[name], *args], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return ET.parse(os.path.join(self.dirs[name], "trajectories.svg")).getroot()

    def test_layers_title_and_sources(self):
        for name, shading, label in (("settling", "sea-bed", "Particles on the sea bed"),
                                     ("decaying", "none", "Integrated concentration (mass s/m\u00b3)")):
            root = self.draw(name)
            groups = {g.get("class"): g for g in root.iter(SVG + "g")}
            points = sum(len(list(groups[c])) for c in ("cloud-adrift", "cloud-sea-bed", "cloud-open-boundary"))
            self.assertEqual(points, 400, name)
            if shading == "sea-bed":
                self.assertGreater(len(list(groups["cloud-sea-bed"])), 0)
            self.assertGreater(len(list(groups["shading"])), 0, name)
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
            self.assertGreater(len([g for g in root.iter(SVG + "g") if (g.get("class") or "").startswith("tick lon")]), 3)
            self.assertGreater(len([g for g in root.iter(SVG + "g") if (g.get("class") or "").startswith("tick lat")]), 3)
            timeline = ET.parse(os.path.join(self.dirs[name], "timeline.svg")).getroot()
            self.assertEqual(len([p for p in timeline.iter(SVG + "polyline") if p.get("class") == "series"]), 7)

    def test_zoom_to_the_cloud(self):
        whole = [s for s in self.draw("settling").iter(SVG + "svg") if s.get("class") == "map"][0].get("viewBox")
        zoomed = [s for s in self.draw("settling", "--extent", "cloud").iter(SVG + "svg") if s.get("class") == "map"][0]
        self.assertEqual(whole.split()[:2], ["0.000", "0.000"])
        self.assertLess(float(zoomed.get("viewBox").split()[2]), float(whole.split()[2]) * 0.8)

    def test_rendered_layers_are_not_blank_where_the_cloud_is(self):
        if shutil.which("rsvg-convert") is None:
            if os.environ.get("CI"):
                self.fail("rsvg-convert is missing (Debian package librsvg2-bin)")
            self.skipTest("rsvg-convert is not installed")
        for name in self.RUNS:
            self.draw(name)
            png = os.path.join(self.dirs[name], "map.png")
            subprocess.run(["rsvg-convert", "-o", png, os.path.join(self.dirs[name], "trajectories.svg")], check=True)
            rows = read_png_rgba(png)
            # The shading's reds and the cloud's dark points are in the picture.
            reds = sum(1 for row in rows for p in row if p[0] > 180 and p[1] < 120 and p[2] < 90)
            dark = sum(1 for row in rows for p in row if max(p[:3]) < 60)
            self.assertGreater(reds, 500, name)
            self.assertGreater(dark, 500, name)
            png = os.path.join(self.dirs[name], "timeline.png")
            subprocess.run(["rsvg-convert", "-o", png, os.path.join(self.dirs[name], "timeline.svg")], check=True)


if __name__ == "__main__":
    MAP = sys.argv.pop(1)
    COASTDRIFT = sys.argv.pop(1)
    DATA = sys.argv.pop(1)
    unittest.main(verbosity=2)
