"""Shared helpers of the test suite.

The suite runs with PYTHONPATH and the two runtime folder variables pointing at one build folder
(see the README); start-up scenarios run in fresh interpreters through `run_python`.
"""
import ctypes
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

NETCORE_VAR = "NETCORE_WRAPPER_NETCORE_DIR_brelmo"
ASSEMBLY_VAR = "NETCORE_WRAPPER_ASSEMBLY_DIR_brelmo"
WRAPPER_NAME = "libbrelmo.embed.coreclrwrap.so"
CORECLR_NAME = "libcoreclr.so"
STANDIN_VARS_PREFIX = "BRELMO_STANDIN_"


def netcore_root():
    return os.environ[NETCORE_VAR]


def runtime_folder():
    """The runtime folder of the build layout (its only netcoreX.Y folder)."""
    root = netcore_root()
    names = [n for n in os.listdir(root) if n.startswith("netcore")]
    assert len(names) == 1, names
    return os.path.join(root, names[0])


def platform_dir():
    return os.environ["BRELMO_PLATFORM_DIR"]


def insertion_order(obj):
    """The names that the module's code put into the dictionary of a module or type, in the order
    of their first insertion, as recorded while the test modules were imported (run.py): the
    registration sequence and the method, member and getset tables, read alike on every
    interpreter. Where dictionaries keep their order, the record is checked against it."""
    import _brelmo_testhooks
    names = _brelmo_testhooks.insertion_order(obj)
    if sys.version_info >= (3, 6):
        recorded = set(names)
        kept = [k for k in vars(obj) if k in recorded]
        if kept != names:
            raise AssertionError("the recorded order of %r is not its dictionary's: %r, %r" % (obj, names, kept))
    return names


def clean_env(**changes):
    """The test environment without stand-in controls or tracing, with `changes` applied
    (a value of None removes the variable)."""
    env = dict((k, v) for k, v in os.environ.items()
               if not k.startswith(STANDIN_VARS_PREFIX) and k != "COREHOST_TRACE")
    for k, v in changes.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


class Result(object):
    def __init__(self, rc, out, err, record):
        self.rc = rc
        self.out = out
        self.err = err
        self.record = record

    def binds(self):
        return [l.split(" ", 1)[1].rsplit(" ", 1)[0] for l in self.record if l.startswith("wrap.bind ")]

    def calls(self):
        return [l.split(" ", 1)[1] for l in self.record if l.startswith("managed.call ")]

    def data(self):
        """The last JSON value the child printed on a line of its own."""
        lines = [l for l in self.out.splitlines() if l.startswith(("{", "["))]
        if not lines:
            raise AssertionError("no output; exit code %s; stderr:\n%s" % (self.rc, self.err))
        return json.loads(lines[-1])

    def errors(self):
        """The failed import's chain of errors as [type name, text], newest first."""
        return [c[:2] for c in self.data()["chain"]]


def run_python(code, env=None, **changes):
    """Runs `code` in a fresh interpreter; returns its exit code, output and the stand-in record."""
    env = dict(env if env is not None else clean_env())
    for k, v in changes.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    fd, record_path = tempfile.mkstemp(prefix="brelmo-record-")
    os.close(fd)
    env["BRELMO_STANDIN_RECORD"] = record_path
    try:
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=120)
        with open(record_path) as f:
            record = f.read().splitlines()
    finally:
        os.unlink(record_path)
    return Result(proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), record)


# Prints the chain of errors of a failed import, newest first, as JSON.
IMPORT_CHAIN = """
import json, sys
try:
    import brelmo.finance
    chain = []
except BaseException as e:
    chain = []
    while e is not None:
        chain.append([type(e).__name__, str(e), e.__cause__ is e.__context__, bool(e.__suppress_context__)])
        e = e.__cause__ if e.__cause__ is not None else e.__context__
print(json.dumps({"chain": chain, "modules": sorted(m for m in sys.modules if m.startswith("brelmo"))}))
"""


class TempTree(object):
    """A temporary folder tree built from a dict: {"a/b/file": "text" or a source path to link}."""

    def __init__(self, layout):
        self.root = tempfile.mkdtemp(prefix="brelmo-tree-")
        for rel, content in sorted(layout.items()):
            path = os.path.join(self.root, rel)
            if rel.endswith("/"):
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if content is not None and os.path.isabs(content) and os.path.exists(content):
                os.symlink(content, path)
            else:
                with open(path, "w") as f:
                    f.write(content or "")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def runtime_files(wrapper=None):
    """The two files a runtime folder holds, as links to the build's (or a variant wrapper)."""
    folder = runtime_folder()
    return {
        WRAPPER_NAME: wrapper or os.path.join(folder, WRAPPER_NAME),
        CORECLR_NAME: os.path.join(folder, CORECLR_NAME),
    }


def standin(start=None):
    """The stand-in runtime of this process, started by importing the module (or by calling
    `start`, such as the probe's)."""
    if start is None:
        import brelmo.finance  # noqa: F401  (starts the runtime)
    else:
        start()
    lib = ctypes.PyDLL(os.path.join(runtime_folder(), CORECLR_NAME))
    lib.standin_live_handles.restype = ctypes.c_int
    lib.standin_callback_address.restype = ctypes.c_void_p
    lib.standin_callback_address.argtypes = [ctypes.c_char_p]
    lib.standin_probe_catch_and_clear.restype = ctypes.c_int
    lib.standin_probe_catch_and_clear.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.standin_new_object.restype = ctypes.c_void_p
    lib.standin_new_object.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.standin_share_handle.restype = ctypes.c_void_p
    lib.standin_share_handle.argtypes = [ctypes.c_void_p]
    lib.standin_release_handle.argtypes = [ctypes.c_void_p]
    lib.standin_probe_write_object.restype = ctypes.py_object
    lib.standin_probe_write_object.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.standin_probe_try_write_object.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.py_object)]
    lib.standin_type_key.restype = ctypes.c_int64
    lib.standin_type_key.argtypes = [ctypes.c_char_p]
    lib.standin_probe_echo.restype = ctypes.py_object
    lib.standin_probe_echo.argtypes = [ctypes.c_int, ctypes.py_object]
    lib.standin_static_entry.restype = ctypes.c_void_p
    lib.standin_static_entry.argtypes = [ctypes.c_int, ctypes.c_int]
    return lib


class HandleCheckedTestCase(unittest.TestCase):
    """Checks that every test leaves the stand-in's count of live handles where it found it."""

    LIB = None

    def setUp(self):
        gc.collect()
        self._live = self.LIB.standin_live_handles()

    def tearDown(self):
        gc.collect()
        self.assertEqual(self.LIB.standin_live_handles(), self._live, "managed handles leaked")
