"""The generated module tree against the API description: every namespace module, enumeration
and class with its names, bases, marks, method tables, constructors, methods with their overloads
and argument shapes, static members, indexers and properties of every kind; lazy binding;
property round trips and casts through representative blocks; enumeration pickling."""
import copy
import datetime
import decimal
import enum
import glob
import json
import os
import pickle
import sys
import unittest

import brelmo.finance as finance

import catalog
import support

PLAIN = ("str", "bool", "enum", "object", "list")
CAST_METHODS = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"]
ENUM_METHODS = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum", "_cast_as",
                "_is_assignable", "get_type"]
MARKS = ["_brelmo_clr_host", "_brelmo_clr_castable_obj"]
VALUE_TYPES = {"str": (str, type(None)), "bool": bool, "int32": int, "uint16": int, "decimal": decimal.Decimal,
               "datetime": datetime.datetime}
LIB = support.standin()
LOG = catalog.MemberLog(LIB)
MODULES = catalog.MODULES
module = catalog.module
fnv_tag = catalog.fnv_tag
entry_class = catalog.entry_class


class Tree(support.HandleCheckedTestCase):
    LIB = LIB

    def test_modules_enumerations_and_classes(self):
        counts = [0, 0, 0]
        pool = catalog.live_objects()
        for name, data in MODULES.items():
            m = module(name)
            self.assertEqual(m.__name__, name)
            self.assertNotIn(name, sys.modules)
            public = sorted(k for k in vars(m) if not k.startswith("__"))
            expected = sorted(data["children"] + [e["name"] for e in data["enums"]] +
                              [c["name"] for c in data["classes"]])
            self.assertEqual(public, expected, name)
            for e in data["enums"]:
                t = getattr(m, e["name"])
                counts[0] += 1
                with self.subTest(enum=e["name"]):
                    self.assertTrue(issubclass(t, enum.IntEnum))
                    # named from the importable module, so that pickle can find it
                    self.assertEqual((t.__name__, t.__module__, t.__qualname__),
                                     (e["name"], "brelmo.finance", name[len("brelmo.finance."):] + "." + e["name"]))
                    self.assertEqual([(x.name, x.value) for x in t], [tuple(p) for p in e["members"]])
                    self.assertIs(t.__dict__["_brelmo_clr_castable_obj"], Ellipsis)
                    self.assertNotIn("_brelmo_clr_host", t.__dict__)
                    self.assertEqual([k for k in support.insertion_order(t) if k in ENUM_METHODS], ENUM_METHODS)
            for c in data["classes"]:
                t = getattr(m, c["name"])
                counts[1] += 1
                with self.subTest(cls=c["name"]):
                    self.assertEqual(t.__name__, c["name"])
                    self.assertEqual(t.__module__, name)
                    base = c["base"] or "builtins.object"
                    self.assertEqual("%s.%s" % (t.__base__.__module__, t.__base__.__name__), base)
                    self.assertIs(t.__dict__["_brelmo_clr_host"], None)
                    self.assertIs(t.__dict__["_brelmo_clr_castable_obj"], None)
                    own = [k for k in support.insertion_order(t) if k in CAST_METHODS]
                    self.assertEqual(own, CAST_METHODS)
                    for p in c["properties"]:
                        if p["kind"] in PLAIN:
                            counts[2] += 1
                            self.assertIn(p["py"], t.__dict__)
                    if c["marks"]:
                        for mark, key in (("additional", "_additional_interfaces"), ("implicit", "_implicit_interfaces")):
                            self.assertEqual(sorted(x.__name__ for x in t.__dict__[key]), sorted(c["marks"][mark]))
                    with self.assertRaises(TypeError):
                        type("Sub", (t,), {})
                    self.check_members(t, "%s.%s" % (data["namespace"], c["name"]), c, pool)
        self.assertEqual(counts[:2], [83, 744])

    def check_members(self, t, managed, c, pool):
        """The members of a class against its description; a live object of the class (when one
        is reachable) shows its property values, an object never initialised the shapes."""
        own = ([m["py"] for m in c["methods"]] + CAST_METHODS + [p["py"] for p in c["properties"]] +
               (["_additional_interfaces", "_implicit_interfaces"] if c["marks"] else []) + MARKS +
               [f["py"] for f in c["static_fields"]])
        self.assertEqual([k for k in support.insertion_order(t) if not k.startswith("__")], own)
        self.assertEqual(sorted(k for k in t.__dict__ if not k.startswith("__")), sorted(own))
        indexer = c["indexer"] or {}
        slots = {"__getitem__": bool(indexer), "__setitem__": bool(indexer.get("set")),
                 "__delitem__": bool(indexer.get("set")), "__iter__": bool(c["iterable_element"])}
        self.assertEqual(dict((k, k in t.__dict__) for k in slots), slots)
        live = catalog.instance_of(t, pool)
        target = t.__new__(t) if live is None else live
        if c["constructible"]:
            self.check_shape(t, c["constructors"])
        else:
            for args in ((), (object(),)):
                with self.assertRaises(TypeError) as cm:
                    t(*args)
                self.assertEqual(str(cm.exception), "type has no available constructor")
        for m in c["methods"]:
            self.assertIs(isinstance(t.__dict__[m["py"]], staticmethod), m["static"], m["py"])
            self.check_shape(getattr(t if m["static"] else target, m["py"]), m["overloads"], m["py"])
            if m["static"]:
                LOG.keys()
                args = [None if catalog.refusal(p, None) is None else catalog.plain(p)
                        for p in m["overloads"][0]["params"]]
                self.assertIsNone(getattr(t, m["py"])(*args))
                self.assertEqual(LOG.keys(), [catalog.entry_key(managed, "call", 0, m["managed"])])
        for f in c["static_fields"]:
            value = getattr(t, f["py"])
            self.assertIs(type(value), VALUE_TYPES[f["kind"]])
            self.assertEqual(getattr(target, f["py"]), value)
        for p in c["properties"]:
            if p["access"] == "ro":
                with self.assertRaises(AttributeError):
                    setattr(target, p["py"], None)
            if live is not None:
                self.check_value(live, p)
        if indexer and live is not None:
            with self.assertRaises(IndexError) as cm:
                live[len(catalog.iter_items(live))]
            self.assertEqual(str(cm.exception), "list index out of range")

    def check_shape(self, call, overloads, name=None):
        """Called with objects no converter takes: a method without parameters refuses any
        argument; otherwise each overload's parser answers, the first converter's message (a list
        of them, in overload order, for an overloaded member)."""
        if name and len(overloads) == 1 and not overloads[0]["params"]:
            with self.assertRaises(TypeError) as cm:
                call(object())
            self.assertRegex(str(cm.exception), r"%s\(\) takes no arguments \(1 given\)" % name)
            return
        count = len(overloads[0]["params"]) if len(overloads) == 1 else 1
        with self.assertRaises(TypeError) as cm:
            call(*[object()] * max(1, count))
        messages = cm.exception.args[0] if len(overloads) > 1 else [str(cm.exception)]
        self.assertEqual(len(messages), len(overloads))
        for got, o in zip(messages, overloads):
            self.assertIsInstance(got, str)
            if o["params"]:
                self.assertEqual(got, catalog.refusal(o["params"][0], object())[1])

    def check_value(self, obj, p):
        kind = p["kind"]
        value = getattr(obj, p["py"])
        if kind == "enum":
            self.assertIsInstance(value, catalog.ENUMS[p["type"]], p["py"])
        elif kind == "object":
            self.assertIsInstance(value, (catalog.TYPES[p["type"]], type(None)), p["py"])
        elif kind == "list":
            self.assertEqual(type(value).__name__, "_ListWrapper_" + fnv_tag(p["type"]), p["py"])
        else:
            self.assertIsInstance(value, VALUE_TYPES[kind], p["py"])


class Pickling(unittest.TestCase):
    def test_every_member_round_trips(self):
        protocols = range(pickle.HIGHEST_PROTOCOL + 1)
        for name, data in MODULES.items():
            for e in data["enums"]:
                t = getattr(module(name), e["name"])
                with self.subTest(enum=e["name"]):
                    for p in protocols:
                        for m in t:
                            self.assertIs(pickle.loads(pickle.dumps(m, p)), m)
                        # the pure-Python pickler names globals by its own rules
                        first = list(t)[0]
                        self.assertIs(pickle._loads(pickle._dumps(first, p)), first)
                    for p in range(4, pickle.HIGHEST_PROTOCOL + 1):
                        self.assertIs(pickle.loads(pickle.dumps(t, p)), t)

    def test_members_inside_containers_and_copies(self):
        E = finance.ofx.AccountEnum
        B = finance.ofx.BalanceEnum
        value = {"a": [E.SAVINGS, B(0)], "b": (E.SAVINGS,)}
        for p in (0, 2, pickle.HIGHEST_PROTOCOL):
            back = pickle.loads(pickle.dumps(value, p))
            self.assertIs(back["a"][0], E.SAVINGS)
            self.assertIs(back["b"][0], E.SAVINGS)
            self.assertIs(back["a"][1], B(0))
        self.assertIs(copy.copy(E.SAVINGS), E.SAVINGS)
        self.assertIs(copy.deepcopy(value)["a"][0], E.SAVINGS)


def pickle_refusal(obj, protocol):
    """The interpreter's words for an object it will not copy or pickle (the 3.5 build says 3.6's):
    from protocol 2 its type's full name, below 2 the short one."""
    t = type(obj)
    name = "%s.%s" % (t.__module__, t.__name__) if protocol >= 2 else t.__name__
    if sys.version_info < (3, 8):
        return "can't pickle %s objects" % name
    return "cannot pickle '%s' object" % name


class Copies(support.HandleCheckedTestCase):
    LIB = LIB

    def test_wrapped_objects_are_neither_copied_nor_pickled(self):
        owner = finance.ofx.bank.StatementResponse()
        owner.balance_list = [finance.ofx.Balance()]
        balances = owner.balance_list
        interop = finance._kestro._interop
        for obj in (finance.ofx.bank.BankMailRequest(), balances, iter(balances), finance.VERSION,
                    interop._StreamWrapper.__new__(interop._StreamWrapper)):
            refusals = [(copy.copy, 4), (copy.deepcopy, 4), (lambda x: x.__reduce__(), 0)]
            for p in range(pickle.HIGHEST_PROTOCOL + 1):
                refusals += [(lambda x, p=p: pickle.dumps(x, p), p), (lambda x, p=p: pickle._dumps(x, p), p),
                             (lambda x, p=p: x.__reduce_ex__(p), p)]
            for i, (refuse, protocol) in enumerate(refusals):
                with self.subTest(type=type(obj).__name__, case=i):
                    with self.assertRaises(TypeError) as cm:
                        refuse(obj)
                    self.assertEqual(str(cm.exception), pickle_refusal(obj, protocol))
        self.assertEqual(len(owner.balance_list), 1)


class EnumerationLifetime(unittest.TestCase):
    def test_the_module_keeps_every_enumeration_type(self):
        r = support.run_python("""
            import enum, gc, json, types, weakref
            import brelmo.finance as f
            account = f.ofx.BankAccount()
            account.account_type = f.ofx.AccountEnum.SAVINGS
            first = id(f.ofx.AccountEnum)
            refs = []

            def strip(m):
                for name, value in list(vars(m).items()):
                    if isinstance(value, types.ModuleType) and value.__name__.startswith(m.__name__ + "."):
                        strip(value)
                    elif isinstance(value, enum.EnumMeta):
                        refs.append(weakref.ref(value))
                        delattr(m, name)
            strip(f.ofx)
            strip(f.xbrl)
            gc.collect()
            member = account.account_type
            print(json.dumps([len(refs), sum(r() is not None for r in refs), id(type(member)) == first,
                              type(member).__name__, member.name]))
        """)
        self.assertEqual(r.data(), [83, 83, True, "AccountEnum", "SAVINGS"])


class LazyBinding(unittest.TestCase):
    def test_import_and_first_use(self):
        r = support.run_python("""
            import json
            import ctypes, os
            import brelmo.finance as f
            import support
            def binds():
                return [l.split()[1] for l in lib_wrap.standin_record_text().decode().splitlines() if l.startswith("wrap.bind")]
            lib_wrap = ctypes.CDLL(os.path.join(support.runtime_folder(), support.WRAPPER_NAME))
            lib_wrap.standin_record_text.restype = ctypes.c_char_p
            at_import = binds()
            f.ofx.BankAccount()
            after = binds()
            print(json.dumps([len(at_import), after[len(at_import):]]))
        """)
        n, later = r.data()
        self.assertEqual(n, 26)
        account = entry_class("Brelmo.Finance.Ofx.BankAccount")
        base = entry_class("Brelmo.Finance.Ofx.AbstractAccount")
        self.assertEqual(later[0], account + "::ctor_000_BankAccount")
        self.assertEqual(later[-6:], [account + "::btp_IsAssignable"] +
                         [base + "::" + e for e in ("btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs",
                                                     "btp_IsAssignable")])

    def test_hidden_entries(self):
        base = entry_class("Brelmo.Finance.Ofx.AbstractAccount")
        account = entry_class("Brelmo.Finance.Ofx.BankAccount")
        code = """
            import json
            import brelmo.finance as f
            out = []
            for attempt in range(2):
                for call in (lambda: f.ofx.BankAccount(), lambda: f.ofx.AbstractAccount._type_of()):
                    try:
                        call()
                        out.append(None)
                    except TypeError as e:
                        out.append([str(e), str(e.__cause__) if e.__cause__ else None])
            # members of an enumeration pass even when its class cannot be bound
            print(json.dumps(out))
        """
        message = ("While initializing the host for the '%s (Assembly=WrpInterop.Brelmo.Finance)' type, an error "
                   "occurred - Method 'btp_TypeOf' not found (error=-2146233069)" % base)
        r = support.run_python(code, BRELMO_STANDIN_HIDE=base + ".btp_TypeOf")
        chained = ["one or more refereced type is not initialized", message]
        self.assertEqual(r.data(), [chained, [message, None]] * 2)
        own = ("While initializing the host for the '%s (Assembly=WrpInterop.Brelmo.Finance)' type, an error "
               "occurred - Method 'set_BankId' not found (error=-5)" % account)
        r = support.run_python(code, BRELMO_STANDIN_HIDE=account + ".set_BankId=-5")
        self.assertEqual(r.data(), [[own, None], None] * 2)

    def test_enumeration_binding_failure(self):
        cls = entry_class("Brelmo.Finance.Ofx.AccountEnum")
        r = support.run_python("""
            import json
            import brelmo.finance as f
            E = f.ofx.AccountEnum
            out = [E.SAVINGS._cast_from(None).code]
            for call in (E._type_of, lambda: E._is_assignable(5), E.SAVINGS.get_type):
                try:
                    call()
                except TypeError as e:
                    out.append(str(e))
            a = f.ofx.BankAccount()
            a.account_type = E.SAVINGS
            out.append(int(a.account_type))
            print(json.dumps(out))
        """, BRELMO_STANDIN_HIDE=cls + ".btp_TypeOf")
        data = r.data()
        self.assertEqual(data[0], 0)
        self.assertEqual(len(set(data[1:4])), 1)
        self.assertIn("Method 'btp_TypeOf' not found", data[1])
        self.assertEqual(data[4], 1)


# Prints, per class of the catalog (managed name), the error chain its host check raises (newest
# first), or None when the class is usable.
HOST_CHECKS = """
import json
import catalog
out = {}
for t, managed, _ in catalog.CLASSES:
    try:
        t._type_of()
        out[managed] = None
    except TypeError as e:
        chain = []
        while e is not None:
            chain.append([str(e), e.__cause__ is e.__context__])
            e = e.__cause__
        out[managed] = chain
print(json.dumps(out))
"""


def binding_message(cls, method):
    return ("While initializing the host for the '%s (Assembly=WrpInterop.Brelmo.Finance)' type, an error "
            "occurred - Method '%s' not found (error=-2146233069)" % (cls, method))


class HostDependencies(unittest.TestCase):
    """Every class's host check consults the type it depends on (its base; for a collection class,
    the enumerable of its element type), as the API describes them."""

    MANAGED = dict(("%s.%s" % (m, c["name"]), "%s.%s" % (d["namespace"], c["name"]))
                   for m, d in MODULES.items() for c in d["classes"])   # Python full name: managed
    DEPENDS = {}   # managed class: (the managed type it depends on, None), or None
    for _t, _managed, _data in catalog.CLASSES:
        if _data.get("iterable_element"):
            _tag = fnv_tag(_data["iterable_element"])
            DEPENDS[_managed] = ("Brelmo.Kestro.Generic.SiApiEnumerable_" + _tag, "GetEnumerator")
        elif _data.get("base"):
            DEPENDS[_managed] = (MANAGED[_data["base"]], None)
        else:
            DEPENDS[_managed] = None

    def own_entry(self, name):
        """The entry that, hidden, fails the type's own binding."""
        if name.startswith("Brelmo.Kestro."):
            return name, "GetEnumerator"
        return entry_class(name), "btp_TypeOf"

    def expected(self, managed, hidden):
        """What the check of the class raises when the entries `hidden` are hidden: its own binding
        error, or the nearest failed type's one under the dependency error, or None."""
        own = self.own_entry(managed)
        if own in hidden:
            return [[binding_message(*own), True]]
        dep = self.DEPENDS[managed]
        while dep is not None:
            entry = self.own_entry(dep[0])
            if entry in hidden:
                return [["one or more refereced type is not initialized", True], [binding_message(*entry), True]]
            dep = self.DEPENDS.get(dep[0])
        return None

    def check(self, hidden):
        r = support.run_python(HOST_CHECKS, BRELMO_STANDIN_HIDE=",".join("%s.%s" % h for h in sorted(hidden)))
        got = r.data()
        self.assertEqual(sorted(got), sorted(self.DEPENDS))
        failed = 0
        for managed in sorted(got):
            with self.subTest(managed):
                self.assertEqual(got[managed], self.expected(managed, hidden))
                failed += got[managed] is not None
        return failed

    def test_every_dependency(self):
        # every type a class depends on fails its own binding
        hidden = set(self.own_entry(d[0]) for d in self.DEPENDS.values() if d)
        failed = self.check(hidden)
        self.assertGreater(failed, 0)
        self.assertLess(failed, len(self.DEPENDS))   # the classes that depend on nothing stay usable

    def test_one_base_and_one_enumerable(self):
        counts = {}
        for d in self.DEPENDS.values():
            if d:
                counts[d[0]] = counts.get(d[0], 0) + 1
        base = max((n, name) for name, n in counts.items() if not name.startswith("Brelmo.Kestro."))[1]
        enumerable = max((n, name) for name, n in counts.items() if name.startswith("Brelmo.Kestro."))[1]
        failed = self.check(set([self.own_entry(base), self.own_entry(enumerable)]))
        self.assertGreater(failed, counts[base] + counts[enumerable] - 1)


# Evaluates each step and prints, per step, the error chain it raised (newest first) or the type
# of its result, and the change of the stand-in's live-handle count across it (the step's own
# objects gone).
STEPS_CHILD = """
import gc, json
import support
import brelmo.finance as f
ofx, I, G = f.ofx, f._kestro._interop, f._kestro._generic
lib = support.standin()

def strings():
    owner = ofx.billpay.PayeeRequest()
    owner.payee_accounts = ["a"]
    return owner.payee_accounts

def balances():
    owner = ofx.bank.StatementResponse()
    owner.balance_list = [ofx.Balance()]
    return owner

def set_and_read(owner, name, value):
    try:
        setattr(owner, name, value)
    finally:
        value = getattr(owner, name)
        print(json.dumps(["read back", name, repr(list(value) if name.endswith("_list") else value)]))

out = []
for step in STEPS:
    gc.collect()
    before = lib.standin_live_handles()
    try:
        result = type(eval(step)).__name__
    except Exception as e:
        result = []
        while e is not None:
            result.append([type(e).__name__, str(e)])
            e = e.__cause__
    gc.collect()
    out.append([step, result, lib.standin_live_handles() - before])
print(json.dumps(out))
"""


class ErrorPendingAfterManagedCall(unittest.TestCase):
    """A type query, a cast or an assignability test whose managed entry leaves a Python error
    pending fails, whatever the status it answered, and releases what it answered."""

    def test_every_family_fails_and_releases_the_answer(self):
        status_list = "Brelmo.Kestro.Generic.SiApiList_CBE911FC"
        balance_list = "Brelmo.Kestro.Generic.SiApiList_7FBD20FE"
        status_iter = "Brelmo.Kestro.Generic.SiApiEnumerator_CBE911FC"
        balance_iter = "Brelmo.Kestro.Generic.SiApiEnumerator_7FBD20FE"
        rows = [
            # (entry class, entry, status it answers, step)
            (entry_class("Brelmo.Finance.Ofx.Balance"), "btp_TypeOf", 1, "ofx.Balance._type_of()"),
            (entry_class("Brelmo.Finance.Ofx.Balance"), "btp_CastAs", 1, "ofx.Balance._cast_as(ofx.Balance())"),
            (entry_class("Brelmo.Finance.Ofx.Balance"), "btp_CastTo", 1, "ofx.Balance._cast_to(ofx.Balance())"),
            (entry_class("Brelmo.Finance.Ofx.Balance"), "btp_ReInterpretObj", 1,
             "ofx.Balance._reinterpret_obj(ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.Status"), "btp_TypeOf", 0, "ofx.Status._type_of()"),
            (entry_class("Brelmo.Finance.Ofx.Status"), "btp_CastAs", 0, "ofx.Status._cast_as(ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.Status"), "btp_CastTo", 0, "ofx.Status._cast_to(ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.Status"), "btp_ReInterpretObj", 0,
             "ofx.Status._reinterpret_obj(ofx.Balance())"),
            (entry_class("Brelmo.Finance.Ofx.Currency"), "btp_IsAssignable", 1,
             "ofx.Currency._is_assignable(ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.Currency"), "btp_IsAssignable", 1,
             "set_and_read(ofx.Balance(), 'currency', ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.AccountEnum"), "btp_TypeOf", 1, "ofx.AccountEnum._type_of()"),
            (entry_class("Brelmo.Finance.Ofx.AccountEnum"), "btp_CastAs", 1, "ofx.AccountEnum._cast_as(ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.AccountEnum"), "btp_CastTo", 1, "ofx.AccountEnum._cast_to(ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.AccountEnum"), "btp_ReInterpretObj", 1,
             "ofx.AccountEnum._reinterpret_obj(ofx.Status())"),
            (entry_class("Brelmo.Finance.Ofx.AccountEnum"), "btp_GetType", 1, "ofx.AccountEnum.SAVINGS.get_type()"),
            (entry_class("Brelmo.Finance.Ofx.AccountEnum"), "btp_AsUniEnum", 1,
             "ofx.AccountEnum.SAVINGS._as_uni_enum()"),
            (entry_class("Brelmo.Finance.Ofx.AccountEnum"), "btp_IsAssignable", 1,
             "ofx.AccountEnum._is_assignable(ofx.Status())"),
            (status_list, "btp_TypeOf", 1, "G._ListWrapper_CBE911FC._type_of()"),
            (status_list, "btp_CastAs", 1, "G._ListWrapper_CBE911FC._cast_as(strings())"),
            (status_list, "btp_CastTo", 1, "G._ListWrapper_CBE911FC._cast_to(strings())"),
            (status_list, "btp_ReInterpretObj", 1, "G._ListWrapper_CBE911FC._reinterpret_obj(strings())"),
            (balance_list, "btp_CastAs", 0, "G._ListWrapper_7FBD20FE._cast_as(balances().balance_list)"),
            (balance_list, "btp_IsAssignable", 1, "G._ListWrapper_7FBD20FE._is_assignable(ofx.Status())"),
            (balance_list, "btp_IsAssignable", 1, "set_and_read(balances(), 'balance_list', ofx.Status())"),
            (status_iter, "btp_TypeOf", 1, "G._IterWrapper_CBE911FC._type_of()"),
            (status_iter, "btp_CastAs", 1, "G._IterWrapper_CBE911FC._cast_as(iter(strings()))"),
            (status_iter, "btp_CastTo", 1, "G._IterWrapper_CBE911FC._cast_to(iter(strings()))"),
            (balance_iter, "btp_CastAs", 0, "G._IterWrapper_7FBD20FE._cast_as(iter(balances().balance_list))"),
            (balance_iter, "btp_IsAssignable", 1, "G._IterWrapper_7FBD20FE._is_assignable(iter(strings()))"),
            ("Brelmo.Kestro.Interop.SiApiStream", "btp_TypeOf", 1, "I._StreamWrapper._type_of()"),
            ("Brelmo.Kestro.Interop.SiApiDisposable", "btp_CastTo", 1, "I._IDisposableWrapper._cast_to(iter(strings()))"),
            ("Brelmo.Kestro.Interop.SiApiDisposable", "btp_CastAs", 0, "I._IDisposableWrapper._cast_as(iter(strings()))"),
            ("Brelmo.Kestro.Interop.SiApiArrayList", "btp_ReInterpretObj", 1,
             "I._ArrListWrapper._reinterpret_obj(ofx.Status())"),
            ("Brelmo.Kestro.Interop.SiApiCntList", "btp_IsAssignable", 1, "I._IListWrapper._is_assignable(ofx.Status())"),
        ]
        control = ",".join(sorted(set("%s.%s=%d" % (cls, entry, status) for cls, entry, status, _ in rows)))
        r = support.run_python("STEPS = %r\n" % ([row[3] for row in rows],) + STEPS_CHILD,
                               BRELMO_STANDIN_ANSWER_RAISING=control)
        steps = r.data()
        for (cls, entry, status, step), (_, result, handles) in zip(rows, steps):
            with self.subTest(step, status=status):
                self.assertEqual(result, [["RuntimeError", "Proxy error(System.InvalidOperationException): %s.%s "
                                           "failed after it answered (test control)" % (cls, entry)]])
                self.assertEqual(handles, 0)
        # a refused assignment stores nothing
        self.assertIn('["read back", "currency", "None"]', r.out, r.err)
        self.assertIn('["read back", "balance_list", "[Brelmo.Finance.Ofx.Balance]"]', r.out)


class Properties(support.HandleCheckedTestCase):
    LIB = LIB

    def test_plain_kinds(self):
        ofx = finance.ofx
        a = ofx.BankAccount()
        self.assertIsNone(a.bank_id)
        for value in ("", "h\u00e9", "\u20ac", "\U0001F600", None):
            a.bank_id = value
            self.assertEqual(a.bank_id, value)
        a.account_type = ofx.AccountEnum.SAVINGS
        self.assertIs(a.account_type, ofx.AccountEnum.SAVINGS)
        errors = [
            (lambda: setattr(a, "bank_id", 5), TypeError, "can't build String from 'int'"),
            (lambda: setattr(a, "account_type", 1), TypeError, "can't build AccountEnum value from 'int'"),
            (lambda: setattr(a, "account_type", ofx.BalanceEnum(0)), TypeError,
             "can't build AccountEnum value from 'BalanceEnum'"),
            (lambda: setattr(a, "account_type", None), TypeError, "can't build AccountEnum value from 'NoneType'"),
            (lambda: delattr(a, "bank_id"), AttributeError, None),
            (lambda: ofx.BankAccount(1), TypeError, None),
            (lambda: ofx.BankAccount(x=1), TypeError, None),
        ]
        for call, exc, text in errors:
            with self.assertRaises(exc) as cm:
                call()
            if text:
                self.assertEqual(str(cm.exception), text)

    def test_bool_and_object_properties(self):
        ofx = finance.ofx
        info = ofx.BankAccountInfo()
        self.assertIs(info.support_transaction_detail_download, False)
        info.support_transaction_detail_download = True
        self.assertIs(info.support_transaction_detail_download, True)
        with self.assertRaises(TypeError) as cm:
            info.support_transaction_detail_download = 1
        self.assertEqual(str(cm.exception), "can't build bool from 'int'")
        self.assertIsNone(info.bank_account_from)
        account = ofx.BankAccount()
        account.bank_id = "B1"
        info.bank_account_from = account
        first, second = info.bank_account_from, info.bank_account_from
        self.assertIsNot(first, second)
        self.assertEqual(first, second)
        self.assertIs(type(first), ofx.BankAccount)
        first.bank_id = "B2"   # the same managed object
        self.assertEqual(account.bank_id, "B2")
        info.bank_account_from = None
        self.assertIsNone(info.bank_account_from)
        with self.assertRaises(TypeError) as cm:
            info.bank_account_from = ofx.Balance()
        self.assertEqual(str(cm.exception), "can't build BankAccount value from 'brelmo.finance.ofx.Balance'")

    def test_writes_read_back(self):
        # A setter takes the usual values of its kind in line and any other through its converter:
        # both reach managed code as written, whatever was written before.
        ofx = finance.ofx

        class Text(str):
            pass

        account, info, transfer = ofx.BankAccount(), ofx.BankAccountInfo(), ofx.TransferInfo()
        item = finance.xbrl.Item(None)
        rows = [
            (account, "bank_id", str, ["x", "", "h\u00e9", Text("ab"), "\U0001F600", None, "y"]),
            (info, "support_transaction_detail_download", bool, [True, False, True, False]),
            (info, "bank_account_from", ofx.BankAccount, [account, None, account]),
            (transfer, "account_from", ofx.AbstractAccount, [account, None, account]),   # a base of the value's type
            (item, "decimals", int, [7, ofx.AccountEnum.CD, -2 ** 31, 2 ** 31 - 1]),
        ]
        for target, prop, read_type, values in rows:
            for i, value in enumerate(values):
                with self.subTest(prop=prop, i=i):   # (3.6 keeps a passed subtest's values past tearDown)
                    setattr(target, prop, value)
                    got = getattr(target, prop)
                    if value is None:
                        self.assertIsNone(got)
                    else:
                        self.assertEqual((type(got), got), (read_type, value))

    def test_declared_type_and_casts(self):
        ofx = finance.ofx
        holder = [c for c in MODULES["brelmo.finance.ofx"]["classes"] if any(
            p["kind"] == "object" and p["type"] == "Brelmo.Finance.Ofx.AbstractAccount" and p["access"] == "rw"
            for p in c["properties"])]
        self.assertTrue(holder)
        account = ofx.BankAccount()
        account.bank_id = "X"
        results = [ofx.AbstractAccount._cast_as(account), ofx.AbstractAccount._cast_to(account),
                   ofx.BankAccount._cast_as(account)]
        for r in results:
            self.assertEqual(r.code, 1)
        base = results[0].obj
        self.assertIs(type(base), ofx.AbstractAccount)
        back = ofx.BankAccount._cast_as(base).obj
        self.assertIs(type(back), ofx.BankAccount)
        self.assertEqual(back.bank_id, "X")
        self.assertEqual(ofx.CreditCardAccount._cast_as(base).code, 0)
        self.assertIs(ofx.CreditCardAccount._is_assignable(base), False)
        self.assertIs(ofx.AbstractAccount._is_assignable(account), True)
        for x in (5, None):
            self.assertIs(ofx.AbstractAccount._is_assignable(x), False)
            self.assertEqual(ofx.AbstractAccount._cast_as(x).code, 0)
        self.assertEqual(account._cast_from(account).code, 0)
        self.assertIs(type(ofx.BankAccount._reinterpret_obj(base)), ofx.BankAccount)
        with self.assertRaises(TypeError) as cm:
            ofx.BankAccount._reinterpret_obj(5)
        self.assertEqual(str(cm.exception), "_reinterpret_obj() expects a .Net Object argument, got a int object")
        self.assertEqual(ofx.BankAccount._type_of().full_name, "Brelmo.Finance.Ofx.BankAccount")
        self.assertEqual(base.get_type().full_name, "Brelmo.Finance.Ofx.BankAccount")
        for abstract in ("AbstractAccount", "AbstractAccountInfo", "AbstractRequest", "AbstractRequestMessageSet",
                         "AbstractResponse"):
            with self.assertRaises(TypeError) as cm:
                getattr(ofx, abstract)()
            self.assertEqual(str(cm.exception), "type has no available constructor")

    def test_enumerations(self):
        E = finance.ofx.AccountEnum
        self.assertEqual(E.SAVINGS._cast_from(None).code, 0)
        self.assertEqual(E._type_of().full_name, "Brelmo.Finance.Ofx.AccountEnum")
        self.assertEqual(E.SAVINGS.get_type().full_name, "Brelmo.Finance.Ofx.AccountEnum")
        self.assertEqual(E.SAVINGS._as_uni_enum().value, int(E.SAVINGS))
        self.assertIs(E._is_assignable(1), False)
        self.assertEqual(E._cast_as(1).code, 0)
        with self.assertRaises(TypeError):
            E._reinterpret_obj(5)
        with self.assertRaises(TypeError) as cm:
            E._cast_from(1)
        self.assertIn("doesn't apply to a 'int' object", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
