"""coastdrift-report's page opened in headless Chromium, as a person would see
it: on a dialogue run, on a run of several releases and on a run that
strands particles on the coast.

    /usr/bin/python3 report_browser_test.py COASTDRIFT COASTDRIFT_REPORT DATA_DIR

Checks that the page loads without a console error, warning or exception,
asks for nothing outside its own file, shows summary.json's numbers exactly in
its summary tables (on the dialogue run, the fates of the trajectory files), redraws the frame and its time when the slider moves (the
first, a middle and the last frame), plays and pauses with its button, and
draws something worth a screenshot. With COASTDRIFT_REPORT_SCREENSHOT set to a
path, the screenshot of the run of several releases is written there (the
README's docs/report.png is made that way). Of the run that strands, the last
frame must draw a diamond for each stranded particle and count them as
summary.json does, and the legend name them. The driver itself is checked first
on a page written here that does complain and does ask for other files.
Exits 77 (skipped) where chromium or python3-websocket is missing, unless CI
is set.
"""
import json
import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import chromium_driver
    from chromium_driver import Chromium, DriverError
except ImportError:
    if os.environ.get("CI"):
        raise
    print("skipped: python3-websocket is not installed for this python3 (Debian package python3-websocket)")
    sys.exit(77)
if chromium_driver.find_chromium() is None:
    if os.environ.get("CI"):
        print("chromium is missing (Debian package chromium; or name it with COASTDRIFT_CHROMIUM)")
        sys.exit(1)
    print("skipped: chromium is not installed (Debian package chromium)")
    sys.exit(77)

# The runs take the classic scheme: the fates, counts and spreads these checks
# look at come from its model, the dialogue's, which the golden runs fix.
COASTDRIFT = REPORT = DATA = None
WIDTH, HEIGHT = 1280, 2000
NULL_TEXT = "\u2014"  # an em dash

# Everything about the current frame in one synchronous script: the slider set
# and its input event dispatched, then what the page shows at once.
SHOW_FRAME = """(() => {
  const slider = document.getElementById('time-slider');
  if (%(set)s) {
    slider.value = String(%(frame)d);
    slider.dispatchEvent(new Event('input', {bubbles: true}));
  }
  return current();
  function current() {
    const frame = document.getElementById('frame');
    let content = frame.innerHTML;
    for (const canvas of [frame, ...frame.querySelectorAll('canvas')])
      if (canvas instanceof HTMLCanvasElement) content += canvas.toDataURL();
    return {value: slider.value, frame: frame.getAttribute('data-frame'), content: content,
            label: document.getElementById('time-label').textContent};
  }
})()"""

# What a person can see of the play button's state.
BUTTON_STATE = """(() => {
  const b = document.getElementById('play');
  return [b.textContent, b.getAttribute('aria-pressed'), b.getAttribute('aria-label'), b.title, b.className];
})()"""


def png_size(data):
    """(width, height) of a PNG, after checking its signature, its chunks'
    CRCs and that its image data inflates to exactly its rows."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "bad CRC in chunk " + kind.decode("latin-1")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
        if kind == b"IEND":
            break
    assert header is not None and pos == len(data), "no IHDR, or bytes after IEND"
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG format {}".format(header)
    channels = 4 if colour == 6 else 3
    assert len(zlib.decompress(idat)) == height * (1 + width * channels), "image data of the wrong length"
    return width, height


# A decimal number written without a needless digit: no leading zero before
# another digit, no trailing zero after the point, no point without a digit
# after it (JavaScript's 1e-7 and C++'s 1e-07 alike).
PLAIN_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]*[1-9])?([eE][+-]?[0-9]+)?")


def significant_digits(text):
    """The digits of a decimal number from its first non-zero digit to its
    last, without sign, point or exponent: '12000' and '1.2e4' give '12'."""
    mantissa = re.split("[eE]", text.lstrip("+-"))[0].replace(".", "")
    return mantissa.strip("0") or "0"


def json_at(obj, key):
    """The value at a dotted path inside obj; KeyError where there is none."""
    for part in key.split("."):
        if not isinstance(obj, dict) or part not in obj:
            raise KeyError(key)
        obj = obj[part]
    return obj


def run(arguments, **options):
    result = subprocess.run(arguments, capture_output=True, **options)
    if result.returncode != 0:
        raise AssertionError("{} failed ({}): {}".format(arguments[0], result.returncode,
                                                          result.stderr.decode("utf-8", "replace")))
    return result


class DriverTest(unittest.TestCase):
    """The driver on a page of its own that does everything the report must not."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="coastdrift-driver-")
        self.addCleanup(shutil.rmtree, self.top)
        with open(os.path.join(self.top, "style.css"), "w") as f:
            f.write("body { background: #eef; }\n")
        self.page_path = os.path.join(self.top, "page.html")
        with open(self.page_path, "w") as f:
            f.write("""<!DOCTYPE html><html><head><meta charset="utf-8"><title>t</title>
<link rel="stylesheet" href="style.css"></head><body>
<img alt="dot" src="data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==">
<p id="p">painted</p>
<script>
console.log('hello', 42);
console.warn('careful');
console.error('broken');
setTimeout(() => { throw new Error('late'); }, 0);
</script></body></html>""")
        self.url = pathlib.Path(self.page_path).as_uri()
        self.profiles = os.path.join(self.top, "profiles")
        os.mkdir(self.profiles)

    def test_it_records_console_exceptions_requests_and_takes_a_screenshot(self):
        with Chromium(temp_root=self.profiles) as browser:
            page = browser.open(self.url)
            self.assertEqual(len(os.listdir(self.profiles)), 1)
            texts = [(m.kind, m.level, m.text) for m in page.messages]
            self.assertIn(("console", "log", "hello 42"), texts)
            self.assertIn(("console", "warning", "careful"), texts)
            self.assertIn(("console", "error", "broken"), texts)
            exceptions = [m for m in page.messages if m.kind == "exception"]
            self.assertEqual(len(exceptions), 1)
            self.assertIn("Error: late", exceptions[0].text)
            self.assertEqual([m.text for m in page.complaints()], ["careful", "broken", exceptions[0].text])
            self.assertEqual(page.complaints(len(page.messages)), [])
            self.assertEqual(page.requests[0], self.url)
            outside, data = page.requests_outside(self.url + "#top")
            self.assertEqual(outside, [pathlib.Path(self.top, "style.css").as_uri()])
            self.assertEqual(len(data), 1)
            self.assertTrue(data[0].startswith("data:image/gif;base64,"))

            self.assertEqual(page.evaluate("document.getElementById('p').textContent + 1"), "painted1")
            self.assertEqual(page.evaluate("Promise.resolve([1, 2.5, null])"), [1, 2.5, None])
            self.assertEqual(page.evaluate("[window.innerWidth, window.innerHeight]"), [WIDTH, HEIGHT])
            with self.assertRaisesRegex(DriverError, "nothing is not defined"):
                page.evaluate("nothing.here")
            started = time.monotonic()
            with self.assertRaisesRegex(DriverError, "timed out"):
                page.wait_until("false", timeout=0.3)
            self.assertLess(time.monotonic() - started, 5)
            png = page.screenshot()
            self.assertEqual(png_size(png), (WIDTH, HEIGHT))
            with self.assertRaisesRegex(DriverError, "ERR_FILE_NOT_FOUND"):
                page.navigate(pathlib.Path(self.top, "missing.html").as_uri())
            process = browser._process
        self.assertIsNotNone(process.poll())  # ended and reaped
        self.assertEqual(os.listdir(self.profiles), [])

    def test_a_browser_that_does_not_start_leaves_nothing_behind(self):
        started = time.monotonic()
        with self.assertRaisesRegex(DriverError, "no DevTools address"):
            with Chromium(executable="/bin/false", temp_root=self.profiles):
                pass
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(os.listdir(self.profiles), [])


class ReportPage:
    """Checks of the report shared by the runs: each subclass makes its run in
    setUpClass and opens its report once."""

    top = directory = browser = page = url = blank_png = None
    load_messages = 0

    @classmethod
    def make_run(cls, directory):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="coastdrift-report-browser-")
        try:
            cls.directory = os.path.join(cls.top, "run")
            os.mkdir(cls.directory)
            cls.make_run(cls.directory)
            report = os.path.join(cls.directory, "report.html")
            run([REPORT, cls.directory, "-o", report])
            cls.url = pathlib.Path(report).as_uri()
            cls.browser = Chromium(width=WIDTH, height=HEIGHT).__enter__()
            blank = cls.browser.open("about:blank")
            cls.blank_png = blank.screenshot()
            blank.close()
            cls.page = cls.browser.open(cls.url)
            cls.browser.pump(0.5)  # what the page says just after its load event
            cls.load_messages = len(cls.page.messages)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.browser is not None:
            cls.browser.close()
            cls.browser = None
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        self.messages_before = len(self.page.messages)

    def assert_quiet_since(self, since):
        self.page.settle()
        self.assertEqual(self.page.complaints(since), [], "the page complained")

    def show(self, frame=None):
        return self.page.evaluate(SHOW_FRAME % {"set": "true" if frame is not None else "false", "frame": frame or 0})

    def frames(self):
        """(min, max) of the slider."""
        return tuple(int(v) for v in self.page.evaluate(
            "(s => [s.min || '0', s.max || '100'])(document.getElementById('time-slider'))"))

    def assert_tables_show(self, objects, source):
        """Every number cell of the summary tables, one table for each of
        objects (by data-release), against the number at its key."""
        tables = self.page.evaluate("""Array.from(document.querySelectorAll('table.summary')).map(t => [
          t.getAttribute('data-release'),
          Array.from(t.querySelectorAll('td[data-key]')).map(td => [td.getAttribute('data-key'), td.textContent])])""")
        self.assertEqual(sorted(t[0] for t in tables), sorted(objects), "the summary tables' data-release")
        checked = 0
        for release, cells in tables:
            self.assertIn("particles", [key for key, _ in cells], "table {}".format(release))
            for key, text in cells:
                where = "{} {}: {!r}".format(release, key, text)
                text = text.strip()
                try:
                    value = json_at(objects[release], key)
                except KeyError:
                    self.fail("{}: no such number in {}".format(where, source))
                if value is None:
                    self.assertEqual(text, NULL_TEXT, where)
                    continue
                self.assertTrue(isinstance(value, (int, float)) and not isinstance(value, bool),
                                "{}: not a number in {}".format(where, source))
                self.assertNotEqual(text, NULL_TEXT, "{}: {} shown as null".format(where, value))
                try:
                    shown = float(text)
                except ValueError:
                    self.fail("{}: not a number".format(where))
                self.assertEqual(shown, value, where)
                self.assertTrue(PLAIN_NUMBER.fullmatch(text) and
                                significant_digits(text) == significant_digits(repr(float(value))),
                                "{}: not the shortest form of {!r}".format(where, value))
                checked += 1
        self.assertGreater(checked, 0)
        self.assert_quiet_since(self.messages_before)

    def test_it_loads_without_an_error_a_warning_or_an_exception(self):
        self.assertEqual([m for m in self.page.messages[:self.load_messages] if m.complaint], [],
                         "the page complained while loading")
        self.assert_quiet_since(self.load_messages)

    def test_it_asks_for_nothing_outside_its_own_file(self):
        # data: URLs are part of the file; anything else (a script, a style
        # sheet, a font, an image, another file of the run) is not.
        self.assertEqual(self.page.requests[0], self.url)
        outside, data = self.page.requests_outside(self.url)
        self.assertEqual(outside, [])
        if data:
            print("\n{}: {} data: URLs inside the file".format(type(self).__name__, len(data)), file=sys.stderr)

    def test_it_has_the_controls_and_sections(self):
        kinds = self.page.evaluate("""['time-slider', 'play', 'time-label', 'frame', 'files', 'map', 'timeline']
          .map(id => { const e = document.getElementById(id);
                       return e ? e.tagName.toLowerCase() + (e.type ? ' ' + e.type : '') : null; })""")
        # A button's type is submit unless it says otherwise; outside a form either does.
        self.assertIn(kinds[1], ("button button", "button submit"))
        self.assertEqual([kinds[0], kinds[2]], ["input range", "span"])
        self.assertIsNotNone(kinds[3], "no #frame")
        self.assertEqual(kinds[4:], ["section"] * 3)
        # The map is an inline SVG that takes up room on the page.
        svg = self.page.evaluate("""(() => { const s = document.querySelector('section#map svg');
          if (!s) return null; const r = s.getBoundingClientRect(); return [r.width, r.height]; })()""")
        self.assertIsNotNone(svg, "no inline svg in section#map")
        self.assertGreater(min(svg), 100)

    def test_the_slider_redraws_the_first_a_middle_and_the_last_frame(self):
        first, last = self.frames()
        self.assertEqual(first, 0)
        self.assertGreaterEqual(last, 2, "fewer than three frames")
        middle = (first + last) // 2
        shown = {}
        for frame in (last, first, middle, last):
            state = self.show(frame)
            self.assertEqual(state["value"], str(frame))
            self.assertEqual(state["frame"], str(frame), "data-frame after the input event for frame {}".format(frame))
            if frame in shown:  # the same frame again draws the same
                self.assertEqual(state["content"], shown[frame]["content"])
                self.assertEqual(state["label"], shown[frame]["label"])
            shown[frame] = state
        for a, b in ((first, middle), (middle, last), (first, last)):
            self.assertNotEqual(shown[a]["content"], shown[b]["content"], "frames {} and {} look the same".format(a, b))
            self.assertNotEqual(shown[a]["label"], shown[b]["label"], "frames {} and {} have one time".format(a, b))
        for state in shown.values():
            self.assertTrue(state["label"].strip(), "an empty time label")
        self.assert_quiet_since(self.messages_before)

    def test_the_play_button_plays_and_pauses(self):
        self.show(0)
        paused = self.page.evaluate(BUTTON_STATE)
        self.page.evaluate("document.getElementById('play').click()")
        self.page.wait_until("document.getElementById('frame').getAttribute('data-frame') !== '0'", timeout=10,
                             what="the animation to move on from frame 0")
        playing = self.page.evaluate(BUTTON_STATE)
        self.page.evaluate("document.getElementById('play').click()")
        stopped = self.show()
        self.browser.pump(1.5)
        later = self.show()
        self.assertEqual(later["frame"], stopped["frame"], "the animation goes on after a second click")
        self.assertEqual(later["value"], later["frame"], "the slider does not follow the animation")
        self.assertNotEqual(playing, paused, "the button looks the same playing and paused")
        self.assertEqual(self.page.evaluate(BUTTON_STATE), paused)
        # The frame the animation stopped at is the one the slider draws.
        again = self.show(int(later["frame"]))
        self.assertEqual((again["content"], again["label"]), (later["content"], later["label"]))
        self.assert_quiet_since(self.messages_before)

    def test_a_screenshot_shows_the_page(self):
        last = self.frames()[1]
        self.show(last)
        self.page.settle()
        png = self.page.screenshot()
        self.assertEqual(png_size(png), (WIDTH, HEIGHT))
        # A page of this size with nothing on it packs into a few kilobytes.
        self.assertEqual(png_size(self.blank_png), (WIDTH, HEIGHT))
        self.assertGreater(len(png), 2 * len(self.blank_png), "the screenshot looks blank")
        self.assertLess(len(png), 20 * 1024 * 1024)
        target = os.environ.get("COASTDRIFT_REPORT_SCREENSHOT")
        if target and self.screenshot_for_readme:
            with open(target, "wb") as f:
                f.write(png)
        self.assert_quiet_since(self.messages_before)


class DialogueReportTest(ReportPage, unittest.TestCase):
    """The run the console dialogue makes from data/sample-answers.txt: text
    trajectory files only."""

    screenshot_for_readme = False

    @classmethod
    def make_run(cls, directory):
        for name in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
            shutil.copy(os.path.join(DATA, name), directory)
        with open(os.path.join(DATA, "sample-answers.txt"), "rb") as answers:
            run([COASTDRIFT], stdin=answers, cwd=directory)


    def test_the_summary_table_shows_the_sample_particles_fates(self):
        # Without summary.json, the totals are those of the trajectory files:
        # each particle's fate is its last record's status, its stop that
        # record's time.
        stops = {"drifting": [], "sea_bed": [], "open_boundary": []}
        files = sorted(f for f in os.listdir(self.directory) if re.fullmatch(r"particle_[0-9]+\.txt", f))
        for name in files:
            with open(os.path.join(self.directory, name)) as f:
                last = f.read().splitlines()[-1].split()
            fate = {"0": "drifting", "1": "sea_bed", "3": "open_boundary"}[last[5]]
            stops[fate].append(float(last[0]))
        self.assertEqual(len(files), 5)
        totals = {"particles": len(files)}
        for fate, times in stops.items():
            totals[fate] = {"particles": len(times), "share": len(times) / len(files)}
            if fate != "drifting":
                times.sort()
                n = len(times)
                totals[fate]["first_days"] = times[0] if n else None
                totals[fate]["median_days"] = (times[n // 2] if n % 2 else 0.5 * (times[n // 2 - 1] + times[n // 2])
                                               ) if n else None
        self.assertTrue(stops["open_boundary"], "the sample run has a particle that leaves")
        self.assert_tables_show({"TOTAL": totals}, "the trajectory files")


class ReleasesReportTest(ReportPage, unittest.TestCase):
    """data/releases.toml with every output: three releases, their summary."""

    screenshot_for_readme = True

    @classmethod
    def make_run(cls, directory):
        for name in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
            shutil.copy(os.path.join(DATA, name), directory)
        run([COASTDRIFT, "--scheme", "classic",
             "--config", os.path.join(DATA, "releases.toml"), "--netcdf", "--fields", "--summary",
             "--dir", directory, "--quiet"])

    def test_the_summary_tables_show_summary_json(self):
        with open(os.path.join(self.directory, "summary.json")) as f:
            summary = json.load(f)
        objects = {"TOTAL": {k: v for k, v in summary.items() if k != "releases"}}
        objects.update((r["name"], r) for r in summary["releases"])
        self.assert_tables_show(objects, "summary.json")


class StrandReportTest(ReportPage, unittest.TestCase):
    """A run with --coast strand (its model options named, the defaults being
    no part of this): the stranded drawn, counted and in the summary."""

    screenshot_for_readme = False

    @classmethod
    def make_run(cls, directory):
        for name in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
            shutil.copy(os.path.join(DATA, name), directory)
        run([COASTDRIFT, "--site", "1", "--particles", "400", "--diameter", "0", "--half-life", "2", "--mass", "1",
             "--days", "1", "--walk", "classic", "--random", "classic", "--advection", "euler",
             "--interpolation", "neighbourhood", "--coast", "strand", "--netcdf", "--fields", "--summary",
             "--dir", directory, "--quiet"])

    def summary(self):
        with open(os.path.join(self.directory, "summary.json")) as f:
            return json.load(f)

    def test_the_summary_tables_show_summary_json(self):
        summary = self.summary()
        self.assertIn("stranded", summary)
        objects = {"TOTAL": {k: v for k, v in summary.items() if k != "releases"}}
        objects.update((r["name"], r) for r in summary["releases"])
        self.assert_tables_show(objects, "summary.json")

    def test_the_last_frame_draws_and_counts_each_stranded_particle(self):
        stranded = self.summary()["stranded"]["particles"]
        self.assertGreater(stranded, 0, "the run strands none")
        self.show(self.frames()[1])
        drawn = self.page.evaluate("""Array.from(document.querySelectorAll('#frame use'))
          .filter(u => u.getAttribute('fill') === '#d6604d').map(u => u.getAttribute('href'))""")
        self.assertEqual(drawn, ["#anim-shape-2"] * stranded, "a diamond for each stranded particle")
        line = self.page.evaluate("document.getElementById('frame-counts').textContent")
        self.assertIn(" \u00b7 stranded {} \u00b7 ".format(stranded), line)
        legend = self.page.evaluate("""Array.from(document.querySelectorAll('ul.legend li'))
          .filter(li => li.getAttribute('data-fate') === 'stranded').map(li => li.textContent)""")
        self.assertEqual(legend, ["stranded on the coast (where it stranded)"])
        self.assert_quiet_since(self.messages_before)


if __name__ == "__main__":
    COASTDRIFT, REPORT, DATA = (os.path.abspath(a) for a in sys.argv[1:4])
    # Stopped from outside, the run ends as on ^C, and the browsers close on exit.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    del sys.argv[1:]
    started = time.monotonic()
    suite = unittest.TestSuite(unittest.TestLoader().loadTestsFromTestCase(case)
                               for case in (DriverTest, DialogueReportTest, ReleasesReportTest, StrandReportTest))
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    print("report_browser: {:.1f} s".format(time.monotonic() - started))
    sys.exit(0 if ok else 1)
