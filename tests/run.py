"""Runs test modules the way `python -m unittest -v` does, in a fresh temporary working folder
that is removed afterwards, so that nothing a test writes lands beside the sources.

    python tests/run.py test_members [more modules or test names]
"""
import importlib
import importlib.util
import os
import shutil
import sys
import tempfile
import unittest

import _brelmo_testhooks


def import_recording_insertions(names):
    """Imports the test modules while the order in which the module fills its modules' and types'
    dictionaries is recorded (support.insertion_order); it is filled at its import."""
    _brelmo_testhooks.record_insertions(importlib.util.find_spec("brelmo.finance").origin)
    try:
        for name in names:
            importlib.import_module(name.split(".")[0])
    finally:
        _brelmo_testhooks.stop_recording()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    import_recording_insertions(sys.argv[1:])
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
