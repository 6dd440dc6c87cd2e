"""Benchmarks of brelmo.finance, measured in one run: every row is an operation through the module
against its floor, a hand-written C type (bench/floor.cpp, the _brelmo_bench extension) that binds
the very same managed entry points by name, passes the same cells and builds the same kind of
Python result. A figure is the minimum over many short timeit runs, the two sides measured in
turns; the ratio is ours / floor, and "paired" the median of the ratios of runs taken side by side. The managed calls of the rows the stand-in records (the
generic lists and enumerators, members) are recorded in a child process: their count, and whether
both sides made the same calls, make the last column.

The import is measured in fresh processes against building the module's enumerations alone with
the enum module (importing it included, where the interpreter has not at start-up), and against
that plus readying a type of the same shape for each type of the module (the same base among them,
slots, methods and attributes under the same names). The module's
file size, the time to load it alone (dlopen, in a fresh process) and the managed entry points bound
during the import follow.

Run with the environment of a build folder's env.sh and its testing folder on PYTHONPATH:

    . build/py311/env.sh && PYTHONPATH="$PYTHONPATH:build/py311/testing" "$BRELMO_PYTHON" bench/run.py

--quick: fewer and shorter runs (under a minute); --json: the figures as JSON only; --cpu N: the
processor the run is held on (default: the one it starts on; the figures of a virtual machine's
processors differ and drift, those of one processor measured in alternation hold still).
"""
import glob
import json
import os
import struct
import subprocess
import sys
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
API = os.path.join(ROOT, "api")
sys.path.insert(0, os.path.join(ROOT, "tools", "gen"))
from names import entry_class, fnv_tag  # noqa: E402  (the generator's own naming)

ASSEMBLY = "WrpInterop.Brelmo.Finance"
TEXT = "FinancialInstitution-01"
ELEMENT = "Brelmo.Finance.Ofx.PendingTransaction"

# The method's answer: a new object of its declared class. The stand-in's accessors all look for
# scripted answers while any is set, so it is set only while the method's row runs.
SCRIPT = b"Brelmo.Finance.Xbrl.XbrlInstance.call_000_GetContextById"
METHOD = "method, str in, object out"

# label, statement through the module, statement through the floor (None: the same text; the two
# namespaces bind the same names to the module's objects and to the floor's).
ROWS = [
    ("str read", "a.bank_id", None),
    ("str write", "a.bank_id = s", None),
    ("object read (new wrapper)", "r.bank_account_from", None),
    ("object write", "r.bank_account_from = o", None),
    ("enum read", "a.account_type", None),
    ("enum write", "a.account_type = m", None),
    ("bool read", "r.include_pending", None),
    ("bool write", "r.include_pending = True", None),
    ("list property read (new List)", "h.pending_transactions", None),
    ("len(l)", "len(l)", None),
    ("l[i]", "l[3]", None),
    ("iteration, 10 items", "for y in l: pass", None),
    ("list(l), 10 items", "list(l)", None),
    ("x in l", "x in l", None),
    ("l.append(x); l.pop()", "l.append(x); l.pop()", None),
    ("slice l[2:5]", "l[2:5]", None),
    ("cls() + deallocation", "C()", None),
    (METHOD, "w.get_context_by_id(i)", "w.call(i)"),
]


def runtime_library(name):
    root = os.environ["NETCORE_WRAPPER_NETCORE_DIR_brelmo"]
    found = sorted(glob.glob(os.path.join(root, "netcore*", name)))
    if not found:
        raise SystemExit("no %s under %s (run with a build folder's env.sh)" % (name, root))
    return found[-1]


def managed_classes():
    """The managed classes serving the benchmarked types, named as the generator names them."""
    h = fnv_tag(ELEMENT)
    return {
        "host": "Brelmo.Kestro.Interop.ExchangeHost",
        "account": entry_class("Brelmo.Finance.Ofx.BankAccount"),
        "request": entry_class("Brelmo.Finance.Ofx.Bank.StatementRequest"),
        "holder": entry_class("Brelmo.Finance.Ofx.PendingTransactionList"),
        "item": entry_class(ELEMENT),
        "list": "Brelmo.Kestro.Generic.SiApiList_" + h,
        "enumerable": "Brelmo.Kestro.Generic.SiApiEnumerable_" + h,
        "enumerator": "Brelmo.Kestro.Generic.SiApiEnumerator_" + h,
        "xbrl": entry_class("Brelmo.Finance.Xbrl.XbrlInstance"),
    }


def build_objects():
    """The two namespaces of the rows: the module's objects and the floor's, with the same data."""
    import ctypes
    import brelmo.finance as f
    import _brelmo_bench as b

    lib = ctypes.PyDLL(runtime_library("libcoreclr.so"))
    lib.standin_new_instance.argtypes = [ctypes.c_char_p]
    lib.standin_new_instance.restype = ctypes.py_object
    lib.standin_script.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    resolve = ctypes.cast(lib.standin_runtime_resolve, ctypes.c_void_p).value
    b.bind(resolve, ASSEMBLY, managed_classes(), f.ofx.AccountEnum)

    def fill(account, request, holder, element):
        a = account()
        a.bank_id = TEXT
        a.account_type = f.ofx.AccountEnum.SAVINGS
        r = request()
        r.bank_account_from = account()
        r.include_pending = True
        h = holder()
        items = h.pending_transactions
        for _ in range(10):
            items.append(element())
        return {"a": a, "s": TEXT, "m": f.ofx.AccountEnum.CD, "r": r, "o": account(), "h": h,
                "l": items, "x": items[5], "C": account}

    ours = fill(f.ofx.BankAccount, f.ofx.bank.StatementRequest, f.ofx.PendingTransactionList, f.ofx.PendingTransaction)
    floor = fill(b.Account, b.Request, b.Holder, b.Item)
    w = lib.standin_new_instance(b"Brelmo.Finance.Xbrl.XbrlInstance")
    ours["w"] = w
    floor["w"] = b.Caller(w)
    ours["i"] = floor["i"] = "ctx-2020"
    return ours, floor, lib


def timer(stmt, ns):
    setup = "; ".join("%s = _ns[%r]" % (k, k) for k in sorted(ns))   # locals of the timing loop
    return timeit.Timer(stmt, setup, globals={"_ns": ns})


def calibrated(t, target):
    """Passes per run so that one run takes about `target` seconds."""
    n = 1
    while True:
        took = t.timeit(n)
        if took >= target / 4 or n >= 1 << 24:
            return max(1, int(n * target / max(took, 1e-9)))
        n *= 4


def scripted(lib, label):
    lib.standin_script(SCRIPT, b"value:new" if label == METHOD else None)


def median(values):
    v = sorted(values)
    return (v[(len(v) - 1) // 2] + v[len(v) // 2]) / 2


def measure_rows(ours, floor, lib, target, repeat):
    """Per row: the least time per pass of each side over `repeat` runs, the two sides taking turns,
    and the median of the ratios of the runs taken side by side."""
    rows = []
    for label, stmt, floor_stmt in ROWS:
        scripted(lib, label)
        timers = [timer(stmt, ours), timer(floor_stmt or stmt, floor)]
        number = calibrated(timers[0], target)
        runs = [[], []]
        for k in range(repeat):
            for i in ((0, 1) if k % 2 == 0 else (1, 0)):
                runs[i].append(timers[i].timeit(number))
        rows.append({"operation": label, "ours_ns": min(runs[0]) / number * 1e9,
                     "floor_ns": min(runs[1]) / number * 1e9,
                     "paired_ratio": median([a / b for a, b in zip(runs[0], runs[1])])})
    scripted(lib, None)
    empty = timeit.Timer("pass")
    n = calibrated(empty, target)
    loop_ns = min(empty.repeat(repeat=repeat, number=n)) / n * 1e9
    return rows, loop_ns


# ---- the managed calls of each row, recorded in a child process ---------------------------------

CALLS_CHILD = """
import ctypes, json, sys
sys.path.insert(0, %(here)r)
import run
ours, floor, lib = run.build_objects()
wrap = ctypes.CDLL(run.runtime_library("libbrelmo.embed.coreclrwrap.so"))
wrap.standin_record_text.restype = ctypes.c_char_p
lib.standin_log_members(1)
def calls(stmt, ns):
    wrap.standin_record_clear()
    lib.standin_member_log(ctypes.create_string_buffer(1 << 16), 1 << 16)
    exec(stmt, dict(ns))
    text = wrap.standin_record_text().decode()
    got = [l for l in text.splitlines() if l.startswith("managed.call")]
    buf = ctypes.create_string_buffer(1 << 16)
    lib.standin_member_log(buf, 1 << 16)
    return got + [l for l in buf.value.decode().splitlines() if l]
out = {}
live = lib.standin_live_handles()
for label, stmt, floor_stmt in run.ROWS:
    run.scripted(lib, label)
    a, b = calls(stmt, ours), calls(floor_stmt or stmt, floor)
    out[label] = [len(a), len(b), a == b]
out["_handles_left"] = lib.standin_live_handles() - live
print(json.dumps(out))
"""


def managed_calls():
    env = dict(os.environ)
    env["BRELMO_STANDIN_LOG_GENERIC"] = "1"
    out = subprocess.check_output([sys.executable, "-c", CALLS_CHILD % {"here": HERE}], env=env)
    return json.loads(out.decode().strip().splitlines()[-1])


# ---- the import ---------------------------------------------------------------------------------

IMPORT = """
import time
t = time.perf_counter()
import brelmo.finance
print(time.perf_counter() - t)
"""

# Building the enumerations with the enum module includes importing that module, as the module's
# import does where the interpreter has not imported it at start-up (3.6 has not): it is timed
# first, before the catalog's loading imports it on the way.
ENUMS = """
import time
t = time.perf_counter()
import enum
loading = time.perf_counter() - t
import glob, json, os
data = []
for path in sorted(glob.glob(os.path.join(%r, "brelmo.finance.*.json"))):
    with open(path) as f:
        m = json.load(f)
    data += [(m["module"], e["name"], [tuple(p) for p in e["members"]]) for e in m["enums"]]
t = time.perf_counter()
for module, name, members in data:
    enum.IntEnum(name, members, module=module)
print(time.perf_counter() - t + loading)
print(len(data))
"""

READY = """
import json, time, _brelmo_bench
with open(%r) as f:
    _brelmo_bench.prepare_shapes(json.load(f))
t = time.perf_counter()
_brelmo_bench.ready_shapes()
print(time.perf_counter() - t)
"""

LOAD = """
import ctypes, time
t = time.perf_counter()
ctypes.CDLL(%r)
print(time.perf_counter() - t)
"""


# What readying makes of each kind of entry of a type's own dictionary; the rest (the docstring,
# the marks, __new__'s function) comes with the slot or after readying.
SHAPE_KINDS = {"wrapper_descriptor": "slots", "method_descriptor": "methods", "staticmethod": "static",
               "getset_descriptor": "attributes", "member_descriptor": "attributes"}


def type_shapes():
    """Every type of the module's tree (its enumerations aside), bases first, as the floor rebuilds
    it: its base among them, the slots behind its slot wrappers, its methods, static methods and
    attributes by name (any other descriptor counts as an attribute)."""
    import types
    import brelmo.finance as f
    found, index = [], {}

    def add(t):
        if id(t) in index:
            return
        base = t.__base__
        mine = base is not object and (base.__module__ or "").startswith("brelmo")
        if mine:
            add(base)
        shape = {"base": index[id(base)] if mine else -1, "new": "__new__" in vars(t),
                 "base_type": bool(t.__flags__ & (1 << 10)), "slots": [], "methods": [], "static": [], "attributes": []}
        for name, value in vars(t).items():
            kind = SHAPE_KINDS.get(type(value).__name__)
            if kind is None and not name.startswith("__") and hasattr(type(value), "__get__") and \
                    not isinstance(value, (type, types.BuiltinFunctionType)):
                kind = "attributes"
            if kind:
                shape[kind].append(name)
        index[id(t)] = len(found)
        found.append(shape)

    def walk(m):
        for value in vars(m).values():
            if isinstance(value, types.ModuleType) and value.__name__.startswith(m.__name__ + "."):
                walk(value)
            elif isinstance(value, type) and not hasattr(value, "_member_map_"):
                add(value)
    walk(f)
    return found


def child_lines(code):
    out = subprocess.check_output([sys.executable, "-c", code], env=os.environ)
    return out.decode().strip().splitlines()


def child_times(codes, runs):
    """The times each child reports in `runs` rounds, the children taking turns: a list per child."""
    times = [[] for _ in codes]
    for _ in range(runs):
        for i, code in enumerate(codes):
            times[i].append(float(child_lines(code)[0]))
    return times


def enum_count():
    return int(child_lines(ENUMS % API)[1])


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


def module_path():
    import importlib.util
    return importlib.util.find_spec("brelmo.finance").origin


def loaded_size(path):
    """The bytes of the file's loadable segments (what is mapped, without symbols and debug data)."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF" or head[4] != 2:
            return None
        phoff, = struct.unpack_from("<Q", head, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", head, 0x36)
        total = 0
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            p_type, _, _, _, _, filesz = struct.unpack("<IIQQQQ", f.read(40))
            if p_type == 1:
                total += filesz
        return total


# ---- output ---------------------------------------------------------------------------------------

def table(result):
    lines = ["brelmo.finance against hand-written floors, Python %s%s" %
             (result["python"], " (quick)" if result["quick"] else "")]
    lines.append("%-32s %10s %10s %7s %7s  %s" % ("operation", "ours", "floor", "ratio", "paired", "managed calls"))
    for row in result["rows"]:
        calls = row.get("managed_calls")
        if calls is None or (calls[0] == 0 and calls[1] == 0):
            note = ""
        elif calls[2]:
            note = "%d, the same" % calls[0]
        else:
            note = "DIFFER: %d against %d" % (calls[0], calls[1])
        lines.append("%-32s %7.1f ns %7.1f ns %7.3f %7.3f  %s" %
                     (row["operation"], row["ours_ns"], row["floor_ns"], row["ratio"], row["paired_ratio"], note))
    imp = result["import"]
    lines.append("%-32s %7.2f ms %7.2f ms %7.3f %7.3f  (%d enumerations with the enum module)" %
                 ("import", imp["ours_ms"], imp["enumerations_ms"], imp["ratio_to_enumerations"],
                  imp["paired_ratio_to_enumerations"], imp["enumerations"]))
    lines.append("%-32s %7.2f ms %7.2f ms %7.3f %7.3f  (and %d types of the module's shapes readied)" %
                 ("import", imp["ours_ms"], imp["enumerations_ms"] + imp["types_ms"],
                  imp["ratio_to_enumerations_and_types"], imp["paired_ratio_to_enumerations_and_types"], imp["types"]))
    mod = result["module"]
    loaded = " (%.1f MB in loadable segments)" % (mod["loaded_bytes"] / 1e6) if mod["loaded_bytes"] else ""
    lines.append("module file: %.1f MB%s; loading it alone (dlopen): %.2f ms" %
                 (mod["file_bytes"] / 1e6, loaded, mod["load_ms"]))
    lines.append("managed entry points bound during the import: %d" % result["entry_points_bound_at_import"])
    lines.append("ratio: of the two least times; paired: the median ratio of runs (or rounds of processes) taken side by side,")
    lines.append("the steadier figure on a busy machine")
    lines.append("managed calls: as the stand-in records them (lists, enumerators, members; not properties)")
    lines.append("an empty pass of the timing loop: %.1f ns (in both columns); %d runs of about %g ms per figure%s" %
                 (result["empty_loop_ns"], result["runs"], result["run_ms"],
                  "" if result["cpu"] is None else ", on processor %d" % result["cpu"]))
    if result.get("handles_left"):
        lines.append("WARNING: %d managed handles left alive by the rows" % result["handles_left"])
    return "\n".join(lines)


def current_cpu():
    try:
        with open("/proc/self/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[36])
    except (OSError, ValueError, IndexError):
        return None


def hold_on_cpu(args):
    """Keeps this process and its children on one processor; the processor, or None."""
    cpu = int(args[args.index("--cpu") + 1]) if "--cpu" in args else current_cpu()
    if cpu is None or not hasattr(os, "sched_setaffinity"):
        return None
    os.sched_setaffinity(0, {cpu})
    return cpu


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    as_json = "--json" in args
    cpu = hold_on_cpu(args)
    target, repeat, runs = (0.001, 151, 11) if quick else (0.001, 1001, 31)
    ours, floor, lib = build_objects()
    rows, loop_ns = measure_rows(ours, floor, lib, target, repeat)
    calls = managed_calls()
    for row in rows:
        row["ratio"] = row["ours_ns"] / row["floor_ns"]
        row["managed_calls"] = calls.get(row["operation"])
    shapes = type_shapes()
    path = module_path()
    shapes_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), "brelmo-bench-shapes-%d.json" % os.getpid())
    with open(shapes_file, "w") as f:
        json.dump(shapes, f)
    try:
        imp_runs, enum_runs, ready_runs, load_runs = child_times([IMPORT, ENUMS % API, READY % shapes_file, LOAD % path], runs)
    finally:
        os.unlink(shapes_file)
    imp, enums, ready = min(imp_runs), min(enum_runs), min(ready_runs)
    result = {
        "python": "%d.%d.%d" % sys.version_info[:3],
        "quick": quick,
        "cpu": cpu,
        "runs": repeat,
        "run_ms": target * 1e3,
        "empty_loop_ns": loop_ns,
        "rows": rows,
        "import": {
            "ours_ms": imp * 1e3,
            "enumerations_ms": enums * 1e3,
            "types_ms": ready * 1e3,
            "enumerations": enum_count(),
            "types": len(shapes),
            "ratio_to_enumerations": imp / enums,
            "ratio_to_enumerations_and_types": imp / (enums + ready),
            "paired_ratio_to_enumerations": median([a / b for a, b in zip(imp_runs, enum_runs)]),
            "paired_ratio_to_enumerations_and_types":
                median([a / (b + c) for a, b, c in zip(imp_runs, enum_runs, ready_runs)]),
        },
        "module": {
            "path": path,
            "file_bytes": os.path.getsize(path),
            "loaded_bytes": loaded_size(path),
            "load_ms": min(load_runs) * 1e3,
        },
        "entry_points_bound_at_import": binds_at_import(),
        "handles_left": calls.get("_handles_left", 0),
    }
    if as_json:
        print(json.dumps(result, indent=1, sort_keys=True))
    else:
        print(table(result))


if __name__ == "__main__":
    main()
