"""Benchmarks, as ratios measured in one run (run with the environment of a build folder's env.sh
and its testing folder on PYTHONPATH; see the README).

1. A str property read through a generated wrapper against a plain C getset that does the same
   UTF-16 decode; a method call with one str argument and an object result against a plain C
   method that makes the same managed call and wraps its answer.
2. The import of brelmo.finance against building the module's enumerations alone with the enum
   module, and against that plus readying as many types of the same shape as the module readies.
3. The managed entry points bound while importing (the two hosts only).
"""
import glob
import json
import os
import subprocess
import sys
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
API = os.path.join(os.path.dirname(HERE), "api")
TEXT = "FinancialInstitution-01"


def best(stmt, setup, number=200000, repeat=7):
    return min(timeit.repeat(stmt, setup, number=number, repeat=repeat)) / number


def property_ratio():
    setup = ("import brelmo.finance as f, _brelmo_bench as b\n"
             "w = f.ofx.BankAccount(); w.bank_id = %r\n"
             "p = b.Plain(%r)\n" % (TEXT, TEXT))
    wrapped = best("w.bank_id", setup)
    plain = best("p.value", setup)
    return wrapped, plain


METHOD_SETUP = """
import ctypes, os, brelmo.finance as f, _brelmo_bench as b
root = os.environ["NETCORE_WRAPPER_NETCORE_DIR_brelmo"]
lib = ctypes.PyDLL(os.path.join(root, [n for n in os.listdir(root) if n.startswith("netcore")][0], "libcoreclr.so"))
lib.standin_new_instance.argtypes = [ctypes.c_char_p]
lib.standin_new_instance.restype = ctypes.py_object
lib.standin_script.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lib.standin_script(b"Brelmo.Finance.Xbrl.XbrlInstance.call_000_GetContextById", b"value:new")
entry = ctypes.c_void_p()
lib.standin_runtime_resolve(b"WrpInterop.Brelmo.Finance", b"WrpNs_Brelmo.WrpNs_Finance.WrpNs_Xbrl.WrpCs_XbrlInst_29C420C2",
                            b"call_000_GetContextById", ctypes.byref(entry))
release = ctypes.cast(lib.standin_release_handle, ctypes.c_void_p).value
w = lib.standin_new_instance(b"Brelmo.Finance.Xbrl.XbrlInstance")
p = b.Caller(w, entry.value, release)
"""


def method_ratio():
    wrapped = best("w.get_context_by_id('ctx-2020')", METHOD_SETUP, number=100000)
    plain = best("p.call('ctx-2020')", METHOD_SETUP, number=100000)
    return wrapped, plain


IMPORT = """
import time, sys
t = time.perf_counter()
import brelmo.finance
print(time.perf_counter() - t)
"""

ENUMS = """
import enum, glob, json, os, sys, time
data = []
for path in sorted(glob.glob(os.path.join(%r, "brelmo.finance.*.json"))):
    with open(path) as f:
        m = json.load(f)
    data += [(m["module"], e["name"], [tuple(p) for p in e["members"]]) for e in m["enums"]]
t = time.perf_counter()
for module, name, members in data:
    enum.IntEnum(name, members, module=module)
print(time.perf_counter() - t)
"""


READY = """
import time, _brelmo_bench
t = time.perf_counter()
_brelmo_bench.ready_types(%d, 4)
print(time.perf_counter() - t)
"""


def type_count():
    classes = 0
    for path in glob.glob(os.path.join(API, "brelmo.finance.*.json")):
        with open(path) as f:
            classes += len(json.load(f)["classes"])
    with open(os.path.join(API, "generic.json")) as f:
        generic = len(json.load(f)["registration"])
    return classes + generic + 11   # and the eleven interface wrappers


def child_time(code, runs=9):
    times = []
    for _ in range(runs):
        out = subprocess.check_output([sys.executable, "-c", code], env=os.environ)
        times.append(float(out.decode().strip().splitlines()[-1]))
    return min(times)


def binds_at_import():
    env = dict(os.environ)
    record = os.path.join(os.environ.get("TMPDIR", "/tmp"), "brelmo-bench-record-%d" % os.getpid())
    env["BRELMO_STANDIN_RECORD"] = record
    try:
        subprocess.check_call([sys.executable, "-c", "import brelmo.finance"], env=env)
        with open(record) as f:
            return sum(1 for line in f if line.startswith("wrap.bind "))
    finally:
        if os.path.exists(record):
            os.unlink(record)


def main():
    wrapped, plain = property_ratio()
    method, plain_method = method_ratio()
    imp = child_time(IMPORT)
    enums = child_time(ENUMS % API)
    ready = child_time(READY % type_count())
    result = {
        "python": "%d.%d" % sys.version_info[:2],
        "str_property_ns": round(wrapped * 1e9, 1),
        "plain_getset_ns": round(plain * 1e9, 1),
        "str_property_ratio": round(wrapped / plain, 3),
        "str_method_ns": round(method * 1e9, 1),
        "plain_method_ns": round(plain_method * 1e9, 1),
        "str_method_ratio": round(method / plain_method, 3),
        "import_ms": round(imp * 1e3, 2),
        "enumerations_alone_ms": round(enums * 1e3, 2),
        "import_ratio": round(imp / enums, 3),
        "readying_types_ms": round(ready * 1e3, 2),
        "import_ratio_to_enumerations_and_types": round(imp / (enums + ready), 3),
        "entry_points_bound_at_import": binds_at_import(),
    }
    print(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
