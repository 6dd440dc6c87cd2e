"""When the generic wrappers bind their managed entry points, in what order, and what a missing
entry point does; each scenario runs in a fresh interpreter."""
import unittest

import support

LIST = "Brelmo.Kestro.Generic.SiApiList_CBE911FC"
ENUMERABLE = "Brelmo.Kestro.Generic.SiApiEnumerable_CBE911FC"
ENUMERATOR = "Brelmo.Kestro.Generic.SiApiEnumerator_CBE911FC"
LIST_ENTRIES = [
    "SqLength", "Add", "Remove", "Clear", "SqContains", "SqGetItem", "SqGetItemNoCheck", "SqSetItem",
    "SqSetItemNoChek", "Insert", "RemoveAt", "Pop", "SqInplaceConcat", "SqInplaceRepeat", "MpSetItems",
    "MpRemoveItems", "Reverse", "Sort", "IndexBy", "CountOf", "EnsureCapacity", "btp_TypeOf", "btp_CastTo",
    "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable",
]
ITER_ENTRIES = ["MoveNext", "btp_TypeOf", "btp_CastTo", "btp_CastAs", "btp_IsAssignable"]
MISSING = -2146233069   # the stand-in's missing-method code, 0x80131513


def message(cls, method, code=MISSING):
    return ("While initializing the host for the '%s (Assembly=WrpInterop.Brelmo.Finance)' type, an error "
            "occurred - Method '%s' not found (error=%d)" % (cls, method, code))


# Runs steps on the string List of a fresh object and prints, per step, the generic entry points
# bound during it and its outcome: the error chain, newest first, or the repr of its result.
CHILD = """
import ctypes, json, os
import support
import brelmo.finance as finance
wrapper = ctypes.PyDLL(os.path.join(support.runtime_folder(), support.WRAPPER_NAME))
wrapper.standin_record_text.restype = ctypes.c_char_p
lib = support.standin()
owner = finance.ofx.billpay.PayeeRequest()

def binds():
    lines = wrapper.standin_record_text().decode().splitlines()
    wrapper.standin_record_clear()
    return [l.split(" ")[1] + " " + l.split(" ")[2] for l in lines
            if l.startswith("wrap.bind Brelmo.Kestro.Generic.") or l.startswith("wrap.bind Brelmo.Kestro.Interop.SiApiDisposable")]

def chain(e):
    out = []
    while e is not None:
        out.append([type(e).__name__, str(e), e.__cause__ is e.__context__])
        e = e.__cause__
    return out

binds()
steps = []
for step in STEPS:
    before = lib.standin_live_handles()
    try:
        result = repr(eval(step))
    except Exception as e:
        result = chain(e)
    steps.append([step, binds(), result, lib.standin_live_handles() - before])
print(json.dumps(steps))
"""


def run(steps, hide=None):
    env = {} if hide is None else {"BRELMO_STANDIN_HIDE": hide}
    r = support.run_python("STEPS = %r\n" % (steps,) + CHILD, **env)
    return r.data()


def bound(cls, entries, rc=0, last_rc=None):
    out = ["%s::%s rc=%d" % (cls, e, rc) for e in entries]
    if last_rc is not None:
        out[-1] = "%s::%s rc=%d" % (cls, entries[-1], last_rc)
    return out


class Binding(unittest.TestCase):
    def test_first_use_binds_the_list_then_its_enumerable_and_iteration_the_enumerator(self):
        steps = run([
            "setattr(owner, 'payee_accounts', ['a', 'b'])",
            "owner.payee_accounts.copy()",
            "owner.payee_accounts.copy()",
            "list(owner.payee_accounts)",
            "list(owner.payee_accounts)",
        ])
        self.assertEqual(steps[0][1:], [[], "None", 0])   # a Python list binds nothing
        self.assertEqual(steps[1][1], bound(LIST, LIST_ENTRIES) + bound(ENUMERABLE, ["GetEnumerator"]))
        self.assertEqual(steps[1][2], "['a', 'b']")
        self.assertEqual(steps[2][1], [])
        disposable = [b for b in steps[3][1] if "SiApiDisposable" in b]
        self.assertEqual([b for b in steps[3][1] if "SiApiDisposable" not in b], bound(ENUMERATOR, ITER_ENTRIES))
        self.assertTrue(disposable)
        self.assertEqual(steps[3][2], "['a', 'b']")
        self.assertEqual(steps[4][1], [])

    def test_a_missing_list_entry_point(self):
        for hidden, code in (("btp_IsAssignable", MISSING), ("SqSetItemNoChek", 0x1234)):
            with self.subTest(hidden):
                steps = run([
                    "owner.payee_accounts",
                    "owner.payee_accounts",
                    "setattr(owner, 'payee_accounts', ['a'])",
                    "type(owner.payee_accounts)",
                    "finance._kestro._generic._ListWrapper_CBE911FC._type_of()",
                    "finance._kestro._generic._ListWrapper_CBE911FC._cast_to(None)",
                ], hide="%s.%s=%d" % (LIST, hidden, code))
                error = [["TypeError", message(LIST, hidden, code), True]]
                upto = LIST_ENTRIES[:LIST_ENTRIES.index(hidden) + 1]
                self.assertEqual(steps[0][1:], [bound(LIST, upto, last_rc=code), error, 0])
                self.assertEqual(steps[1][1:], [[], error, 0])
                self.assertEqual(steps[2][1:], [[], "None", 0])
                self.assertEqual(steps[4][2], error)
                self.assertEqual(steps[5][2], error)

    def test_a_missing_enumerable_or_enumerator(self):
        dependency = "one or more refereced type is not initialized"
        rows = [
            # (hidden entry, step, what it raises, newest first)
            ("%s.GetEnumerator" % ENUMERABLE, "owner.payee_accounts",
             [["TypeError", dependency, True], ["TypeError", message(ENUMERABLE, "GetEnumerator"), True]]),
            ("%s.btp_TypeOf" % ENUMERATOR, "list(owner.payee_accounts)",
             [["TypeError", message(ENUMERATOR, "btp_TypeOf"), True]]),
            ("Brelmo.Kestro.Interop.SiApiDisposable.btp_IsAssignable", "list(owner.payee_accounts)",
             [["TypeError", dependency, True],
              ["TypeError", message("Brelmo.Kestro.Interop.SiApiDisposable", "btp_IsAssignable"), True]]),
        ]
        for hidden, step, errors in rows:
            with self.subTest(hidden):
                steps = run(["setattr(owner, 'payee_accounts', ['a'])", step, step], hide=hidden)
                self.assertEqual(steps[1][2], errors)
                self.assertEqual(steps[2][1:], [[], errors, 0])   # bound once, the same error again
                self.assertEqual(steps[1][3], 0)                  # the handles it got are released
        steps = run(["list(owner.payee_accounts)"], hide="%s.btp_TypeOf" % ENUMERATOR)
        self.assertEqual([b for b in steps[0][1] if ENUMERATOR in b],
                         ["%s::MoveNext rc=0" % ENUMERATOR, "%s::btp_TypeOf rc=%d" % (ENUMERATOR, MISSING)])


if __name__ == "__main__":
    unittest.main()
