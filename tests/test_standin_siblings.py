"""The stand-in sibling modules brelmo.pygc, brelmo.pyreflection and brelmo.pycore, used directly."""
import ctypes
import gc
import io
import os
import subprocess
import sys
import textwrap
import unittest
import weakref

import brelmo.pycore
import brelmo.pygc
import brelmo.pyreflection

MODULES = {"PYGC": brelmo.pygc, "PYREFLECTION": brelmo.pyreflection, "PYCORE": brelmo.pycore}

_capsule_import = ctypes.pythonapi.PyCapsule_Import
_capsule_import.restype = ctypes.c_void_p
_capsule_import.argtypes = [ctypes.c_char_p, ctypes.c_int]


def capsule_words(name, count=3):
    address = _capsule_import(name.encode(), 0)
    if not address:
        raise AssertionError("no capsule " + name)
    return (ctypes.c_void_p * count).from_address(address)


def run_snippet(code, **env):
    """Runs code in a fresh interpreter with extra environment variables; returns (rc, out, err)."""
    full_env = dict(os.environ)
    full_env.update(env)
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full_env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    return proc.returncode, proc.stdout.strip(), proc.stderr


class VersionObjectTests(unittest.TestCase):
    def test_default_versions_of_every_module(self):
        for tag, module in MODULES.items():
            with self.subTest(module=module.__name__):
                version = module.VERSION
                threshold = module._BACKWARD_COMPATIBILITY_THRESHOLD
                type_name = module.__name__ + "._ModuleVersionType"
                self.assertEqual(type(version).__module__ + "." + type(version).__name__, type_name)
                self.assertIs(type(threshold), type(version))
                self.assertEqual((version.major, version.minor, version.patch, version.sub), (24, 11, 0, 0))
                self.assertEqual((threshold.major, threshold.minor, threshold.patch, threshold.sub), (22, 6, 0, 0))
                self.assertEqual(version.view, "24.11.0.0")
                self.assertEqual(str(version), "24.11.0.0")
                self.assertEqual(repr(threshold), "<%s: 22.6.0.0>" % type_name)

    def test_layout_is_read_only_and_not_creatable(self):
        version = brelmo.pygc.VERSION
        pointer = ctypes.sizeof(ctypes.c_void_p)
        self.assertEqual(type(version).__basicsize__, 2 * pointer + 16 + pointer)
        for name in ("major", "minor", "patch", "sub", "view"):
            with self.subTest(name=name):
                with self.assertRaises(AttributeError):
                    setattr(version, name, 1)
        with self.assertRaises(TypeError):
            type(version)()
        # Each module has a type object of its own.
        self.assertIsNot(type(brelmo.pygc.VERSION), type(brelmo.pyreflection.VERSION))


class ControlTests(unittest.TestCase):
    """The environment controls, each read when a module starts (so in a fresh interpreter)."""

    def probe(self, tag, code, **env):
        env = dict(("BRELMO_STANDIN_%s_%s" % (tag, key), value) for key, value in env.items())
        rc, out, err = run_snippet("import brelmo.%s as m\n%s" % (tag.lower(), code), **env)
        return rc, out, err

    def test_version_overrides(self):
        code = ("v = m.VERSION; t = m._BACKWARD_COMPATIBILITY_THRESHOLD\n"
                "print(v.major, v.minor, v.patch, v.sub, v.view, t.major, t.minor, t.patch, t.sub, str(t))")
        for tag in MODULES:
            with self.subTest(tag=tag):
                rc, out, err = self.probe(tag, code, VERSION="23.6.99.99", THRESHOLD="-1.2147483647.0.07")
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, "23 6 99 99 23.6.99.99 -1 2147483647 0 7 -1.2147483647.0.07")

    def test_malformed_version_refuses_import(self):
        for text in ("23.7.0", "23.7.0.0.1", "a.b.c.d", "23.7.0.2147483648", "23..0.0", " 23.7.0.0"):
            with self.subTest(text=text):
                rc, out, err = self.probe("PYGC", "", VERSION=text)
                self.assertNotEqual(rc, 0)
                self.assertIn("ImportError", err)
                self.assertIn("BRELMO_STANDIN_PYGC_VERSION", err)

    def test_omit(self):
        code = "print(' '.join(n for n in sorted(dir(m)) if not n.startswith('__')))"
        cases = [
            ("PYGC", "VERSION", "CastResult _BACKWARD_COMPATIBILITY_THRESHOLD _C_APIF"),
            ("PYGC", "_C_APIF, _BACKWARD_COMPATIBILITY_THRESHOLD", "CastResult VERSION"),
            ("PYREFLECTION", "_C_APIT_Object,_C_APIT_Enum",
             "Type UniEnum VERSION _BACKWARD_COMPATIBILITY_THRESHOLD _C_APIT_Type"),
            ("PYREFLECTION", "_C_APIT_Type,VERS", "Type UniEnum VERSION _BACKWARD_COMPATIBILITY_THRESHOLD "
             "_C_APIT_Enum _C_APIT_Object"),
            ("PYCORE", "_BACKWARD_COMPATIBILITY_THRESHOLD", "BytesAsStream VERSION"),
        ]
        for tag, omit, expected in cases:
            with self.subTest(tag=tag, omit=omit):
                rc, out, err = self.probe(tag, code, OMIT=omit)
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, expected)

    def test_omitted_capsule_cannot_be_imported(self):
        # The capsule import looks the module up as an attribute: it must be imported first.
        rc, out, err = run_snippet("""
            import ctypes
            import brelmo.pyreflection
            imp = ctypes.pythonapi.PyCapsule_Import
            imp.restype = ctypes.c_void_p
            imp.argtypes = [ctypes.c_char_p, ctypes.c_int]
            try:
                imp(b"brelmo.pyreflection._C_APIT_Type", 0)
            except AttributeError:
                print("missing")
            print(bool(imp(b"brelmo.pyreflection._C_APIT_Enum", 0)))
            """, BRELMO_STANDIN_PYREFLECTION_OMIT="_C_APIT_Type")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.split(), ["missing", "True"])

    def test_version_kinds(self):
        # The view is read where the family's layout keeps it, only on objects of that layout.
        code = ("import ctypes\n"
                "view_at = 2 * ctypes.sizeof(ctypes.c_void_p) + 16\n"
                "for v in (m.VERSION, m._BACKWARD_COMPATIBILITY_THRESHOLD):\n"
                "    t = type(v)\n"
                "    layout = t.__name__ == '_ModuleVersionType'\n"
                "    view = ctypes.py_object.from_address(id(v) + view_at).value if layout else None\n"
                "    print(t.__name__, t.__basicsize__ < view_at + ctypes.sizeof(ctypes.c_void_p), type(view).__name__)\n")
        cases = [
            ("str", ["str False NoneType"] * 2),
            ("short", ["_ShortVersionType True NoneType"] * 2),
            ("badview", ["_ModuleVersionType False int"] * 2),
            ("object", ["_ModuleVersionType False str"] * 2),
        ]
        for tag in MODULES:
            for kind, expected in cases:
                with self.subTest(tag=tag, kind=kind):
                    rc, out, err = self.probe(tag, code, VERSION_KIND=kind)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(out.splitlines(), expected)

    def test_str_kind_and_bad_view_keep_their_texts(self):
        rc, out, err = self.probe("PYGC", "print(repr(m.VERSION))", VERSION_KIND="str", VERSION="23.7.0.0")
        self.assertEqual((rc, out), (0, "'23.7.0.0'"), err)
        rc, out, err = self.probe("PYCORE", "print(str(m.VERSION), repr(m.VERSION), m.VERSION.major)", VERSION_KIND="badview")
        self.assertEqual((rc, out), (0, "24 <brelmo.pycore._ModuleVersionType: 24> 24"), err)

    def test_unknown_version_kind_refuses_import(self):
        rc, out, err = self.probe("PYREFLECTION", "", VERSION_KIND="tuple")
        self.assertNotEqual(rc, 0)
        self.assertIn("VERSION_KIND", err)

    def test_fail(self):
        code = """
            try:
                import brelmo.%s
            except ImportError as e:
                print(type(e).__name__, e)
            """
        for tag in MODULES:
            with self.subTest(tag=tag):
                name = tag.lower()
                rc, out, err = run_snippet(code % name, **{"BRELMO_STANDIN_%s_FAIL" % tag: "1"})
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, "ImportError stand-in brelmo.%s disabled" % name)
        rc, out, err = run_snippet("import brelmo.pygc", BRELMO_STANDIN_PYGC_FAIL="0")
        self.assertEqual(rc, 0, err)


class CastResultTests(unittest.TestCase):
    def setUp(self):
        words = capsule_words("brelmo.pygc._C_APIF")
        self.new = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int32, ctypes.c_void_p)(words[0])

    def test_factory(self):
        target = object()
        result = self.new(-7, id(target))
        self.assertIsInstance(result, brelmo.pygc.CastResult)
        self.assertEqual(result.code, -7)
        self.assertIs(result.obj, target)
        self.assertEqual(repr(result), "<CastResult code=-7 obj=%r>" % (target,))
        self.assertIs(result.obj_given, True)
        empty = self.new(0, None)
        self.assertEqual((empty.obj, empty.obj_given), (None, False))
        self.assertEqual(repr(empty), "<CastResult code=0 obj=None>")
        none = self.new(1, id(None))
        self.assertEqual((none.obj, none.obj_given), (None, True))
        for name in ("code", "obj", "obj_given"):
            with self.assertRaises(AttributeError):
                setattr(result, name, 1)
        with self.assertRaises(TypeError):
            brelmo.pygc.CastResult()

    def test_factory_takes_its_own_reference(self):
        target = object()
        before = sys.getrefcount(target)
        results = [self.new(1, id(target)) for _ in range(100)]
        self.assertEqual(sys.getrefcount(target), before + 100)
        del results
        for _ in range(1000):
            self.new(2, id(target))
        self.assertEqual(sys.getrefcount(target), before)

    def test_cycle_through_a_result_is_collected(self):
        class Holder(object):
            pass

        holder = Holder()
        holder.result = self.new(3, id(holder))
        self.assertEqual(gc.get_referents(holder.result), [holder])
        alive = weakref.ref(holder)
        del holder
        gc.collect()
        self.assertIsNone(alive())


class ReflectionTests(unittest.TestCase):
    def setUp(self):
        obj_words = capsule_words("brelmo.pyreflection._C_APIT_Object")
        type_words = capsule_words("brelmo.pyreflection._C_APIT_Type")
        enum_words = capsule_words("brelmo.pyreflection._C_APIT_Enum")
        self.py_to_clr = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(ctypes.c_void_p))(obj_words[2])
        self.type_to_py = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(type_words[1])
        self.enum_to_py = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int32)(enum_words[1])
        self.stubs = [ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(w)
                      for w in (obj_words[0], obj_words[1], type_words[0], type_words[2], enum_words[0], enum_words[2])]

    def handle_of(self, obj):
        cell = ctypes.c_void_p(0xdead)
        answer = self.py_to_clr(obj, ctypes.byref(cell))
        return answer, cell.value

    def test_object_converter(self):
        class Marked(object):
            __slots__ = ("h",)
            _brelmo_clr_host = None

        class Inherited(Marked):
            __slots__ = ()

        class ValueMarked(Marked):
            __slots__ = ()
            _brelmo_clr_host = Ellipsis

        payload = object()
        marked = Marked()
        marked.h = payload
        self.assertEqual(self.handle_of(marked), (1, id(payload)))
        for refused in (Inherited(), ValueMarked(), None, 5, Marked):
            with self.subTest(obj=refused):
                self.assertEqual(self.handle_of(refused), (0, 0xdead))

    @unittest.skipIf(hasattr(ctypes.CDLL(None), "standin_type_full_name"), "the stand-in runtime is loaded")
    def test_type_converter_without_runtime(self):
        self.assertIsNone(self.type_to_py(None))
        first = self.type_to_py(0x1000)
        second = self.type_to_py(0x2000)
        self.assertIsInstance(first, brelmo.pyreflection.Type)
        self.assertEqual((first.handle, first.full_name), (0x1000, "<unknown>"))
        self.assertEqual(repr(first), "<brelmo.pyreflection.Type '<unknown>'>")
        self.assertTrue(first == second)
        self.assertFalse(first != second)
        self.assertEqual(hash(first), hash("<unknown>"))
        self.assertFalse(first == "<unknown>")
        with self.assertRaises(TypeError):
            first < second
        self.assertEqual(self.handle_of(first), (1, 0x1000))
        with self.assertRaises(TypeError):
            brelmo.pyreflection.Type()

    def test_enum_converter(self):
        five = self.enum_to_py(5)
        self.assertIsInstance(five, brelmo.pyreflection.UniEnum)
        self.assertEqual(five.value, 5)
        self.assertEqual(repr(self.enum_to_py(-2147483648)), "<UniEnum -2147483648>")
        self.assertTrue(five == self.enum_to_py(5))
        self.assertTrue(five != self.enum_to_py(6))
        self.assertFalse(five == 5)
        self.assertEqual(hash(five), hash(self.enum_to_py(5)))
        self.assertEqual(self.handle_of(five), (0, 0xdead))
        with self.assertRaises(AttributeError):
            five.value = 6

    def test_stub_words_raise(self):
        for stub in self.stubs:
            with self.assertRaises(NotImplementedError):
                stub(None)


class BytesAsStreamTests(unittest.TestCase):
    Stream = brelmo.pycore.BytesAsStream

    def test_not_an_io_type(self):
        self.assertEqual(self.Stream.__mro__, (self.Stream, object))
        self.assertNotIsInstance(self.Stream(), io.IOBase)

    def test_initial_contents(self):
        for initial in (b"abc", bytearray(b"abc"), memoryview(b"xabcx")[1:4]):
            with self.subTest(initial=initial):
                s = self.Stream(initial)
                self.assertEqual((s.getvalue(), s.tell()), (b"abc", 0))
        self.assertEqual(self.Stream().getvalue(), b"")
        self.assertEqual(self.Stream(initial=b"k").read(), b"k")
        for bad in ("text", 5, memoryview(b"abcdef")[::2]):
            with self.subTest(bad=bad):
                with self.assertRaises((TypeError, BufferError, ValueError)):
                    self.Stream(bad)

    def test_read_write_seek(self):
        s = self.Stream(b"0123456789")
        self.assertEqual(s.read(3), b"012")
        self.assertEqual(s.read(0), b"")
        self.assertEqual(s.write(b"ab"), 2)
        self.assertEqual(s.tell(), 5)
        self.assertEqual(s.read(None), b"56789")
        self.assertEqual(s.read(), b"")
        self.assertEqual(s.getvalue(), b"012ab56789")
        cases = [((0,), 0), ((4, 0), 4), ((-1, 1), 3), ((2, 1), 5), ((0, 2), 10), ((-3, 2), 7), ((25, 0), 25)]
        for args, position in cases:
            with self.subTest(args=args):
                self.assertEqual(s.seek(*args), position)
                self.assertEqual(s.tell(), position)
        self.assertEqual(s.read(), b"")
        for args in ((-1,), (-26, 1), (-11, 2)):
            with self.subTest(args=args):
                with self.assertRaises(ValueError):
                    s.seek(*args)
                self.assertEqual(s.tell(), 25)
        with self.assertRaises(ValueError):
            s.seek(0, 3)

    def test_write_past_the_end_pads_with_zeros(self):
        s = self.Stream(b"ab")
        s.seek(5)
        self.assertEqual(s.write(bytearray(b"Z")), 1)
        self.assertEqual(s.getvalue(), b"ab\0\0\0Z")
        s.seek(1)
        s.write(b"x" * 10000)
        self.assertEqual(s.getvalue(), b"a" + b"x" * 10000)
        self.assertEqual(s.write(b""), 0)
        with self.assertRaises(TypeError):
            s.write("text")

    def test_readinto(self):
        s = self.Stream(b"hello")
        buf = bytearray(3)
        self.assertEqual(s.readinto(buf), 3)
        self.assertEqual(buf, bytearray(b"hel"))
        self.assertEqual(s.readinto(buf), 2)
        self.assertEqual(buf, bytearray(b"lol"))
        self.assertEqual(s.readinto(buf), 0)
        with self.assertRaises(TypeError):
            s.readinto(b"readonly")

    def test_truncate(self):
        s = self.Stream(b"0123456789")
        s.seek(4)
        self.assertEqual(s.truncate(), 4)
        self.assertEqual((s.getvalue(), s.tell()), (b"0123", 4))
        self.assertEqual(s.truncate(2), 2)
        self.assertEqual((s.getvalue(), s.tell()), (b"01", 4))
        self.assertEqual(s.truncate(8), 8)
        self.assertEqual(s.getvalue(), b"01")
        s.write(b"z")
        self.assertEqual(s.getvalue(), b"01\0\0z")
        with self.assertRaises(ValueError):
            s.truncate(-1)

    def test_open_and_closed(self):
        s = self.Stream(b"data")
        self.assertEqual((s.readable(), s.writable(), s.seekable(), s.closed), (True, True, True, False))
        self.assertIsNone(s.flush())
        s.close()
        self.assertTrue(s.closed)
        s.close()
        calls = [("read", ()), ("readinto", (bytearray(1),)), ("write", (b"x",)), ("seek", (0,)), ("tell", ()),
                 ("flush", ()), ("readable", ()), ("writable", ()), ("seekable", ()), ("getvalue", ()),
                 ("truncate", ())]
        for name, args in calls:
            with self.subTest(method=name):
                with self.assertRaises(ValueError) as caught:
                    getattr(s, name)(*args)
                self.assertEqual(str(caught.exception), "I/O operation on closed file.")

    def test_reinit_and_subclass(self):
        s = self.Stream(b"first")
        s.read()
        s.__init__(b"second")
        self.assertEqual((s.read(), s.tell()), (b"second", 6))

        class Sub(self.Stream):
            pass

        sub = Sub(b"x")
        sub.extra = 1
        self.assertEqual(sub.read(), b"x")


if __name__ == "__main__":
    unittest.main()
