"""Start-up of the module: the steps in order, their failure codes and chains, the hand-over of
callbacks to managed code and the shutdown at exit."""
import os
import re
import shutil
import unittest

import support
from support import IMPORT_CHAIN, run_python

EXCHANGE = "Brelmo.Kestro.Interop.ExchangeHost"
OBJECT = "Brelmo.Kestro.Interop.ObjectHost"
ASSEMBLY = "WrpInterop.Brelmo.Finance"

EXCHANGE_ENTRIES = [
    "GetTypeName", "SetExceptionCallback", "SetCatchAndClearErrorCallback", "SetU16StrBuilderCallback",
    "SetPyUnraisableStrBuilderCallback", "SetPyStrBuilderCallback", "SetPyBytesBuilderCallback",
    "SetPyObjApiCallbacks", "SetPyStaticCallbacks", "SetPyGenericCallbacks", "FreePendingArgs",
    "FreeInstance", "FreeInstance", "InitServices", "BoxStcTarget",
]
OBJECT_ENTRIES = [
    "ToStringOfObj", "ToStringOfStc", "GetHashOfObj", "GetHashOfStc", "IsEqualsOfObj", "IsEqualsOfStc",
    "IsTypeOf", "GetTypeName", "GetObjType", "GetStcType", "Dispose",
]
HAND_OVER = [
    "SetExceptionCallback", "SetCatchAndClearErrorCallback", "SetU16StrBuilderCallback",
    "SetPyStrBuilderCallback", "SetPyUnraisableStrBuilderCallback", "SetPyObjApiCallbacks",
    "SetPyStaticCallbacks", "SetPyGenericCallbacks", "SetPyBytesBuilderCallback", "InitServices",
]

MISSING_METHOD = -2146233069


def load_error(code):
    return "One or more errors occurred while loading the module 'brelmo.finance' (%d)" % code


def dependency(name, rest):
    return "Unable to import module dependencies. Cannot import the %s module. %s" % (name, rest)


def binding_message(cls, method, code):
    return ("While initializing the host for the '%s (Assembly=%s)' type, an error occurred - Method '%s' "
            "not found (error=%d)" % (cls, ASSEMBLY, method, code))


class SuccessfulStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run_python("""
            import json, sys
            import brelmo.finance as f
            k = f._kestro
            print(json.dumps({
                "version": [f.VERSION.view, str(f.VERSION), repr(f.VERSION)],
                "threshold": f._BACKWARD_COMPATIBILITY_THRESHOLD.view,
                "types": [f._ModuleVersionType.__name__, f._FieldDescrType.__name__, f._MixMethodDescrType.__name__],
                "kestro": [k.__name__, k._interop.__name__, k._generic.__name__],
                "children": [f.ofx.__name__, f.xbrl.__name__],
                "modules": sorted(m for m in sys.modules if m.startswith("brelmo")),
                "hooks": f.get_pyinstaller_hook_dirs(),
                "file": f.__file__,
            }))
        """)

    def test_import_succeeds_with_the_module_tree(self):
        self.assertEqual(self.result.rc, 0, self.result.err)
        d = self.result.data()
        self.assertEqual(d["version"], ["24.11.0.0", "24.11.0.0", "<brelmo.finance._ModuleVersionType: 24.11.0.0>"])
        self.assertEqual(d["threshold"], "22.6.0.0")
        self.assertEqual(d["types"], ["_ModuleVersionType", "_FieldDescrType", "_MixMethodDescrType"])
        self.assertEqual(d["kestro"], ["brelmo.finance._kestro", "brelmo.finance._kestro._interop",
                                       "brelmo.finance._kestro._generic"])
        self.assertEqual(d["children"], ["brelmo.finance.ofx", "brelmo.finance.xbrl"])
        # Namespace modules are attributes only, never entries of the table of loaded modules;
        # brelmo.pycore is imported only when a stream argument needs it.
        self.assertEqual(d["modules"], ["brelmo", "brelmo.finance", "brelmo.pygc", "brelmo.pyreflection"])

    def test_hook_folders(self):
        d = self.result.data()
        folder = os.path.dirname(d["file"])
        expected = [os.path.join(folder, "__pyinstaller")] + [
            os.path.join(folder, name, "__pyinstaller") for name in ("finance", "pyreflection", "pygc", "pycore")]
        self.assertEqual(d["hooks"], expected)

    def test_exactly_the_two_hosts_are_bound_in_order(self):
        expected = ["%s::%s" % (EXCHANGE, m) for m in EXCHANGE_ENTRIES] + \
                   ["%s::%s" % (OBJECT, m) for m in OBJECT_ENTRIES]
        self.assertEqual(self.result.binds(), expected)
        self.assertEqual(len(expected), 26)

    def test_callbacks_are_handed_over_in_order_before_the_object_host(self):
        record = self.result.record
        self.assertEqual(self.result.calls(), ["ExchangeHost." + m for m in HAND_OVER])
        init = record.index("managed.call ExchangeHost.InitServices")
        first_object_bind = next(i for i, l in enumerate(record) if l.startswith("wrap.bind " + OBJECT))
        self.assertLess(init, first_object_bind)

    def test_runtime_started_with_domain_and_properties_and_shut_down_at_exit(self):
        record = self.result.record
        folder = support.runtime_folder()
        self.assertEqual(record[0], "wrap.load " + os.path.join(folder, support.CORECLR_NAME))
        self.assertTrue(record[1].startswith("wrap.initialize exe="))
        self.assertTrue(record[1].endswith(" domain=BrelmoCLRHostDomain count=5"))
        assemblies = os.path.join(os.environ[support.ASSEMBLY_VAR], "WrpInterop.Brelmo.Finance") + ":" + folder
        self.assertEqual(record[2:7], [
            "wrap.property TRUSTED_PLATFORM_ASSEMBLIES=",
            "wrap.property APP_PATHS=" + assemblies,
            "wrap.property APP_NI_PATHS=" + assemblies,
            "wrap.property NATIVE_DLL_SEARCH_DIRECTORIES=" + assemblies,
            "wrap.property AppDomainCompatSwitch=UseLatestBehaviorWhenTFMNotSpecified",
        ])
        self.assertEqual(record[-1], "wrap.shutdown")
        self.assertEqual(record.count("wrap.shutdown"), 1)


class FailedStart(unittest.TestCase):
    """Each scenario: stand-in controls and the chain of errors the import ends with (newest first)."""

    def chain(self, expected_modules=None, prelude="", **env):
        r = run_python(prelude + IMPORT_CHAIN, **env)
        self.assertEqual(r.rc, 0, r.err)
        d = r.data()
        for name, _, linked, suppressed in d["chain"][:-1]:
            self.assertTrue(linked and suppressed, d["chain"])
        if expected_modules is not None:
            self.assertEqual(d["modules"], expected_modules)
        return [c[:2] for c in d["chain"]], r

    def test_reflection_module_missing(self):
        chain, _ = self.chain(expected_modules=["brelmo"], BRELMO_STANDIN_PYREFLECTION_FAIL="1")
        self.assertEqual(chain, [
            ["ImportError", load_error(-1009)],
            ["ImportError", dependency("brelmo.pyreflection", "The module not found or errors occurred while "
                                                              "initializing it.")],
            ["ImportError", "stand-in brelmo.pyreflection disabled"],
        ])

    def test_capsules(self):
        cases = [
            ({"BRELMO_STANDIN_PYREFLECTION_OMIT": "_C_APIT_Object"}, "brelmo.pyreflection._C_APIT_Object", -1009),
            ({"BRELMO_STANDIN_PYREFLECTION_OMIT": "_C_APIT_Type"}, "brelmo.pyreflection._C_APIT_Type", -1009),
            ({"BRELMO_STANDIN_PYREFLECTION_OMIT": "_C_APIT_Enum"}, "brelmo.pyreflection._C_APIT_Enum", -1009),
            ({"BRELMO_STANDIN_PYGC_OMIT": "_C_APIF"}, "brelmo.pygc._C_APIF", -1008),
        ]
        for env, capsule, code in cases:
            with self.subTest(capsule=capsule):
                chain, _ = self.chain(**env)
                self.assertEqual(chain[0], ["ImportError", load_error(code)])
                self.assertEqual(chain[1], ["ImportError", "can't import capsule '%s'" % capsule])
                self.assertEqual(len(chain), 3)   # onto the interpreter's own error

    def test_version_protocol(self):
        low = ("The %s module found has a version ('%s') that is lower than the referenced version of that "
               "module ('23.7.0.0').")
        incompatible = ("The installed version of the module ('24.11.0.0') is not compatible with the referenced "
                        "vesion of the module ('23.7.0.0'). The installed version of the module is not compatible "
                        "with the module versions < '23.7.0.1'. Update dendend module 'brelmo.finance' to a "
                        "latest version.")
        no_version = "The %s module found does not have 'VERSION' attribute to check version compatibility."
        no_threshold = ("The %s module found does not have 'BACKWARD_COMPATIBILITY_THRESHOLD' attribute to check "
                        "version compatibility.")
        cases = [
            ("PYREFLECTION", "brelmo.pyreflection", -1009, {"VERSION": "23.6.99.99"}, low % ("%s", "23.6.99.99")),
            ("PYGC", "brelmo.pygc", -1008, {"VERSION": "23.6.99.99"}, low % ("%s", "23.6.99.99")),
            ("PYGC", "brelmo.pygc", -1008, {"THRESHOLD": "23.7.0.1"}, incompatible),
            ("PYREFLECTION", "brelmo.pyreflection", -1009, {"OMIT": "VERSION"}, no_version),
            ("PYGC", "brelmo.pygc", -1008, {"OMIT": "_BACKWARD_COMPATIBILITY_THRESHOLD"}, no_threshold),
            # The threshold is read only once the version passed.
            ("PYGC", "brelmo.pygc", -1008, {"OMIT": "_BACKWARD_COMPATIBILITY_THRESHOLD", "VERSION": "1.0.0.0"},
             low % ("%s", "1.0.0.0")),
            # A version attribute without the family's layout is refused, never read blindly.
            ("PYGC", "brelmo.pygc", -1008, {"VERSION_KIND": "str"}, no_version),
            ("PYREFLECTION", "brelmo.pyreflection", -1009, {"VERSION_KIND": "short"}, no_version),
            ("PYGC", "brelmo.pygc", -1008, {"VERSION_KIND": "badview"}, no_version),
        ]
        for mod, name, code, controls, text in cases:
            env = dict(("BRELMO_STANDIN_%s_%s" % (mod, k), v) for k, v in controls.items())
            with self.subTest(module=name, controls=controls):
                chain, _ = self.chain(**env)
                message = text % ((name,) * text.count("%s")) if "%s" in text else text
                self.assertEqual(chain, [["ImportError", load_error(code)],
                                         ["ImportError", dependency(name, message)]])

    def test_boundary_versions_are_accepted(self):
        r = run_python(IMPORT_CHAIN, BRELMO_STANDIN_PYGC_VERSION="23.7.0.0", BRELMO_STANDIN_PYGC_THRESHOLD="23.7.0.0",
                       BRELMO_STANDIN_PYREFLECTION_VERSION="23.7.0.0",
                       BRELMO_STANDIN_PYREFLECTION_THRESHOLD="23.7.0.0")
        self.assertEqual(r.data()["chain"], [])

    def test_runtime_host_failures(self):
        cases = [
            ({"BRELMO_STANDIN_LOAD_FAIL": "1"}, "init coreclr wap"),
            ({"BRELMO_STANDIN_INIT_STATUS": "255"}, "coreclr_initialize failed - status:0xff"),
            ({"BRELMO_STANDIN_INIT_STATUS": "-2147024894"}, "coreclr_initialize failed - status:0x80070002"),
        ]
        for env, text in cases:
            with self.subTest(text=text):
                chain, _ = self.chain(**env)
                self.assertEqual(chain, [["ImportError", load_error(-1007)], ["TypeError", text]])

    def test_wrapper_library_missing(self):
        tree = support.TempTree({"netcore8.0/" + support.CORECLR_NAME: ""})
        try:
            chain, r = self.chain(**{support.NETCORE_VAR: tree.root})
        finally:
            tree.cleanup()
        self.assertEqual(chain, [["ImportError", load_error(-1007)], ["TypeError", "DynamicLibrary::load"]])
        self.assertEqual(r.record, [])

    def test_wrapper_function_missing(self):
        for symbol in ("initialize", "create_delegate", "shutdown", "is_domain_initialized", "load"):
            variant = os.path.join(support.platform_dir(), "variants", "no_" + symbol, support.WRAPPER_NAME)
            tree = support.TempTree(dict(("netcore8.0/" + k, v) for k, v in support.runtime_files(variant).items()))
            try:
                with self.subTest(symbol=symbol):
                    chain, r = self.chain(**{support.NETCORE_VAR: tree.root})
                    self.assertEqual(chain, [["ImportError", load_error(-1007)],
                                             ["TypeError", "No such symbol: coreclr_wrap_" + symbol]])
                    self.assertNotIn("wrap.shutdown", r.record)
            finally:
                tree.cleanup()

    def test_exchange_host_entry_missing(self):
        chain, r = self.chain(BRELMO_STANDIN_HIDE=EXCHANGE + ".SetPyStrBuilderCallback")
        self.assertEqual(chain, [["ImportError", load_error(-1007)],
                                 ["TypeError", binding_message(EXCHANGE, "SetPyStrBuilderCallback", MISSING_METHOD)]])
        # Binding stops at the missing entry; nothing is handed over.
        self.assertEqual(r.binds()[-2:], [EXCHANGE + "::SetPyUnraisableStrBuilderCallback",
                                          EXCHANGE + "::SetPyStrBuilderCallback"])
        self.assertEqual(r.calls(), [])

    def test_object_host_entry_missing(self):
        chain, r = self.chain(BRELMO_STANDIN_HIDE=OBJECT + ".Dispose=-5")
        self.assertEqual(chain, [["ImportError", load_error(-1007)],
                                 ["TypeError", binding_message(OBJECT, "Dispose", -5)]])
        self.assertEqual(len(r.binds()), 26)
        self.assertIn("managed.call ExchangeHost.InitServices", r.record)

    def test_managed_failure_during_hand_over_fails_the_start(self):
        for method in ("InitServices", "SetPyStaticCallbacks"):
            with self.subTest(method=method):
                chain, r = self.chain(BRELMO_STANDIN_RAISE_IN=method)
                self.assertEqual(chain, [
                    ["ImportError", load_error(-1007)],
                    ["RuntimeError", "Proxy error(System.InvalidOperationException): %s failed" % method],
                ])
                self.assertFalse(any(b.startswith(OBJECT) for b in r.binds()))

    def test_second_import_after_a_failed_start(self):
        code = """
            import json
            out = []
            for attempt in range(2):
                try:
                    import brelmo.finance
                    out.append(None)
                except ImportError as e:
                    out.append([str(e), type(e.__cause__).__name__, str(e.__cause__)])
            print(json.dumps(out))
        """
        cases = [
            ({"BRELMO_STANDIN_INIT_STATUS": "7"}, "TypeError", "coreclr_initialize failed - status:0x7"),
            ({"BRELMO_STANDIN_HIDE": EXCHANGE + ".InitServices"}, "TypeError",
             binding_message(EXCHANGE, "InitServices", MISSING_METHOD)),
            ({"BRELMO_STANDIN_RAISE_IN": "InitServices"}, "RuntimeError",
             "Proxy error(System.InvalidOperationException): InitServices failed"),
            ({"BRELMO_STANDIN_RAISE_IN": "SetPyStaticCallbacks"}, "RuntimeError",
             "Proxy error(System.InvalidOperationException): SetPyStaticCallbacks failed"),
        ]
        for env, cause_type, cause_text in cases:
            with self.subTest(env=env):
                r = run_python(code, **env)
                first, second = r.data()
                self.assertEqual(first[0], load_error(-1007))
                self.assertEqual(second[0], load_error(-1007))
                # the second attempt raises the first one's failure again
                self.assertEqual(first[1:], [cause_type, cause_text])
                self.assertEqual(second[1:], [cause_type, cause_text])
                # The runtime is loaded and initialised, and the services started, once at most.
                self.assertLessEqual(r.record.count("managed.call ExchangeHost.InitServices"), 1)
                self.assertEqual(len([l for l in r.record if l.startswith("wrap.load")]), 1)
                self.assertEqual(len([l for l in r.record if l.startswith("wrap.initialize")]), 1)


    def test_an_enumeration_that_cannot_be_built(self):
        built = ["ImportError", "Type initialization internal error (-1013) <brelmo.finance.ofx.bank.CheckStatusEnum>"]
        rows = [
            # (what becomes of enum.IntEnum, the errors below the enumeration's, newest first)
            ("enum.IntEnum = lambda *a, **k: object()",
             [["TypeError", "enum.IntEnum answered a 'object' object for 'CheckStatusEnum', not a type"]]),
            ("enum.IntEnum = lambda *a, **k: int",
             [["TypeError", "enum.IntEnum answered the type 'int' for 'CheckStatusEnum', not a new subtype of int"]]),
            ("enum.IntEnum = lambda *a, **k: type('Plain', (), {})",
             [["TypeError", "enum.IntEnum answered the type 'Plain' for 'CheckStatusEnum', not a new subtype of int"]]),
            ("enum.IntEnum = lambda *a, **k: type('Number', (int,), {})",
             [["AttributeError", "type object 'Number' has no attribute '_value2member_map_'"]]),
            ("def refuse(*a, **k):\n    raise LookupError('no enumerations')\nenum.IntEnum = refuse",
             [["LookupError", "no enumerations"]]),
            ("del enum.IntEnum",
             [["ImportError", "Unable to import the specified type IntEnum from the module enum. The type not found "
                              "or errors occurred while initializing it."],
              ["AttributeError", "module 'enum' has no attribute 'IntEnum'"]]),
        ]
        for change, below in rows:
            with self.subTest(change):
                # int itself is never given the enumeration's methods
                prelude = "import enum\n%s\nimport atexit\natexit.register(lambda: print(hasattr(int, '_type_of')))\n"
                chain, r = self.chain(prelude=prelude % change)
                self.assertEqual(chain, [["ImportError", load_error(-1006)], built] + below)
                self.assertTrue(r.out.endswith("False\n"), r.out)


# Makes the AT-th allocation of the interpreter from now on fail (that one alone).
NO_MEMORY_AT = """
import _brelmo_testhooks, json, sys
_brelmo_testhooks.set_nomemory(AT, AT + 1)
"""
CODE = re.compile(r"\((-1\d\d\d)\)")


class ModuleBuildFailures(unittest.TestCase):
    """The failure codes of the module's building steps, reached by making one allocation of the
    interpreter fail at points spread over the whole import: every import either succeeds or fails
    with its step's ImportError chained onto the type's or module's own, and the MemoryError (or
    what the interpreter's own code made of it) below them."""

    KNOWN = {-1002, -1003, -1005, -1006, -1007, -1008, -1009, -1013, -1014, -1015, -1016, -1017, -1018, -1020,
             -1021, -1004, -1001, -1019}

    def test_codes_over_the_import(self):
        codes = set()
        successes = 0
        at = 50
        while successes < 3 and at < 2000000:
            r = run_python("AT = %d\n" % at + NO_MEMORY_AT + IMPORT_CHAIN)
            with self.subTest(at=at):
                self.assertEqual(r.rc, 0, r.err[-2000:])
                chain = r.errors()
                successes = successes + 1 if not chain else 0
                if len(chain) > 1:
                    # the step's error, the type's or module's, then what the interpreter raised
                    found = [int(m.group(1)) for m in (CODE.search(c[1]) for c in chain[:-1]) if m]
                    self.assertEqual(chain[0][0], "ImportError", chain)
                    self.assertTrue(found and set(found) <= self.KNOWN, chain)
                    # (the enum module may end with a KeyError it was handling, or a SystemError)
                    self.assertIn(chain[-1][0], ("MemoryError", "SystemError", "KeyError"), chain)
                    codes.update(found)
            at += 1499
        # the root module's step, an enumeration and a type readied among them
        self.assertLessEqual({-1006, -1013, -1015}, codes)


class OutOfMemory(unittest.TestCase):
    """One allocation of the module's own C++ code fails (a preloaded allocator answers no memory
    for it): the import or the call fails with MemoryError, and no C++ exception leaves the module."""

    PRELOAD = os.environ.get("BRELMO_FAILING_NEW")

    def preloaded(self, code, **env):
        if not self.PRELOAD or os.environ.get("BRELMO_SANITIZE") == "1":
            self.skipTest("the sanitizers' allocator comes first")
        return run_python(code, LD_PRELOAD=self.PRELOAD, **env)

    def test_each_step_of_the_import(self):
        counted = self.preloaded("import ctypes, os, brelmo.finance\n"
                                 "print(ctypes.CDLL(os.environ['LD_PRELOAD']).failing_new_seen())",
                                 BRELMO_FAIL_NEW_COUNT="1")
        total = int(counted.out.split()[-1])
        self.assertGreater(total, 100)
        ends = set()
        for at in sorted(set(list(range(1, 12)) + list(range(12, total + 1, max(1, total // 24))) + [total])):
            with self.subTest(at=at):
                r = self.preloaded(IMPORT_CHAIN, BRELMO_FAIL_NEW_AT=str(at))
                self.assertEqual(r.rc, 0, r.err)
                self.assertNotIn("terminate", r.err)
                chain = r.errors()
                if chain:
                    # the failing step's error, any type's error below it, then the MemoryError
                    self.assertEqual(chain[-1], ["MemoryError", ""])
                    self.assertIn(chain[0][1], [load_error(-1007), load_error(-1006)])
                    self.assertTrue(all(c[0] == "ImportError" for c in chain[:-1]), chain)
                ends.add(tuple(c[1] for c in chain[:2]))
        # the runtime host's start, registering a type, and an enumeration's member table
        self.assertIn((load_error(-1007), ""), ends)
        self.assertIn((load_error(-1006), ""), ends)
        self.assertTrue(any("(-1013)" in e[1] for e in ends if len(e) > 1), ends)

    def test_calls_after_the_import(self):
        r = self.preloaded("""
            import ctypes, json, os
            import support
            import brelmo.finance as f
            lib = support.standin()
            arm = ctypes.CDLL(os.environ["LD_PRELOAD"]).failing_new_arm

            class Items(object):   # a sequence that is not a list: read whole before the first store
                def __len__(self):
                    return 2
                def __getitem__(self, i):
                    if not 0 <= i < 2:
                        raise IndexError(i)
                    return "new%d" % i

            owner = f.ofx.billpay.PayeeRequest()
            owner.payee_accounts = ["a", "b", "c"]
            l = owner.payee_accounts
            steps = [
                ("iteration", lambda: list(iter(l))),   # the first: the iterator's type is looked up by name
                ("slice", lambda: l.__setitem__(slice(0, 2), Items())),
            ]
            out = []
            for name, step in steps:
                before = lib.standin_live_handles()
                arm(1)
                try:
                    step()
                    result = None
                except Exception as e:
                    result = type(e).__name__
                arm(0)
                out.append([name, result, list(l), lib.standin_live_handles() - before])
            print(json.dumps(out))
        """)
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(r.data(), [
            ["iteration", "MemoryError", ["a", "b", "c"], 0],
            ["slice", "MemoryError", ["a", "b", "c"], 0],
        ])


class RuntimeParts(unittest.TestCase):
    """The runtime starts with its hosts alone: its assembly part (the generated classes) loads when
    a class is first looked up, its document part (and the XML engine) when the first member is."""

    CODE = """
        import json
        import brelmo.finance as f
        def mapped():
            with open("/proc/self/maps") as m:
                text = m.read()
            return [name in text for name in ("libstandin_assembly", "libstandin_documents", "libxml2")]
        out = [mapped()]
        try:
            account = f.ofx.BankAccount()
            account.bank_id = "x"
            out.append(account.bank_id)
        except (RuntimeError, TypeError) as e:
            out.append("%s: %s" % (type(e).__name__, e))
        out.append(mapped())
        print(json.dumps(out))
    """

    def test_loaded_at_the_first_use(self):
        r = run_python(self.CODE)
        self.assertEqual(r.data(), [[False, False, False], "x", [True, True, True]], r.err)
        loads = [l for l in r.record if l.startswith("managed.load ")]
        self.assertEqual(loads, ["managed.load libstandin_assembly.so", "managed.load libstandin_documents.so"])

    def test_missing_parts(self):
        folder = support.runtime_folder()
        cases = [
            # no part: the class is not found when its entry points are bound
            ([], "TypeError: ", "(error=%d)" % -2146233054, [False, False, False]),
            # the assembly part alone: the first member fails with a managed error
            (["libstandin_assembly.so"], "RuntimeError: Proxy error(System.IO.FileNotFoundException): Could not "
             "load the part '%s/libstandin_documents.so'", "", [True, False, False]),
        ]
        for parts, start, end, after in cases:
            with self.subTest(parts=parts):
                tree = support.TempTree({})
                try:
                    copy = tree.path("netcore8.0")
                    os.makedirs(copy)
                    for name, source in support.runtime_files().items():
                        shutil.copy(source, os.path.join(copy, name))
                    for name in parts:
                        shutil.copy(os.path.join(folder, name), os.path.join(copy, name))
                    r = run_python(self.CODE, **{support.NETCORE_VAR: tree.root})
                    before, failure, mapped_after = r.data()
                    self.assertEqual(before, [False, False, False])
                    self.assertTrue(failure.startswith(start.replace("%s", copy)), failure)
                    self.assertTrue(failure.endswith(end), failure)
                    self.assertEqual(mapped_after, after)
                finally:
                    tree.cleanup()


if __name__ == "__main__":
    unittest.main()
