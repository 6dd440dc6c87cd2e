"""The callbacks through which managed code works on Python objects, called as managed code calls
them (through the probe): iterators, collections, Python lists and sequences, raw binary files
and the buffer view; and the stream argument converter."""
import ctypes
import io
import os
import sys
import tempfile
import unittest

import _brelmo_probe as probe

import support

LIB = support.standin(start=probe.start)
I = probe.interop()
LIB.standin_interop_new.restype = ctypes.py_object
LIB.standin_interop_new.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.py_object]
LIB.standin_interop_new_stream.restype = ctypes.py_object
LIB.standin_interop_new_stream.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.py_object]
UNTOUCHED = -7   # the kind the probe presets in a cell


class Base(support.HandleCheckedTestCase):
    LIB = LIB

    def assertConsumed(self, item, fn):
        """fn hands item to a consuming callback; its reference must be gone again afterwards."""
        before = sys.getrefcount(item)
        r = fn()
        self.assertEqual(sys.getrefcount(item), before)
        return r


class Iterators(Base):
    def test_iter_next(self):
        it = iter([1, "a"])
        self.assertEqual(probe.iter_next(it), (0, 1, 6, None))
        self.assertEqual(probe.iter_next(it), (0, "a", 3, None))
        self.assertEqual(probe.iter_next(it), (1, None, UNTOUCHED, None))

        def failing():
            yield 1
            raise KeyError("gone")
        it = failing()
        probe.iter_next(it)
        status, item, _, error = probe.iter_next(it)
        self.assertEqual((status, item, type(error)), (2, None, KeyError))
        odd = object()
        before = sys.getrefcount(odd)
        status, item, _, error = probe.iter_next(iter([odd]))
        self.assertEqual((status, item, str(error)), (2, None, "unknown variant type"))
        self.assertEqual(sys.getrefcount(odd), before)


class Collections(Base):
    def test_lengths(self):
        for which in ("list", "longlist"):
            self.assertEqual(probe.length(which, [1, 2]), (2, None))
            status, error = probe.length(which, (1,))
            self.assertEqual((status, type(error)), (-1, SystemError))
        for which in ("sequence", "longsequence", "object"):
            self.assertEqual(probe.length(which, (1, 2, 3)), (3, None))
        self.assertEqual(probe.length("object", {"a": 1}), (1, None))
        self.assertEqual(probe.length("sequence", 5)[0], -1)

    def test_remove_at_and_clear(self):
        x = [1, 2, 3]
        self.assertEqual(probe.remove_at(x, -1), (0, None))
        self.assertEqual(x, [1, 2])
        status, error = probe.remove_at(x, 5)
        self.assertEqual((status, type(error)), (-2, IndexError))
        status, error = probe.remove_at(object(), 0)
        self.assertEqual((status, type(error)), (-1, AttributeError))
        self.assertEqual(probe.clear(x), (0, None))
        self.assertEqual(x, [])
        self.assertEqual(probe.clear(5)[0], -1)

    def test_get_enumerator(self):
        it, error = probe.get_enumerator([1, 2])
        self.assertEqual((list(it), error), ([1, 2], None))
        it, error = probe.get_enumerator(5)
        self.assertEqual((it, type(error)), (None, TypeError))

    def test_fast_lists(self):
        a = "fast-%d" % id(self)
        before = sys.getrefcount(a)
        for long_form in (False, True):
            built = probe.fast_list((a, 2, None), long_form)
            self.assertEqual(built, [a, 2, None])
            self.assertEqual(probe.fast_list((), long_form), [])
            del built
        self.assertEqual(sys.getrefcount(a), before)

    def test_unicode_bytes(self):
        cases = [("ab", (1, 2, "ab", True, None)), ("", (1, 0, "", True, None)), ("é𝄞", (1, 3, "é𝄞", True, None))]
        for text, expected in cases:
            self.assertEqual(probe.unicode_bytes(text), expected)
        status, length, text, _, error = probe.unicode_bytes(5)
        self.assertEqual((status, length, text), (0, -9, None))
        self.assertEqual((type(error), str(error)), (TypeError, "can't build Char from 'int'"))


class PythonLists(Base):
    def test_get_item(self):
        x = ["a", 2]
        self.assertEqual(probe.olist_get_item(x, 0), (0, (3, True), None))
        for index in (-1, 2):
            status, _, error = probe.olist_get_item(x, index)
            self.assertEqual((status, type(error)), (-2, IndexError))
        status, _, error = probe.olist_get_item([object()], 0)
        self.assertEqual((status, str(error)), (-1, "unknown variant type"))
        self.assertEqual(probe.olist_get_item((1,), 0)[0], -1)

    def test_changes_consume_items(self):
        item = "item-%d" % id(self)
        before = sys.getrefcount(item)
        x = []
        self.assertEqual(probe.item_call("add", x, item), (1, None))
        self.assertEqual(probe.item_call("add", x, item), (2, None))
        self.assertEqual(probe.item_call("insert", x, 0, 100), (0, None))
        self.assertEqual(probe.item_call("set_item", x, "z", 0), (0, None))
        self.assertEqual(x, ["z", item, 0])
        status, error = probe.item_call("set_item", x, item, 9)
        self.assertEqual((status, type(error)), (-2, IndexError))
        self.assertEqual(probe.item_call("remove", x, item), (0, None))
        status, error = probe.item_call("remove", x, "missing")
        self.assertEqual((status, type(error)), (-1, ValueError))
        self.assertEqual(x, ["z", 0])
        del x, error
        self.assertEqual(sys.getrefcount(item), before)

    def test_searches(self):
        item = "needle-%d" % id(self)
        x = [1, item]
        for which, found, missing in (("contains", 1, 0), ("index_of", 1, -1)):
            self.assertEqual(self.assertConsumed(item, lambda: probe.item_call(which, x, item)), (found, None))
            self.assertEqual(self.assertConsumed(item, lambda: probe.item_call(which, [], item)), (missing, None))

        class Refusing(list):
            def index(self, value):
                raise TypeError("no index here")

        class Far(list):
            def index(self, value):
                return 2 ** 40

        status, error = probe.item_call("index_of", Refusing(), item)
        self.assertEqual((status, str(error)), (-2, "no index here"))
        self.assertEqual(probe.item_call("contains", Refusing(), item)[0], -1)
        status, error = probe.item_call("index_of", Far(), item)
        self.assertEqual((status, type(error), str(error)), (-2, IndexError, "index too big to convert to 'Int32'"))

    def test_written_managed_lists(self):
        for flavor, t in ((b"list", I._IListWrapper), (b"arraylist", I._ArrListWrapper), (b"array", I._ArrayWrapper)):
            x = LIB.standin_interop_new(flavor, 2, [1, 2])
            self.assertIs(type(x), t)
            self.assertEqual(x[:], [1, 2])


class PythonSequences(Base):
    def test_get_item_keeps_item_for_the_call(self):
        self.assertEqual(probe.oseq_get_item((1, 2, 3), -1), (0, 6, 3, None))
        status, _, _, error = probe.oseq_get_item((1,), 5)
        self.assertEqual((status, type(error)), (-2, IndexError))
        item = "kept-%d" % id(self)

        class Seq(object):
            def __len__(self):
                return 1

            def __getitem__(self, i):
                return item

        base = sys.getrefcount(item)
        seen = []

        def during():
            r = probe.oseq_get_item(Seq(), 0)
            self.assertEqual(r, (0, 3, item, None))
            del r
            seen.append(sys.getrefcount(item))
        probe.in_managed_call(during)
        self.assertEqual(seen, [base + 1])
        self.assertEqual(sys.getrefcount(item), base)
        odd = object()
        before = sys.getrefcount(odd)
        self.assertEqual(probe.oseq_get_item((odd,), 0)[:2], (-1, UNTOUCHED))
        self.assertEqual(sys.getrefcount(odd), before)

    def test_get_item_outside_a_managed_call_keeps_nothing(self):
        item = "loose-%d" % id(self)
        for seq in ((item,), [0, item]):
            with self.subTest(seq=type(seq).__name__):
                base = sys.getrefcount(item)
                r = probe.oseq_get_item(seq, len(seq) - 1)
                self.assertEqual(r, (0, 3, item, None))
                del r
                self.assertEqual(sys.getrefcount(item), base)

    def test_searches(self):
        item = "needle-%d" % id(self)
        for which, found, missing in (("seq_contains", 1, 0), ("seq_index_of", 1, -1)):
            self.assertEqual(self.assertConsumed(item, lambda: probe.item_call(which, (0, item), item)), (found, None))
            self.assertEqual(self.assertConsumed(item, lambda: probe.item_call(which, (0, 1), item)), (missing, None))

        class Touchy(object):
            def __eq__(self, other):
                raise KeyError("no comparing")

        class Counting(object):
            fetched = 0

            def __len__(self):
                return 0

            def __getitem__(self, i):
                Counting.fetched += 1
                raise IndexError(i)

        status, error = probe.item_call("seq_contains", (Touchy(),), item)
        self.assertEqual((status, type(error)), (-1, KeyError))
        status, error = probe.item_call("seq_index_of", (Touchy(),), item)
        self.assertEqual((status, type(error)), (-2, KeyError))
        self.assertEqual(probe.item_call("seq_index_of", Counting(), item), (-1, None))
        self.assertEqual(Counting.fetched, 0)


class Raw(io.RawIOBase):
    def __init__(self, data=b"", **answers):
        self.data = bytearray(data)
        self.pos = 0
        self.answers = answers
        self.kept = []
        self.asked = []

    def _answer(self, name, default):
        self.asked.append(name)
        return self.answers.get(name, default)

    def readable(self):
        return self._answer("readable", True)

    def writable(self):
        return self._answer("writable", True)

    def seekable(self):
        return self._answer("seekable", True)

    def readinto(self, b):
        self.kept.append(memoryview(b))
        if "readinto" in self.answers:
            return self.answers["readinto"]
        m = memoryview(b).cast("B")
        n = min(len(m), len(self.data) - self.pos)
        m[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n

    def write(self, b):
        self.kept.append(memoryview(b))
        if "write" in self.answers:
            return self.answers["write"]
        self.data[self.pos:self.pos + len(bytes(b))] = bytes(b)
        self.pos += len(bytes(b))
        return len(bytes(b))

    def seek(self, offset, whence=0):
        self.pos = [0, self.pos, len(self.data)][whence] + offset
        return self.pos

    def tell(self):
        return self.pos


class RawFiles(Base):
    def test_write(self):
        f = io.BytesIO()
        self.assertEqual(probe.rawio("write", f, b"hello"), (5, None))
        self.assertEqual(probe.rawio("write_byte", f, None, 0x141), (1, None))
        self.assertEqual(f.getvalue(), b"helloA")
        self.assertEqual(probe.rawio("write", Raw(write=None), b"abc"), (0, None))
        status, error = probe.rawio("write", Raw(write="3"), b"abc")
        self.assertEqual((status, str(error)), (-1, "can't build 'Int32' from 'str'"))
        status, error = probe.rawio("write", Raw(write=7), b"abc")
        self.assertEqual((status, type(error)), (-1, OSError))
        self.assertIn("invalid length 7", str(error))

    def test_read(self):
        f = io.BytesIO(b"xy")
        managed = bytearray(4)
        self.assertEqual(probe.rawio("read", f, managed), (2, None))
        self.assertEqual(managed, b"xy\0\0")
        self.assertEqual(probe.rawio("read", f, managed), (0, None))
        self.assertEqual(probe.rawio("readbyte", io.BytesIO(b"\xff")), (255, None))
        self.assertEqual(probe.rawio("readbyte", f), (-1, None))
        self.assertEqual(probe.rawio("read", Raw(readinto=None), managed), (0, None))
        status, error = probe.rawio("readbyte", Raw(readinto=None))
        self.assertEqual((status, type(error), str(error)), (-2, OSError, "no bytes are available for reading"))
        status, error = probe.rawio("read", Raw(readinto=9), managed)
        self.assertEqual((status, type(error)), (-1, OSError))
        self.assertEqual(probe.rawio("readbyte", Raw(readinto="1"))[0], -2)

    def test_kept_views_hold_no_managed_memory(self):
        f = Raw(b"abcd")
        managed = bytearray(b"....")
        self.assertEqual(probe.rawio("read", f, managed), (4, None))
        kept = f.kept[-1]
        kept[0:2] = b"ZZ"        # the file writes through what it kept, after the call
        self.assertEqual(managed, b"abcd")
        source = bytearray(b"wxyz")
        probe.rawio("write", f, source)
        source[:] = b"0000"      # managed memory changes after the call
        self.assertEqual(bytes(f.kept[-1]), b"wxyz")
        view = f.kept[-1].obj
        self.assertIs(type(view), I._ShlBufferView)
        self.assertTrue(memoryview(view).readonly)
        request = ctypes.create_string_buffer(256)   # room for a Py_buffer
        get_buffer = ctypes.pythonapi.PyObject_GetBuffer
        get_buffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
        with self.assertRaises(BufferError):
            get_buffer(view, request, 0x1)   # a writable request
        with self.assertRaises(TypeError):
            type(view)()

    def test_position(self):
        f = io.BytesIO(b"0123456789ab")
        self.assertEqual(probe.rawio("seek", f, None, 5, 0), (5, None))
        self.assertEqual(probe.rawio("tell", f), (5, None))
        self.assertEqual(probe.rawio("length", f), (12, None))
        self.assertEqual(f.tell(), 5)
        self.assertEqual(probe.rawio("seek", f, None, -2, 2), (10, None))
        self.assertEqual(probe.rawio("flush", f), (0, None))
        status, error = probe.rawio("seek", f, None, -100, 0)
        self.assertEqual((status, type(error)), (-1, ValueError))
        closed = io.BytesIO()
        closed.close()
        raw = Raw(seekable=False)
        self.assertEqual(probe.rawio("length", raw), (-2, None))
        raw = Raw()
        raw.close()
        self.assertEqual(probe.rawio("length", raw), (-3, None))
        self.assertNotIn("seekable", raw.asked)
        status, error = probe.rawio("length", Raw(seekable=1))
        self.assertEqual((status, str(error)), (-1, "While calculating the length of the stream, an error occurred."))
        self.assertIsInstance(error.__cause__, TypeError)

    def test_capabilities(self):
        for which in ("readable", "writable", "seekable"):
            self.assertEqual(probe.rawio(which, Raw()), (1, None))
            self.assertEqual(probe.rawio(which, Raw(**{which: False})), (0, None))
            status, error = probe.rawio(which, Raw(**{which: "yes"}))
            self.assertEqual((status, type(error)), (-1, TypeError))
            closed = Raw()
            closed.close()
            self.assertEqual(probe.rawio(which, closed), (0, None))
            self.assertEqual(closed.asked, [])

        class OddClosed(Raw):
            closed = 1

        status, error = probe.rawio("readable", OddClosed())
        self.assertEqual((status, str(error)), (-1, "An error occurred while checking if the stream is closed"))
        self.assertIsNotNone(error.__cause__)

    def test_close(self):
        f = io.BytesIO()
        self.assertEqual(probe.rawio("close", f), (0, None))
        self.assertTrue(f.closed)
        status, error = probe.rawio("close_with_error", io.BytesIO())
        self.assertEqual((type(error), str(error)), (KeyError, "'pending before close'"))

        class Failing(Raw):
            def close(self):
                raise OSError("cannot close")

        reports = []
        hook = getattr(sys, "unraisablehook", None)
        if hook is not None:
            sys.unraisablehook = reports.append
        try:
            status, error = probe.rawio("close_with_error", Failing())
        finally:
            if hook is not None:
                sys.unraisablehook = hook
        self.assertEqual(type(error), KeyError)   # the pending error survives, no new one
        if hook is not None:
            self.assertEqual([type(r.exc_value) for r in reports], [OSError])


class StreamArguments(Base):
    def test_kinds(self):
        from brelmo.pycore import BytesAsStream
        carrier = LIB.standin_interop_new_stream(b"memory", 0, b"abc")
        s = I._StreamWrapper._cast_to(carrier).obj
        self.assertEqual(probe.stream_arg(None), (0, None))
        self.assertEqual(probe.stream_arg(s), (0, probe.wrapper_handle(s)))
        self.assertEqual(probe.stream_arg(carrier), (0, probe.wrapper_handle(carrier)))
        fd, path = tempfile.mkstemp()
        os.close(fd)
        try:
            with open(path, "rb") as f:
                for obj in (io.BytesIO(), f, BytesAsStream(b"x"), Raw()):
                    kind, value = probe.stream_arg(obj)
                    self.assertEqual(kind, 2)
                    self.assertIs(value, obj)
        finally:
            os.unlink(path)
        for obj, name in ((5, "int"), (io.StringIO(), "_io.StringIO"), (LIB.standin_interop_new(b"list", 2, []),
                                                                       "brelmo.finance._kestro._interop._IListWrapper")):
            with self.assertRaises(TypeError) as cm:
                probe.stream_arg(obj)
            self.assertEqual(str(cm.exception), "can't build Stream from '%s'" % name)

    def test_pycore_import_failure_reported(self):
        r = support.run_python("""
            import _brelmo_probe as probe
            probe.start(); probe.interop()
            try:
                probe.stream_arg(5)
            except Exception as e:
                import json
                print(json.dumps([type(e).__name__, str(e)]))
            """, BRELMO_STANDIN_PYCORE_FAIL="1")
        kind, text = r.data()
        self.assertEqual(kind, "ImportError")
        self.assertIn("brelmo.pycore", text)


if __name__ == "__main__":
    unittest.main()
