"""Values crossing the boundary: the variant classification and round trips of every value kind
through the callback tables, read and written by the stand-in exactly as managed code does; the
string and bytes builders; the argument converters of simple values."""
import ctypes
import datetime
import decimal
import enum
import sys
import unittest
import uuid

import _brelmo_probe as probe

import support

LIB = support.standin()


def entry(table, index, restype, *argtypes):
    return ctypes.PYFUNCTYPE(restype, *argtypes)(LIB.standin_static_entry(table, index))


def builder(name, restype, *argtypes):
    return ctypes.PYFUNCTYPE(restype, *argtypes)(LIB.standin_callback_address(name.encode()))


class Color(enum.IntEnum):
    RED = 1


class MyInt(int):
    pass


class MyStr(str):
    pass


class MyFloat(float):
    pass


UTC2 = datetime.timezone(datetime.timedelta(hours=2))


class Base(support.HandleCheckedTestCase):
    LIB = LIB


class Variant(Base):
    def test_kinds(self):
        cases = [
            (None, 0), (True, 5), (1, 6), (Color.RED, 6), (1.5, 7), (MyFloat(2), 7),
            (decimal.Decimal("1").as_tuple(), 9), (decimal.Decimal("1"), 8),
            (datetime.datetime(2000, 1, 1), 10), (datetime.date(2000, 1, 1), 11), (datetime.time(1), 12),
            (datetime.timedelta(1), 13), (uuid.UUID(int=5), 14), ("x", 3), (MyStr("y"), 3),
            (b"", 4), (bytearray(), 4), (memoryview(b"ab"), 4), ([1, 2], 15), ((1, 2), 16),
        ]
        for value, kind in cases:
            with self.subTest(value=repr(value)):
                self.assertEqual(probe.variant(value), (kind, True))

    def test_refused(self):
        import collections

        class MyList(list):
            pass
        Point = collections.namedtuple("Point", "x y")
        for value in (MyList(), Point(1, 2), {}, set(), MyInt(3), object()):
            with self.subTest(value=repr(value)):
                with self.assertRaises(TypeError) as cm:
                    probe.variant(value)
                self.assertEqual(str(cm.exception), "unknown variant type")


class RoundTrips(Base):
    def echo(self, kind, value):
        return LIB.standin_probe_echo(kind, value)

    def test_strings_and_bytes(self):
        for s in ("", "plain", "h\u00e9", "\u20ac uro", "\U0001F600 astral", "\x00nul"):
            with self.subTest(s=s):
                self.assertEqual(self.echo(3, s), s)
        self.assertEqual(self.echo(3, MyStr("sub")), "sub")
        for b in (b"", b"\x00\xffbytes", bytearray(b"ba"), memoryview(b"view")):
            with self.subTest(b=bytes(b)):
                got = self.echo(4, b)
                self.assertIs(type(got), bytearray)
                self.assertEqual(got, bytes(b))

    def test_numbers(self):
        cases = [
            (5, False), (True, True), (0, 0), (1, 1), (-2 ** 31, -2 ** 31), (2 ** 31 - 1, 2 ** 31 - 1),
            (2 ** 31, 2 ** 31), (-2 ** 63, -2 ** 63), (2 ** 63 - 1, 2 ** 63 - 1), (2 ** 63, 2 ** 63),
            (2 ** 64 - 1, 2 ** 64 - 1), (Color.RED, 1),
        ]
        self.assertIs(self.echo(5, False), False)
        self.assertIs(self.echo(5, []), False)
        self.assertIs(self.echo(5, "x"), True)
        for value, expected in cases[2:]:
            with self.subTest(value=value):
                self.assertEqual(self.echo(6, value), expected)
        for value in (2 ** 64, -2 ** 63 - 1):
            with self.assertRaises(TypeError) as cm:
                self.echo(6, value)
            self.assertEqual(str(cm.exception), "can't build integer value from 'int'")
        for value in (0.0, -1.0, 1e308, float("inf"), 5e-324, MyFloat(2.5)):
            with self.subTest(value=value):
                self.assertEqual(self.echo(7, value), value)

    def test_uuid(self):
        u = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
        self.assertEqual(self.echo(14, u), u)
        self.assertEqual(probe.guid_arg(u), bytes.fromhex("33221100554477668899aabbccddeeff"))

        class NotAGuid(object):
            bytes_le = b"short"
        with self.assertRaises(TypeError) as cm:
            probe.guid_arg(NotAGuid())
        self.assertEqual(str(cm.exception), "can't build Guid from 'NotAGuid'")

    def test_decimals_and_dates(self):
        D = decimal.Decimal
        cases = [
            (8, D("-123.45"), D("-123.45")), (8, D("0.00"), D("0")), (9, D("1.5").as_tuple(), D("1.5")),
            (10, datetime.datetime(2000, 1, 2, 3, 4, 5, 6), datetime.datetime(2000, 1, 2, 3, 4, 5, 6)),
            (10, datetime.datetime(2000, 1, 1, 12, tzinfo=UTC2), datetime.datetime(2000, 1, 1, 12, tzinfo=UTC2)),
            (11, datetime.date(1999, 12, 31), datetime.datetime(1999, 12, 31)),
            (13, datetime.timedelta(days=-1, seconds=1), datetime.timedelta(days=-1, seconds=1)),
        ]
        for kind, value, expected in cases:
            with self.subTest(value=repr(value)):
                got = self.echo(kind, value)
                self.assertEqual(got, expected)
                self.assertEqual(str(got), str(expected))


class Builders(Base):
    def test_str_builders(self):
        build = builder("str_builder", ctypes.py_object, ctypes.c_void_p, ctypes.c_int)
        unraisable = builder("unraisable_str_builder", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)

        def units(*u):
            return (ctypes.c_uint16 * len(u))(*u)
        self.assertEqual(build(None, 0), "")
        self.assertEqual(build(units(0xD83D, 0xDE00), 2), "\U0001F600")
        self.assertEqual(build(units(0xFEFF, 0x41), 2), "\ufeffA")
        with self.assertRaises(UnicodeDecodeError):
            build(units(0xD800), 1)
        for bad in ((None, 3), (units(0x41), -1)):
            with self.assertRaises(SystemError):
                build(*bad)
        # The unraisable builder reports and clears its error: null, and nothing pending.
        seen = []
        hook = getattr(sys, "unraisablehook", None)
        if hook:
            sys.unraisablehook = lambda u: seen.append((u.exc_type, u.object))
        try:
            self.assertIsNone(unraisable(units(0xD800), 1))
        finally:
            if hook:
                sys.unraisablehook = hook
        if hook:
            self.assertEqual(seen, [(UnicodeDecodeError, "FormatCallbackException")])

    def test_bytes_builder(self):
        build = builder("bytes_builder", ctypes.py_object, ctypes.c_char_p, ctypes.c_int)
        self.assertEqual(build(b"ab\x00c", 4), bytearray(b"ab\x00c"))
        self.assertIs(type(build(None, 0)), bytearray)
        with self.assertRaises(SystemError):
            build(None, 2)

    def test_buffer_view_refusals(self):
        size = entry(2, 0, ctypes.c_int)()
        self.assertEqual(size, ctypes.sizeof(ctypes.c_char) * size)
        view = ctypes.create_string_buffer(size)
        cell = (ctypes.c_uint32 * 4)()
        read = entry(2, 2, ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p)
        release = entry(2, 3, None, ctypes.c_void_p)
        with self.assertRaises(BufferError) as cm:
            read(memoryview(b"abcdef")[::2], view, cell)
        self.assertEqual(str(cm.exception), "can't get internal buffer")
        self.assertEqual(cell[0], 0)   # nothing acquired
        data = bytearray(b"xyz")
        self.assertEqual(read(data, view, cell), 1)
        self.assertEqual((cell[0], cell[1]), (1, 3))
        with self.assertRaises(BufferError):
            data.append(1)   # the view holds the buffer until it is released
        release(view)
        data.append(1)

    def test_u16_builder_never_fails_silently(self):
        build = builder("u16_builder", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
        self.assertTrue(build(None, 0))   # an empty string object, owned by the caller (leaked here)
        with self.assertRaises(SystemError):
            build(None, -5)


class SimpleArguments(unittest.TestCase):
    def test_bool(self):
        self.assertIs(probe.bool_arg(True), True)
        for bad, name in ((1, "int"), (None, "NoneType")):
            with self.assertRaises(TypeError) as cm:
                probe.bool_arg(bad)
            self.assertEqual(str(cm.exception), "can't build bool from '%s'" % name)

    def test_integers(self):
        self.assertEqual(probe.int32_arg(5), 5)
        self.assertEqual(probe.int32_arg(Color.RED), 1)
        self.assertEqual(probe.int64_arg(-2 ** 63), -2 ** 63)
        errors = [
            (probe.int32_arg, True, TypeError, "can't build 'Int32' from 'bool'"),
            (probe.int32_arg, 1.0, TypeError, "can't build 'Int32' from 'float'"),
            (probe.int32_arg, MyInt(1), TypeError, "can't build 'Int32' from 'MyInt'"),
            (probe.int32_arg, 2 ** 31, OverflowError, "value too big to convert to 'Int32'"),
            (probe.int32_arg, -2 ** 31 - 1, OverflowError, "value too small to convert to 'Int32'"),
            (probe.int64_arg, None, TypeError, "can't build 'Int64' from 'NoneType'"),
            (probe.int64_arg, 2 ** 63, OverflowError, None),
        ]
        for fn, value, exc, text in errors:
            with self.subTest(fn=fn.__name__, value=value):
                with self.assertRaises(exc) as cm:
                    fn(value)
                if text:
                    self.assertEqual(str(cm.exception), text)
        for value, expected in ((1, 1), (True, 0), (MyInt(1), 0), (Color.RED, 1), ("1", 0)):
            self.assertEqual(probe.long_check(value), expected)

    def test_string_cells(self):
        cases = [(None, (0xFFFFFFFF, 99, False)), ("", (0, 1, True)), ("h\u00e9", (2, 1, True)),
                 ("\u20ac", (1, 2, True)), ("\U0001F600", (1, 4, True)), (MyStr("ab"), (2, 1, True))]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(probe.string_arg(value), expected)
        for bad, name in ((b"x", "bytes"), (5, "int")):
            with self.assertRaises(TypeError) as cm:
                probe.string_arg(bad)
            self.assertEqual(str(cm.exception), "can't build String from '%s'" % name)


class WriteCallbacks(unittest.TestCase):
    def test_simple_writes(self):
        cases = [
            (1, ctypes.c_uint8, 2, True), (1, ctypes.c_uint8, 0, False),
            (2, ctypes.c_int32, -1, -1), (3, ctypes.c_uint32, 0xFFFFFFFF, 4294967295),
            (4, ctypes.c_int64, -2 ** 63, -2 ** 63), (5, ctypes.c_uint64, 2 ** 64 - 1, 2 ** 64 - 1),
            (6, ctypes.c_double, 2.5, 2.5), (13, ctypes.c_int, 0x41, "A"),
        ]
        for index, argtype, value, expected in cases:
            with self.subTest(index=index, value=value):
                self.assertEqual(entry(1, index, ctypes.py_object, argtype)(value), expected)
        with self.assertRaises(UnicodeDecodeError):
            entry(1, 13, ctypes.py_object, ctypes.c_int)(0xD800)


if __name__ == "__main__":
    unittest.main()
