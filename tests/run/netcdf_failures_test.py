"""The netCDF files where writing them can go wrong, run end to end.

    /usr/bin/python3 netcdf_failures_test.py COASTDRIFT DATA_DIR [root]

Names the netCDF library would misread if it were handed them (a backslash,
a double quote, '#mode=', blanks, '<', '&', non-ASCII, a directory named like
a drive or a URL, a leading blank) give files exactly at those names, which
open in xarray, and nothing else anywhere. A file that cannot be written
whole (a limit on a file's size, soft or hard, stands in for a full disk; the
limit falls in the middle of the file or at its last byte) ends the run with
status 3 and the program's message alone, not a word of HDF5's, and leaves
the directory as an earlier run left it. A writer thread that cannot start
ends the run with status 4. With "root" (exit 77 when not root or when the
kernel refuses): a disk that really fills, a tmpfs of 1 MB; and a run without
/proc (unmounted in a mount namespace of its own), where the library must be
handed the names themselves: those it would misread are refused, status 2.
"""
import hashlib
import os
import resource
import shutil
import signal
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
COASTDRIFT = DATA = None
INPUTS = ("Bathymetry.dat", "Horizontal_fields_25.dat")
NOT_WRITTEN = "coastdrift: the run's files were not written; those of an earlier run are untouched\n"
RUN = ["--scheme", "classic", "--site", "1", "--diameter", "0", "--conservative", "--days", "0.2", "--quiet"]


def copy_inputs(directory):
    os.makedirs(directory, exist_ok=True)
    for name in INPUTS:
        shutil.copy(os.path.join(DATA, name), directory)


def tree(root):
    """Every file under root, hidden ones included: relative path -> digest."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return found


def coastdrift(*options, cwd=None, preexec_fn=None, env=None):
    return subprocess.run([COASTDRIFT, *RUN, *options], cwd=cwd, capture_output=True, text=True,
                          preexec_fn=preexec_fn, env=env)


class Names(unittest.TestCase):
    # (--dir, --netcdf, --fields), the directory relative to the working one.
    CASES = [
        (".", "\\cloud.nc", "x\\y.nc"),
        (".", 'quote"d.nc', "fields.nc#mode=nczarr,file"),
        (".", "with space & <tag>.nc", "κύμα-é.nc"),
        (".", " lead.nc", "trail.nc "),
        ("q:", "cloud.nc", "fields.nc"),
        ("file:", "cloud.nc", "fields.nc"),
        (" lead", "cloud.nc", "c:\\fields.nc"),
    ]

    def test_each_file_lands_at_its_name_and_opens(self):
        for directory, cloud, fields in self.CASES:
            with self.subTest(dir=directory, netcdf=cloud, fields=fields), \
                    tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as links:
                copy_inputs(os.path.join(root, directory))
                result = coastdrift("--particles", "50", "--dir", directory, "--netcdf", cloud, "--fields", fields,
                                    cwd=root)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                outputs = [cloud, fields, "run.toml"] + ["particle_%d.txt" % k for k in range(1, 6)]
                self.assertEqual(sorted(tree(root)), sorted(os.path.normpath(os.path.join(directory, name))
                                                            for name in list(INPUTS) + outputs))
                # Opened through a plain name: netCDF4-python would misread the others.
                for name, plain in ((cloud, "cloud.nc"), (fields, "fields.nc")):
                    os.link(os.path.join(root, directory, name), os.path.join(links, plain))
                with xr.open_dataset(os.path.join(links, "cloud.nc")) as ds:
                    self.assertEqual(ds.trajectory.values.tolist(), list(range(1, 51)))
                    self.assertEqual(dict(ds.sizes), {"trajectory": 50, "time": 5, "release": 1})
                with xr.open_dataset(os.path.join(links, "fields.nc")) as ds:
                    self.assertEqual(dict(ds.sizes), {"time": 5, "y": 46, "x": 62, "nv": 2})
                    self.assertEqual(int(ds.drifting_count.isel(time=0).sum()), 50)


def limit_file_size(limit, hard):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG instead
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit if hard else resource.RLIM_INFINITY))
    return apply


class FullDisk(unittest.TestCase):
    OPTIONS = ["--particles", "500", "--output-every", "600"]
    # The options, the file of theirs that fails: the cloud alone, the fields
    # alone, and both with only the cloud (the larger) too large for the limit.
    CASES = [(["--netcdf"], "netCDF file", "cloud.nc"), (["--fields"], "fields file", "fields.nc"),
             (["--netcdf", "--fields"], "netCDF file", "cloud.nc")]

    def test_a_file_that_cannot_be_written_whole_leaves_the_earlier_run(self):
        for options, label, name in self.CASES:
            with tempfile.TemporaryDirectory() as run:
                copy_inputs(run)
                result = coastdrift(*self.OPTIONS, *options, "--dir", run)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                earlier = tree(run)
                size = os.path.getsize(os.path.join(run, name))
                others = [os.path.getsize(os.path.join(run, other)) for other in earlier if other not in (name, *INPUTS)]
                self.assertGreater(size // 2, max(others))  # the limit stops this output alone
                for limit in (size // 2, size - 1):
                    for hard in (False, True):
                        with self.subTest(options=options, limit=limit, hard=hard):
                            result = coastdrift(*self.OPTIONS, *options, "--dir", run,
                                                preexec_fn=limit_file_size(limit, hard))
                            self.assertEqual((result.returncode, result.stderr),
                                             (3, "coastdrift: error: cannot write %s %s: File too large\n%s"
                                              % (label, os.path.join(run, name), NOT_WRITTEN)))
                            self.assertEqual(tree(run), earlier)


class WriterThread(unittest.TestCase):
    def test_a_writer_thread_that_cannot_start(self):
        def no_more_processes():
            if os.geteuid() == 0:  # root is exempt from the limit
                os.setgid(65534)
                os.setuid(65534)
            resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
        with tempfile.TemporaryDirectory() as run:
            os.chmod(run, 0o777)
            copy_inputs(run)
            # The address sanitizer's leak check at exit needs a thread of its own.
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
            result = coastdrift("--particles", "50", "--threads", "1", "--netcdf", "--dir", run,
                                preexec_fn=no_more_processes, env=env)
            self.assertEqual((result.returncode, result.stderr),
                             (4, "coastdrift: error: cannot start the thread that writes the netCDF file: "
                                 "Resource temporarily unavailable\n" + NOT_WRITTEN))
            self.assertEqual(sorted(tree(run)), sorted(INPUTS))


class Tmpfs(unittest.TestCase):
    def test_a_disk_that_fills(self):
        with tempfile.TemporaryDirectory() as run:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", run], capture_output=True,
                                     text=True)
            if mounted.returncode != 0:
                self.skipTest("cannot mount a tmpfs: " + mounted.stderr.strip())
            try:
                copy_inputs(run)
                for option, label, name in (("--netcdf", "netCDF file", "cloud.nc"),
                                            ("--fields", "fields file", "fields.nc")):
                    with self.subTest(option=option):
                        result = coastdrift("--particles", "2000", "--output-every", "60", option, "--dir", run)
                        self.assertEqual((result.returncode, result.stderr),
                                         (3, "coastdrift: error: cannot write %s %s: No space left on device\n%s"
                                          % (label, os.path.join(run, name), NOT_WRITTEN)))
                        self.assertEqual(sorted(tree(run)), sorted(INPUTS))
            finally:
                subprocess.run(["umount", run], check=True)


class WithoutProc(unittest.TestCase):
    # (--dir, --netcdf, the reason it is refused or None)
    CASES = [(".", "plain.nc", None), (".", " lead.nc", None), (".", "x\\y.nc", "it reads \\ as /"),
             ("q:", "cloud.nc", "it reads a colon before the first / as a drive letter or a URL")]

    def test_names_the_library_would_misread_are_refused(self):
        # The program finds its module by /proc/self/exe: it is named here.
        env = dict(os.environ, COASTDRIFT_NETCDF_MODULE=os.path.join(os.path.dirname(COASTDRIFT),
                                                                     "libcoastdrift_netcdf.so"))
        with open(COASTDRIFT, "rb") as program:
            if b"__asan_init" in program.read():
                self.skipTest("the address sanitizer needs /proc")
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", "umount -l /proc"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("cannot unmount /proc in a mount namespace: " + probe.stderr.strip())
        for directory, name, refusal in self.CASES:
            with self.subTest(dir=directory, netcdf=name), tempfile.TemporaryDirectory() as root:
                copy_inputs(os.path.join(root, directory))
                result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                         'umount -l /proc && exec "$@"', "sh", COASTDRIFT, *RUN, "--particles", "50",
                                         "--dir", directory, "--netcdf", name], cwd=root, capture_output=True,
                                        text=True, env=env)
                inputs = [os.path.normpath(os.path.join(directory, n)) for n in INPUTS]
                if refusal is None:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    outputs = [name, "run.toml"] + ["particle_%d.txt" % k for k in range(1, 6)]
                    self.assertEqual(sorted(tree(root)), sorted(inputs + [os.path.normpath(os.path.join(directory, n))
                                                                          for n in outputs]))
                else:
                    self.assertEqual((result.returncode, result.stderr),
                                     (2, "coastdrift: error: cannot create netCDF file %s: without /proc the netCDF "
                                         "library would take its name for another (%s): give another name\n%s"
                                      % (os.path.join(directory, name), refusal, NOT_WRITTEN)))
                    self.assertEqual(sorted(tree(root)), sorted(inputs))


if __name__ == "__main__":
    COASTDRIFT, DATA = sys.argv[1], sys.argv[2]
    if sys.argv[3:] == ["root"]:
        if os.geteuid() != 0:
            print("skipped: mounting a tmpfs and unmounting /proc need root")
            sys.exit(77)
        tests = [Tmpfs, WithoutProc]
    else:
        tests = [Names, FullDisk, WriterThread]
    del sys.argv[1:]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(t) for t in tests)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.wasSuccessful() and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
