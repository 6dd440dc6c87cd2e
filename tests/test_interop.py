"""The built-in interface wrappers of brelmo.finance._kestro._interop against the stand-in's
managed collections: the module and its marks, binding and cast methods, disposables,
enumerators, and collections, lists, arrays and array lists compared with Python lists."""
import ctypes
import gc
import json
import operator
import sys
import unittest

import _brelmo_testhooks as hooks

import support

LIB = support.standin()
import brelmo.finance  # noqa: E402

I = brelmo.finance._kestro._interop
PREFIX = "brelmo.finance._kestro._interop."

LIB.standin_interop_new.restype = ctypes.py_object
LIB.standin_interop_new.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.py_object]
LIB.standin_interop_new_stream.restype = ctypes.py_object
LIB.standin_interop_new_stream.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.py_object]
LIB.standin_interop_log.restype = ctypes.c_int
LIB.standin_interop_log.argtypes = [ctypes.c_char_p, ctypes.c_int]
LIB.standin_interop_disposals.restype = ctypes.c_int
LIB.standin_interop_misbehave.argtypes = [ctypes.c_char_p]

LIST_SOURCE, SEQUENCE_SOURCE, ITERABLE_SOURCE = 2, 3, 4
CARRIED = {"collection": I._IColWrapper, "readonly": I._RoColBaseWrapper, "colbase": I._ColBaseWrapper}


def managed(flavor, items=(), source=LIST_SOURCE):
    """A new managed collection of the flavor holding `items`, read by the stand-in through the
    list (2), sequence (3) or iterator (4) callbacks, as its wrapper type."""
    given = {LIST_SOURCE: list, SEQUENCE_SOURCE: tuple, ITERABLE_SOURCE: iter}[source](items)
    obj = LIB.standin_interop_new(flavor.encode(), source, given)
    if flavor in CARRIED:
        obj = CARRIED[flavor]._cast_to(obj).obj
    return obj


def stream(kind="memory", arg=b"", flags=0):
    return I._StreamWrapper._cast_to(LIB.standin_interop_new_stream(kind.encode(), flags, arg)).obj


def calls():
    """The stand-in entry points called since the last look."""
    buf = ctypes.create_string_buffer(1 << 16)
    LIB.standin_interop_log(buf, len(buf))
    return buf.value.decode().splitlines()


def outcome(fn, x):
    """What fn(x) gives: ("ok", value) with lists of wrappers read out, "self" for x itself, or
    ("raises", exception type)."""
    try:
        r = fn(x)
    except Exception as e:  # noqa: B902
        return ("raises", type(e))
    if r is x:
        return ("ok", "self")
    if isinstance(r, (list, I._IListWrapper)):
        return ("ok", list(r))
    return ("ok", r)


class Base(support.HandleCheckedTestCase):
    LIB = LIB

    def setUp(self):
        super(Base, self).setUp()
        calls()


class InteropModule(Base):
    NAMES = ["_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper", "_IListWrapper",
             "_RoColBaseWrapper", "_ColBaseWrapper", "_ArrayWrapper", "_ArrListWrapper", "_ShlBufferView",
             "_StreamWrapper"]

    def test_eleven_types(self):
        own = sorted(n for n in vars(I) if not n.startswith("__"))
        self.assertEqual(own, sorted(self.NAMES))
        self.assertEqual(I.__name__, "brelmo.finance._kestro._interop")
        for name in self.NAMES:
            t = getattr(I, name)
            self.assertEqual(t.__name__, name)
            self.assertEqual(t.__module__ + "." + t.__qualname__, PREFIX + name)
            with self.assertRaises(TypeError):
                type("Sub", (t,), {})

    def test_marks(self):
        it, col, lst = I._IterableWrapper, I._IColWrapper, I._IListWrapper
        interfaces = {
            "_IDisposableWrapper": None, "_IterWrapper": None, "_IterableWrapper": None,
            "_IColWrapper": {it}, "_IListWrapper": {it, col}, "_RoColBaseWrapper": {it, col},
            "_ColBaseWrapper": {it, col, lst}, "_ArrayWrapper": {it, col, lst}, "_ArrListWrapper": {it, col, lst},
            "_StreamWrapper": {I._IDisposableWrapper},
        }
        for name, expected in interfaces.items():
            d = vars(getattr(I, name))
            with self.subTest(name=name):
                self.assertIs(d["_brelmo_clr_host"], None)
                self.assertIs(d["_brelmo_clr_castable_obj"], None)
                if expected is None:
                    self.assertNotIn("_additional_interfaces", d)
                    self.assertNotIn("_implicit_interfaces", d)
                else:
                    self.assertEqual(d["_additional_interfaces"], expected)
                    self.assertEqual(d["_implicit_interfaces"], expected)
                    self.assertIsNot(d["_additional_interfaces"], d["_implicit_interfaces"])
        view = vars(I._ShlBufferView)
        for mark in ("_brelmo_clr_host", "_brelmo_clr_castable_obj", "_additional_interfaces", "_implicit_interfaces"):
            self.assertNotIn(mark, view)

    def test_creation(self):
        with self.assertRaises(TypeError) as cm:
            I._IListWrapper()
        self.assertEqual(str(cm.exception), "type has no available constructor")
        with self.assertRaises(TypeError) as cm:
            I._ShlBufferView()
        self.assertIn("cannot create", str(cm.exception))
        blank = I._StreamWrapper.__new__(I._StreamWrapper)
        self.assertFalse(blank.closed)
        self.assertEqual(repr(blank)[:len(PREFIX) + 1], "<" + PREFIX)   # the interpreter's default text

    def test_method_tables(self):
        casts = ["get_type", "_type_of", "_cast_to", "_cast_from", "_is_assignable", "_reinterpret_obj", "_cast_as"]
        lists = ["append", "insert", "extend", "remove", "pop", "clear", "index", "count", "contains", "sort",
                 "reverse", "copy"]
        expected = {
            "_IDisposableWrapper": ["__enter__", "__exit__"] + casts,
            "_IterWrapper": casts, "_IterableWrapper": casts,
            "_IColWrapper": ["count", "copy", "contains"] + casts,
            "_RoColBaseWrapper": ["count", "copy", "contains"] + casts,
            "_IListWrapper": lists + casts, "_ColBaseWrapper": lists + casts,
            "_ArrayWrapper": ["index", "count", "sort", "reverse", "copy", "contains"] + casts,
            "_ArrListWrapper": ["extend", "append", "insert", "remove", "pop", "clear", "index", "count", "sort",
                                "reverse", "copy", "contains"] + casts,
            "_StreamWrapper": ["close", "flush", "readable", "seekable", "writable", "tell", "seek", "truncate",
                               "write", "writelines", "readline", "readlines", "readinto", "read", "readall",
                               "fileno", "isatty", "get_type", "__enter__", "__exit__"] + casts[1:],
        }
        for name, methods in expected.items():
            own = [k for k in support.insertion_order(getattr(I, name)) if k in set(methods)]
            with self.subTest(name=name):
                self.assertEqual(own, methods)


class CastMethods(Base):
    TYPES = [("_IDisposableWrapper", "System.IDisposable"), ("_IterWrapper", "System.Collections.IEnumerator"),
             ("_IterableWrapper", "System.Collections.IEnumerable"), ("_IColWrapper", "System.Collections.ICollection"),
             ("_IListWrapper", "System.Collections.IList"),
             ("_RoColBaseWrapper", "System.Collections.ReadOnlyCollectionBase"),
             ("_ColBaseWrapper", "System.Collections.CollectionBase"), ("_ArrayWrapper", "System.Array"),
             ("_ArrListWrapper", "System.Collections.ArrayList"), ("_StreamWrapper", "System.IO.Stream")]
    REFUSING = {"_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper", "_IListWrapper"}

    def test_type_of_and_get_type(self):
        for name, managed_name in self.TYPES:
            with self.subTest(name=name):
                self.assertEqual(getattr(I, name)._type_of().full_name, managed_name)
        self.assertEqual(managed("array", [1]).get_type().full_name, "System.Object[]")
        self.assertEqual(stream().get_type().full_name, "System.IO.MemoryStream")

    def test_casts(self):
        lst = managed("list", [1, 2])
        for name, _ in self.TYPES:
            t = getattr(I, name)
            with self.subTest(name=name):
                failed = t._cast_to(5)
                self.assertEqual((failed.code, failed.obj, failed.obj_given), (0, None, False))
                self.assertEqual(t.__new__(t)._cast_from(5).code, 0)
                # a successful cast of null hands the factory None, never "no object"
                none = t._cast_as(None)
                self.assertEqual((none.code, none.obj, none.obj_given), (2, None, True))
                none = t._cast_to(None)
                self.assertEqual((none.code, none.obj, none.obj_given), (1, None, True))
                self.assertIs(t._is_assignable(None), False)
                self.assertIs(t._is_assignable(5), False)
        # A list is a collection, an enumerable and a list; not a stream, an array or a disposable.
        for t in (I._IColWrapper, I._IterableWrapper, I._IListWrapper):
            r = t._cast_to(lst)
            self.assertEqual(r.code, 1)
            self.assertIs(type(r.obj), t)
            self.assertEqual(len(list(r.obj if t is not I._IterableWrapper else iter(r.obj))), 2)
            self.assertIs(t._is_assignable(lst), True)
        for t in (I._StreamWrapper, I._ArrayWrapper, I._IDisposableWrapper):
            self.assertIs(t._is_assignable(lst), False)
            self.assertEqual(t._cast_as(lst).code, 0)
            with self.assertRaises(RuntimeError) as cm:
                t._cast_to(lst)
            self.assertIn("InvalidCastException", str(cm.exception))

    def test_failures_release_the_out_handle(self):
        lst = managed("list", [1, 2])
        for name, _ in self.TYPES:
            t = getattr(I, name)
            for what, call in ((b"typeof-fails-holding", t._type_of), (b"cast-fails-holding", lambda: t._cast_to(lst)),
                               (b"cast-fails-holding", lambda: t._cast_as(None))):
                with self.subTest(name=name, what=what):
                    live = LIB.standin_live_handles()
                    LIB.standin_interop_misbehave(what)
                    with self.assertRaises(RuntimeError):
                        call()
                    self.assertEqual(LIB.standin_live_handles(), live)

    def test_reinterpret(self):
        for name, _ in self.TYPES:
            t = getattr(I, name)
            with self.subTest(name=name):
                with self.assertRaises(TypeError) as cm:
                    t._reinterpret_obj(5)
                if name in self.REFUSING:
                    self.assertEqual(str(cm.exception), "cannot convert from  'int' to '%s%s'" % (PREFIX, name))
                else:
                    self.assertEqual(str(cm.exception),
                                     "_reinterpret_obj() expects a .Net Object argument, got a int object")
        arr = managed("array", [1, 2])
        again = I._ArrayWrapper._reinterpret_obj(I._IListWrapper._cast_to(arr).obj)
        self.assertIs(type(again), I._ArrayWrapper)
        self.assertEqual(again[:], [1, 2])
        self.assertIsNone(I._ArrListWrapper._reinterpret_obj(arr))
        with self.assertRaises(TypeError):
            I._IListWrapper._reinterpret_obj(arr)


BINDING_SCENARIO = """
import json, brelmo.finance
I = brelmo.finance._kestro._interop
def chain(fn):
    try:
        fn()
        return []
    except Exception as e:
        out = []
        while e is not None:
            out.append([type(e).__name__, str(e)])
            e = e.__cause__
        return out
names = ["_IDisposableWrapper", "_IterWrapper", "_IterableWrapper", "_IColWrapper", "_IListWrapper",
         "_RoColBaseWrapper", "_ColBaseWrapper", "_ArrayWrapper", "_ArrListWrapper", "_StreamWrapper"]
report = dict((n, chain(getattr(I, n)._type_of)) for n in names)
report["new"] = dict((n, chain(lambda n=n: getattr(I, n).__new__(getattr(I, n)))) for n in names)
report["refuse"] = chain(lambda: I._IListWrapper._reinterpret_obj(5))
print(json.dumps(report))
"""


class Binding(unittest.TestCase):
    """Refused types, in fresh interpreters whose stand-in hides an entry point."""

    def scenario(self, hide):
        r = support.run_python(BINDING_SCENARIO, BRELMO_STANDIN_HIDE=hide)
        return r.data()

    def message(self, cls, method):
        return ("While initializing the host for the 'Brelmo.Kestro.Interop.%s (Assembly=WrpInterop.Brelmo.Finance)' "
                "type, an error occurred - Method '%s' not found (error=%d)" % (cls, method, -2146233069))

    def test_own_table(self):
        d = self.scenario("Brelmo.Kestro.Interop.SiApiEnumerator.btp_CastAs")
        msg = self.message("SiApiEnumerator", "btp_CastAs")
        self.assertEqual(d["_IterWrapper"], [["TypeError", msg]])
        self.assertEqual(d["new"]["_IterWrapper"], [["TypeError", msg]])
        self.assertEqual(d["_IListWrapper"], [])

    def test_dependencies(self):
        d = self.scenario("Brelmo.Kestro.Interop.SiApiEnumerable.GetEnumerator")
        msg = self.message("SiApiEnumerable", "GetEnumerator")
        self.assertEqual(d["_IterableWrapper"], [["TypeError", msg]])
        chained = [["TypeError", "one or more refereced type is not initialized"], ["TypeError", msg]]
        for name in ("_IColWrapper", "_IListWrapper", "_RoColBaseWrapper", "_ColBaseWrapper", "_ArrayWrapper",
                     "_ArrListWrapper"):
            self.assertEqual(d[name], chained, name)
            self.assertEqual(d["new"][name], chained, name)
        for name in ("_IDisposableWrapper", "_IterWrapper", "_StreamWrapper"):
            self.assertEqual(d[name], [], name)
        self.assertEqual(d["refuse"][0][1][:19], "cannot convert from")

    def test_first_dependency_reported(self):
        d = self.scenario("Brelmo.Kestro.Interop.SiApiCntList.Sort,Brelmo.Kestro.Interop.SiApiEnumerable.GetEnumerator")
        self.assertEqual(d["_ColBaseWrapper"][1][1], self.message("SiApiCntList", "Sort"))
        self.assertEqual(d["_IListWrapper"], [["TypeError", self.message("SiApiCntList", "Sort")]])
        self.assertEqual(d["refuse"][0][1][:19], "cannot convert from")


class DisposableAndEnumeration(Base):
    def test_context_manager(self):
        d = I._IDisposableWrapper._cast_to(iter(managed("list", [1]))).obj
        before = LIB.standin_interop_disposals()
        with d as target:
            self.assertIs(target, d)
        self.assertEqual(LIB.standin_interop_disposals(), before + 1)
        with self.assertRaises(KeyError):
            with d:
                raise KeyError("block")
        self.assertEqual(LIB.standin_interop_disposals(), before + 2)
        self.assertIsNone(d.__exit__())
        self.assertIsNone(d.__exit__(1, 2, 3, 4))
        self.assertEqual(LIB.standin_interop_disposals(), before + 4)

    def test_failing_dispose(self):
        blank = I._IDisposableWrapper.__new__(I._IDisposableWrapper)   # null handle: Dispose fails
        with self.assertRaises(RuntimeError) as cm:
            with blank:
                raise KeyError("block")
        self.assertIn("NullReferenceException", str(cm.exception))
        self.assertIsInstance(cm.exception.__context__, KeyError)

    def test_enumerator(self):
        lst = managed("list", [1, "two", None])
        e = iter(lst)
        self.assertIs(type(e), I._IterWrapper)
        self.assertIs(iter(e), e)
        self.assertEqual(list(e), [1, "two", None])
        self.assertEqual(list(e), [])
        self.assertEqual(e.get_type().full_name, "Brelmo.Testing.ItemsEnumerator")
        e = iter(lst)
        next(e)
        lst.append(4)
        with self.assertRaises(RuntimeError) as cm:
            next(e)
        self.assertIn("Collection was modified", str(cm.exception))

    def test_enumerable(self):
        able = I._IterableWrapper._cast_to(managed("arraylist", [1, 2])).obj
        self.assertIs(type(able), I._IterableWrapper)
        self.assertEqual(list(able), [1, 2])
        LIB.standin_interop_misbehave(b"no-enumerator")
        with self.assertRaises(TypeError):
            iter(able)

    def test_failures_never_end_silently(self):
        lst = managed("list", [1, 2])
        e = iter(lst)
        for what, action in ((b"movenext-silent", lambda: next(e)), (b"length-silent", lambda: len(lst)),
                             (b"getitem-silent", lambda: lst[0]), (b"length-silent", lambda: lst[:])):
            LIB.standin_interop_misbehave(what)
            with self.subTest(what=what):
                with self.assertRaises(SystemError) as cm:
                    action()
                self.assertIn("reported a failure without an error", str(cm.exception))
        self.assertEqual(list(e), [1, 2])


def py_rows():
    """Operations applied alike to a Python list and a wrapper of the same items."""
    def assign(key, value):
        def f(x):
            x[key] = value
        return f

    def delete(key):
        def f(x):
            del x[key]
        return f

    def iadd(v):
        def f(x):
            x += v
            return x
        return f

    def imul(n):
        def f(x):
            x *= n
            return x
        return f

    rows = [("x[%r]" % k, (lambda k: lambda x: x[k])(k)) for k in (0, 4, -1, -5, 5, -6, 2 ** 40, 2 ** 63)]
    rows += [("x[%r]" % s, (lambda s: lambda x: x[s])(s)) for s in (
        slice(1, 3), slice(None), slice(None, None, 2), slice(None, None, -1), slice(3, 1), slice(3, 1, -1),
        slice(-2, None), slice(None, -2), slice(10, None), slice(-10, 2), slice(None, None, -2), slice(1, None, 3),
        slice(4, 0, -2), slice(None, None, 0), slice(2 ** 40, None, -1))]
    rows += [
        ("x['a']", lambda x: x["a"]), ("x[1.5]", lambda x: x[1.5]),
        ("x[0] = 9", assign(0, 9)), ("x[-1] = 9", assign(-1, 9)), ("x[5] = 9", assign(5, 9)),
        ("x[-6] = 9", assign(-6, 9)), ("x['a'] = 9", assign("a", 9)),
        ("x[1:3] = [9, 8]", assign(slice(1, 3), [9, 8])), ("x[::2] = (0, 0, 0)", assign(slice(None, None, 2), (0, 0, 0))),
        ("x[::-1] = range(5)", assign(slice(None, None, -1), range(5))), ("x[4:0:-2] = [7, 7]", assign(slice(4, 0, -2), [7, 7])),
        ("x[::2] = [1]", assign(slice(None, None, 2), [1])), ("x[1:3] = 5", assign(slice(1, 3), 5)),
        ("del x[1]", delete(1)), ("del x[-1]", delete(-1)), ("del x[5]", delete(5)), ("del x['a']", delete("a")),
        ("del x[1:4]", delete(slice(1, 4))), ("del x[::2]", delete(slice(None, None, 2))),
        ("del x[::-1]", delete(slice(None, None, -1))), ("del x[0:0]", delete(slice(0, 0))),
        ("del x[::-2]", delete(slice(None, None, -2))), ("del x[3:0:-1]", delete(slice(3, 0, -1))),
        ("del x[10:]", delete(slice(10, None))), ("del x[-2:]", delete(slice(-2, None))),
        ("x + [9]", lambda x: x + [9]), ("x + x", lambda x: x + x), ("x + range(2)", lambda x: x + list(range(2))),
        ("x * 2", lambda x: x * 2), ("2 * x", lambda x: 2 * x), ("x * 0", lambda x: x * 0), ("x * -1", lambda x: x * -1),
        ("x += [9]", iadd([9])), ("x += (9,)", iadd((9,))), ("x += iter([7, 6])", lambda x: iadd(iter([7, 6]))(x)),
        ("x += range(2)", iadd(range(2))), ("x *= 2", imul(2)), ("x *= 0", imul(0)), ("x *= -1", imul(-1)),
        ("append", lambda x: x.append("s")), ("insert 0", lambda x: x.insert(0, 9)),
        ("insert -1", lambda x: x.insert(-1, 9)), ("insert 100", lambda x: x.insert(100, 9)),
        ("insert -100", lambda x: x.insert(-100, 9)), ("insert 2**40", lambda x: x.insert(2 ** 40, 9)),
        ("extend list", lambda x: x.extend([1, 2])), ("extend tuple", lambda x: x.extend((1,))),
        ("extend iter", lambda x: x.extend(iter([1]))), ("extend range", lambda x: x.extend(range(3))),
        ("extend self", lambda x: x.extend(x)), ("extend []", lambda x: x.extend([])),
        ("remove 3", lambda x: x.remove(3)), ("remove 99", lambda x: x.remove(99)),
        ("pop()", lambda x: x.pop()), ("pop(0)", lambda x: x.pop(0)), ("pop(-1)", lambda x: x.pop(-1)),
        ("pop(-5)", lambda x: x.pop(-5)), ("pop(5)", lambda x: x.pop(5)), ("pop(-6)", lambda x: x.pop(-6)),
        ("pop(2**40)", lambda x: x.pop(2 ** 40)), ("pop(1, 2)", lambda x: x.pop(1, 2)),
        ("index 3", lambda x: x.index(3)), ("index 3 from 2", lambda x: x.index(3, 2)),
        ("index 3 from -2", lambda x: x.index(3, -2)), ("index 3 in 0:1", lambda x: x.index(3, 0, 1)),
        ("index 3 in -4:-1", lambda x: x.index(3, -4, -1)), ("index 3 from 100", lambda x: x.index(3, 100)),
        ("index 99", lambda x: x.index(99)),
        ("count 3", lambda x: x.count(3)), ("count 99", lambda x: x.count(99)),
        ("sort", lambda x: x.sort()), ("sort reverse", lambda x: x.sort(reverse=True)),
        ("sort key=None", lambda x: x.sort(key=None)), ("reverse", lambda x: x.reverse()),
        ("copy", lambda x: x.copy()), ("clear", lambda x: x.clear()),
        ("3 in x", lambda x: 3 in x), ("99 in x", lambda x: 99 in x), ("'3' in x", lambda x: "3" in x),
        ("3.0 in x", lambda x: 3.0 in x), ("len", len), ("list(x)", list),
    ]
    return rows


# Where the wrapper departs from a Python list on purpose: (operation, what the wrapper gives, the
# wrapper's contents afterwards as a function of the items).
SPECIFIED = [
    ("x[1:3] = [9]", lambda x: x.__setitem__(slice(1, 3), [9]),
     ("raises", ValueError, "attempt to assign sequence of size 1 to extended slice of size 2"), None),
    ("x[1:1] = [9]", lambda x: x.__setitem__(slice(1, 1), [9]),
     ("raises", ValueError, "attempt to assign sequence of size 1 to extended slice of size 0"), None),
    ("x + (9,)", lambda x: x + (9,), ("ok", lambda items: items + [9]), None),
    ("x + 5", lambda x: x + 5, ("raises", ValueError, "argument must be iterable or sequence"), None),
    ("extend(5)", lambda x: x.extend(5), ("raises", ValueError, "argument must be iterable or sequence"), None),
    ("sort(key=abs)", lambda x: x.sort(key=abs), ("raises", ValueError, "custom sorting key is not supported"), None),
    ("pop(None)", lambda x: x.pop(None), ("ok", lambda items: items[0]), lambda items: items[1:]),
    ("index(99)", lambda x: x.index(99), ("raises", ValueError, "value is not in list"), None),
    ("x[5] = 9", lambda x: x.__setitem__(5, 9), ("raises", IndexError, "list index out of range"), None),
    ("x[1:3] = 5", lambda x: x.__setitem__(slice(1, 3), 5),
     ("raises", TypeError, "must assign iterable to extended slice"), None),
]


class ListDifferential(Base):
    ITEMS = [5, 3, 8, 1, 3]
    FLAVORS = ["list", "colbase", "arraylist"]

    def test_same_as_python_list(self):
        for flavor in self.FLAVORS:
            for name, fn in py_rows():
                with self.subTest(flavor=flavor, op=name):
                    py = list(self.ITEMS)
                    x = managed(flavor, self.ITEMS)
                    expected = outcome(fn, py)
                    got = outcome(fn, x)
                    self.assertEqual(got, expected)
                    self.assertEqual(x[:], py)

    def test_specified_departures(self):
        for flavor in self.FLAVORS:
            for name, fn, (kind, first, *rest), after in SPECIFIED:
                with self.subTest(flavor=flavor, op=name):
                    items = list(self.ITEMS)
                    x = managed(flavor, items)
                    if kind == "raises":
                        with self.assertRaises(first) as cm:
                            fn(x)
                        self.assertEqual(str(cm.exception), rest[0])
                    else:
                        got = fn(x)
                        self.assertEqual(list(got) if isinstance(got, list) else got, first(items))
                    self.assertEqual(x[:], after(items) if after else items)

    def test_empty(self):
        x = managed("list")
        self.assertEqual((len(x), x * 3, x[:], x.copy()), (0, [], [], []))
        for fn, text in ((lambda: x[0], "list index out of range"), (lambda: x[-1], "list index out of range"),
                         (x.pop, "pop from empty list")):
            with self.assertRaises(IndexError) as cm:
                fn()
            self.assertEqual(str(cm.exception), text)

    def test_values_and_identity(self):
        x = managed("list", [1, "é€𝄞", 2.5, None, True, 2 ** 40, 2 ** 64 - 1])
        self.assertEqual(x[:], [1, "é€𝄞", 2.5, None, True, 2 ** 40, 2 ** 64 - 1])
        nested = managed("list", [[1, 2], (3,)])
        inner = nested[0]
        self.assertIs(type(inner), I._IListWrapper)
        inner.append(9)
        self.assertEqual(nested[0][:], [1, 2, 9])   # the same managed list
        self.assertEqual(nested[1][:], [3])
        self.assertEqual(x.length, 7)
        with self.assertRaises(TypeError) as cm:
            x.append(object())
        self.assertEqual(str(cm.exception), "unknown variant type")


class SpecifiedArguments(Base):
    """What reaches managed code, from the stand-in's call log."""

    def test_slice_deletion(self):
        cases = [("list", slice(1, 4), "MpRemoveItems 3 3 -1"), ("list", slice(None, None, 2), "MpRemoveItems 4 3 -2"),
                 ("list", slice(0, 0), "MpRemoveItems 0 0 -1"), ("arraylist", slice(1, 4), "MpRemoveItems 1 3 -1"),
                 ("arraylist", slice(None, None, -1), "MpRemoveItems 0 5 -1"),
                 ("arraylist", slice(None, None, 2), "MpRemoveItems 4 3 -2")]
        for flavor, key, expected in cases:
            with self.subTest(flavor=flavor, key=key):
                x = managed(flavor, range(5))
                calls()
                del x[key]
                self.assertEqual(calls(), [expected])

    def test_method_arguments(self):
        x = managed("list", [1, 2, 3])
        for fn, expected in ((lambda: x.index(3, 2), "IndexBy 1 2 0 0"), (lambda: x.index(1), "IndexBy 0 0 0 0"),
                             (lambda: x.index(2, -3, 2 ** 40), "IndexBy 1 -3 1 2147483647"),
                             (lambda: x.pop(), "Pop 0 0"), (lambda: x.pop(-1), "Pop 1 -1"),
                             (lambda: x.pop(None), "Pop 1 0"), (lambda: x.sort(reverse=True), "Sort 1"),
                             (lambda: x.sort(), "Sort 0"), (lambda: x.__imul__(-2), "SqInplaceRepeat -2")):
            calls()
            fn()
            self.assertEqual(calls(), [expected])

    def test_whole_managed_source(self):
        x = managed("list", [1, 2, 3])
        other = managed("arraylist", [7, 8])
        x.extend(other)
        self.assertEqual(calls(), ["SqInplaceConcat"])
        x[0:2] = other
        self.assertEqual(calls(), ["MpSetItems 0 2 1"])
        self.assertEqual(x[:], [7, 8, 3, 7, 8])
        x += x
        self.assertEqual(x[:], [7, 8, 3, 7, 8] * 2)

    def test_array_list_capacity(self):
        x = managed("arraylist", [1])
        for source, expected in (([], ["EnsureCapacity 0"]), ((5, 6), ["EnsureCapacity 2"]),
                                 (range(2), ["EnsureCapacity 2"]), (iter([7]), [])):
            calls()
            x.extend(source)
            self.assertEqual(calls(), expected)
        self.assertEqual(x[:], [1, 5, 6, 0, 1, 7])

    def test_source_read_before_writing(self):
        x = managed("list", [1, 2, 3, 4])

        class Mirror(object):   # a sequence that reads the target while it is written
            def __len__(self):
                return len(x)

            def __getitem__(self, k):
                if k >= len(x):
                    raise IndexError(k)
                return x[len(x) - 1 - k]

        x[:] = Mirror()
        self.assertEqual(x[:], [4, 3, 2, 1])
        x[::-1] = x
        self.assertEqual(x[:], [1, 2, 3, 4])

    def test_no_truncation(self):
        x = managed("list", [1, 2])
        with self.assertRaises(MemoryError):
            x * (2 ** 62)
        with self.assertRaises(MemoryError):
            x *= 2 ** 31
        calls()
        with self.assertRaises(IndexError):
            x[2 ** 32]   # would name item 0 in 32 bits
        with self.assertRaises(IndexError) as cm:
            x.pop(2 ** 32)
        self.assertEqual(str(cm.exception), "pop index out of range")
        x.insert(-2 ** 40, 0)
        self.assertEqual(x[:], [0, 1, 2])
        empty = managed("list")
        empty *= 2 ** 40
        self.assertEqual(empty[:], [])

    def test_impossible_sources(self):
        negative = "'_brelmo_testhooks.NegativeLength' reported a negative length"
        lists = ("list", "arraylist", "colbase")
        everything = lists + ("array", "collection", "readonly")
        cases = [
            ("extend", lambda x: x.extend(hooks.NegativeLength()), SystemError, negative, lists),
            ("slice", lambda x: operator.setitem(x, slice(0, 0), hooks.NegativeLength()), SystemError, negative,
             lists + ("array",)),
            ("+ negative", lambda x: x + hooks.NegativeLength(), SystemError, negative, everything),
            # no list can hold len(x) + sys.maxsize - 1 items
            ("+ huge", lambda x: x + Huge(), MemoryError, "", everything),
        ]
        for name, op, exc, text, flavors in cases:
            for flavor in flavors:
                with self.subTest(case=name, flavor=flavor):
                    x = managed(flavor, [1, 2])
                    with self.assertRaises(exc) as cm:
                        op(x)
                    self.assertEqual(str(cm.exception), text)
                    self.assertEqual(list(iter(x)), [1, 2])


class Huge(object):
    """A sequence that claims almost sys.maxsize items."""

    def __len__(self):
        return sys.maxsize - 1

    def __getitem__(self, i):
        return i


class Collections(Base):
    def test_collections(self):
        for flavor in ("collection", "readonly"):
            c = managed(flavor, [1, 2, 2])
            with self.subTest(flavor=flavor):
                self.assertIs(type(c), CARRIED[flavor])
                self.assertEqual((len(c), c.length, c.count(2), c.contains(1), 3 in c), (3, 3, 2, True, False))
                self.assertEqual((c.copy(), c + [4], c + iter([5]), c * 2, c * 0), (
                    [1, 2, 2], [1, 2, 2, 4], [1, 2, 2, 5], [1, 2, 2] * 2, []))
                with self.assertRaises(TypeError):   # the interpreter's refusal: no item slot
                    c[0]
                with self.assertRaises(ValueError):
                    c + 5
                with self.assertRaises(TypeError):
                    del c[0]

    def test_read_through_every_source(self):
        for source in (LIST_SOURCE, SEQUENCE_SOURCE, ITERABLE_SOURCE):
            self.assertEqual(managed("list", [1, "a"], source)[:], [1, "a"])

    def test_python_items_not_leaked(self):
        a, b = "left-%d" % id(self), "right-%d" % id(self)
        counts = (sys.getrefcount(a), sys.getrefcount(b))
        x = managed("list", [a], ITERABLE_SOURCE)
        x.append((a, b))      # the stand-in reads the tuple through the sequence callbacks
        x.extend(iter([b]))
        x[0] = [a, b]
        managed("list", (a, b), SEQUENCE_SOURCE)
        x.index(b)
        len(x)                # ends the call after which items kept for managed code go
        del x
        gc.collect()
        self.assertEqual((sys.getrefcount(a), sys.getrefcount(b)), counts)


class Arrays(Base):
    def test_removal_refused(self):
        a = managed("array", [1, 2, 3])
        for key in (0, -1, slice(0, 2), slice(None), slice(5, 9)):
            with self.subTest(key=key):
                with self.assertRaises(ValueError) as cm:
                    del a[key]
                self.assertEqual(str(cm.exception), "elements removing not supported")
        with self.assertRaises(TypeError) as cm:
            del a["x"]
        self.assertEqual(str(cm.exception), "list indices must be integers or slices, not str")
        for name in ("append", "insert", "extend", "remove", "pop", "clear"):
            self.assertFalse(hasattr(a, name), name)
        self.assertEqual(a[:], [1, 2, 3])

    def test_array_operations(self):
        a = managed("array", [3, 1, 2])
        a[0:2] = [9, 8]
        self.assertEqual(a[:], [9, 8, 2])
        with self.assertRaises(ValueError):
            a[0:2] = [7]
        a.sort()
        self.assertEqual((a[:], a.index(8), a.count(2), 9 in a, a.copy(), a * 2, a + [1]),
                         ([2, 8, 9], 1, 1, True, [2, 8, 9], [2, 8, 9] * 2, [2, 8, 9, 1]))
        a.reverse()
        self.assertEqual(a[::-1], [2, 8, 9])
        b = a
        b += [5]
        self.assertIs(type(b), list)
        self.assertEqual(b, [9, 8, 2, 5])
        b = a
        b *= 2
        self.assertIs(type(b), list)
        self.assertEqual(a[:], [9, 8, 2])
        listed = I._IListWrapper._cast_to(a).obj   # the same array seen through IList
        with self.assertRaises(RuntimeError) as cm:
            listed.append(1)
        self.assertIn("fixed size", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
