"""Checks for the test scripts that drive real tools (sox, ffmpeg, lv2apply):
each check prints one line, the first failure ends the script, and the last
line is the plain count that CI reads ("N passed, N failed")."""
import atexit
import shutil
import sys
import tempfile

_passed = 0


def work_folder(prefix):
    """A fresh temporary folder for the script's files, removed when the
    script ends, whether it passes or fails (each run wrote megabytes)."""
    path = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, path, True)
    return path


def check(ok, what):
    """Records one check; exits with status 1 on the first that fails."""
    global _passed
    if not ok:
        print("FAILED:", what)
        print(f"{_passed} passed, 1 failed")
        sys.exit(1)
    _passed += 1
    print("ok:", what)


def finish():
    print(f"{_passed} passed, 0 failed")
