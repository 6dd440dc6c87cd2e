"""Runs test modules the way `python -m unittest -v` does, in a fresh temporary working folder
that is removed afterwards, so that nothing a test writes lands beside the sources.

    python tests/run.py test_members [more modules or test names]
"""
import os
import shutil
import sys
import tempfile
import unittest


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    folder = tempfile.mkdtemp(prefix="brelmo-test-")
    os.chdir(folder)
    try:
        program = unittest.main(module=None, argv=["run.py", "-v"] + sys.argv[1:], exit=False)
    finally:
        os.chdir(tempfile.gettempdir())
        shutil.rmtree(folder, ignore_errors=True)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
