"""The API description as the tests walk it: the namespace modules with the Python objects that
present their enumerations and classes, a plain value of each parameter kind, what a converter
answers for a value, and the live managed objects reachable from the constructible classes."""
import ctypes
import datetime
import decimal
import enum
import glob
import io
import json
import os

import brelmo.finance as finance
import brelmo.pycore as pycore

API = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "api")
HEAP_TYPE = 1 << 9   # Py_TPFLAGS_HEAPTYPE


def load_api():
    modules = {}
    for path in sorted(glob.glob(os.path.join(API, "brelmo.finance.*.json"))):
        with open(path) as f:
            data = json.load(f)
        modules[data["module"]] = data
    return modules


MODULES = load_api()


def module(name):
    obj = finance
    for part in name.split(".")[2:]:
        obj = getattr(obj, part)
    return obj


ENUMS = {}     # managed full name: Python enumeration
TYPES = {}     # managed full name: Python type
CLASSES = []   # (Python type, managed full name, class data), in catalog order
DATA = {}      # Python type: class data
for _name, _data in MODULES.items():
    _m = module(_name)
    for _e in _data["enums"]:
        ENUMS[_data["namespace"] + "." + _e["name"]] = getattr(_m, _e["name"])
    for _c in _data["classes"]:
        _managed = _data["namespace"] + "." + _c["name"]
        TYPES[_managed] = getattr(_m, _c["name"])
        CLASSES.append((TYPES[_managed], _managed, _c))
        DATA[TYPES[_managed]] = _c


def short(managed):
    return managed.rsplit(".", 1)[-1]


def entry_key(managed, prefix, number, name):
    """The stand-in's name of a member entry, as its member log and test controls use it."""
    return "%s.%s_%03d_%s" % (managed, prefix, number, name)


def type_name(value):
    """The name of the value's type as the converters' messages give it."""
    t = type(value)
    if t.__flags__ & HEAP_TYPE or t.__module__ == "builtins":
        return t.__name__
    return "%s.%s" % (t.__module__, t.__name__)


def plain(param):
    """A value of the parameter's kind that its converter takes (None where it is taken)."""
    kind = param["kind"]
    if kind == "enum":
        return list(ENUMS[param["type"]])[0]
    return {"str": "v", "object": None, "stream": None, "list": [], "int32": 1, "bool": True,
            "datetime": datetime.datetime(2021, 3, 4, 5, 6, 7), "decimal": decimal.Decimal("1.5")}[kind]


def element_param(managed):
    """The parameter a list element of this managed type converts as."""
    if managed == "System.String":
        return {"kind": "str", "type": None}
    return {"kind": "enum" if managed in ENUMS else "object", "type": managed}


def refusal(param, value, items=True):
    """What the parameter's converter answers for the value: None when it takes it, otherwise
    the exception type and text it raises. The items of a sequence given for a list are
    converted as the managed side reads them (`items`: when it does)."""
    kind, declared, name = param["kind"], param["type"], type_name(value)
    if kind == "str":
        if value is None or isinstance(value, str):
            return None
        return TypeError, "can't build String from '%s'" % name
    if kind == "object":
        if value is None or isinstance(value, TYPES[declared]):
            return None
        return TypeError, "can't build %s value from '%s'" % (short(declared), name)
    if kind == "enum":
        if isinstance(value, ENUMS[declared]):
            return None
        return TypeError, "can't build %s value from '%s'" % (short(declared), name)
    if kind == "int32":
        if not (type(value) is int or isinstance(value, enum.IntEnum)):
            return TypeError, "can't build 'Int32' from '%s'" % name
        if not -2 ** 63 <= value < 2 ** 63:
            return OverflowError, "int too big to convert"   # the interpreter's own refusal
        if value > 2 ** 31 - 1:
            return OverflowError, "value too big to convert to 'Int32'"
        if value < -2 ** 31:
            return OverflowError, "value too small to convert to 'Int32'"
        return None
    if kind == "bool":
        return None if isinstance(value, bool) else (TypeError, "can't build bool from '%s'" % name)
    if kind == "datetime":
        if isinstance(value, (datetime.date, datetime.time)):
            return None
        return TypeError, "can't build DateTime from '%s'" % name
    if kind == "decimal":
        if isinstance(value, decimal.Decimal):
            return None
        return TypeError, "can't build Decimal from '%s'" % name
    if kind == "stream":
        if value is None or isinstance(value, (io.RawIOBase, io.BufferedIOBase, pycore.BytesAsStream)):
            return None
        return TypeError, "can't build Stream from '%s'" % name
    if kind == "list":
        if value is None or type(value).__name__ == "_ListWrapper_" + fnv_tag(declared):
            return None
        for base in (list, tuple, str, bytes):
            if isinstance(value, base):   # read by index, as the list converter reads it
                for i in range(base.__len__(value) if items else 0):
                    r = refusal(element_param(declared), base.__getitem__(value, i))
                    if r:
                        return r
                return None
        return TypeError, "can't build List value from '%s'" % name
    raise ValueError(kind)


def fnv_tag(text):
    h = 2166136261
    for b in text.encode("utf-16-le"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return "".join("%02X" % ((h >> (8 * i)) & 0xFF) for i in range(4))


def declared(obj, member):
    """The Python type the API declares for a result of `obj`: of its property or method `member`
    (a list's element type for a list), or of its indexer's items for "[]"."""
    for t in type(obj).__mro__:
        c = DATA.get(t)
        if c is None:
            continue
        if member == "[]" and c["indexer"]:
            return TYPES[c["indexer"]["element"]]
        for p in c["properties"]:
            if p["py"] == member:
                return TYPES[p["type"]]
        for m in c["methods"]:
            if m["py"] == member:
                return TYPES[m["overloads"][0]["result"]["type"]]
    raise KeyError((type(obj).__name__, member))


def entry_class(managed):
    """The managed class whose static methods serve a wrapped type."""
    ns, short = managed.rsplit(".", 1)
    return "%s.WrpCs_%s_%s" % (".".join("WrpNs_" + p for p in ns.split(".")), short[:8], fnv_tag(managed))


def parses(params, args, kwargs):
    """How an overload's parser answers the call: (True, None) when every argument converts,
    (False, (type, text)) when a converter refuses one (the first, in parameter order), and
    (False, None) when the call does not fit the parameters (the parser's own message)."""
    names = [p["name"] for p in params]
    if len(args) + len(kwargs) > len(params) or any(k not in names[len(args):] for k in kwargs):
        return False, None
    for i, p in enumerate(params):
        if i < len(args):
            value = args[i]
        elif p["name"] in kwargs:
            value = kwargs[p["name"]]
        else:
            return False, None
        r = refusal(p, value)
        if r:
            return False, r
    return True, None


def instance_of(t, pool):
    for obj in pool:
        if isinstance(obj, t):
            return obj
    return None


def live_objects():
    """Live managed objects, at least one of every type reachable: an object of every
    constructible class (built through its first constructor), then, until nothing new turns up,
    the values of their object properties and the items of their indexed collections (after
    adding one through each of the collection's add methods)."""
    pool = []
    for t, managed, c in CLASSES:
        if c["constructible"]:
            # the constructor without parameters where there is one: the others may read documents
            first = min(c["constructors"], key=lambda o: len(o["params"]) > 0)
            try:
                pool.append(t(*[instance_of(TYPES[p["type"]], pool) if p["kind"] == "object" else plain(p)
                                for p in first["params"]]))
            except RuntimeError:
                pass   # a document that needs a file to read; the type is checked without an object
    
    seen = set(type(o) for o in pool)
    front = list(pool)
    while front:
        found = []
        for obj in front:
            for t in type(obj).__mro__[:-1]:
                c = DATA[t]
                found.extend(getattr(obj, p["py"]) for p in c["properties"] if p["kind"] == "object")
                if c["indexer"]:
                    for m in c["methods"]:
                        if m["py"].startswith("add"):
                            try:
                                getattr(obj, m["py"])(*[instance_of(TYPES[p["type"]], pool) if p["kind"] == "object"
                                                        else plain(p) for p in m["overloads"][0]["params"]])
                            except RuntimeError:
                                pass   # managed code refused the item (a DOM list takes no None)
                    found.extend(iter_items(obj))
        front = []
        for x in found:
            if x is not None and type(x) not in seen:
                seen.add(type(x))
                pool.append(x)
                front.append(x)
    return pool


def iter_items(collection):
    items, i = [], 0
    while True:
        try:
            items.append(collection[i])
        except IndexError:
            return items
        i += 1


class MemberLog(object):
    """The stand-in's log of member calls, read (and cleared) as the keys of its lines."""

    def __init__(self, lib):
        self.lib = lib
        self.buf = ctypes.create_string_buffer(1 << 16)
        lib.standin_log_members(1)

    def keys(self):
        self.lib.standin_member_log(self.buf, len(self.buf))
        return [line.split(" ", 1)[0] for line in self.buf.value.decode("utf-8", "replace").splitlines()]
