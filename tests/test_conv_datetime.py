"""Dates, times, time spans and time zones between Python and managed values, driven through the
runtime's converters and callbacks directly (the probe extension)."""
import ctypes
import datetime as dt
import random
import sys
import unittest

import _brelmo_probe as probe

import support

EPOCH = dt.datetime(1, 1, 1)
US = dt.timedelta(microseconds=1)
TICKS_PER_HOUR = 36000000000
TICKS_PER_DAY = 864000000000
MAX_TICKS = 3155378975999999999
INT64_MAX = 2 ** 63 - 1
INT64_MIN = -2 ** 63
TICKS_MASK = (1 << 62) - 1
KIND_UTC = 1 << 62
KIND_LOCAL = 2 << 62
UNTOUCHED = 0x5A5A5A5A5A5A5A5A          # cell words the probe pre-fills
LARGEST_SPAN = dt.timedelta(microseconds=922337203685477580)   # INT64_MAX ticks, last digit dropped

DATETIME_OVERFLOW = "value too large or too small for .Net DateTime"
TIMESPAN_OVERFLOW = "value too large or too small for .Net TimeSpan"
OFFSET_OVERFLOW = "value too large or too small utc offset"
WRONG_OFFSET = "instance utcoffset() return wrong value"

SUB_MINUTE_OFFSETS = sys.version_info >= (3, 7)


def tz(**kwargs):
    return dt.timezone(dt.timedelta(**kwargs))


def ticks(value):
    """The ticks of the local fields of a datetime, or of a time of day on 0001-01-01."""
    if isinstance(value, dt.time):
        value = dt.datetime.combine(dt.date(1, 1, 1), value.replace(tzinfo=None))
    elif not isinstance(value, dt.datetime):
        value = dt.datetime(value.year, value.month, value.day)
    return (value.replace(tzinfo=None) - EPOCH) // US * 10


def span_ticks(delta):
    return delta // US * 10


def split(word):
    """(kind, ticks) of a DateTime word."""
    return (word >> 62) & 3, word & TICKS_MASK


def truncated_us(t):
    """A tick count in whole microseconds, truncated toward zero."""
    return t // 10 if t >= 0 else -(-t // 10)


def sample_datetimes():
    """Calendar corners (century and leap-year rules, both ends of the range) and random values."""
    values = [dt.datetime.min, dt.datetime.max, dt.datetime(1, 1, 1, 0, 0, 0, 1)]
    for year in (1, 3, 4, 5, 99, 100, 101, 399, 400, 401, 1600, 1700, 1899, 1900, 2000, 2004, 2024,
                 2100, 2400, 9996, 9999):
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        for month, day in ((1, 1), (1, 31), (2, 28), (3, 1), (6, 30), (7, 1), (12, 30), (12, 31)):
            values.append(dt.datetime(year, month, day, 23, 59, 59, 999999))
            values.append(dt.datetime(year, month, day))
        if leap:
            values.append(dt.datetime(year, 2, 29, 12, 30, 15, 500))
    rng = random.Random(2106)
    span = (dt.datetime.max - EPOCH) // US
    values.extend(EPOCH + dt.timedelta(microseconds=rng.randrange(span + 1)) for _ in range(3000))
    return values


SAMPLES = sample_datetimes()


class OffsetDateTime(dt.datetime):
    """A datetime whose utcoffset() answers `answer` (or raises it when it is an exception)."""
    answer = None

    def utcoffset(self):
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


class OffsetTime(dt.time):
    answer = None

    def utcoffset(self):
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


class NoOffset(dt.tzinfo):
    def utcoffset(self, when):
        return None


class Span(dt.timedelta):
    pass


class DateTimeArgument(unittest.TestCase):
    def test_naive_datetimes_and_back(self):
        wrong = []
        for value in SAMPLES:
            word = probe.datetime_arg(value)
            back = probe.write_date_time(word, 0)
            if split(word) != (0, ticks(value)) or back != value or back.tzinfo is not None:
                wrong.append((value, word, back))
        self.assertEqual(wrong[:5], [])

    def test_tick_limits(self):
        self.assertEqual(probe.datetime_arg(dt.datetime(1, 1, 1)), 0)
        self.assertEqual(probe.datetime_arg(dt.datetime(9999, 12, 31, 23, 59, 59, 999999)), 3155378975999999990)

    def test_aware_datetimes_give_the_utc_instant(self):
        rng = random.Random(7)
        cases = [
            (dt.datetime(2000, 1, 1, 12, 0, tzinfo=tz(hours=2)), ticks(dt.datetime(2000, 1, 1, 10, 0))),
            (dt.datetime(2000, 1, 1, 1, 0, tzinfo=tz(hours=-5)), ticks(dt.datetime(2000, 1, 1, 6, 0))),
            (dt.datetime(1, 1, 1, tzinfo=tz(hours=-1)), TICKS_PER_HOUR),
            (dt.datetime(1, 1, 1, 1, tzinfo=tz(hours=1)), 0),
            (dt.datetime.max.replace(tzinfo=tz(hours=1)), MAX_TICKS - 9 - TICKS_PER_HOUR),
            (dt.datetime.max.replace(tzinfo=dt.timezone.utc), MAX_TICKS - 9),
            (dt.datetime(2000, 3, 1, 0, 30, tzinfo=tz(hours=1)), ticks(dt.datetime(2000, 2, 29, 23, 30))),
        ]
        for value in rng.sample(SAMPLES, 500):
            offset = dt.timedelta(minutes=rng.randint(-1439, 1439))
            cases.append((value.replace(tzinfo=dt.timezone(offset)), ticks(value) - span_ticks(offset)))
        wrong = []
        for value, expected in cases:
            if 0 <= expected <= MAX_TICKS:
                got = probe.datetime_arg(value)
                if got != KIND_UTC | expected:
                    wrong.append((value, split(got), expected))
            else:
                with self.assertRaises(OverflowError) as cm:
                    probe.datetime_arg(value)
                self.assertEqual(str(cm.exception), DATETIME_OVERFLOW)
        self.assertEqual(wrong[:5], [])

    def test_utc_instant_outside_the_range_fails(self):
        for value in (dt.datetime(1, 1, 1, tzinfo=tz(hours=1)),
                      dt.datetime(1, 1, 1, 0, 59, 59, 999999, tzinfo=tz(hours=1)),
                      dt.datetime.max.replace(tzinfo=tz(microseconds=-60000000)),
                      dt.datetime(9999, 12, 31, 23, 30, tzinfo=tz(hours=-1))):
            with self.subTest(value=value):
                with self.assertRaises(OverflowError) as cm:
                    probe.datetime_arg(value)
                self.assertEqual(str(cm.exception), DATETIME_OVERFLOW)

    def test_dates_give_midnight(self):
        class MyDate(dt.date):
            pass
        for value in (dt.date(1, 1, 1), dt.date(2000, 2, 29), dt.date(1900, 3, 1), dt.date(9999, 12, 31),
                      MyDate(2100, 12, 31)):
            with self.subTest(value=value):
                self.assertEqual(probe.datetime_arg(value), ticks(value))

    def test_times_of_day(self):
        cases = [
            (dt.time(), 0),
            (dt.time(23, 59, 59, 999999), TICKS_PER_DAY - 10),
            (dt.time(1, 0, tzinfo=tz(hours=2)), KIND_UTC | ticks(dt.time(23, 0))),
            (dt.time(23, 0, tzinfo=tz(hours=-2)), KIND_UTC | ticks(dt.time(1, 0))),
            (dt.time(12, tzinfo=dt.timezone.utc), KIND_UTC | ticks(dt.time(12))),
            (dt.time(0, 0, tzinfo=tz(minutes=1)), KIND_UTC | ticks(dt.time(23, 59))),
            (dt.time(23, 59, tzinfo=tz(minutes=-1)), KIND_UTC),
            (dt.time(5, tzinfo=tz(hours=23, minutes=59)), KIND_UTC | ticks(dt.time(5, 1))),
            (dt.time(5, tzinfo=NoOffset()), ticks(dt.time(5))),
        ]
        if SUB_MINUTE_OFFSETS:
            cases.append((dt.time(0, 0, 0, 0, tzinfo=tz(microseconds=1)), KIND_UTC | (TICKS_PER_DAY - 10)))
            cases.append((dt.time(0, 0, 0, 5, tzinfo=tz(microseconds=-7)), KIND_UTC | 120))
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(probe.datetime_arg(value), expected)

    @unittest.skipIf(sys.version_info < (3, 6), "datetime and time have no fold before Python 3.6")
    def test_fold_is_ignored(self):
        base = dt.datetime(2021, 11, 7, 1, 30)
        self.assertEqual(probe.datetime_arg(base.replace(fold=1)), ticks(base))
        self.assertEqual(probe.datetime_arg(dt.time(13, 5, 7, 11, fold=1)), ticks(dt.time(13, 5, 7, 11)))

    def test_subclasses(self):
        base = dt.datetime(2021, 11, 7, 1, 30)
        self.assertEqual(probe.datetime_arg(OffsetDateTime(2021, 11, 7, 1, 30)), ticks(base))
        self.assertEqual(probe.datetime_arg(base.replace(tzinfo=NoOffset())), ticks(base))

    def test_other_values_are_refused(self):
        for value, name in ((None, "NoneType"), ("2000-01-01", "str"), (0, "int"), (1.5, "float"),
                            (dt.timedelta(1), "datetime.timedelta"), (object(), "object")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    probe.datetime_arg(value)
                self.assertEqual(str(cm.exception), "can't build DateTime from '%s'" % name)


class UtcOffsetMisbehaving(unittest.TestCase):
    """utcoffset() overridden by datetime and time subclasses; the interpreter's own tzinfo checks
    do not apply there."""

    def setUp(self):
        self.addCleanup(setattr, OffsetDateTime, "answer", None)
        self.addCleanup(setattr, OffsetTime, "answer", None)

    def values(self):
        return (OffsetDateTime(2000, 6, 1, 12, tzinfo=dt.timezone.utc), OffsetTime(12, tzinfo=dt.timezone.utc))

    def answer(self, value):
        OffsetDateTime.answer = OffsetTime.answer = value

    def test_refused_answers(self):
        cases = [
            (3600, TypeError, WRONG_OFFSET),
            ("+01:00", TypeError, WRONG_OFFSET),
            (dt.timedelta.max, OverflowError, OFFSET_OVERFLOW),
            (LARGEST_SPAN + US, OverflowError, OFFSET_OVERFLOW),
            (-LARGEST_SPAN - US, OverflowError, OFFSET_OVERFLOW),
        ]
        for answer, error, text in cases:
            self.answer(answer)
            for value in self.values():
                for convert in (probe.datetime_arg, probe.read_datetime if isinstance(value, dt.datetime)
                                else probe.read_time):
                    with self.subTest(answer=answer, value=type(value).__name__, convert=convert.__name__):
                        with self.assertRaises(error) as cm:
                            convert(value)
                        self.assertEqual(str(cm.exception), text)

    def test_raised_error_passes_unchanged(self):
        failure = LookupError("no such zone")
        self.answer(failure)
        for value in self.values():
            for convert in (probe.datetime_arg, probe.read_datetime, probe.read_time):
                if (convert is probe.read_time) == isinstance(value, dt.datetime):
                    continue
                with self.subTest(value=type(value).__name__, convert=convert.__name__):
                    with self.assertRaises(LookupError) as cm:
                        convert(value)
                    self.assertIs(cm.exception, failure)
                    self.assertIsNone(cm.exception.__cause__)

    def test_none_and_timedelta_subclass(self):
        self.answer(None)
        self.assertEqual(probe.datetime_arg(self.values()[0]), ticks(dt.datetime(2000, 6, 1, 12)))
        self.assertEqual(probe.read_time(self.values()[1]), (1, ticks(dt.time(12)), UNTOUCHED))
        self.answer(Span(hours=3))
        self.assertEqual(probe.datetime_arg(self.values()[0]), KIND_UTC | ticks(dt.datetime(2000, 6, 1, 9)))
        self.assertEqual(probe.read_time(self.values()[1]), (2, ticks(dt.time(12)), 3 * TICKS_PER_HOUR))

    def test_offsets_far_beyond_a_day(self):
        # Offsets that fit a time span but no time zone: the instant leaves the DateTime range
        # (without arithmetic overflow), a time of day still wraps into its day.
        value, time = self.values()
        for offset in (LARGEST_SPAN, -LARGEST_SPAN, dt.timedelta(days=-10 ** 7), dt.timedelta(days=10 ** 6)):
            self.answer(offset)
            with self.subTest(offset=offset):
                with self.assertRaises(OverflowError) as cm:
                    probe.datetime_arg(value)
                self.assertEqual(str(cm.exception), DATETIME_OVERFLOW)
                expected = (ticks(dt.time(12)) - span_ticks(offset)) % TICKS_PER_DAY
                self.assertEqual(probe.datetime_arg(time), KIND_UTC | expected)
                self.assertEqual(probe.read_datetime(value), (2, ticks(value), span_ticks(offset)))

    def test_tzinfo_attribute_error(self):
        class Broken(dt.datetime):
            @property
            def tzinfo(self):
                raise RuntimeError("tzinfo unavailable")
        with self.assertRaises(RuntimeError):
            probe.datetime_arg(Broken(2000, 1, 1))


class ReadCallbacks(unittest.TestCase):
    def test_datetimes(self):
        cases = [
            (dt.datetime(2000, 1, 1, 12, 0), (1, ticks(dt.datetime(2000, 1, 1, 12)), UNTOUCHED)),
            (dt.datetime(2000, 1, 1, 12, 0, tzinfo=tz(hours=2)),
             (2, ticks(dt.datetime(2000, 1, 1, 12)), 72000000000)),
            (dt.datetime(1, 1, 1, tzinfo=tz(hours=1)), (2, 0, TICKS_PER_HOUR)),
            (dt.datetime.max.replace(tzinfo=tz(hours=-1)), (2, MAX_TICKS - 9, -TICKS_PER_HOUR)),
            (dt.datetime(2000, 1, 1, tzinfo=dt.timezone.utc), (2, ticks(dt.datetime(2000, 1, 1)), 0)),
            (dt.datetime(2000, 1, 1, tzinfo=NoOffset()), (1, ticks(dt.datetime(2000, 1, 1)), UNTOUCHED)),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(probe.read_datetime(value), expected)

    def test_dates_and_times(self):
        self.assertEqual(probe.read_date(dt.date(2024, 2, 29)), (1, ticks(dt.date(2024, 2, 29))))
        self.assertEqual(probe.read_date(dt.date(9999, 12, 31)), (1, ticks(dt.date(9999, 12, 31))))
        self.assertEqual(probe.read_time(dt.time(23, 59, 59, 999999)), (1, TICKS_PER_DAY - 10, UNTOUCHED))
        self.assertEqual(probe.read_time(dt.time(1, tzinfo=tz(hours=2))), (2, TICKS_PER_HOUR, 72000000000))
        self.assertEqual(probe.read_time(dt.time(1, tzinfo=tz(hours=-23, minutes=-59))),
                         (2, TICKS_PER_HOUR, -(23 * 60 + 59) * 600000000))

    def test_values_of_another_type_are_refused(self):
        cases = [
            (probe.read_datetime, dt.date(2000, 1, 1), "can't build DateTime from 'datetime.date'"),
            (probe.read_time, dt.datetime(2000, 1, 1), "can't build DateTime from 'datetime.datetime'"),
            (probe.read_date, dt.time(), "can't build DateTime from 'datetime.time'"),
            (probe.read_timedelta, 5, "can't build TimeSpan from 'int'"),
        ]
        for read, value, text in cases:
            with self.subTest(read=read.__name__):
                with self.assertRaises(TypeError) as cm:
                    read(value)
                self.assertEqual(str(cm.exception), text)

    def test_read_values_written_back(self):
        rng = random.Random(11)
        wrong = []
        for value in rng.sample(SAMPLES, 300):
            offset = dt.timedelta(minutes=rng.randint(-1439, 1439))
            aware = value.replace(tzinfo=dt.timezone(offset))
            rc, word, offset_ticks = probe.read_datetime(aware)
            back = probe.write_date_time_offset(word, offset_ticks)
            if rc != 2 or back != aware or back.utcoffset() != offset or back.replace(tzinfo=None) != value:
                wrong.append((aware, back))
        self.assertEqual(wrong[:5], [])


class TimeSpans(unittest.TestCase):
    def test_timedeltas_to_ticks(self):
        cases = [
            (dt.timedelta(0), 0),
            (dt.timedelta(days=-1), -864000000000),
            (dt.timedelta(days=-1, seconds=1), -863990000000),
            (dt.timedelta(microseconds=1), 10),
            (dt.timedelta(microseconds=-1), -10),
            (dt.timedelta(days=1, seconds=2, microseconds=3), 864020000030),
            (LARGEST_SPAN, 9223372036854775800),
            (-LARGEST_SPAN, -9223372036854775800),
            (Span(hours=-1), -TICKS_PER_HOUR),
        ]
        rng = random.Random(5)
        limit = LARGEST_SPAN // US
        for _ in range(2000):
            us = rng.randint(-limit, limit)
            cases.append((dt.timedelta(microseconds=us), us * 10))
        wrong = [(d, probe.read_timedelta(d)) for d, t in cases if probe.read_timedelta(d) != (1, t)]
        self.assertEqual(wrong[:5], [])

    def test_timedeltas_beyond_the_tick_range(self):
        for delta in (LARGEST_SPAN + US, -LARGEST_SPAN - US, LARGEST_SPAN + dt.timedelta(seconds=1),
                      dt.timedelta(days=10675200), dt.timedelta.max, dt.timedelta.min):
            with self.subTest(delta=delta):
                with self.assertRaises(OverflowError) as cm:
                    probe.read_timedelta(delta)
                self.assertEqual(str(cm.exception), TIMESPAN_OVERFLOW)

    def test_ticks_to_timedeltas(self):
        cases = [0, 9, -1, -9, -10, -19, 10, INT64_MAX, INT64_MIN, -864000000000, -863990000000,
                 864000000000 - 1, 123456789012345678]
        rng = random.Random(6)
        cases.extend(rng.randint(INT64_MIN, INT64_MAX) for _ in range(2000))
        cases.extend(rng.randint(-10 ** 12, 10 ** 12) for _ in range(1000))
        wrong = []
        for t in cases:
            got = probe.write_timedelta(t)
            if got != dt.timedelta(microseconds=truncated_us(t)):
                wrong.append((t, got))
            elif t % 10 == 0 and probe.read_timedelta(got) != (1, t):
                wrong.append((t, got, "back"))
        self.assertEqual(wrong[:5], [])
        self.assertEqual(probe.write_timedelta(-1), dt.timedelta(0))
        self.assertEqual(probe.write_timedelta(-10), dt.timedelta(microseconds=-1))


class WriteDateTime(unittest.TestCase):
    def test_fields_from_ticks(self):
        rng = random.Random(8)
        words = [0, 9, MAX_TICKS, TICKS_PER_DAY * 59, TICKS_PER_DAY * 365 * 4]
        words.extend(rng.randint(0, MAX_TICKS) for _ in range(3000))
        wrong = []
        for t in words:
            got = probe.write_date_time(t, 12345)
            if got != EPOCH + dt.timedelta(microseconds=t // 10) or got.tzinfo is not None:
                wrong.append((t, got))
        self.assertEqual(wrong[:5], [])

    def test_kinds(self):
        t = ticks(dt.datetime(2000, 2, 29, 13, 14, 15, 160000)) + 7   # the last digit is dropped
        local = dt.datetime(2000, 2, 29, 13, 14, 15, 160000)
        naive = probe.write_date_time(t, -5 * TICKS_PER_HOUR)
        self.assertEqual((naive, naive.tzinfo), (local, None))
        utc = probe.write_date_time(KIND_UTC | t, -5 * TICKS_PER_HOUR)
        self.assertIs(utc.tzinfo, dt.timezone.utc)
        self.assertEqual(utc.replace(tzinfo=None), local)
        for kind in (KIND_LOCAL, 3 << 62):
            got = probe.write_date_time(kind | t, -5 * TICKS_PER_HOUR)
            self.assertEqual(got.utcoffset(), dt.timedelta(hours=-5))
            self.assertEqual(got.replace(tzinfo=None), local)

    def test_date_time_offset_ignores_the_kind(self):
        t = ticks(dt.datetime(2020, 5, 17, 8, 30))
        for kind in (0, KIND_UTC, KIND_LOCAL):
            got = probe.write_date_time_offset(kind | t, 2 * TICKS_PER_HOUR)
            self.assertEqual(got, dt.datetime(2020, 5, 17, 8, 30, tzinfo=tz(hours=2)))
            self.assertEqual(got.utcoffset(), dt.timedelta(hours=2))
        if SUB_MINUTE_OFFSETS:
            got = probe.write_date_time_offset(t, 12345678)
            self.assertEqual(got.utcoffset(), dt.timedelta(microseconds=1234567))

    def test_values_python_cannot_hold(self):
        # Every interpreter refuses them in the same words (the 3.5 build says them itself); the
        # offset's text ends with the timedelta's repr, which differs between interpreters.
        t = ticks(dt.datetime(2000, 1, 1))
        past = MAX_TICKS + TICKS_PER_DAY
        zone = "offset must be a timedelta "
        for write, word, offset, text in ((probe.write_date_time, KIND_LOCAL | t, TICKS_PER_DAY, zone),
                                          (probe.write_date_time_offset, t, -TICKS_PER_DAY, zone),
                                          (probe.write_date_time_offset, t, INT64_MAX, zone),
                                          (probe.write_date_time_offset, past, INT64_MAX, zone),
                                          (probe.write_date_time, past, 0, "year 10000 is out of range"),
                                          (probe.write_date_time, KIND_UTC | past, 0, "year 10000 is out of range"),
                                          (probe.write_date_time, KIND_LOCAL | past, TICKS_PER_HOUR,
                                           "year 10000 is out of range"),
                                          (probe.write_date_time_offset, past, TICKS_PER_HOUR,
                                           "year 10000 is out of range"),
                                          (probe.write_date_time, TICKS_MASK, 0, "year 14614 is out of range")):
            with self.subTest(word=word, offset=offset):
                with self.assertRaises(ValueError) as cm:
                    write(word, offset)
                self.assertTrue(str(cm.exception).startswith(text), str(cm.exception))


class TimeZones(unittest.TestCase):
    def test_zones(self):
        hour = TICKS_PER_HOUR
        cases = [
            ((None, 2 * hour), dt.timedelta(hours=2), "UTC+02:00"),
            ((None, -(23 * 60 + 59) * 600000000), dt.timedelta(minutes=-(23 * 60 + 59)), "UTC-23:59"),
            ((None, hour + 5), dt.timedelta(hours=1), "UTC+01:00"),
            (("CET".encode("utf-16-le"), hour), dt.timedelta(hours=1), "CET"),
            (("".encode("utf-16-le"), 0), dt.timedelta(0), ""),
            (("Zone \u20ac \U0001F600".encode("utf-16-le"), -hour), dt.timedelta(hours=-1), "Zone \u20ac \U0001F600"),
            (("ABCD".encode("utf-16-le"), 0, 2), dt.timedelta(0), "AB"),
        ]
        for args, offset, name in cases:
            with self.subTest(args=args):
                zone = probe.write_timezone(*args)
                self.assertIsInstance(zone, dt.timezone)
                self.assertEqual(zone.utcoffset(None), offset)
                self.assertEqual(zone.tzname(None), name)

    def test_failures(self):
        cases = [
            ((None, TICKS_PER_DAY), ValueError),
            (("X".encode("utf-16-le"), -TICKS_PER_DAY), ValueError),
            ((b"\x00\xd8", 0), UnicodeDecodeError),
            ((None, 0, -2), SystemError),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                with self.assertRaises(error):
                    probe.write_timezone(*args)


class CallbackTables(unittest.TestCase):
    """Managed code reading values through the read table and making them again through the write
    table, by position, as the stand-in runtime does."""

    @classmethod
    def setUpClass(cls):
        lib = support.standin()
        cls.echo = lib.standin_probe_echo
        cls.echo.restype, cls.echo.argtypes = ctypes.py_object, [ctypes.c_int, ctypes.py_object]
        lib.standin_static_entry.restype = ctypes.c_void_p
        lib.standin_static_entry.argtypes = [ctypes.c_int, ctypes.c_int]
        cls.entry = lib.standin_static_entry

    def test_round_trips(self):
        aware = dt.datetime(2000, 1, 1, 12, tzinfo=tz(hours=2))
        cases = [
            (10, dt.datetime(2000, 1, 1, 12, 30), dt.datetime(2000, 1, 1, 12, 30)),
            (10, aware, aware),
            (11, dt.date(2024, 2, 29), dt.datetime(2024, 2, 29)),
            (12, dt.time(13, 14, 15, 16), dt.datetime(1, 1, 1, 13, 14, 15, 16)),
            (12, dt.time(1, tzinfo=tz(hours=2)), dt.datetime(1, 1, 1, 1, tzinfo=tz(hours=2))),
            (13, dt.timedelta(days=-1, seconds=1), dt.timedelta(days=-1, seconds=1)),
        ]
        for kind, value, expected in cases:
            with self.subTest(kind=kind, value=value):
                got = self.echo(kind, value)
                self.assertEqual((got, got.utcoffset() if kind != 13 else None),
                                 (expected, expected.utcoffset() if kind != 13 else None))
        with self.assertRaises(OverflowError):
            self.echo(13, dt.timedelta.max)

    def test_timezone_entry(self):
        make = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_char_p, ctypes.c_int, ctypes.c_int64)(self.entry(1, 11))
        zone = make("CET".encode("utf-16-le"), 3, TICKS_PER_HOUR)
        self.assertEqual((zone.utcoffset(None), zone.tzname(None)), (dt.timedelta(hours=1), "CET"))
        self.assertEqual(make(None, -1, 0), dt.timezone(dt.timedelta(0)))


if __name__ == "__main__":
    unittest.main()
