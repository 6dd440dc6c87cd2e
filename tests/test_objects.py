"""Wrapper objects against the stand-in: ownership of handles, the common slots, the host state,
marks, handle converters, the type map and the descriptor types."""
import ctypes
import enum
import gc
import re
import sys
import unittest

import _brelmo_probe as probe

import support

LIB = support.standin(start=probe.start)
Sample, Unregistered = probe.types()
SAMPLE = b"Brelmo.Testing.Sample"
NO_TEXT, HASH_M1, HASH_M2, TEXT_FAILS, HASH_FAILS = 1, 2, 4, 8, 16


def new(flags=0, type_name=SAMPLE, registered=True):
    return probe.wrap(LIB.standin_new_object(type_name, flags), registered)


class Base(support.HandleCheckedTestCase):
    LIB = LIB


class WrapperObjects(Base):
    def test_handle_is_owned_and_released_once(self):
        live = LIB.standin_live_handles()
        o = new()
        self.assertIsInstance(o, Sample)
        self.assertEqual(LIB.standin_live_handles(), live + 1)
        del o
        self.assertEqual(LIB.standin_live_handles(), live)
        self.assertIsNone(probe.wrap(None))

    def test_hash(self):
        cases = [(HASH_M1, -2), (HASH_M2, -2)]
        for flags, expected in cases:
            with self.subTest(flags=flags):
                self.assertEqual(hash(new(flags)), expected)
        o = new()
        self.assertEqual(hash(o), hash(o))
        with self.assertRaises(RuntimeError) as cm:
            hash(new(HASH_FAILS))
        self.assertEqual(str(cm.exception), "Proxy error(System.InvalidOperationException): GetHashCode failed")

    def test_equality(self):
        a = new()
        twin = probe.wrap(LIB.standin_share_handle(probe.handle_of(a)))
        other = new()
        self.assertTrue(a == a and not a != a)
        self.assertTrue(a == twin and not a != twin)
        self.assertTrue(a != other and not a == other)
        self.assertFalse(a == None)  # noqa: E711  (asks managed code with a null handle)
        for plain in (5, "x", object()):
            self.assertFalse(a == plain)
            self.assertTrue(a != plain)
        import operator
        for op in (operator.lt, operator.le, operator.gt, operator.ge):
            with self.assertRaises(TypeError):
                op(a, twin)
        blank = Sample.__new__(Sample)
        self.assertTrue(blank == blank)   # identity first: no managed call for a null handle

    def test_text(self):
        self.assertEqual(repr(new()), "Brelmo.Testing.Sample")
        self.assertEqual(str(new()), "Brelmo.Testing.Sample")
        o = new(NO_TEXT)
        self.assertEqual(repr(o), "<_brelmo_probe.Sample object at %s>" % hex(id(o)))
        with self.assertRaises(RuntimeError):
            repr(new(TEXT_FAILS))

    def test_no_constructor(self):
        for args, kwargs in (((), {}), ((1, 2), {"x": 3})):
            with self.assertRaises(TypeError) as cm:
                Sample(*args, **kwargs)
            self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_get_type(self):
        live = LIB.standin_live_handles()
        t = new().get_type()
        self.assertEqual(type(t).__name__, "Type")
        self.assertEqual(t.full_name, "Brelmo.Testing.Sample")
        self.assertEqual(LIB.standin_live_handles(), live + 1)   # the type object's own handle
        del t

    def test_release_failure_is_reported_not_raised(self):
        o = new()
        LIB.standin_release_handle(probe.handle_of(o))   # the handle goes stale behind the wrapper
        seen = []
        hook = getattr(sys, "unraisablehook", None)
        if hook is None:
            self.skipTest("no unraisable hook before 3.8")
        sys.unraisablehook = lambda u: seen.append((u.exc_type, str(u.exc_value), u.object))
        try:
            del o
            gc.collect()
        finally:
            sys.unraisablehook = hook
        self.assertEqual(seen, [(RuntimeError, "Proxy error(System.ArgumentException): The handle is not valid.",
                                 "FormatCallbackException")])

    def test_null_handle_goes_to_managed_code(self):
        blank = Sample.__new__(Sample)
        with self.assertRaises(RuntimeError) as cm:
            hash(blank)
        self.assertIn("NullReferenceException", str(cm.exception))


class HostState(unittest.TestCase):
    def test_binding_failure_releases_the_handle(self):
        r = support.run_python("""
            import json, ctypes
            import _brelmo_probe as probe, support
            lib = support.standin(start=probe.start)
            out = []
            for dependency in (False, True):
                probe.set_sample_binding_failed("binding message", dependency)
                live = lib.standin_live_handles()
                try:
                    probe.wrap(lib.standin_new_object(b"Brelmo.Testing.Sample", 0))
                except TypeError as e:
                    out.append([str(e), str(e.__cause__) if e.__cause__ else None,
                                lib.standin_live_handles() - live])
            print(json.dumps(out))
        """)
        self.assertEqual(r.data(), [["binding message", None, 0],
                                    ["one or more refereced type is not initialized", "binding message", 0]])


class TypeMap(Base):
    def test_write_callbacks(self):
        o = LIB.standin_probe_write_object(SAMPLE, 0)
        self.assertIsInstance(o, Sample)
        calls = LIB.standin_type_name_calls()
        LIB.standin_probe_write_object(SAMPLE, 0)
        self.assertEqual(LIB.standin_type_name_calls(), calls)   # found types are remembered by key
        for _ in range(2):
            with self.assertRaises(TypeError) as cm:
                LIB.standin_probe_write_object(b"Brelmo.Testing.Other", 0)
            self.assertEqual(str(cm.exception), "unknown wrapper type")
        self.assertEqual(LIB.standin_type_name_calls(), calls + 2)   # misses are asked again

        out = ctypes.py_object()
        self.assertEqual(LIB.standin_probe_try_write_object(SAMPLE, 0, ctypes.byref(out)), 1)
        written = out.value
        self.assertIsInstance(written, Sample)
        ctypes.pythonapi.Py_DecRef(ctypes.py_object(written))   # the reference the callback handed over
        del out, written
        out = ctypes.py_object()
        self.assertEqual(LIB.standin_probe_try_write_object(b"Brelmo.Testing.Other", 0, ctypes.byref(out)), 0)
        with self.assertRaises(ValueError):
            out.value   # untouched (still NULL)

    def test_collection_results(self):
        key = LIB.standin_type_key(SAMPLE)
        self.assertIs(type(probe.collection_result(LIB.standin_new_object(SAMPLE, 0), 1, key, Unregistered)), Sample)
        self.assertIs(type(probe.collection_result(LIB.standin_new_object(SAMPLE, 0), 0, key, Unregistered)),
                      Unregistered)
        self.assertIsNone(probe.collection_result(None, 1, key, Unregistered))
        other = b"Brelmo.Testing.Collection"
        other_key = LIB.standin_type_key(other)
        self.assertIs(type(probe.collection_result(LIB.standin_new_object(other, 0), 1, other_key, Sample)), Sample)
        calls = LIB.standin_type_name_calls()
        self.assertIs(type(probe.collection_result(LIB.standin_new_object(other, 0), 1, other_key, Sample)), Sample)
        self.assertEqual(LIB.standin_type_name_calls(), calls)   # the miss is remembered

    def test_interface_results(self):
        key = LIB.standin_type_key(SAMPLE)

        # Sample does not list the declared type among its implicit interfaces.
        self.assertIs(type(probe.ifc_result(LIB.standin_new_object(SAMPLE, 0), key, Unregistered)), Unregistered)
        self.assertIsNone(probe.ifc_result(None, key, Unregistered))


class Marks(Base):
    def test_marks_are_read_from_the_type_itself(self):
        class Host(object):
            pass
        probe.set_marks(Host, (Sample,), (Unregistered,))

        class Derived(Host):
            pass

        class Valued(object):
            _brelmo_clr_host = Ellipsis

        class BadMarks(object):
            _brelmo_clr_host = None
            _additional_interfaces = [Sample]
            _implicit_interfaces = frozenset([Sample])

        cases = [
            (Host(), Sample, dict(refobj=True, kind=0, own=False, additional=True, implicit=False)),
            (Host(), Unregistered, dict(refobj=True, kind=0, own=False, additional=False, implicit=True)),
            (Derived(), Sample, dict(refobj=False, kind=-1, own=False, additional=False, implicit=False)),
            (Valued(), Sample, dict(refobj=False, kind=1, own=False, additional=False, implicit=False)),
            (BadMarks(), Sample, dict(refobj=True, kind=0, own=False, additional=False, implicit=False)),
            (new(), Sample, dict(refobj=True, kind=0, own=True, additional=False, implicit=False)),
        ]
        for obj, ifc, expected in cases:
            with self.subTest(obj=type(obj).__name__, ifc=ifc.__name__):
                got = probe.mark_tests(obj, ifc)
                self.assertFalse(got.pop("error"))
                self.assertEqual(got, expected)
        self.assertIs(Host.__dict__["_brelmo_clr_host"], None)
        self.assertEqual(Host.__dict__["_additional_interfaces"], {Sample})

    def test_handle_converters(self):
        class Valued(object):
            _brelmo_clr_host = Ellipsis
        o = new()
        h = probe.handle_of(o)
        blank = Sample.__new__(Sample)
        cases = [
            (o, (h, (0, h), (0, h))),
            (blank, (0, (0, 0), (0, 0))),   # null handles are passed on
            (None, (None, (-1, None), (0, 0))),
            (5, (None, (-1, None), (-1, None))),
        ]
        for i, (obj, expected) in enumerate(cases):
            with self.subTest(case=i):
                self.assertEqual(probe.handles(obj), expected + (False,))
        ref, nn, gen, err = probe.handles(Valued())
        self.assertEqual((ref, nn[0], gen[0], err), (None, 1, 1, False))


class ArgumentChecks(unittest.TestCase):
    def test_argument_count(self):
        cases = [
            ((2, "pop", 0, 1), "pop() takes at most 1 argument (2 given)"),
            ((0, "insert", 2, 2), "insert() takes exactly 2 arguments (0 given)"),
            ((0, None, 1, 3), "function takes at least 1 argument (0 given)"),
            ((5, "f", 1, 3), "f() takes at most 3 arguments (5 given)"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaises(TypeError) as cm:
                    probe.args_count(*args)
                self.assertEqual(str(cm.exception), text)
        self.assertIsNone(probe.args_count(1, "pop", 0, 1))

    def test_index_arguments(self):
        self.assertEqual(probe.ssize_arg(7), 7)
        self.assertEqual(probe.ssize_arg(True), 1)
        with self.assertRaises(OverflowError):
            probe.ssize_arg(2 ** 70)
        self.assertEqual(probe.optional_ssize(None), -77)
        self.assertEqual(probe.optional_ssize(-3), -3)
        with self.assertRaises(TypeError) as cm:
            probe.optional_ssize("x")
        self.assertEqual(str(cm.exception), "argument should be integer or None, not 'str'")

    def test_length_and_iteration_support(self):
        class ItemsOnly(object):
            def __getitem__(self, i):
                raise IndexError
        for obj, expected in (("ab", (True, True)), ([1], (True, True)), ({}, (True, True)),
                              (ItemsOnly(), (False, True)), (5, (False, False))):
            with self.subTest(obj=type(obj).__name__):
                self.assertEqual(probe.has_length_iter(obj), expected)


class Descriptors(Base):
    def test_static_fields(self):
        self.assertEqual(Sample.ANSWER, 42)
        self.assertEqual(new().ANSWER, 42)
        d = Sample.__dict__["ANSWER"]
        self.assertEqual(type(d).__name__, "_FieldDescrType")
        self.assertEqual(repr(d), "<attribute 'ANSWER' of '_brelmo_probe.Sample' objects>")
        self.assertEqual(d.__doc__, "The answer.")
        self.assertIsNone(Sample.__dict__["NODOC"].__doc__)
        with self.assertRaises(TypeError) as cm:
            d.__get__(None, 5)
        self.assertEqual(str(cm.exception), "descriptor 'ANSWER' needs a type, not 'int', as arg 2")

    def test_static_methods(self):
        m1, m2 = Sample.stat, new().stat
        self.assertIs(m1, m2)   # the one stored method object
        self.assertEqual(m1(), ("static", None))
        self.assertEqual(repr(Sample.__dict__["stat"]), "<method 'stat' of '_brelmo_probe.Sample' objects>")
        self.assertEqual(Sample.__dict__["stat"].__doc__, "A static method.")

    def test_instance_methods(self):
        o = new()
        bound1, bound2 = o.noargs, o.noargs
        self.assertIsNot(bound1, bound2)
        self.assertTrue(bound1 == bound2 and hash(bound1) == hash(bound2))
        self.assertFalse(bound1 != bound2)
        self.assertNotEqual(bound1, new().noargs)
        self.assertEqual(bound1(), ("noargs", o))
        self.assertTrue(re.match(r"<extension method noargs of _brelmo_probe.Sample object at 0x[0-9a-f]+>$",
                                 repr(bound1)))
        self.assertEqual(o.onearg(5), ("onearg", o, 5))
        self.assertEqual(o.varargs(1, 2, k=3), ("varargs", o, (1, 2), {"k": 3}))
        unbound = Sample.noargs
        self.assertEqual(unbound(o), ("noargs", o))
        self.assertEqual(Sample.onearg(o, 9), ("onearg", o, 9))
        self.assertEqual(Sample.varargs(o, 1), ("varargs", o, (1,), None))
        errors = [
            (lambda: bound1(1), "noargs() takes no arguments (1 given)"),
            (lambda: bound1(k=1), "noargs() takes no keyword arguments"),
            (lambda: o.onearg(), "onearg() takes exactly one argument (0 given)"),
            (lambda: o.onearg(1, k=2), "onearg() takes no keyword arguments"),
            (lambda: unbound(), "unbound method noargs() needs a 'self' argument"),
            (lambda: unbound(o, 1), "noargs() takes no arguments (1 given)"),
            (lambda: Sample.onearg(o), "onearg() takes exactly one argument (0 given)"),
            (lambda: unbound(5), "descriptor 'noargs' for '_brelmo_probe.Sample' objects doesn't apply to a 'int' "
                                 "object"),
            (lambda: Sample.__dict__["noargs"].__get__(5, int), "descriptor 'noargs' for '_brelmo_probe.Sample' "
                                                                  "objects doesn't apply to a 'int' object"),
        ]
        for call, text in errors:
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)
        self.assertEqual(Sample.__dict__["noargs"].__doc__, "No arguments.")
        self.assertIsNone(Sample.__dict__["varargs"].__doc__)
        self.assertEqual(bound1.__doc__, "No arguments.")

    def test_descriptor_types_cannot_be_made(self):
        for t in (type(Sample.__dict__["ANSWER"]), type(Sample.__dict__["noargs"]), type(Sample.stat)):
            with self.subTest(t=t.__name__):
                with self.assertRaises(TypeError):
                    t()
                self.assertEqual(t.__module__, "brelmo.finance")


if __name__ == "__main__":
    unittest.main()
