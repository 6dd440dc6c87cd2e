"""Python code that runs while managed code works on an object, a list or a stream and changes it:
the item callbacks of a sequence being read, a slice bound, the class check of an item, the release
of a value, another thread. Every operation either completes or raises; none brings the process
down, and the stand-in's handles all go back."""
import gc
import sys
import threading
import time
import unittest

import brelmo.finance as finance

import support
from test_interop import LIB, managed, stream

ofx = finance.ofx
Form = ofx.tax1099.Tax1099R_V100   # one string List, two class Lists, many str properties
State = ofx.tax1099.StateTaxWithheldAggregate
Local = ofx.tax1099.LocalTaxWithheldAggregate
TEXTS = ("payer_id", "recipient_id", "recipient_account", "server_id", "tax_year")

MODIFIED = ("Proxy error(System.InvalidOperationException): "
            "Collection was modified; enumeration operation may not execute.")
OUT_OF_RANGE = r"^Proxy error\(System\.ArgumentOutOfRangeException\)"


class Seq(object):
    """A sequence of `items` whose __len__ and __getitem__ first run on_len() and on_item(i)."""

    def __init__(self, items, on_len=None, on_item=None):
        self.items = list(items)
        self.on_len = on_len
        self.on_item = on_item

    def __len__(self):
        if self.on_len:
            self.on_len()
        return len(self.items)

    def __getitem__(self, i):
        if self.on_item:
            self.on_item(i)
        return self.items[i]


class Bound(object):
    """A slice bound or index whose __index__ runs `then` first."""

    def __init__(self, value, then):
        self.value = value
        self.then = then

    def __index__(self):
        self.then()
        return self.value


class Sly(object):
    """An object whose class, asked by an isinstance check, runs `then` first; managed code takes
    no such value."""

    def __init__(self, then):
        self.then = then

    @property
    def __class__(self):
        then, self.then = self.then, lambda: None
        then()
        return Sly


def in_callback(position, action):
    """The Seq arguments that run action() from __len__ or from __getitem__."""
    return {"on_len": action} if position == "len" else {"on_item": lambda i: action()}


class Base(support.HandleCheckedTestCase):
    LIB = LIB

    def assertManagedFailureOrNone(self, fn):
        """fn() completes, or raises a managed failure, the size check of a slice or the range
        check of an index."""
        try:
            fn()
        except RuntimeError as e:
            self.assertTrue(str(e).startswith("Proxy error(System."), str(e))
        except ValueError as e:
            self.assertIn("attempt to assign sequence of size", str(e))
        except IndexError as e:
            self.assertEqual(str(e), "list index out of range")


class PropertyAssignment(Base):
    # (name, what the callback does to the form `o` while `seq` is read for o.distribution_codes)
    SHAPES = [
        ("the same property", lambda o, seq: setattr(o, "distribution_codes", ["other"])),
        ("the str properties", lambda o, seq: [setattr(o, n, "x") for n in TEXTS]),
        ("the other List properties", lambda o, seq: (
            setattr(o, "state_tax_withheld_aggregates", [State(), State()]),
            setattr(o, "local_tax_withheld_aggregates", Seq([Local()])))),
        ("the current List", lambda o, seq: o.distribution_codes.extend(["p", "q"])),
        ("the sequence being read", lambda o, seq: seq.items.clear()),
    ]

    def test_a_sequence_that_changes_the_object(self):
        for name, change in self.SHAPES:
            for position in ("len", "item"):
                with self.subTest(shape=name, position=position):
                    o = Form()
                    o.distribution_codes = ["old"]
                    seq = Seq(["a", "b", "c"], **in_callback(position, lambda: change(o, seq)))
                    o.distribution_codes = seq
                    got = o.distribution_codes.copy()
                    self.assertEqual(got, ["a", "b", "c"][:len(got)])
                    if name != "the sequence being read":
                        self.assertEqual(len(got), 3)
                    if name == "the str properties" and position == "item":
                        self.assertEqual([getattr(o, n) for n in TEXTS], ["x"] * len(TEXTS))
                    if name == "the other List properties" and position == "item":
                        self.assertEqual((len(o.state_tax_withheld_aggregates), len(o.local_tax_withheld_aggregates)),
                                         (2, 1))

    def test_the_object_let_go_meanwhile(self):
        holder = [Form()]
        seq = Seq([State()], on_item=lambda i: (holder.clear(), gc.collect()))
        setattr(holder[0], "state_tax_withheld_aggregates", seq)
        self.assertEqual(holder, [])


class ListOperations(Base):
    def lists(self):
        """A string List and an interop list, each of four items."""
        o = Form()
        o.distribution_codes = ["a", "b", "c", "d"]
        return [("List", o.distribution_codes), ("interop", managed("list", ["a", "b", "c", "d"]))]

    def test_sources_that_change_the_target(self):
        changes = [
            ("clear", lambda l: l.clear()),
            ("append", lambda l: l.extend(["x"] * 50)),
            ("del first", lambda l: l.__delitem__(0)),
        ]
        operations = [
            ("extend", lambda l, seq: l.extend(seq)),
            ("+=", lambda l, seq: l.__iadd__(seq)),
            ("set slice", lambda l, seq: l.__setitem__(slice(1, 3), seq)),
            ("set all", lambda l, seq: l.__setitem__(slice(None), Seq(seq.items * 2, seq.on_len, seq.on_item))),
            ("+", lambda l, seq: l + seq),
        ]
        for kind in ("List", "interop"):
            for change_name, change in changes:
                for op_name, op in operations:
                    for position in ("len", "item"):
                        with self.subTest(kind=kind, change=change_name, op=op_name, position=position):
                            l = dict(self.lists())[kind]
                            seq = Seq(["p", "q"], **in_callback(position, lambda: change(l)))
                            self.assertManagedFailureOrNone(lambda: op(l, seq))
                            self.assertEqual(len(l.copy()), len(l))

    def test_bounds_that_clear_the_list(self):
        # The positions follow from a length read before the bound's __index__ ran.
        for kind in ("List", "interop"):
            with self.subTest(kind=kind, key="slice from a whole List"):
                l, source = dict(self.lists())[kind], dict(self.lists())[kind]
                with self.assertRaisesRegex(RuntimeError, OUT_OF_RANGE):
                    l[Bound(0, l.clear):] = source
                self.assertEqual(len(l), 0)
            for key, value in (("slice", ["z"]), ("index", "z")):
                with self.subTest(kind=kind, key=key):
                    l = dict(self.lists())[kind]
                    make = (lambda: slice(Bound(1, l.clear), None)) if key == "slice" else (lambda: Bound(2, l.clear))
                    self.assertManagedFailureOrNone(lambda: l.__setitem__(make(), value))
                    l.extend(["a", "b", "c"])
                    self.assertManagedFailureOrNone(lambda: l.__delitem__(make()))
                    self.assertEqual(len(l), 0)

    def test_items_whose_class_check_changes_the_source(self):
        # The interop converts values of any kind: a Python list among them is read item by item.
        for name, op in [
            ("in", lambda l, v: v in l),
            ("index", lambda l, v: l.index(v)),
            ("count", lambda l, v: l.count(v)),
            ("append", lambda l, v: l.append(v)),
            ("set", lambda l, v: l.__setitem__(0, v)),
            ("extend", lambda l, v: l.extend([v])),
        ]:
            for victim in ("target", "value"):
                with self.subTest(op=name, victim=victim):
                    l = managed("list", ["a", "b"])
                    value = []
                    value.extend([Sly(l.clear if victim == "target" else value.clear), "c"])
                    with self.assertRaisesRegex(TypeError, "^unknown variant type$"):
                        op(l, value)
                    self.assertEqual(len(l.copy()), len(l))
        outer = []
        outer.append([Sly(outer.clear), 1])
        with self.assertRaisesRegex(TypeError, "^unknown variant type$"):
            LIB.standin_interop_new(b"list", 2, outer)
        len(managed("list"))   # ends a managed call: the items kept for managed code go


class Finalizers(Base):
    """Python code run by the collector while a List builds Python objects."""

    class Trap(object):
        """Garbage (a cycle) whose finalizer runs `action` when the collector finds it."""

        def __init__(self, action):
            self.action = action
            self.me = self

        def __del__(self):
            self.action()

    def test_concatenation_with_a_list_that_a_finalizer_clears(self):
        o = Form()
        o.state_tax_withheld_aggregates = [State() for _ in range(20)]
        for kind, l in [("List", o.state_tax_withheld_aggregates), ("interop", managed("list", list(range(20))))]:
            with self.subTest(kind=kind):
                other = [object() for _ in range(100)]
                gc.collect()
                thresholds = gc.get_threshold()
                gc.set_threshold(1)
                try:
                    self.Trap(other.clear)
                    try:
                        result = l + other
                    except RuntimeError as e:
                        self.assertEqual(str(e), "list changed size during iteration")
                    else:
                        self.assertEqual(len(result), 20 + len(other))
                finally:
                    gc.set_threshold(*thresholds)


class Enumeration(Base):
    def test_changes_while_enumerating(self):
        o = Form()
        makers = [
            ("str List", lambda: setattr(o, "distribution_codes", ["a", "b", "c"]) or o.distribution_codes),
            ("class List", lambda: setattr(o, "state_tax_withheld_aggregates", [State(), State()])
             or o.state_tax_withheld_aggregates),
            ("interop", lambda: managed("list", ["a", "b", "c"])),
        ]
        changes = [
            ("append", lambda l: l.append(l[0]), True),
            ("delete", lambda l: l.__delitem__(0), True),
            ("clear", lambda l: l.clear(), True),
            ("reverse", lambda l: l.reverse(), True),
            ("set", lambda l: l.__setitem__(0, l[0]), True),
            ("extend by itself", lambda l: l.extend(l), True),
            ("read", lambda l: l.copy(), False),
        ]
        for kind, make in makers:
            for name, change, fails in changes:
                with self.subTest(kind=kind, change=name):
                    l = make()
                    seen = []

                    def walk():
                        for x in l:
                            seen.append(x)
                            if len(seen) == 1:
                                change(l)
                    if fails:
                        with self.assertRaises(RuntimeError) as cm:
                            walk()
                        self.assertEqual(str(cm.exception), MODIFIED)
                        self.assertEqual(len(seen), 1)
                    else:
                        walk()
                        self.assertEqual(len(seen), len(l))

    def test_the_property_replaced_while_enumerating(self):
        o = Form()
        o.distribution_codes = ["a", "b"]
        seen = []
        for x in o.distribution_codes:
            seen.append(x)
            o.distribution_codes = ["c"]
        self.assertEqual((seen, o.distribution_codes.copy()), (["a", "b"], ["c"]))


class Threads(Base):
    """Another thread changes the object while managed code reads a slow Python sequence (whose
    item callback lets the interpreter switch threads)."""

    def setUp(self):
        super(Threads, self).setUp()
        self.interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-5)

    def tearDown(self):
        sys.setswitchinterval(self.interval)
        super(Threads, self).tearDown()

    def slow(self, items):
        def item(i):
            time.sleep(0)
            sum(range(50))
        return Seq(items, on_len=lambda: time.sleep(0), on_item=item)

    def against(self, change, work, rounds=300, seconds=1.5):
        """Runs work() `rounds` times (for at most `seconds`) while another thread runs change(n)."""
        stop = threading.Event()
        failures = []

        def loop():
            n = 0
            try:
                while not stop.is_set():
                    change(n)
                    n += 1
            except Exception as e:  # noqa: B902
                failures.append(e)
        thread = threading.Thread(target=loop)
        thread.start()
        try:
            deadline = time.time() + seconds
            for _ in range(rounds):
                if time.time() > deadline:
                    break
                work()
        finally:
            stop.set()
            thread.join()
        self.assertEqual(failures, [])

    def test_assigning_a_list_property(self):
        forms = [Form()]   # a new one each round: the first setting of a property adds its value

        def change(n):
            o = forms[-1]
            setattr(o, TEXTS[n % len(TEXTS)], "t%d" % n)
            o.local_tax_withheld_aggregates = [Local()] * (n % 3)
            o.distribution_codes = ["x"] * (n % 4)
            o.distribution_codes.append("y")

        def work():
            forms.append(Form())
            forms[-1].distribution_codes = self.slow(["a", "b", "c"])
            forms[-1].state_tax_withheld_aggregates = self.slow([State(), None])
            del forms[:-1]
        self.against(change, work)

    def test_list_operations_and_enumeration(self):
        o = Form()
        o.distribution_codes = ["a"]
        interop = managed("list", ["a"])

        def change(n):
            for l in (o.distribution_codes, interop):
                l.append("m")
                if n % 3 == 0:
                    l.clear()
                else:
                    del l[:1]

        def work():
            for l in (o.distribution_codes, interop):
                self.assertManagedFailureOrNone(lambda: l.extend(self.slow(["e", "f"])))
                self.assertManagedFailureOrNone(lambda: l.__setitem__(slice(0, 2), self.slow(["s", "t"])))
                try:
                    for x in l:
                        time.sleep(0)
                except RuntimeError as e:
                    self.assertEqual(str(e), MODIFIED)
        self.against(change, work)


class ReleasedValues(Base):
    """Values whose release runs Python code: a stand-in stream over a Python file holds the file,
    and lets it go when the stream goes. (Such a stream travels inside a list of its own.)"""

    class File(object):
        def __init__(self, on_release):
            self.on_release = on_release

        def __del__(self):
            self.on_release()

    def test_the_release_changes_the_list(self):
        operations = [
            ("clear", lambda l: l.clear()),
            ("remove", lambda l: l.remove(l[0])),
            ("pop", lambda l: l.pop(0)),
            ("del", lambda l: l.__delitem__(0)),
            ("set", lambda l: l.__setitem__(0, 1)),
            ("set slice", lambda l: l.__setitem__(slice(None), managed("list", [1]))),
            ("del slice", lambda l: l.__delitem__(slice(None))),
            ("*= 0", lambda l: l.__imul__(0)),
        ]
        for name, op in operations:
            with self.subTest(op=name):
                l = managed("list")
                holder = managed("list")
                holder.append(stream("python", self.File(
                    lambda l=l: (l.extend(range(100)), l.clear(), l.append("after")))))
                l.append(holder)
                del holder
                op(l)
                self.assertEqual(l.copy(), ["after"])

    def test_the_release_makes_and_drops_handles(self):
        def churn():
            made = [Form() for _ in range(LIB.standin_live_handles() + 5000)]
            del made[::2]
        s = stream("python", self.File(churn))
        del s
        gc.collect()
        self.assertEqual(Form().distribution_codes.copy(), [])

    def test_a_file_that_closes_its_stream(self):
        class File(object):
            closes = 0
            stream = None

            def readinto(self, b):
                self.stream.close()   # while the stream reads
                memoryview(b)[0:1] = b"x"
                return 1

            def close(self):
                self.closes += 1
                self.stream.close()   # while the stream closes
        f = File()
        f.stream = s = stream("python", f)
        self.assertEqual(s.read(1), b"x")
        self.assertEqual((f.closes, s.closed), (1, True))
        with self.assertRaises(ValueError):
            s.read(1)
        f.stream = None


if __name__ == "__main__":
    unittest.main()
