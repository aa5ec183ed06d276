"""A failure of MPI itself ends the whole job with the status of an internal
error (4), the process that met it saying so once. Met by the writing
process, it leaves the run directory as it was: no temporary and no lock.
Met by another, mpirun's SIGTERM lets the writing process remove its
temporary, given the time before mpirun's SIGKILL; what it could not remove,
the next run in the directory does.

    mpi_errors_test.py MPI_ERROR_PROBE MPIRUN
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROBE, MPIRUN = sys.argv[1:3]


def job(d, failing):
    return subprocess.run([MPIRUN, "--oversubscribe", "--allow-run-as-root", "-x", "ASAN_OPTIONS=detect_leaks=0", "-np", "3",
                           PROBE, d, str(failing)], capture_output=True, text=True, timeout=120)


def until_ended(pid):
    """Until process pid has ended (gone, or a zombie)."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return
        except (FileNotFoundError, ProcessLookupError):
            return
        time.sleep(0.01)
    raise AssertionError("process %d never ended" % pid)


class FailureOfMpi(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="coastdrift-mpi-error-")
        self.addCleanup(shutil.rmtree, self.dir)
        with open(os.path.join(self.dir, "cloud.nc"), "w") as f:
            f.write("earlier\n")

    def ends_the_job(self, failing):
        r = job(self.dir, failing)
        self.assertEqual(r.returncode, 4, r.stderr)
        errors = [line for line in r.stderr.splitlines() if line.startswith("coastdrift: error:")]
        self.assertEqual(len(errors), 1, r.stderr)
        self.assertTrue(errors[0].startswith("coastdrift: error: MPI failed on process %d: MPI_ERR_OTHER" % failing), errors)
        # The writing process says what became of the files, the others not.
        said = errors[0].endswith(": the run's files were not written; those of an earlier run are untouched")
        self.assertEqual(said, failing == 0, errors)

    def leaves_the_directory_as_it_was(self):
        self.assertEqual(os.listdir(self.dir), ["cloud.nc"])
        with open(os.path.join(self.dir, "cloud.nc")) as f:
            self.assertEqual(f.read(), "earlier\n")

    def test_on_the_writing_process(self):
        self.ends_the_job(0)
        self.leaves_the_directory_as_it_was()

    def test_on_another_process(self):
        self.ends_the_job(1)
        # mpirun may return before a process it killed is gone: the next run
        # leaves the temporaries of a run that may still be alive.
        for name in os.listdir(self.dir):
            if name.startswith(".cloud.nc.tmp-"):
                until_ended(int(name.split("-")[1]))
        self.ends_the_job(0)
        self.leaves_the_directory_as_it_was()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
