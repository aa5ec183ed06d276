"""coastdrift-mpi against coastdrift: the same runs over 1, 2 and 3 processes
give the same files (the text, JSON and TOML to the byte, the netCDF files'
every variable, value and attribute but the history, which names the
program), and a failure ends the run as coastdrift's does, with its exit
status and its message once, leaving no temporary behind.

    mpi_run_test.py COASTDRIFT COASTDRIFT_MPI MPIRUN SOURCE_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

COASTDRIFT, COASTDRIFT_MPI, MPIRUN, SOURCE = sys.argv[1:5]
DATA = os.path.join(SOURCE, "data")
PROCESSES = (1, 2, 3)
CONSERVATIVE = ["--diameter", "0.0001", "--conservative"]


def mpirun(n):
    # In a sanitizer build the leak checker is left out for the MPI
    # processes: Open MPI's components, loaded and unloaded by the library,
    # leave allocations behind at the end that it cannot place. The address
    # and undefined-behaviour checks stay.
    return [MPIRUN, "--oversubscribe", "--allow-run-as-root", "-x", "ASAN_OPTIONS=detect_leaks=0", "-np", str(n),
            COASTDRIFT_MPI]


def run_dir(parent, name):
    d = os.path.join(parent, name)
    os.mkdir(d)
    for f in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
        shutil.copy(os.path.join(DATA, f), d)
    return d


def ncdump_without_history(path):
    text = subprocess.run(["ncdump", path], capture_output=True, text=True, check=True).stdout
    kept = [line for line in text.splitlines() if not line.strip().startswith(":history = ")]
    history = [line for line in text.splitlines() if line.strip().startswith(":history = ")]
    return "\n".join(kept), history


def program_lines(text, d):
    """The program's own lines (not mpirun's), the run directory's name taken out."""
    return [line.replace(d, "DIR") for line in text.splitlines() if line.startswith("coastdrift")]


class SameRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="coastdrift-mpi-")
        ocean = os.path.join(cls.tmp, "ocean")
        os.mkdir(ocean)
        subprocess.run([os.path.join(SOURCE, "tools", "make-sample-ocean"), ocean], check=True, capture_output=True)
        cls.tides = os.path.join(ocean, "tides.nc")
        cls.wind = os.path.join(ocean, "wind.nc")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def cases(self):
        releases = ["--config", os.path.join(DATA, "releases.toml"), "--netcdf", "--fields"]
        return [
            # Three releases, two of them over hours, the sound scheme.
            ("releases-sound", releases),
            # The same with the classic stream, whose draws go by the active
            # particles before each one, on two threads a process.
            ("releases-classic", releases + ["--scheme", "classic", "--threads", "2"]),
            # A tidal sea in time, a release over six hours.
            ("tides-sound", ["--ocean", self.tides, "--cell", "40,20", "--particles", "2000", "--release-duration", "6h",
                             "--days", "0.5", "--output-every", "1800", "--netcdf", "--fields", "--summary"] + CONSERVATIVE),
            # The tide and a wind, the classic scheme, stranding at the coast.
            ("tides-wind-classic", ["--ocean", self.tides, "--wind", self.wind, "--windage", "0.03", "--cell", "40,20",
                                    "--particles", "1500", "--release-duration", "3h", "--days", "0.25", "--netcdf",
                                    "--fields", "--summary", "--scheme", "classic", "--coast", "strand"] + CONSERVATIVE),
            # Every particle on the sea bed at the first step: more than the
            # writing process takes in one exchange (65,536), so they come in
            # turns, the turns' bounds within a process's share.
            ("all-to-the-bed-at-once", ["--site", "2", "--particles", "70000", "--days", "0.0125", "--settling-velocity", "1",
                                        "--conservative", "--netcdf", "--fields", "--summary", "--threads", "2"]),
        ]

    def compare(self, name, args, n):
        parent = tempfile.mkdtemp(dir=self.tmp, prefix=name + "-")
        one, many = run_dir(parent, "one"), run_dir(parent, "many")
        plain = subprocess.run([COASTDRIFT, "--dir", one] + args, capture_output=True, text=True)
        spread = subprocess.run(mpirun(n) + ["--dir", many] + args, capture_output=True, text=True)
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertEqual(spread.returncode, 0, spread.stderr)
        self.assertEqual(spread.stdout.replace(many, "DIR"), plain.stdout.replace(one, "DIR"))
        self.assertIn("after ", plain.stdout)  # the summary's lines
        self.assertEqual(program_lines(spread.stderr, many), program_lines(plain.stderr, one))
        files = sorted(os.listdir(one))
        self.assertEqual(sorted(os.listdir(many)), files)
        self.assertIn("particle_5.txt", files)
        for f in files:
            a, b = os.path.join(one, f), os.path.join(many, f)
            if f.endswith(".nc"):
                (dump_a, history_a), (dump_b, history_b) = ncdump_without_history(a), ncdump_without_history(b)
                self.assertEqual(dump_b, dump_a, f)
                self.assertEqual(len(history_b), 1, f)
                self.assertIn("coastdrift-mpi --dir " + many, history_b[0], f)
            else:
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    self.assertEqual(fb.read(), fa.read(), f)
        shutil.rmtree(parent)

    def test_every_output_as_one_process_writes_it(self):
        for name, args in self.cases():
            for n in PROCESSES:
                with self.subTest(case=name, processes=n):
                    self.compare(name, args, n)

    def test_as_many_processes_as_particles_and_one_more(self):
        # Every process needs a particle: five particles over five processes
        # run as one process runs them; over six the run is refused.
        args = ["--site", "2", "--particles", "5", "--days", "0.1", "--netcdf", "--summary"] + CONSERVATIVE
        self.compare("five", args, 5)
        d = run_dir(tempfile.mkdtemp(dir=self.tmp), "six")
        spread = subprocess.run(mpirun(6) + ["--dir", d] + args, capture_output=True, text=True)
        self.assertEqual(spread.returncode, 2)
        self.assertEqual(program_lines(spread.stderr, d),
                         ["coastdrift: error: 5 particles cannot be shared among 6 processes: give at most 5 (mpirun -np)"])
        self.assertEqual(sorted(os.listdir(d)), ["Bathymetry.dat", "Horizontal_fields_25.dat"])


class Failure(unittest.TestCase):
    """Each failure as coastdrift meets it: the same status and message, once,
    and the run directory as it was (an earlier run's files untouched)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="coastdrift-mpi-fail-")
        self.addCleanup(shutil.rmtree, self.tmp)  # after the unmounts

    def fails_alike(self, args, prepare=None, small_disk=False, n=3):
        results = []
        for name, command in (("one", [COASTDRIFT]), ("many", mpirun(n))):
            d = os.path.join(self.tmp, name)
            if small_disk:
                os.mkdir(d)
                mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", d], capture_output=True, text=True)
                if mounted.returncode != 0:
                    self.skipTest("cannot mount a tmpfs: " + mounted.stderr.strip())
                self.addCleanup(subprocess.run, ["umount", d])
                for f in ("Bathymetry.dat", "Horizontal_fields_25.dat"):
                    shutil.copy(os.path.join(DATA, f), d)
            else:
                d = run_dir(self.tmp, name)
            # An earlier run's file, which must stay as it was.
            with open(os.path.join(d, "particle_1.txt"), "w") as f:
                f.write("earlier\n")
            if prepare:
                prepare(d)
            before = sorted(os.listdir(d))
            r = subprocess.run(command + ["--dir", d] + args(d), capture_output=True, text=True)
            self.assertEqual(sorted(os.listdir(d)), before, name)
            with open(os.path.join(d, "particle_1.txt")) as f:
                self.assertEqual(f.read(), "earlier\n")
            results.append((r.returncode, program_lines(r.stderr, d)))
        (status_one, lines_one), (status_many, lines_many) = results
        self.assertNotEqual(status_one, 0)
        self.assertEqual(status_many, status_one)
        self.assertEqual(lines_many, lines_one)
        self.assertEqual(sum(line.startswith("coastdrift: error:") for line in lines_many), 1, lines_many)
        return status_one

    def test_an_output_that_cannot_be_created(self):
        # The summary's name is a directory's: the writing process fails
        # before the time loop, the others at their first exchange.
        status = self.fails_alike(lambda d: ["--site", "2", "--particles", "600", "--days", "0.1", "--summary"] + CONSERVATIVE,
                                  prepare=lambda d: os.mkdir(os.path.join(d, "summary.json")))
        self.assertEqual(status, 3)

    def test_a_disk_that_fills_during_the_run(self):
        # A tmpfs of 1 MB (root only): the cloud file's writing fails in the
        # time loop, on the writing process alone.
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        status = self.fails_alike(lambda d: ["--site", "2", "--particles", "3000", "--days", "1", "--netcdf",
                                             "--output-every", "600"] + CONSERVATIVE, small_disk=True)
        self.assertEqual(status, 3)

    def test_a_forcing_file_that_cannot_be_read(self):
        # Every process reads the sea and fails alike; one message.
        def ocean(d):
            with open(os.path.join(d, "sea.nc"), "wb") as f:
                f.write(b"CDF\x01 not a netCDF file")
        status = self.fails_alike(lambda d: ["--ocean", os.path.join(d, "sea.nc"), "--cell", "40,20", "--particles", "600",
                                             "--days", "0.1"] + CONSERVATIVE, prepare=ocean)
        self.assertEqual(status, 1)

    def test_a_signal_to_one_process(self):
        # SIGTERM to the writing process or to another one, in the time loop
        # (once the first trajectory file has records): the run ends as
        # coastdrift ends on it, with its message once and the directory as
        # it was.
        args = ["--site", "2", "--particles", "30000", "--days", "5", "--netcdf"] + CONSERVATIVE
        plain = self.signalled("one", [COASTDRIFT], args)
        self.assertEqual(plain[0], -signal.SIGTERM)
        self.assertEqual(len(plain[1]), 1, plain[1])
        self.assertTrue(plain[1][0].startswith("coastdrift: terminated (SIGTERM)"), plain[1])
        for rank in (0, 1):
            with self.subTest(rank=rank):
                status, lines = self.signalled("rank-%d" % rank, mpirun(3), args, rank)
                # mpirun reports a process ended by a signal as a shell does.
                self.assertEqual(status, 128 + signal.SIGTERM)
                self.assertEqual(lines, plain[1])

    def signalled(self, name, command, args, rank=None):
        d = run_dir(self.tmp, name)
        before = sorted(os.listdir(d))
        with subprocess.Popen(command + ["--dir", d] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as p:
            wait_for_the_time_loop(d, p)
            target = p.pid if rank is None else process_of_rank(d, rank)
            os.kill(target, signal.SIGTERM)
            out, err = p.communicate(timeout=120)
        self.assertEqual(sorted(os.listdir(d)), before, name)
        return p.returncode, program_lines(err, d)


def wait_for_the_time_loop(d, p):
    """Until the first trajectory file's temporary in d holds records."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and p.poll() is None:
        for f in os.listdir(d):
            try:
                if f.startswith(".particle_1.txt.tmp-") and os.path.getsize(os.path.join(d, f)) > 300:
                    return
            except FileNotFoundError:  # put in place as the run ends
                pass
        time.sleep(0.02)
    raise AssertionError("the run in %s never reached its time loop" % d)


def process_of_rank(d, rank):
    """The process of the given rank among those running in run directory d."""
    wanted = ("OMPI_COMM_WORLD_RANK=%d" % rank).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().split(b"\0")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(command[0]) == b"coastdrift-mpi" and d.encode() in command and wanted in environment:
            return int(pid)
    raise AssertionError("no process of rank %d runs in %s" % (rank, d))


if __name__ == "__main__":
    for tool in ("ncdump",):
        if shutil.which(tool) is None:
            print("skipped: no " + tool)
            sys.exit(77)
    unittest.main(argv=sys.argv[:1])
