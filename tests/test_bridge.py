"""Failures crossing between managed code and Python, the object API, the module version type and
the hook function, driven in-process the way managed code drives them."""
import ctypes
import os
import sys
import traceback
import unittest

import _brelmo_testhooks as hooks
import brelmo.finance as finance

import support

LIB = support.standin()
MODULE = ctypes.PyDLL(finance.__file__)


def catch_and_clear(exc):
    """Makes `exc` pending and asks for its text as managed code does: (result, text, left pending)."""
    buf = ctypes.create_string_buffer(b"untouched", 1 << 16)
    probe = ctypes.cast(LIB.standin_probe_catch_and_clear, ctypes.c_void_p).value
    rc, pending = hooks.call_pending(exc, probe, ctypes.addressof(buf), len(buf))
    return rc, buf.value.decode("utf-8"), pending


def raised_here(exc):
    try:
        raise exc
    except BaseException as e:
        return e


class ExceptionCallback(unittest.TestCase):
    def test_texts(self):
        raise_ = LIB.standin_probe_raise
        raise_.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        cases = [
            ((b"System.IO.IOException", b"disk full"), "Proxy error(System.IO.IOException): disk full"),
            ((None, None), "Proxy error(<unknown>): <unknown>"),
            ((None, "\u20ac \U0001F600".encode("utf-8")), "Proxy error(<unknown>): \u20ac \U0001F600"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaises(RuntimeError) as cm:
                    raise_(*args)
                self.assertEqual(str(cm.exception), text)
                self.assertIsNone(cm.exception.__cause__)

    def test_references_consumed_once_and_non_str_counts_as_absent(self):
        fn = MODULE.on_clr_exception
        fn.argtypes = [ctypes.py_object, ctypes.py_object]
        a, b = "type-%d" % id(self), 12345678901
        before = sys.getrefcount(a), sys.getrefcount(b)
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(a))
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(b))
        with self.assertRaises(RuntimeError) as cm:
            fn(a, b)
        self.assertEqual(str(cm.exception), "Proxy error(%s): <unknown>" % a)
        del cm
        self.assertEqual((sys.getrefcount(a), sys.getrefcount(b)), before)


class CatchAndClear(unittest.TestCase):
    def test_preferred_texts(self):
        with_tb = raised_here(ValueError("bad value \u20ac"))
        without_tb = KeyError("k")
        cases = [
            (with_tb, "".join(traceback.format_exception(type(with_tb), with_tb, with_tb.__traceback__))),
            (without_tb, "KeyError: 'k'\n"),
            (OSError(2, "No such file \U0001F600"), "FileNotFoundError: [Errno 2] No such file \U0001F600\n"),
        ]
        for exc, text in cases:
            with self.subTest(exc=repr(exc)):
                rc, got, pending = catch_and_clear(exc)
                self.assertEqual((rc, pending), (0, None))
                self.assertEqual(got, text)

    def test_nothing_pending(self):
        self.assertEqual(catch_and_clear(None), (-1, "untouched", None))

    def test_text_reference_passes_to_managed_code(self):
        # The probe releases the text it was given; nothing else may hold it.
        exc = ValueError("x")
        for _ in range(3):
            catch_and_clear(exc)
        self.assertEqual(sys.getrefcount(exc), 2)


FALLBACK = """
import ctypes, json, sys, types
sys.path[:0] = [p for p in sys.argv[1:]]
import support, _brelmo_testhooks as hooks
lib = support.standin()
sys.modules["traceback"] = types.ModuleType("traceback")   # neither formatting function

class BadStr(Exception):
    def __str__(self):
        raise LookupError("str failed")

def raised(e):
    try:
        raise e
    except BaseException as x:
        return x

out = []
for exc in (ValueError("plain"), raised(ValueError("with tb")), BadStr()):
    buf = ctypes.create_string_buffer(b"untouched", 4096)
    rc, pending = hooks.call_pending(exc, ctypes.cast(lib.standin_probe_catch_and_clear, ctypes.c_void_p).value,
                                     ctypes.addressof(buf), len(buf))
    tb = exc.__traceback__
    out.append([rc, buf.value.decode(), pending is None, "<traceback object at 0x%x>" % id(tb) if tb else None])
    sys.stderr.write("--- end %d\\n" % len(out))
    sys.stderr.flush()
print(json.dumps(out))
"""


class CatchAndClearFallback(unittest.TestCase):
    def test_traceback_module_unusable(self):
        r = support.run_python(FALLBACK)
        (rc1, t1, clear1, _), (rc2, t2, clear2, tb2), (rc3, t3, clear3, _) = r.data()
        self.assertEqual((rc1, t1, clear1), (0, "ValueError: plain", True))
        self.assertEqual((rc2, t2, clear2), (0, "ValueError: with tb\n" + tb2, True))
        self.assertEqual((rc3, t3, clear3), (-1, "untouched", True))
        reports = r.err.split("--- end ")
        # The failed preferred path is reported as unraisable; for the exception whose str fails,
        # the str's own error is reported instead.
        for part in reports[:3]:
            self.assertIn("FormatCallbackException", part)
        self.assertIn("AttributeError", reports[0])
        self.assertIn("LookupError: str failed", reports[2])
        self.assertNotIn("AttributeError", reports[2])


class ObjectApi(unittest.TestCase):
    def test_references(self):
        inc, dec, none = MODULE.fn_xinc_ref, MODULE.fn_xdec_ref, MODULE.fn_get_py_none
        inc.argtypes = dec.argtypes = [ctypes.c_void_p]
        none.restype = ctypes.c_void_p
        obj = object()
        base = sys.getrefcount(obj)
        inc(id(obj))
        self.assertEqual(sys.getrefcount(obj), base + 1)
        dec(id(obj))
        self.assertEqual(sys.getrefcount(obj), base)
        inc(None)
        dec(None)
        nones = sys.getrefcount(None)
        self.assertEqual(none(), id(None))
        dec(id(None))
        self.assertEqual(sys.getrefcount(None), nones)

    def test_last_reference_deallocates(self):
        import weakref

        class Probe(object):
            pass
        p = Probe()
        ref = weakref.ref(p)
        MODULE.fn_xinc_ref.argtypes = MODULE.fn_xdec_ref.argtypes = [ctypes.c_void_p]
        MODULE.fn_xinc_ref(id(p))
        address = id(p)
        del p
        self.assertIsNotNone(ref())
        MODULE.fn_xdec_ref(address)
        self.assertIsNone(ref())


class ExportedTables(unittest.TestCase):
    def test_callback_tables_are_exported_and_were_handed_over(self):
        LIB.standin_handed_over.restype = ctypes.c_void_p
        LIB.standin_handed_over.argtypes = [ctypes.c_int]
        for name, which in (("get_all_py_wrapper_callbacks", 1), ("get_all_pygn_generic_callbacks", 2)):
            with self.subTest(name=name):
                fn = getattr(MODULE, name)   # a symbol the shared object exports
                fn.restype = ctypes.c_void_p
                self.assertEqual(fn(), LIB.standin_handed_over(which))


class VersionLayout(ctypes.Structure):
    _fields_ = [("refcnt", ctypes.c_ssize_t), ("type", ctypes.c_void_p), ("major", ctypes.c_int32),
                ("minor", ctypes.c_int32), ("patch", ctypes.c_int32), ("sub", ctypes.c_int32),
                ("view", ctypes.c_void_p)]


def make_version(numbers, text):
    """A version object made the way the module makes its own (the type has no constructor)."""
    alloc = ctypes.pythonapi.PyType_GenericAlloc
    alloc.restype = ctypes.py_object
    alloc.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    obj = alloc(finance._ModuleVersionType, 0)
    fields = VersionLayout.from_address(id(obj))
    fields.major, fields.minor, fields.patch, fields.sub = numbers
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(text))
    fields.view = id(text)
    return obj


def fnv_hash(numbers):
    h = 2166136261
    for n in numbers:
        for b in (n & 0xFFFFFFFF).to_bytes(4, "little"):
            h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    h = h - (1 << 32) if h >= 1 << 31 else h
    return -2 if h == -1 else h


class ModuleVersion(unittest.TestCase):
    def test_attributes(self):
        v = finance.VERSION
        self.assertEqual((v.major, v.minor, v.patch, v.sub, v.view), (24, 11, 0, 0, "24.11.0.0"))
        self.assertEqual(str(v), "24.11.0.0")
        self.assertEqual(repr(finance._BACKWARD_COMPATIBILITY_THRESHOLD),
                         "<brelmo.finance._ModuleVersionType: 22.6.0.0>")
        with self.assertRaises(AttributeError):
            v.major = 1
        with self.assertRaises(TypeError):
            finance._ModuleVersionType()
        with self.assertRaises(TypeError):
            class Sub(finance._ModuleVersionType):
                pass

    def test_order_equality_and_hash(self):
        v = finance.VERSION
        lower, higher, same = (make_version((24, 10, 9, 9), "a"), make_version((24, 11, 0, 1), "b"),
                               make_version((24, 11, 0, 0), "other text"))
        self.assertTrue(lower < v < higher and v > lower and higher >= v >= lower and v <= same)
        self.assertTrue(v == same and not v != same and v != lower)
        self.assertEqual(hash(v), hash(same))
        self.assertEqual(hash(v), fnv_hash((24, 11, 0, 0)))
        self.assertEqual(hash(finance._BACKWARD_COMPATIBILITY_THRESHOLD), fnv_hash((22, 6, 0, 0)))
        self.assertEqual(hash(make_version((-1, -1, -1, -1), "n")), fnv_hash((-1, -1, -1, -1)))

    def test_other_objects_do_not_compare(self):
        import brelmo.pygc
        for other in ("24.11.0.0", (24, 11, 0, 0), brelmo.pygc.VERSION):
            with self.subTest(other=other):
                self.assertFalse(finance.VERSION == other)
                self.assertTrue(finance.VERSION != other)
                with self.assertRaises(TypeError):
                    finance.VERSION < other


class HookFolders(unittest.TestCase):
    def test_arguments_refused(self):
        with self.assertRaises(TypeError):
            finance.get_pyinstaller_hook_dirs(1)

    def test_os_path_unavailable(self):
        r = support.run_python("""
            import json, sys
            import brelmo.finance as f
            sys.modules["os.path"] = None
            try:
                f.get_pyinstaller_hook_dirs()
            except ImportError as e:
                print(json.dumps([str(e), isinstance(e.__cause__, ImportError)]))
        """)
        self.assertEqual(r.data(), ["Unable to import the specified module os.path. The module not found or "
                                    "errors occurred while initializing it.", True])


if __name__ == "__main__":
    unittest.main()
