"""Iterating Lists: the enumerable's iteration entry, the Iter types over managed enumerators, their
context-manager methods and their cast methods."""
import unittest

import brelmo.finance as finance

import support

LIB = support.standin()
ofx = finance.ofx
GENERIC = finance._kestro._generic
DaysEnum = ofx.profile.DaysEnum


def strings(items):
    owner = ofx.billpay.PayeeRequest()
    owner.payee_accounts = list(items)
    return owner.payee_accounts


class Iteration(support.HandleCheckedTestCase):
    LIB = LIB

    def test_items_by_kind(self):
        b = ofx.Balance()
        owner = ofx.bank.StatementResponse()
        owner.balance_list = [b, None]
        days = ofx.profile.StopCheckProfile()
        days.processing_days_offs = [DaysEnum(4), DaysEnum(0)]
        rows = [
            (strings(["x", None, ""]), GENERIC._IterWrapper_CBE911FC, ["x", None, ""]),
            (owner.balance_list, GENERIC._IterWrapper_7FBD20FE, [b, None]),
            (days.processing_days_offs, GENERIC._IterWrapper_E8269947, [DaysEnum(4), DaysEnum(0)]),
        ]
        for l, iter_type, items in rows:
            with self.subTest(iter_type.__name__):
                it = iter(l)
                self.assertIs(type(it), iter_type)
                self.assertIs(iter(it), it)
                got = list(it)
                self.assertEqual(got, items)
                self.assertEqual([type(x) for x in got], [type(x) for x in items])
                with self.assertRaises(StopIteration):
                    next(it)
                with self.assertRaises(StopIteration):
                    next(it)

    def test_iterators_are_independent(self):
        l = strings("abc")
        first, second = iter(l), iter(l)
        self.assertIsNot(first, second)
        self.assertEqual((next(first), next(first), next(second)), ("a", "b", "a"))
        self.assertEqual(list(first), ["c"])   # a second loop continues where the first stopped

    def test_context_manager_and_changes_during_iteration(self):
        l = strings("ab")
        with iter(l) as it:
            self.assertIs(type(it), GENERIC._IterWrapper_CBE911FC)
            self.assertEqual(next(it), "a")
        self.assertIsNone(it.__exit__())
        self.assertIsNone(it.__exit__(None, None, None, None))
        with self.assertRaises(KeyError):
            with iter(l):
                raise KeyError("inside")
        it = iter(l)
        next(it)
        l.append("c")
        with self.assertRaisesRegex(RuntimeError, r"^Proxy error\(System.InvalidOperationException\): "
                                                  "Collection was modified"):
            next(it)

    def test_the_iter_type(self):
        l = strings("a")
        it = iter(l)
        T = type(it)
        with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
            T()
        with self.assertRaises(TypeError):
            type("Sub", (T,), {})
        self.assertTrue(repr(it).startswith("<brelmo.finance._kestro._generic._IterWrapper_CBE911FC object at "))
        self.assertIsInstance(hash(it), int)
        self.assertTrue(it == it)
        self.assertFalse(it == iter(l))
        self.assertEqual(T._type_of().full_name, "System.Collections.Generic.IEnumerator`1[System.String]")
        self.assertEqual(it.get_type().full_name, "System.Collections.Generic.List`1+Enumerator[System.String]")
        other = iter(strings("b"))
        days = iter(ofx.profile.StopCheckProfile().processing_days_offs)
        rows = [
            # (method, argument, code, the object's type or None)
            (T._cast_to, None, 1, None),
            (T._cast_to, other, 1, T),
            (T._cast_to, days, 0, None),
            (T._cast_to, l, 0, None),
            (T._cast_to, 42, 0, None),
            (T._cast_as, None, 0, None),
            (T._cast_as, other, 1, T),
            (T._cast_as, "text", 0, None),
            (it._cast_from, other, 0, None),
        ]
        for method, arg, code, obj_type in rows:
            with self.subTest(method=method.__name__, arg=repr(arg)):
                r = method(arg)
                self.assertEqual((r.code, type(r.obj)), (code, obj_type or type(None)))
        self.assertEqual(next(T._cast_as(other).obj), "b")
        self.assertEqual([T._is_assignable(x) for x in (other, days, l, None, 42)], [True, False, False, False, False])
        name = "brelmo.finance._kestro._generic._IterWrapper_CBE911FC"
        for arg, shown in ((it, name), (42, "int")):
            with self.assertRaises(TypeError) as cm:
                T._reinterpret_obj(arg)
            self.assertEqual(str(cm.exception), "cannot convert from  '%s' to '%s'" % (shown, name))


if __name__ == "__main__":
    unittest.main()
