"""Decimals between Python and the managed decimal cell (lo, mid, hi, flags), driven through the
runtime's converters and callbacks directly (the probe extension)."""
import ctypes
import decimal
import random
import time
import unittest
from decimal import Decimal, DecimalTuple

import _brelmo_probe as probe

import support

MAX = 2 ** 96 - 1
SIGN = 1 << 31
ZERO = (0, 0, 0, 0)
TOO_LARGE = "value too large for .Net decimal"

# Exact arithmetic for the expected values.
EXACT = decimal.Context(prec=2000, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN, traps=[decimal.InvalidOperation])


def cell(mantissa, scale=0, negative=False):
    return (mantissa & 0xFFFFFFFF, (mantissa >> 32) & 0xFFFFFFFF, mantissa >> 64,
            (scale << 16) | (SIGN if negative else 0))


def expected_cell(value):
    """What the value converts to: at the largest scale up to 28 at which the value, rounded half to
    even, fits in 96 bits; None when it does not fit even as an integer."""
    sign, digits, exponent = value.as_tuple()
    if not any(digits):
        return ZERO
    significant = len(digits) - next(i for i, d in enumerate(digits) if d)
    if exponent >= 0:
        if significant + exponent > 29:
            return None
        m = int("".join(map(str, digits))) * 10 ** exponent
        return cell(m, 0, sign) if m <= MAX else None
    for scale in range(min(28, -exponent), -1, -1):
        q = value.quantize(Decimal(1).scaleb(-scale), rounding=decimal.ROUND_HALF_EVEN, context=EXACT)
        m = abs(int(q.scaleb(scale, context=EXACT)))
        if m <= MAX:
            return cell(m, scale, sign) if m else ZERO
    return None


def converted(value):
    """The probe's cell, or None when the conversion overflows."""
    try:
        return probe.decimal_arg(value)
    except OverflowError as e:
        if str(e) != TOO_LARGE:
            raise
        return None


class MyDecimal(Decimal):
    pass


class DecimalArgument(unittest.TestCase):
    def test_edge_values(self):
        cases = [
            ("1.5", cell(15, 1)),
            ("-1.5", cell(15, 1, True)),
            ("-0", ZERO),
            ("0.000", ZERO),
            ("-0E-50", ZERO),
            ("0E+100", ZERO),
            (str(MAX), cell(MAX)),
            ("-" + str(MAX), cell(MAX, 0, True)),
            (str(MAX + 1), None),
            ("7E+28", cell(7 * 10 ** 28)),
            ("8E+28", None),
            ("1E+29", None),
            ("1E-28", cell(1, 28)),
            ("6E-29", cell(1, 28)),
            ("5E-29", ZERO),
            ("5.1E-29", cell(1, 28)),        # the digits after the rounding 5 count
            ("-5.0000000000001E-29", cell(1, 28, True)),
            ("9E-30", ZERO),
            ("1E-30", ZERO),
            ("1.5E-28", cell(2, 28)),
            ("2.5E-28", cell(2, 28)),
            ("7.9228162514264337593543950335", cell(MAX, 28)),
            ("7.9228162514264337593543950336", cell(7922816251426433759354395034, 27)),
            ("9.0000000000000000000000000000", cell(9 * 10 ** 27, 27)),
            ("0.99999999999999999999999999995", cell(10 ** 28, 28)),
            ("9.99999999999999999999999999999", cell(10 ** 28, 27)),
            # 29 digits kept, the 30th is 5: followed by a non-zero digit it rounds up, else to even.
            ("1.234567890123456789012345678850001", cell(12345678901234567890123456789, 28)),
            ("1.234567890123456789012345678850000", cell(12345678901234567890123456788, 28)),
            ("12345678901234567890123456788.50001", cell(12345678901234567890123456789)),
            ("12345678901234567890123456788.5", cell(12345678901234567890123456788)),
            # Rounded once: 7.92...0354|9 goes to 28 digits directly, not through ...0355.
            ("7.92281625142643375935439503549", cell(7922816251426433759354395035, 27)),
            ("7.92281625142643375935439503355", cell(7922816251426433759354395034, 27)),
            ("7.922816251426433759354395033501", cell(MAX, 28)),
            ("79228162514264337593543950335.5", None),
            ("79228162514264337593543950334.5", cell(MAX - 1)),
            ("79228162514264337593543950334.50001", cell(MAX)),
            ("-79228162514264337593543950335.4", cell(MAX, 0, True)),
            ("0." + "3" * 100000, cell(int("3" * 28), 28)),
            ("1E+999999999999999999", None),
            ("1E-999999999999999999", ZERO),
        ]
        for text, expected in cases:
            with self.subTest(value=text):
                value = Decimal(text)
                self.assertEqual(converted(value), expected)
                self.assertEqual(expected_cell(value), expected)

    def test_rounding_matches_the_decimal_module(self):
        rng = random.Random(2107)
        values = []
        for _ in range(3000):
            n = rng.randint(1, 40)
            digits = [rng.randint(1, 9)] + [rng.randint(0, 9) for _ in range(n - 1)]
            if rng.random() < 0.4:
                # a tie or a near-tie at some digit: 5 followed by zeros, maybe then a 1
                at = rng.randint(0, len(digits) - 1)
                digits[at:] = [5] + [0] * rng.randint(0, 8) + ([1] if rng.random() < 0.5 else [])
                digits[0] = digits[0] or 1
            exponent = rng.randint(-20, 30) - len(digits)   # -20 to 30 digits before the point
            values.append(DecimalTuple(rng.randint(0, 1), tuple(digits), exponent))
        for _ in range(1500):
            # around the largest mantissa, as an integer or as 7.92...
            extra = rng.randint(0, 6)
            m = rng.randint(MAX - 10 ** 6, MAX + 10 ** 6) * 10 ** extra + rng.randrange(10 ** extra)
            if rng.random() < 0.3:
                m = (m // 10 ** extra) * 10 ** extra + 5 * 10 ** extra // 10
            exponent = rng.choice((-28 - extra, -extra, -1 - extra, -27 - extra))
            values.append(DecimalTuple(0, tuple(int(c) for c in str(m)), exponent))
        wrong = []
        for t in values:
            value = Decimal(t)
            if converted(value) != expected_cell(value):
                wrong.append((str(value), converted(value), expected_cell(value)))
        self.assertEqual(wrong[:5], [])

    def test_huge_exponents_fail_at_once(self):
        started = time.time()
        for t in ((0, (1,), 2 ** 63 - 1), (0, (1,), 2 ** 64), (1, (7,), 10 ** 40), (0, (1, 0), 28)):
            with self.subTest(tuple=t):
                with self.assertRaises(OverflowError) as cm:
                    probe.decimal_arg(DecimalTuple(*t))
                self.assertEqual(str(cm.exception), TOO_LARGE)
        for t in ((0, (1,), -2 ** 63), (0, (1,), -2 ** 64), (0, (0,), 2 ** 64), (1, (0, 0), 10 ** 40)):
            with self.subTest(tuple=t):
                self.assertEqual(probe.decimal_arg(DecimalTuple(*t)), ZERO)
        self.assertLess(time.time() - started, 5)

    def test_decimal_tuples(self):
        cases = [
            ((0, (1, 5), -1), cell(15, 1)),
            ((1, (0, 0, 1, 5), -1), cell(15, 1, True)),
            ((0, (0,) * 40 + (1,), 0), cell(1)),
            ((0, (0,) * 40 + (7,), 28), cell(7 * 10 ** 28)),
            ((0, (), 0), ZERO),
            ((1, (0, 0, 0), 5), ZERO),
            ((0, (1,), 0), cell(1)),
            ((True, (2,), -28), cell(2, 28, True)),
        ]
        for t, expected in cases:
            with self.subTest(tuple=t):
                self.assertEqual(probe.decimal_arg(DecimalTuple(*t)), expected)
                self.assertEqual(probe.read_decimal_tuple(DecimalTuple(*t)), expected)

    def test_decimal_tuple_refusals(self):
        cases = [
            ((0, (1,), "F"), OverflowError, "value too large for .Net 'Decimal'"),
            ((1, (0,), "F"), OverflowError, "value too large for .Net 'Decimal'"),
            ((0, (), "n"), OverflowError, "value is not a number"),
            ((0, (), "N"), OverflowError, "value is not a number"),
            ((0, (1,), "x"), TypeError, "can't build 'Decimal' from exponent value 'x'"),
            ((0, (1,), "f"), TypeError, "can't build 'Decimal' from exponent value 'f'"),
            ((0, (1,), 1.5), TypeError, "unknown exponent type 'float'"),
            ((0, (1,), None), TypeError, "unknown exponent type 'NoneType'"),
            ((2, (1,), 0), ValueError, "decimal sign must be 0 or 1"),
            ((-1, (1,), 0), ValueError, "decimal sign must be 0 or 1"),
            ((2 ** 70, (1,), 0), ValueError, "decimal sign must be 0 or 1"),
            (("0", (1,), 0), TypeError, "decimal sign must be an int, not 'str'"),
            ((None, (1,), 0), TypeError, "decimal sign must be an int, not 'NoneType'"),
            ((0, [1], 0), TypeError, "decimal digits must be a tuple, not 'list'"),
            ((0, "1", 0), TypeError, "decimal digits must be a tuple, not 'str'"),
            ((0, (1, 10), 0), ValueError, "decimal digit must be between 0 and 9"),
            ((0, (1, -1), 0), ValueError, "decimal digit must be between 0 and 9"),
            ((0, (2 ** 70,), 0), ValueError, "decimal digit must be between 0 and 9"),
            ((0, (1, 1.0), 0), TypeError, "decimal digit must be an int, not 'float'"),
            ((0, (1, "2"), -40), TypeError, "decimal digit must be an int, not 'str'"),
        ]
        for t, error, text in cases:
            with self.subTest(tuple=t):
                for convert in (probe.decimal_arg, probe.read_decimal_tuple):
                    with self.assertRaises(error) as cm:
                        convert(DecimalTuple(*t))
                    self.assertEqual(str(cm.exception), text)

    def test_special_decimals(self):
        cases = [
            ("Infinity", "value too large for .Net 'Decimal'"),
            ("-Infinity", "value too large for .Net 'Decimal'"),
            ("NaN", "value is not a number"),
            ("-NaN", "value is not a number"),
            ("sNaN", "value is not a number"),
        ]
        for text, message in cases:
            with self.subTest(value=text):
                for convert in (probe.decimal_arg, probe.read_decimal):
                    with self.assertRaises(OverflowError) as cm:
                        convert(Decimal(text))
                    self.assertEqual(str(cm.exception), message)

    def test_other_values_are_refused(self):
        for value, name in ((1.5, "float"), (1, "int"), (None, "NoneType"), ("1.5", "str"),
                            ((0, (1,), 0), "tuple"), (decimal.Context(), "decimal.Context")):
            with self.subTest(value=value):
                for convert in (probe.decimal_arg, probe.read_decimal):
                    with self.assertRaises(TypeError) as cm:
                        convert(value)
                    self.assertEqual(str(cm.exception), "can't build Decimal from '%s'" % name)

    def test_subclasses_and_as_tuple(self):
        self.assertEqual(probe.decimal_arg(MyDecimal("-12.50")), cell(1250, 2, True))

        class Failing(Decimal):
            def as_tuple(self):
                raise KeyError("as_tuple")

        with self.assertRaises(KeyError):
            probe.decimal_arg(Failing("1"))

        class Tuple(DecimalTuple):
            pass

        # What as_tuple answers must be a DecimalTuple (a subclass counts); anything else, a plain
        # tuple of the right parts included, is refused as a value the converter cannot take.
        for answer, words in (((0, (1,), 0), None), (None, None), ("0", None),
                              (Tuple(1, (2, 5), -1), cell(25, 1, True))):
            Answering = type("Answering", (Decimal,), {"as_tuple": lambda self, answer=answer: answer})
            for convert in (probe.decimal_arg, probe.read_decimal):
                with self.subTest(answer=answer, convert=convert.__name__):
                    if words is not None:
                        self.assertEqual(convert(Answering("1")), words)
                        continue
                    with self.assertRaises(TypeError) as cm:
                        convert(Answering("1"))
                    self.assertEqual(str(cm.exception), "can't build Decimal from 'Answering'")

    def test_read_callbacks_agree(self):
        for text in ("1.5", "-7.9228162514264337593543950336", "0E-7", "123456789"):
            with self.subTest(value=text):
                value = Decimal(text)
                self.assertEqual(probe.read_decimal(value), probe.decimal_arg(value))
                self.assertEqual(probe.read_decimal_tuple(value.as_tuple()), probe.decimal_arg(value))


class WriteDecimal(unittest.TestCase):
    def test_cells(self):
        cases = [
            (cell(0, 2), "0.00"),
            (cell(12345, 2, True), "-123.45"),
            (cell(0), "0"),
            (cell(0, 0, True), "-0"),
            (cell(1), "1"),
            (cell(150, 2), "1.50"),
            (cell(MAX), str(MAX)),
            (cell(MAX, 28, True), "-7.9228162514264337593543950335"),
            (cell(1, 28), "1E-28"),
            (cell(10 ** 28, 28), "1.0000000000000000000000000000"),
        ]
        for words, text in cases:
            with self.subTest(text=text):
                got = probe.write_decimal(*words)
                self.assertIs(type(got), Decimal)
                self.assertEqual(str(got), text)

    def test_round_trips(self):
        rng = random.Random(2108)
        wrong = []
        for _ in range(3000):
            m = rng.choice((rng.randint(1, MAX), rng.randint(1, 10 ** rng.randint(1, 28)), MAX - rng.randint(0, 99)))
            scale, negative = rng.randint(0, 28), rng.random() < 0.5
            words = cell(m, scale, negative)
            value = probe.write_decimal(*words)
            digits = tuple(int(c) for c in str(m))
            if value.as_tuple() != (int(negative), digits, -scale) or probe.decimal_arg(value) != words:
                wrong.append((words, value))
        self.assertEqual(wrong[:5], [])

    def test_through_the_callback_tables(self):
        # Managed code reads a Decimal (read entry 4) or a DecimalTuple (entry 5) and makes it again
        # (write entry 7), by position.
        echo = support.standin().standin_probe_echo
        echo.restype, echo.argtypes = ctypes.py_object, [ctypes.c_int, ctypes.py_object]
        for kind, value, text in ((8, Decimal("-123.45"), "-123.45"), (8, Decimal("1.5E-28"), "2E-28"),
                                  (9, DecimalTuple(0, (1, 5, 0), -2), "1.50")):
            with self.subTest(value=value):
                self.assertEqual(str(echo(kind, value)), text)
        with self.assertRaises(OverflowError):
            echo(8, Decimal("NaN"))


if __name__ == "__main__":
    unittest.main()
