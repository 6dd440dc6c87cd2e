"""The List wrappers against Python lists: one table of operations run on a Python list and on a
List of the same items, for a class, an enumeration and the string List. A row either behaves as
the Python list does, or names what the List does instead (the places where a managed list differs
from a Python one)."""
import ctypes
import gc
import operator
import sys
import unittest

import _brelmo_probe as probe
import _brelmo_testhooks as hooks
import brelmo.finance as finance

import catalog
import support

LIB = support.standin()
ofx = finance.ofx
DaysEnum = ofx.profile.DaysEnum


class Kind(object):
    """How to make a List of one element type, and four distinct elements."""

    def __init__(self, name, owner, prop, elements, refused):
        self.name = name
        self.owner = owner
        self.prop = prop
        self.E = elements
        self.refused = refused   # the converter's message for an int

    def make(self, items):
        obj = self.owner()
        setattr(obj, self.prop, list(items))
        return getattr(obj, self.prop)


def kinds():
    return [
        Kind("str", ofx.billpay.PayeeRequest, "payee_accounts", ["a", "b", "c", "d"], "can't build String from 'int'"),
        Kind("enum", ofx.profile.StopCheckProfile, "processing_days_offs", list(DaysEnum)[:4],
             "can't build DaysEnum value from 'int'"),
        Kind("class", ofx.bank.StatementResponse, "balance_list", [ofx.Balance() for _ in range(4)],
             "can't build Balance value from 'int'"),
    ]


def managed_insert(element, l, index, value):
    """Stores an element the way managed code may: through the List's own Insert entry."""
    fn = ctypes.c_void_p()
    cls = ("Brelmo.Kestro.Generic.SiApiList_" + catalog.fnv_tag(element)).encode()
    LIB.standin_runtime_resolve.argtypes = [ctypes.c_char_p] * 3 + [ctypes.POINTER(ctypes.c_void_p)]
    assert LIB.standin_runtime_resolve(b"WrpInterop.Brelmo.Finance", cls, b"Insert", ctypes.byref(fn)) == 0
    ctypes.PYFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32)(fn.value)(probe.handle_of(l), index, value)


def setitem(key, value):
    return lambda x, E: operator.setitem(x, key, value(E) if isinstance(value, FUNCTION) else value)


def delitem(key):
    return lambda x, E: operator.delitem(x, key)


SAME = None
NEGATIVE = "'_brelmo_testhooks.NegativeLength' reported a negative length"
VARIES = ("pop two",)   # rows where the Python list's own message depends on the interpreter
# Rows a Python list answers the same way, after trying to allocate terabytes (which a sanitizer
# build refuses outright): their outcome is stated instead.
ALLOCATES = ("*= huge",)
ORDERED = ("str", "enum")   # kinds whose items Python can sort

# (name, operation on (x, E), what the List does instead or SAME, kinds it applies to)
# A List's own outcome is ("ok", result, items) or ("err", type, message, items); `items` may be
# given as a function of E. The starting items are E[0], E[1], E[2], E[1].
ROWS = [
    # ---- reading by index
    ("index 0", lambda x, E: x[0], SAME, None),
    ("index -1", lambda x, E: x[-1], SAME, None),
    ("index -4", lambda x, E: x[-4], SAME, None),
    ("index -5", lambda x, E: x[-5], SAME, None),
    ("index 4", lambda x, E: x[4], SAME, None),
    ("index True", lambda x, E: x[True], SAME, None),
    ("index 2**32", lambda x, E: x[2 ** 32], SAME, None),
    ("index 2**70", lambda x, E: x[2 ** 70], SAME, None),
    ("index float", lambda x, E: x[1.0], SAME, None),
    ("index str", lambda x, E: x["a"], SAME, None),
    # ---- slices
    ("slice all", lambda x, E: x[:], SAME, None),
    ("slice 1:3", lambda x, E: x[1:3], SAME, None),
    ("slice ::-1", lambda x, E: x[::-1], SAME, None),
    ("slice ::2", lambda x, E: x[::2], SAME, None),
    ("slice ::-2", lambda x, E: x[::-2], SAME, None),
    ("slice 3:0:-2", lambda x, E: x[3:0:-2], SAME, None),
    ("slice -100:100", lambda x, E: x[-100:100], SAME, None),
    ("slice 5:1", lambda x, E: x[5:1], SAME, None),
    ("slice 10:", lambda x, E: x[10:], SAME, None),
    ("slice huge step", lambda x, E: x[1::2 ** 40], SAME, None),
    ("slice step 0", lambda x, E: x[::0], SAME, None),
    ("slice bad bound", lambda x, E: x["a":], SAME, None),
    # ---- writing and deleting by index
    ("set 1", setitem(1, lambda E: E[3]), SAME, None),
    ("set -1", setitem(-1, lambda E: E[3]), SAME, None),
    ("set 4", setitem(4, lambda E: E[3]), ("err", IndexError, "list index out of range"), None),
    ("set -5", setitem(-5, lambda E: E[3]), ("err", IndexError, "list index out of range"), None),
    ("set wrong kind", setitem(1, 5), "refused", None),
    ("set wrong kind out of range", setitem(9, 5), "refused", None),
    ("del 0", delitem(0), SAME, None),
    ("del -1", delitem(-1), SAME, None),
    ("del 4", delitem(4), ("err", IndexError, "list index out of range"), None),
    ("del 2**32", delitem(2 ** 32), ("err", IndexError, "list index out of range"), None),
    # ---- slice assignment and deletion
    ("set 1:3 same size", setitem(slice(1, 3), lambda E: [E[3], E[0]]), SAME, None),
    ("set ::2 tuple", setitem(slice(None, None, 2), lambda E: (E[3], E[3])), SAME, None),
    ("set ::-1", setitem(slice(None, None, -1), lambda E: [E[3], E[2], E[1], E[0]]), SAME, None),
    ("set empty to empty", setitem(slice(1, 1), []), SAME, None),
    ("set all from itself", lambda x, E: operator.setitem(x, slice(None), x), SAME, None),
    ("set reversed from itself", lambda x, E: operator.setitem(x, slice(None, None, -1), x), SAME, None),
    ("set ::2 wrong size", setitem(slice(None, None, 2), lambda E: [E[0]]), SAME, None),
    ("set 0:1 two items", setitem(slice(0, 1), lambda E: [E[3], E[3]]),
     ("err", ValueError, "attempt to assign sequence of size 2 to extended slice of size 1"), None),
    ("set 4: one item", setitem(slice(4, None), lambda E: [E[3]]),
     ("err", ValueError, "attempt to assign sequence of size 1 to extended slice of size 0"), None),
    ("set 0:0 negative length", setitem(slice(0, 0), lambda E: hooks.NegativeLength()),
     ("err", SystemError, NEGATIVE), None),
    ("set 1:3 iterator", setitem(slice(1, 3), lambda E: iter([E[3], E[0]])),
     ("err", TypeError, "must assign iterable to extended slice"), None),
    ("set 1:3 third item refused", setitem(slice(0, 3), lambda E: [E[3], E[3], 5]),
     ("err", TypeError, None, lambda E: [E[3], E[3], E[2], E[1]]), None),
    ("del 1:3", delitem(slice(1, 3)), SAME, None),
    ("del ::2", delitem(slice(None, None, 2)), SAME, None),
    ("del ::-2", delitem(slice(None, None, -2)), SAME, None),
    ("del 3:0:-1", delitem(slice(3, 0, -1)), SAME, None),
    ("del 5:2", delitem(slice(5, 2)), SAME, None),
    ("del all", delitem(slice(None)), SAME, None),
    # ---- concatenation and repetition
    ("+ list", lambda x, E: x + [E[3], 7], SAME, None),
    ("+ tuple", lambda x, E: x + (E[3],),
     ("ok", lambda E: [E[0], E[1], E[2], E[1], E[3]], lambda E: [E[0], E[1], E[2], E[1]]), None),
    ("+ str", lambda x, E: x + "pq",
     ("ok", lambda E: [E[0], E[1], E[2], E[1], "p", "q"], lambda E: [E[0], E[1], E[2], E[1]]), None),
    ("+ int", lambda x, E: x + 5, ("err", ValueError, "argument must be iterable or sequence"), None),
    ("+ huge", lambda x, E: x + Huge(), ("err", MemoryError, ""), None),
    ("+ negative length", lambda x, E: x + hooks.NegativeLength(), ("err", SystemError, NEGATIVE), None),
    ("* 2", lambda x, E: x * 2, SAME, None),
    ("* 0", lambda x, E: x * 0, SAME, None),
    ("* -3", lambda x, E: x * -3, SAME, None),
    ("2 *", lambda x, E: 2 * x, SAME, None),
    ("* huge", lambda x, E: x * 2 ** 62, SAME, None),
    ("+= list", lambda x, E: operator.iadd(x, [E[3]]), SAME, None),
    ("+= tuple", lambda x, E: operator.iadd(x, (E[3], E[0])), SAME, None),
    ("+= itself", lambda x, E: operator.iadd(x, x), SAME, None),
    ("+= int", lambda x, E: operator.iadd(x, 5), ("err", ValueError, "argument must be iterable or sequence"), None),
    ("*= 2", lambda x, E: operator.imul(x, 2), SAME, None),
    ("*= 0", lambda x, E: operator.imul(x, 0), SAME, None),
    ("*= -1", lambda x, E: operator.imul(x, -1), SAME, None),
    ("*= huge", lambda x, E: operator.imul(x, 2 ** 40), ("err", MemoryError, ""), None),
    # ---- methods
    ("append", lambda x, E: x.append(E[3]), SAME, None),
    ("append refused", lambda x, E: x.append(5), "refused", None),
    ("insert 0", lambda x, E: x.insert(0, E[3]), SAME, None),
    ("insert -1", lambda x, E: x.insert(-1, E[3]), SAME, None),
    ("insert 100", lambda x, E: x.insert(100, E[3]), SAME, None),
    ("insert -100", lambda x, E: x.insert(-100, E[3]), SAME, None),
    ("insert 2**40", lambda x, E: x.insert(2 ** 40, E[3]), SAME, None),
    ("insert bad index", lambda x, E: x.insert("a", E[3]), SAME, None),
    ("extend list", lambda x, E: x.extend([E[3], E[0]]), SAME, None),
    ("extend empty tuple", lambda x, E: x.extend(()), SAME, None),
    ("extend generator", lambda x, E: x.extend(e for e in [E[3], E[0]]), SAME, None),
    ("extend itself", lambda x, E: x.extend(x), SAME, None),
    ("extend dict", lambda x, E: x.extend({E[3]: 1}), SAME, None),
    ("extend stops at refused", lambda x, E: x.extend([E[3], 5, E[0]]),
     ("err", TypeError, None, lambda E: [E[0], E[1], E[2], E[1], E[3]]), None),
    ("extend int", lambda x, E: x.extend(5), ("err", ValueError, "argument must be iterable or sequence"), None),
    ("extend negative length", lambda x, E: x.extend(hooks.NegativeLength()), ("err", SystemError, NEGATIVE), None),
    ("remove", lambda x, E: x.remove(E[1]), SAME, None),
    ("remove absent", lambda x, E: x.remove(E[3]), SAME, None),
    ("pop", lambda x, E: x.pop(), SAME, None),
    ("pop 0", lambda x, E: x.pop(0), SAME, None),
    ("pop -4", lambda x, E: x.pop(-4), SAME, None),
    ("pop 4", lambda x, E: x.pop(4), SAME, None),
    ("pop 2**40", lambda x, E: x.pop(2 ** 40), SAME, None),
    ("pop 2**70", lambda x, E: x.pop(2 ** 70),
     ("err", OverflowError, "cannot fit 'int' into an index-sized integer"), None),
    ("pop None", lambda x, E: x.pop(None), ("ok", lambda E: E[0], lambda E: [E[1], E[2], E[1]]), None),
    ("pop str", lambda x, E: x.pop("a"), ("err", TypeError, "argument should be integer or None, not 'str'"), None),
    ("pop two", lambda x, E: x.pop(1, 2), ("err", TypeError, "pop() takes at most 1 argument (2 given)"), None),
    ("index", lambda x, E: x.index(E[1]), SAME, None),
    ("index from 2", lambda x, E: x.index(E[1], 2), SAME, None),
    ("index from -2", lambda x, E: x.index(E[1], -2), SAME, None),
    ("index -100 100", lambda x, E: x.index(E[1], -100, 100), SAME, None),
    ("index 2**40", lambda x, E: x.index(E[1], 0, 2 ** 40), SAME, None),
    ("index 0 1", lambda x, E: x.index(E[1], 0, 1), ("err", ValueError, "value is not in list"), None),
    ("index absent", lambda x, E: x.index(E[3]), ("err", ValueError, "value is not in list"), None),
    ("count", lambda x, E: x.count(E[1]), SAME, None),
    ("count absent", lambda x, E: x.count(E[3]), SAME, None),
    ("sort", lambda x, E: x.sort(), SAME, ORDERED),
    ("sort reverse", lambda x, E: x.sort(reverse=True), SAME, ORDERED),
    ("sort key None", lambda x, E: x.sort(key=None), SAME, ORDERED),
    ("sort positional", lambda x, E: x.sort(None, True),
     ("ok", None, lambda E: sorted([E[0], E[1], E[2], E[1]], reverse=True)), ORDERED),
    ("sort key", lambda x, E: x.sort(key=len), ("err", ValueError, "custom sorting key is not supported"), None),
    ("reverse", lambda x, E: x.reverse(), SAME, None),
    ("copy", lambda x, E: x.copy(), SAME, None),
    ("clear", lambda x, E: x.clear(), SAME, None),
    ("len", lambda x, E: len(x), SAME, None),
    ("in", lambda x, E: E[2] in x, SAME, None),
    ("not in", lambda x, E: E[3] not in x, SAME, None),
    ("in wrong kind", lambda x, E: 5 in x, "refused", None),
    ("bool", lambda x, E: bool(x), SAME, None),
]


def outcome(x, op, E, items_of):
    try:
        r = op(x, E)
    except Exception as e:
        return ("err", type(e), str(e), items_of(x))
    if r is x:
        r = "itself"
    elif type(r) is list:
        r = list(r)
    return ("ok", r, items_of(x))


FUNCTION = type(lambda: None)


def expected(spec, E, start, kind):
    if spec == "refused":
        return ("err", TypeError, kind.refused, start)
    spec = tuple(f(E) if isinstance(f, FUNCTION) else f for f in spec)
    if spec[0] == "ok":
        return spec if len(spec) == 3 else spec + (start,)
    return spec if len(spec) == 4 else spec + (start,)


class AgainstPythonList(support.HandleCheckedTestCase):
    LIB = LIB

    def test_table(self):
        for kind in kinds():
            E = kind.E
            for name, op, differs, applies in ROWS:
                if applies and kind.name not in applies:
                    continue
                with self.subTest(kind=kind.name, row=name):
                    start = [E[0], E[1], E[2], E[1]]
                    got = outcome(kind.make(start), op, E, lambda l: l.copy())
                    python = None if name in ALLOCATES else outcome(list(start), op, E, list)
                    if differs is SAME:
                        self.assertEqual(got, python)
                        continue
                    want = expected(differs, E, start, kind)
                    if name not in VARIES + ALLOCATES:
                        self.assertNotEqual(got, python)
                    if want[0] == "err" and want[2] is None:   # the converter's message, whatever it is
                        want = want[:2] + (got[2],) + want[3:]
                    self.assertEqual(got, want)

    def test_sequence_functions_of_the_interpreter(self):
        get = ctypes.pythonapi.PySequence_GetItem
        get.restype, get.argtypes = ctypes.py_object, [ctypes.py_object, ctypes.c_ssize_t]
        set_ = ctypes.pythonapi.PySequence_SetItem
        set_.restype, set_.argtypes = ctypes.c_int, [ctypes.py_object, ctypes.c_ssize_t, ctypes.py_object]
        delete = ctypes.pythonapi.PySequence_DelItem
        delete.restype, delete.argtypes = ctypes.c_int, [ctypes.py_object, ctypes.c_ssize_t]
        l = kinds()[0].make(["a", "b", "c"])
        self.assertEqual([get(l, 0), get(l, -1), get(l, -3)], ["a", "c", "a"])
        for bad in (3, -4, 2 ** 32 + 1, -(2 ** 40)):
            with self.assertRaisesRegex(IndexError, "^list index out of range$"):
                get(l, bad)
        set_(l, -1, "z")
        with self.assertRaisesRegex(IndexError, "^list index out of range$"):
            set_(l, 3, "z")
        with self.assertRaisesRegex(TypeError, "can't build String from 'int'"):
            set_(l, 3, 5)
        delete(l, -3)
        with self.assertRaisesRegex(IndexError, "^list index out of range$"):
            delete(l, 2)
        self.assertEqual(l.copy(), ["b", "z"])
        self.assertEqual((l.contains("z"), l.contains("q")), (True, False))
        with self.assertRaises(TypeError):
            l.contains(1)


class Elements(support.HandleCheckedTestCase):
    LIB = LIB

    def test_none_and_refused_elements(self):
        str_kind, enum_kind, class_kind = kinds()
        image = ofx.ImageData()
        rows = [
            (str_kind, None, None),
            (class_kind, None, None),
            (enum_kind, None, "can't build DaysEnum value from 'NoneType'"),
            (enum_kind, 1, "can't build DaysEnum value from 'int'"),
            (enum_kind, ofx.LanguageEnum(0), "can't build DaysEnum value from 'LanguageEnum'"),
            (class_kind, image, "can't build Balance value from 'brelmo.finance.ofx.ImageData'"),
            (str_kind, b"x", "can't build String from 'bytes'"),
        ]
        for kind, value, message in rows:
            with self.subTest(kind=kind.name, value=repr(value)):
                l = kind.make([kind.E[0]])
                if message is None:
                    l.append(value)
                    l.insert(0, value)
                    self.assertEqual(l.copy(), [value, kind.E[0], value])
                    self.assertIn(value, l)
                    self.assertEqual((l.count(value), l.index(value), l.pop()), (2, 0, value))
                else:
                    for op in (l.append, l.count, l.remove, l.index, lambda v: v in l,
                               lambda v: operator.setitem(l, 0, v), lambda v: l.insert(0, v), lambda v: l.extend([v])):
                        with self.assertRaises(TypeError) as cm:
                            op(value)
                        self.assertEqual(str(cm.exception), message)
                    self.assertEqual(l.copy(), [kind.E[0]])

    def test_each_read_gives_a_new_wrapper_of_the_declared_type(self):
        kind = kinds()[2]
        b = kind.E[0]
        l = kind.make([b])
        first, second = l[0], l[0]
        self.assertIsNot(first, second)
        self.assertEqual(first, second)
        self.assertEqual(first, b)
        self.assertIs(type(first), ofx.Balance)
        self.assertIs(type(l.copy()[0]), ofx.Balance)
        triple = l * 3
        self.assertIs(triple[0], triple[2])   # repetition converts each element once

    def test_changes_show_through_every_wrapper_of_the_list(self):
        kind = kinds()[0]
        owner = kind.owner()
        owner.payee_accounts = ["a"]
        one, two = owner.payee_accounts, owner.payee_accounts
        self.assertIsNot(one, two)
        one.append("b")
        self.assertEqual(two.copy(), ["a", "b"])
        snapshot = one.copy()
        one.append("c")
        self.assertEqual(snapshot, ["a", "b"])

    def test_strings_round_trip(self):
        texts = ["", "\u00e9t\u00e9", "\U0001f600", "a" * 1000]
        l = kinds()[0].make(texts)
        self.assertEqual(l.copy(), texts)
        l.sort()
        self.assertEqual(l.copy(), sorted(texts))


class DeclinedSource(support.HandleCheckedTestCase):
    LIB = LIB

    def test_read_whole_before_the_first_write(self):
        # A managed object (by its type's mark) that is no List of the element type: managed code
        # declines to assign its items itself, so they are read through its Python protocol, every
        # one of them before the first is written, though each is read from the target itself.
        E = kinds()[2].E
        for key, mirrored in ((slice(None), True), (slice(None, None, -1), False)):
            with self.subTest(key=key):
                l = kinds()[2].make(E)
                seen = []

                class View(object):
                    __slots__ = ("handle",)
                    _brelmo_clr_host = None

                    def __len__(self):
                        return len(l)

                    def __getitem__(self, i):
                        seen.append(l.copy())
                        return l[len(l) - 1 - i if mirrored else i]

                l[key] = View()
                self.assertEqual(l.copy(), E[::-1])
                self.assertEqual(seen, [E] * 4)


class ElementsPopCannotConvert(support.HandleCheckedTestCase):
    """An element that cannot be converted to Python is never lost by pop: the conversion's error
    is raised and the element stays at its place, however the place is named."""
    LIB = LIB
    PLACES = ((3, ()), (0, (0,)), (0, (None,)), (1, (-3,)), (2, (2,)), (3, (-1,)))

    def test_strings_and_values_that_name_no_member(self):
        str_kind, enum_kind = kinds()[:2]

        def lone_surrogate(l, place):
            l.insert(place, "\ud800")

        def no_member(l, place):
            managed_insert("Brelmo.Finance.Ofx.Profile.DaysEnum", l, place, 99)

        for kind, store, error in ((str_kind, lone_surrogate, UnicodeDecodeError), (enum_kind, no_member, ValueError)):
            for place, args in self.PLACES:
                with self.subTest(kind=kind.name, args=args):
                    l = kind.make(kind.E[:3])
                    store(l, place)
                    with self.assertRaises(error):
                        l.pop(*args)
                    self.assertEqual(len(l), 4)
                    with self.assertRaises(error):
                        l[place]
                    with self.assertRaises(error):
                        list(l)   # the enumerator's items go through the same converter
                    self.assertEqual([l[i] for i in range(4) if i != place], kind.E[:3])

    def test_an_element_whose_class_failed_to_bind(self):
        link = "Brelmo.Finance.Xbrl.PresentationLink"
        r = support.run_python("""
            import ctypes, json
            import support
            import brelmo.finance as finance
            lib = support.standin()
            lib.standin_script.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
            instances = finance.xbrl.XbrlDocument().xbrl_instances
            instances.add()
            key = b"Brelmo.Finance.Xbrl.XbrlInstance.call_000_GetPresentationLinks"
            lib.standin_script(key, b"value:new")   # a List holding one new PresentationLink
            links = instances[0].get_presentation_links("r", "a")
            lib.standin_script(key, None)
            live = lib.standin_live_handles()
            out = []
            for args in ((), (0,), (-1,), (None,)):
                try:
                    links.pop(*args)
                    out.append("popped")
                except TypeError as e:
                    out.append([str(e), len(links), lib.standin_live_handles() - live])
            print(json.dumps(out))
        """, BRELMO_STANDIN_HIDE=catalog.entry_class(link) + ".btp_TypeOf")
        refused = ("While initializing the host for the '%s (Assembly=WrpInterop.Brelmo.Finance)' type, an error "
                   "occurred - Method 'btp_TypeOf' not found (error=-2146233069)" % catalog.entry_class(link))
        # each pop raises the binding failure; the List still holds its element and no handle is left
        self.assertEqual(r.data(), [[refused, 1, 0]] * 4)


class ListType(support.HandleCheckedTestCase):
    LIB = LIB

    def test_the_type_and_its_objects(self):
        l = kinds()[1].make(list(DaysEnum)[:2])
        T = type(l)
        self.assertIs(T, finance._kestro._generic._ListWrapper_E8269947)
        for args in ((), (1,), ([],)):
            with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                T(*args)
        with self.assertRaises(TypeError):
            type("Sub", (T,), {})
        with self.assertRaises(AttributeError):
            l.length = 3
        with self.assertRaises(AttributeError):
            l.extra = 1
        self.assertEqual((l.length, len(l)), (2, 2))
        self.assertTrue(repr(l).startswith("<brelmo.finance._kestro._generic._ListWrapper_E8269947 object at "))
        self.assertIsInstance(hash(l), int)
        self.assertTrue(l == l)
        self.assertFalse(l == list(l))
        self.assertTrue(l != list(l))
        with self.assertRaises(TypeError):
            l < l
        l.clear()
        self.assertFalse(l)

    def test_an_object_made_by_new_alone_reaches_managed_code_with_a_null_handle(self):
        T = type(kinds()[0].make([]))
        bare = T.__new__(T)
        for op in (len, lambda x: x[0], lambda x: x.append("a"), lambda x: x.copy()):
            with self.assertRaisesRegex(RuntimeError, r"^Proxy error\(System.NullReferenceException\)"):
                op(bare)

    def test_cast_methods(self):
        str_kind, enum_kind, class_kind = kinds()
        l = str_kind.make(["a"])
        days = enum_kind.make([])
        T = type(l)
        other_same_type = str_kind.make(["b"])
        self.assertEqual(T._type_of().full_name, "System.Collections.Generic.List`1[System.String]")
        self.assertEqual(l._type_of().full_name, l.get_type().full_name)
        rows = [
            # (method, argument, code, object's type or None)
            (T._cast_to, None, 1, None),
            (T._cast_to, other_same_type, 1, T),
            (T._cast_to, days, 0, None),
            (T._cast_to, 5, 0, None),
            (T._cast_to, ["a"], 0, None),
            (T._cast_as, None, 0, None),
            (T._cast_as, other_same_type, 1, T),
            (T._cast_as, ofx.Balance(), 0, None),
            (l._cast_from, other_same_type, 0, None),
            (l._cast_from, None, 0, None),
        ]
        for method, arg, code, kind_of in rows:
            with self.subTest(method=method.__name__, arg=repr(arg)):
                r = method(arg)
                self.assertEqual(r.code, code)
                self.assertIs(type(r.obj), kind_of or type(None))
        cast = T._cast_as(other_same_type).obj
        self.assertEqual(cast.copy(), ["b"])
        self.assertEqual([T._is_assignable(x) for x in (other_same_type, days, None, 5, ofx.Balance())],
                         [True, False, False, False, False])
        again = T._reinterpret_obj(days)
        self.assertIs(type(again), T)
        with self.assertRaisesRegex(TypeError, "^_reinterpret_obj\\(\\) expects a .Net Object argument, got a int object$"):
            T._reinterpret_obj(5)
        with self.assertRaises(TypeError):
            l._cast_from()


class ListArguments(support.HandleCheckedTestCase):
    LIB = LIB

    class Shadowing(list):
        def __getitem__(self, i):
            return "shadow"

    def test_what_a_list_property_accepts(self):
        str_kind, enum_kind, class_kind = kinds()
        owner = str_kind.owner()
        owner.payee_accounts = ["keep"]
        same_type = str_kind.make(["shared"])
        rows = [
            # (value, items read back, or the error's type and message)
            (["x", None], ["x", None]),
            ([], []),
            (("x", "y"), ["x", "y"]),
            ("xy", ["x", "y"]),
            (self.Shadowing(["p", "q"]), ["p", "q"]),
            (same_type, ["shared"]),
            (None, []),
            ({"x": 1}, (TypeError, "can't build List value from 'dict'")),
            ({"x"}, (TypeError, "can't build List value from 'set'")),
            ((c for c in "x"), (TypeError, "can't build List value from 'generator'")),
            (5, (TypeError, "can't build List value from 'int'")),
            (enum_kind.make([]), (TypeError, "can't build List value from "
                                             "'brelmo.finance._kestro._generic._ListWrapper_E8269947'")),
            (ofx.Balance(), (TypeError, "can't build List value from 'brelmo.finance.ofx.Balance'")),
            (["x", 5], (TypeError, "can't build String from 'int'")),
            (b"xy", (TypeError, "can't build String from 'int'")),
        ]
        for value, want in rows:
            with self.subTest(value=repr(value)):
                owner.payee_accounts = ["keep"]
                try:
                    owner.payee_accounts = value
                except Exception as e:
                    self.assertEqual((type(e), str(e)), want)
                    self.assertEqual(owner.payee_accounts.copy(), ["keep"])
                else:
                    self.assertEqual(owner.payee_accounts.copy(), want)
        owner.payee_accounts = same_type
        owner.payee_accounts.append("through the owner")
        self.assertEqual(same_type.copy(), ["shared", "through the owner"])
        days = enum_kind.owner()
        days.processing_days_offs = range(0)
        with self.assertRaisesRegex(TypeError, "^can't build DaysEnum value from 'int'$"):
            days.processing_days_offs = range(2)
        days.processing_days_offs = (DaysEnum(3),)
        self.assertEqual(days.processing_days_offs.copy(), [DaysEnum(3)])
        with self.assertRaises(AttributeError):
            del days.processing_days_offs

    def test_items_read_for_a_property_are_not_kept(self):
        owner = kinds()[0].owner()
        items = ["made-%d" % i for i in range(3)]
        before = [sys.getrefcount(s) for s in items]
        owner.payee_accounts = tuple(items)
        owner.payee_accounts = list(items)
        gc.collect()
        self.assertEqual([sys.getrefcount(s) for s in items], before)


class ItemCallbacks(support.HandleCheckedTestCase):
    """The generic callback table's entries called as managed code calls them."""
    LIB = LIB
    INPUTS = 197

    def call(self, element, family, seq, index):
        position = {"Brelmo.Finance.Ofx.Balance": 4, "Brelmo.Finance.Ofx.Profile.DaysEnum": 136,
                    "Brelmo.Finance.Ofx.LanguageEnum": 118, "System.String": 196}[element]
        entry = position + (self.INPUTS if family == "seq" else 0)
        probe = LIB.standin_probe_generic_item
        probe.restype = ctypes.c_int
        probe.argtypes = [ctypes.c_int, ctypes.py_object, ctypes.c_int, ctypes.POINTER(ctypes.c_int64),
                          ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_int]
        value, item, text = ctypes.c_int64(-99), ctypes.c_void_p(), ctypes.create_string_buffer(4096)
        status = probe(entry, seq, index, ctypes.byref(value), ctypes.byref(item), text, len(text))
        return status, value.value, item.value, text.value.decode("utf-8")

    def release(self, address):
        LIB.standin_probe_generic_release.argtypes = [ctypes.c_void_p]
        LIB.standin_probe_generic_release(address)

    def test_statuses(self):
        b = ofx.Balance()
        day = DaysEnum(2)
        rows = [
            # (element, family, sequence, index, status, value, error text found in the message)
            ("Brelmo.Finance.Ofx.Balance", "list", [b, None], 0, 0, 1, ""),
            ("Brelmo.Finance.Ofx.Balance", "list", [b, None], 1, 0, -1, ""),
            ("Brelmo.Finance.Ofx.Balance", "list", [b, None], 2, -2, None, "IndexError: list index out of range"),
            ("Brelmo.Finance.Ofx.Balance", "list", [b, None], -1, -2, None, "IndexError: list index out of range"),
            ("Brelmo.Finance.Ofx.Balance", "list", [ofx.ImageData()], 0, -1, None,
             "TypeError: can't build Balance value from 'brelmo.finance.ofx.ImageData'"),
            ("Brelmo.Finance.Ofx.Balance", "list", (b,), 0, -1, None, "SystemError"),
            ("Brelmo.Finance.Ofx.Profile.DaysEnum", "list", [day], 0, 0, 2, ""),
            ("Brelmo.Finance.Ofx.Profile.DaysEnum", "list", [None], 0, -1, None,
             "TypeError: can't build DaysEnum value from 'NoneType'"),
            ("Brelmo.Finance.Ofx.LanguageEnum", "seq", (2,), 0, -1, None,
             "TypeError: can't build LanguageEnum value from 'int'"),
            ("System.String", "list", [None, "abc"], 0, 0, -1, ""),
            ("System.String", "list", [None, "abc"], 1, 0, 3, ""),
            ("System.String", "seq", ("x", "yz"), -1, 0, 2, ""),
            ("System.String", "seq", ("x", "yz"), 2, -2, None, "IndexError"),
            ("System.String", "seq", ("x", "yz"), -3, -2, None, "IndexError"),
            ("System.String", "list", ListArguments.Shadowing(["stored"]), 0, 0, 6, ""),
            ("System.String", "seq", ListArguments.Shadowing(["stored"]), 0, 0, 6, ""),
            ("System.String", "seq", Raising(), 0, -2, None, "IndexError: inside"),
            ("System.String", "seq", Raising(), 1, -1, None, "KeyError"),
        ]
        for element, family, seq, index, status, value, text in rows:
            with self.subTest(element=element, family=family, seq=repr(seq), index=index):
                got = self.call(element, family, seq, index)
                self.assertEqual(got[0], status)
                self.assertIn(text, got[3])
                if status == 0:
                    self.assertEqual(got[1], value)
                    if family == "seq":
                        self.release(got[2])
                    else:
                        self.assertIsNone(got[2])

    def test_references_of_the_sequence_callback(self):
        text = "a fetched item"
        seq = (text,)
        before = sys.getrefcount(text)
        status, _, address, _ = self.call("System.String", "seq", seq, 0)
        self.assertEqual((status, address), (0, id(text)))
        self.assertEqual(sys.getrefcount(text), before + 1)
        self.release(address)
        self.assertEqual(sys.getrefcount(text), before)
        made = Making()
        self.assertEqual(self.call("Brelmo.Finance.Ofx.Balance", "seq", made, 0)[0], -1)
        self.assertEqual(made.alive(), 0)   # a refused item made on access is released


class SilentFailures(unittest.TestCase):
    """Managed code answers a failure status but reports no error: never taken as a result."""

    def test_length_and_enumerator_step(self):
        r = support.run_python("""
            import json
            import test_generic_list as t
            out = []
            for kind in t.kinds():
                l = kind.make(kind.E[:2])
                it = iter(l)
                for name, call in (("len", lambda: len(l)), ("index", lambda: l[0]), ("+", lambda: l + []),
                                   ("next", lambda: next(it))):
                    try:
                        out.append([kind.name, name, "ok", repr(call())])
                    except Exception as e:
                        out.append([kind.name, name, type(e).__name__, str(e)])
            print(json.dumps(out))
        """, BRELMO_STANDIN_FAIL_SILENTLY="SqLength,MoveNext")
        text = "managed '%s' reported a failure without an error"
        expected = []
        for kind in ("str", "enum", "class"):
            expected += [[kind, name, "SystemError", text % "SqLength"] for name in ("len", "index", "+")]
            expected.append([kind, "next", "SystemError", text % "MoveNext"])
        self.assertEqual(r.data(), expected)


class Raising(object):
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise IndexError("inside") if i == 0 else KeyError(i)


class Huge(object):
    """A sequence that claims almost sys.maxsize items."""

    def __len__(self):
        return sys.maxsize - 1

    def __getitem__(self, i):
        return i


class Making(object):
    """A sequence whose items are made on access and are not Balance objects."""

    def __init__(self):
        import weakref
        self.refs = []
        self.weakref = weakref

    class Item(object):
        pass

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        item = self.Item()
        self.refs.append(self.weakref.ref(item))
        return item

    def alive(self):
        return sum(r() is not None for r in self.refs)


if __name__ == "__main__":
    unittest.main()
