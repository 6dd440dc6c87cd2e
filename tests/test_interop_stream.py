"""The stream wrapper against the stand-in's managed streams: over memory, over a file and over
Python binary files (io.BytesIO and a RawIOBase of its own) driven through the raw file
callbacks."""
import gc
import io
import os
import tempfile
import unittest

import test_interop as base
from test_interop import I, LIB, calls, stream

NO_SEEK, NO_WRITE, NO_READ, SHORT_READS = 1, 2, 4, 8


class Raw(io.RawIOBase):
    """A raw binary file over bytes, counting its calls."""

    def __init__(self, data=b""):
        self.data = bytearray(data)
        self.pos = 0
        self.log = []

    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, b):
        self.log.append("readinto")
        m = memoryview(b).cast("B")
        n = min(len(m), len(self.data) - self.pos)
        m[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n

    def write(self, b):
        self.log.append("write")
        b = bytes(b)
        self.data[self.pos:self.pos + len(b)] = b
        self.pos += len(b)
        return len(b)

    def seek(self, offset, whence=0):
        self.log.append("seek")
        self.pos = [0, self.pos, len(self.data)][whence] + offset
        return self.pos

    def tell(self):
        return self.pos


class Base(base.Base):
    pass


class MemoryStreams(Base):
    def test_read(self):
        s = stream(arg=b"")
        calls()
        self.assertEqual(s.read(0), b"")
        self.assertEqual(calls(), ["Read 0"])
        self.assertEqual(s.read(), b"")
        short = stream(arg=b"abcdefgh", flags=SHORT_READS)
        calls()
        self.assertEqual(short.read(5), b"abc")
        self.assertEqual(calls(), ["Read 5"])
        self.assertEqual(short.read(), b"defgh")
        big = bytes(range(256)) * 400   # grows the buffer through every step
        self.assertEqual(stream(arg=big).read(), big)
        self.assertEqual(stream(arg=big).readall(), big)
        self.assertEqual(stream(arg=big).read(70000), big[:70000])
        self.assertEqual(stream(arg=b"xyz").read(None), b"xyz")
        with self.assertRaises(TypeError):
            s.read(1, 2)

    def test_readline_moves_back(self):
        s = stream(arg=b"ab\ncd")
        calls()
        self.assertEqual(s.readline(), b"ab\n")
        self.assertEqual(calls(), ["Read 1024", "Seek -2 1"])
        self.assertEqual(s.tell(), 3)
        self.assertEqual(s.readline(), b"cd")
        self.assertEqual(s.readline(), b"")
        s.seek(0)
        self.assertEqual(s.readline(2), b"ab")
        self.assertEqual(s.readline(None), b"\n")
        long_line = b"x" * 5000 + b"\nrest"
        s = stream(arg=long_line)
        self.assertEqual(s.readline(), long_line[:5001])
        self.assertEqual(s.read(), b"rest")

    def test_lines(self):
        data = b"one\ntwo\n\nthree"
        self.assertEqual(stream(arg=data).readlines(), [b"one\n", b"two\n", b"\n", b"three"])
        self.assertEqual(stream(arg=data).readlines(1), [b"one\n"])
        self.assertEqual(stream(arg=data).readlines(5), [b"one\n", b"two\n"])
        self.assertEqual(list(stream(arg=data)), [b"one\n", b"two\n", b"\n", b"three"])
        s = stream(arg=data, flags=NO_SEEK)
        text = "the operation supported only for seekable inner streams. the inner stream is not seekable"
        for fn in (iter, lambda s: s.readline(), lambda s: s.readlines()):
            with self.assertRaises(TypeError) as cm:
                fn(s)
            self.assertEqual(str(cm.exception), text)
        self.assertEqual(s.read(3), b"one")   # reading needs no seeking

    def test_write_and_readinto(self):
        s = stream()
        calls()
        self.assertEqual(s.write(bytearray(0)), 0)
        self.assertEqual(calls(), ["Write 0"])
        self.assertEqual(s.write(b"hello"), 5)
        self.assertEqual(s.write(memoryview(b"!!")[1:]), 1)
        s.writelines([b" a", bytearray(b" b")])
        s.seek(0)
        buf = bytearray(4)
        self.assertEqual(s.readinto(buf), 4)
        self.assertEqual(buf, b"hell")
        self.assertEqual(s.read(), b"o! a b")
        self.assertEqual(s.readinto(bytearray(3)), 0)
        cases = [(lambda: s.write("text"), "write argument must be bytes-like object, not 'str'"),
                 (lambda: s.readinto(b"x"), "readinto argument must be read-write bytes-like object, not 'bytes'"),
                 (lambda: s.readinto(None), "readinto argument must be read-write bytes-like object, not 'None'"),
                 (lambda: s.write(memoryview(b"abcd")[::2]), "write argument must be bytes-like object, not 'memoryview'"),
                 (lambda: s.writelines([b"ok", 5]), "write argument must be bytes-like object, not 'int'")]
        for fn, text in cases:
            with self.assertRaises(TypeError) as cm:
                fn()
            self.assertEqual(str(cm.exception), text)

    def test_seek_and_truncate(self):
        s = stream(arg=b"0123456789")
        for args, text in (((-1,), "negative seek value -1"), ((0, 3), "invalid whence (3, should be 0, 1 or 2)")):
            with self.assertRaises(ValueError) as cm:
                s.seek(*args)
            self.assertEqual(str(cm.exception), text)
        calls()
        self.assertEqual(s.seek(-1, 2), 9)
        self.assertEqual(s.seek(-4, 1), 5)
        self.assertEqual(calls(), ["Seek -1 2", "Seek -4 1"])
        self.assertEqual(s.truncate(), 5)
        self.assertEqual(s.truncate(10), 10)
        self.assertEqual(s.truncate(None), 5)
        self.assertEqual(calls(), ["SetLength 1 0", "SetLength 0 10", "SetLength 1 0"])
        with self.assertRaises(TypeError):
            s.truncate("x")
        with self.assertRaises(RuntimeError) as cm:
            s.seek(-100, 1)
        self.assertIn("IOException", str(cm.exception))

    def test_capabilities(self):
        for flags, expected in ((0, (True, True, True)), (NO_SEEK, (True, False, True)),
                                (NO_WRITE | NO_READ, (False, True, False))):
            s = stream(flags=flags)
            self.assertEqual((s.readable(), s.seekable(), s.writable()), expected)
        s = stream()
        self.assertIs(s.isatty(), False)
        with self.assertRaises(ValueError) as cm:
            s.fileno()
        self.assertEqual(str(cm.exception), "fileno method is not supported")
        with self.assertRaises(RuntimeError):
            stream(flags=NO_WRITE).write(b"x")

    def test_closed_rule(self):
        s = stream(arg=b"abc")
        calls()
        self.assertIsNone(s.close())
        self.assertIsNone(s.close())
        self.assertEqual(calls(), ["Close"])
        self.assertIs(s.closed, True)
        closed_ops = [s.flush, s.readable, s.seekable, s.writable, s.tell, lambda: s.seek(0), s.truncate,
                      lambda: s.write(b""), lambda: s.writelines([]), s.readline, s.readlines,
                      lambda: s.readinto(bytearray(1)), s.read, s.readall, s.isatty, lambda: iter(s)]
        for fn in closed_ops:
            with self.assertRaises(ValueError) as cm:
                fn()
            self.assertEqual(str(cm.exception), "I/O operation on closed stream")
        self.assertEqual(calls(), [])
        with self.assertRaises(ValueError) as cm:
            s.seek(0, 3)   # arguments first
        self.assertIn("invalid whence", str(cm.exception))
        with self.assertRaises(TypeError):
            s.read(1, 2)
        self.assertEqual(s.get_type().full_name, "System.IO.MemoryStream")
        with self.assertRaises(AttributeError):
            s.closed = False

    def test_context_manager(self):
        before = LIB.standin_interop_disposals()
        with stream(arg=b"abc") as s:
            self.assertEqual(s.read(1), b"a")
            self.assertFalse(s.closed)
        self.assertTrue(s.closed)
        self.assertEqual(LIB.standin_interop_disposals(), before + 1)
        with self.assertRaises(ValueError):
            s.read()
        blank = I._StreamWrapper.__new__(I._StreamWrapper)
        with self.assertRaises(RuntimeError):
            blank.__exit__(None, None, None)
        self.assertTrue(blank.closed)   # closed whatever the outcome


class FileStreams(Base):
    def test_file_backed(self):
        fd, path = tempfile.mkstemp()
        os.close(fd)
        try:
            s = stream("file", path, flags=1)
            self.assertEqual(s.write(b"line one\nline two\n"), 18)
            s.flush()
            self.assertEqual(s.seek(5), 5)
            self.assertEqual(s.readline(), b"one\n")
            self.assertEqual(s.readlines(), [b"line two\n"])
            self.assertEqual(s.truncate(4), 4)
            s.close()
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"line")
            with self.assertRaises(RuntimeError):
                stream("file", path + ".missing")
        finally:
            os.unlink(path)


class PythonFileStreams(Base):
    def test_over_bytesio(self):
        f = io.BytesIO(b"hello\nworld\n")
        s = stream("python", f)
        self.assertEqual((s.readable(), s.writable(), s.seekable()), (True, True, True))
        self.assertEqual(s.read(3), b"hel")
        self.assertEqual(s.readline(), b"lo\n")
        self.assertEqual(f.tell(), 6)   # moved back through the file's own seek
        self.assertEqual(list(s), [b"world\n"])
        s.seek(0)
        self.assertEqual(s.write(b"HE"), 2)
        self.assertEqual(f.getvalue(), b"HEllo\nworld\n")
        self.assertEqual(s.tell(), 2)
        buf = bytearray(3)
        self.assertEqual(s.readinto(buf), 3)
        self.assertEqual(buf, b"llo")
        with self.assertRaises(RuntimeError):
            s.truncate()   # no raw callback sets a length
        s.close()
        self.assertTrue(f.closed)
        self.assertTrue(s.closed)

    def test_over_raw_file(self):
        f = Raw(b"a\nbb\nccc")
        s = stream("python", f)
        self.assertEqual(s.readlines(), [b"a\n", b"bb\n", b"ccc"])
        self.assertIn("seek", f.log)
        s.seek(0, 2)
        self.assertEqual(s.write(b"\nd" * 3000), 6000)
        s.seek(0)
        self.assertEqual(len(s.read()), 6008)
        del s
        gc.collect()
        self.assertFalse(f.closed)   # dropping the wrapper releases the managed stream only

    def test_failing_file(self):
        class Broken(Raw):
            def readinto(self, b):
                raise OSError("disk on fire")

        s = stream("python", Broken(b"abc"))
        with self.assertRaises(OSError) as cm:
            s.read(2)
        self.assertEqual(str(cm.exception), "disk on fire")

        class Unsure(Raw):
            def seekable(self):
                raise KeyError("unsure")

        with self.assertRaises(TypeError) as cm:
            stream("python", Unsure(b"x")).readline()
        self.assertEqual(str(cm.exception), "the operation supported only for seekable inner streams. an exception "
                                            "was thrown during 'CanSeek' check")
        self.assertIsInstance(cm.exception.__cause__, KeyError)

if __name__ == "__main__":
    unittest.main()
