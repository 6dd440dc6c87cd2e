"""What a List hands to managed code: the entry points each operation calls, in order, with their
numeric arguments, from the stand-in's call log."""
import ctypes
import os
import unittest

os.environ["BRELMO_STANDIN_LOG_GENERIC"] = "1"   # read when the first list call is logged

import brelmo.finance as finance  # noqa: E402

import support  # noqa: E402

LIB = support.standin()
WRAPPER = ctypes.PyDLL(os.path.join(support.runtime_folder(), support.WRAPPER_NAME))
WRAPPER.standin_record_text.restype = ctypes.c_char_p
ofx = finance.ofx


def strings(items):
    owner = ofx.billpay.PayeeRequest()
    owner.payee_accounts = list(items)
    return owner.payee_accounts


def balances(n):
    owner = ofx.bank.StatementResponse()
    owner.balance_list = [ofx.Balance() for _ in range(n)]
    return owner.balance_list


def calls(op, target):
    """The list entry points that `op(target)` called, as "<Method> <args>"."""
    WRAPPER.standin_record_clear()
    try:
        op(target)
    except Exception as e:
        failure = type(e).__name__
    else:
        failure = None
    lines = WRAPPER.standin_record_text().decode().splitlines()
    got = [l.split(" ", 1)[1].split(".", 1)[1] for l in lines if l.startswith("managed.call SiApiList_")]
    return got, failure


TEN = [str(i) for i in range(10)]


def assign(key, value):
    def op(l):
        l[key] = value(l) if callable(value) else value
    return op


def delete(key):
    def op(l):
        del l[key]
    return op


class CallLog(support.HandleCheckedTestCase):
    LIB = LIB

    def test_entry_points_and_arguments(self):
        rows = [
            # (operation, items of the List, calls, exception type or None)
            (delete(slice(2, 5)), TEN, ["SqLength", "MpRemoveItems 2 3 -1"], None),
            (delete(slice(8, 2, -1)), TEN, ["SqLength", "MpRemoveItems 3 6 -1"], None),
            (delete(slice(1, 8, 2)), TEN, ["SqLength", "MpRemoveItems 7 4 -2"], None),
            (delete(slice(9, 0, -3)), TEN, ["SqLength", "MpRemoveItems 9 3 -3"], None),
            (delete(slice(5, 2)), TEN, ["SqLength", "MpRemoveItems 5 0 -1"], None),
            (delete(slice(None, None, -2)), [], ["SqLength", "MpRemoveItems 0 0 -2"], None),
            (delete(slice(1, None, 2 ** 40)), TEN, ["SqLength", "MpRemoveItems 1 1 -1"], None),
            (lambda l: l[2 ** 32], TEN, ["SqLength"], "IndexError"),
            (lambda l: l[-11], TEN, ["SqLength", "SqGetItem -1"], "IndexError"),
            (lambda l: l * 0, TEN, ["SqLength"], None),
            (lambda l: l * -3, TEN, ["SqLength"], None),
            (lambda l: l[5:2], TEN, ["SqLength"], None),
            (assign(slice(1, 1), []), TEN, ["SqLength"], None),
            (assign(slice(1, 1), ["x"]), TEN, ["SqLength"], "ValueError"),
            (assign(slice(None, None, 5), ["x", "y"]), TEN,
             ["SqLength", "SqSetItemNoChek 0", "SqSetItemNoChek 5"], None),
            (assign(slice(None, None, 2), lambda l: strings("abcde")), TEN,
             ["SqLength", "SqLength", "MpSetItems 0 5 2"], None),
            (assign(slice(3, 3), lambda l: strings("")), TEN, ["SqLength", "SqLength", "MpSetItems 3 0 1"], None),
            (assign(slice(None, None, -1), lambda l: l), ["a", "b"],
             ["SqLength", "SqLength", "MpSetItems 1 2 -1"], None),
            (lambda l: l.pop(), TEN, ["Pop 0 0"], None),
            (lambda l: l.pop(-1), TEN, ["Pop 1 -1"], None),
            (lambda l: l.pop(None), TEN, ["Pop 1 0"], None),
            (lambda l: l.pop(2 ** 40), TEN, [], "IndexError"),
            (lambda l: l.index("3"), TEN, ["IndexBy 0 0 0 0"], None),
            (lambda l: l.index("3", -3), TEN, ["IndexBy 1 -3 0 0"], "ValueError"),
            (lambda l: l.index("3", 1, 2), TEN, ["IndexBy 1 1 1 2"], "ValueError"),
            (lambda l: l.index("3", -2 ** 40, 2 ** 40), TEN, ["IndexBy 1 -2147483648 1 2147483647"], None),
            (lambda l: l.insert(-1, "x"), TEN, ["Insert -1"], None),
            (lambda l: l.insert(2 ** 40, "x"), TEN, ["Insert 2147483647"], None),
            (lambda l: l.extend([]), TEN, ["EnsureCapacity 0"], None),
            (lambda l: l.extend(()), TEN, ["EnsureCapacity 0"], None),
            (lambda l: l.extend(iter([])), TEN, [], None),
            (lambda l: l.extend(["x", "y"]), TEN, ["EnsureCapacity 2", "Add", "Add"], None),
            (lambda l: l.extend("xy"), TEN, ["EnsureCapacity 2", "Add", "Add"], None),
            (lambda l: l.extend(strings("xy")), TEN, ["SqInplaceConcat 0"], None),
            (lambda l: l.extend(5), TEN, [], "ValueError"),
            (lambda l: l.sort(reverse=[0]), TEN, ["Sort 1"], None),
            (lambda l: l.sort(key=len), TEN, [], "ValueError"),
            (lambda l: l.__imul__(3), ["a"], ["SqLength", "SqInplaceRepeat 3"], None),
            (lambda l: l.__imul__(0), ["a"], ["SqInplaceRepeat 0"], None),
            (lambda l: l.__imul__(-2 ** 40), ["a"], ["SqInplaceRepeat -2147483648"], None),
            (lambda l: l.__imul__(2 ** 40), ["a"], ["SqLength"], "MemoryError"),
            (lambda l: l.copy(), ["a", "b"], ["SqLength", "SqGetItemNoCheck 0", "SqGetItemNoCheck 1"], None),
            (lambda l: l * 2, ["a", "b"], ["SqLength", "SqGetItemNoCheck 0", "SqGetItemNoCheck 1"], None),
            (lambda l: l.remove("zz"), TEN, ["Remove"], "ValueError"),
        ]
        for op, items, want, failure in rows:
            with self.subTest(calls=want, items=len(items)):
                self.assertEqual(calls(op, strings(items)), (want, failure))

    def test_a_class_list_converts_before_it_calls(self):
        l = balances(1)
        self.assertEqual(calls(lambda x: x.extend("xy"), l), (["EnsureCapacity 2"], "TypeError"))
        self.assertEqual(calls(lambda x: x.append(3), l), ([], "TypeError"))
        self.assertEqual(calls(lambda x: x.__setitem__(9, 3), l), (["SqLength"], "TypeError"))
        self.assertEqual(calls(lambda x: x.__setitem__(9, None), l), (["SqLength", "SqSetItem 9"], "IndexError"))
        self.assertEqual(calls(lambda x: None in x, l), (["SqContains"], None))


if __name__ == "__main__":
    unittest.main()
