"""Hostile arguments against the whole catalog: every constructor, method, static method, settable
property and indexer meets values of the wrong kind, out-of-range integers, objects whose
protocol methods raise, sequences that change the object they are assigned to, and objects never
initialised. A call either converts its arguments and reaches the managed member (the first
overload that takes them), or is refused with the converter's own error before any managed call;
nothing crashes or leaks a managed handle."""
import datetime
import decimal
import io
import unittest

import brelmo.finance as finance

import catalog
import support

LIB = support.standin()
LOG = catalog.MemberLog(LIB)
NULL_REFERENCE = (RuntimeError, "Proxy error(System.NullReferenceException): Object reference not set to an "
                                "instance of an object.")


class Raised(Exception):
    pass


def _raise(*args):
    raise Raised("hostile")


class RaisingStr(object):
    __str__ = __repr__ = _raise


class RaisingIndex(object):
    __index__ = __int__ = _raise


class RaisingLen(object):
    __len__ = _raise


class RaisingIter(object):
    __iter__ = _raise


class RaisingEq(object):
    __eq__ = __ne__ = __hash__ = _raise


class HostileStr(str):
    """A str whose protocol methods raise: converters read its text from its storage."""
    __str__ = __repr__ = __eq__ = __hash__ = __len__ = __iter__ = _raise


class Sequence(object):
    """A sequence read by index that calls `hook(index)` before each item is fetched."""

    def __init__(self, items, hook=None, raising_len=False):
        self.items = items
        self.hook = hook
        self.raising_len = raising_len

    def __len__(self):
        if self.raising_len:
            _raise()
        return len(self.items)

    def __getitem__(self, index):
        if self.hook:
            self.hook(index)
        return self.items[index]


def hostile_values():
    """(label, value) rows: of the wrong kind for most parameters, each taken by a few."""
    return [
        ("int", 5), ("float", 1.5), ("bytes", b"x"), ("str", "x"), ("None", None), ("bool", True),
        ("object", object()), ("2**31", 2 ** 31), ("2**64", 2 ** 64), ("-2**64", -2 ** 64),
        ("lone surrogate", "\ud800"), ("hostile str", HostileStr("x")), ("date", datetime.date(2020, 2, 29)),
        ("decimal", decimal.Decimal("2.5")), ("byte stream", io.BytesIO(b"x")),
        ("ofx object", finance.ofx.BankAccount()), ("xbrl object", finance.xbrl.XbrlDocument()),
        ("ofx member", finance.ofx.AccountEnum.SAVINGS), ("xbrl member", finance.xbrl.UnitType(1)),
        ("raising __str__", RaisingStr()), ("raising __index__", RaisingIndex()), ("raising __len__", RaisingLen()),
        ("raising __iter__", RaisingIter()), ("raising __eq__", RaisingEq()),
    ]


def outcome(call):
    try:
        call()
    except Exception as e:
        return e
    return None


def answer(error):
    return type(error), str(error)


def setitem(obj, index, value):
    obj[index] = value


def delitem(obj, index):
    del obj[index]


def predict(overloads, args, kwargs):
    """(number, None) for the overload the call reaches, or (None, [each overload's refusal, None
    where the parser's own message is expected]) when none takes the arguments."""
    refusals = []
    for number, o in enumerate(overloads):
        ok, refused = catalog.parses(o["params"], args, kwargs)
        if ok:
            return number, None
        refusals.append(refused)
    return None, refusals


class Member(object):
    """A constructor, method or static method as it is called, with the entries it reaches."""

    def __init__(self, name, call, overloads, managed, prefix, entry, blank):
        self.name, self.call, self.overloads, self.blank = name, call, overloads, blank
        self.managed, self.prefix, self.entry = managed, prefix, entry

    def logged(self, number):
        """What the member log shows for a call of the overload (a constructor without
        parameters is not logged)."""
        if self.prefix == "ctor" and not self.overloads[number]["params"]:
            return []
        return [catalog.entry_key(self.managed, self.prefix, number, self.entry)]


def members(pool):
    """Every constructor, method and static method of the catalog; instance methods are bound to
    a live object of their class, or to an object never initialised when none is reachable."""
    for t, managed, c in catalog.CLASSES:
        if c["constructible"]:
            yield Member("constructor", t, c["constructors"], managed, "ctor", c["name"], False)
        target = catalog.instance_of(t, pool)
        blank = target is None
        if blank:
            target = t.__new__(t)
        for m in c["methods"]:
            yield Member(m["py"], getattr(t if m["static"] else target, m["py"]), m["overloads"], managed, "call",
                         m["managed"], blank and not m["static"])


def live_objects():
    pool = catalog.live_objects()
    LOG.keys()
    return pool


class Hostile(support.HandleCheckedTestCase):
    LIB = LIB

    def setUp(self):
        super(Hostile, self).setUp()
        LOG.keys()

    def tearDown(self):
        finance.xbrl.LocalCacheService.enable_service(None)   # back to its first state
        LOG.keys()
        super(Hostile, self).tearDown()

    def check_call(self, member, args, kwargs, where):
        number, refusals = predict(member.overloads, args, kwargs)
        got = outcome(lambda: member.call(*args, **kwargs))
        calls = LOG.keys()
        if number is not None:
            if member.blank:
                self.assertEqual(answer(got), NULL_REFERENCE, where)
            elif got is not None:
                # managed code may refuse what the binding accepted (a file that is not there)
                self.assertIs(type(got), RuntimeError, where)
                self.assertTrue(str(got).startswith("Proxy error("), where)
            self.assertEqual(calls, member.logged(number), where)
            return
        self.assertEqual(calls, [], where)
        if len(member.overloads) > 1:
            self.assertIs(type(got), TypeError, where)
            messages = got.args[0]
            self.assertEqual(len(messages), len(member.overloads), where)
            for message, refused in zip(messages, refusals):
                self.assertIsInstance(message, str, where)
                if refused:
                    self.assertEqual(message, refused[1], where)
        elif refusals[0]:
            self.assertEqual(answer(got), refusals[0], where)
        else:
            self.assertIs(type(got), TypeError, where)

    def test_constructors_and_methods(self):
        values = hostile_values()
        for member in members(live_objects()):
            overloads = member.overloads
            if member.prefix == "call" and len(overloads) == 1 and not overloads[0]["params"]:
                for args, kwargs in (((5,), {}), ((), {"x": 5})):
                    got = outcome(lambda: member.call(*args, **kwargs))
                    self.assertIs(type(got), TypeError)
                    self.assertRegex(str(got), r"%s\(\) takes no (keyword )?arguments" % member.name)
                continue
            for n, o in enumerate(overloads):
                names = [p["name"] for p in o["params"]]
                plain = [catalog.plain(p) for p in o["params"]]
                shapes = [("one argument too many", plain + [1], {}),
                          ("an unknown keyword", [], dict(zip(names, plain), extra=1))]
                if plain:
                    shapes.append(("an argument given twice", plain, {names[0]: plain[0]}))
                for i in range(len(plain)):
                    for label, value in values:
                        args = plain[:i] + [value] + plain[i + 1:]
                        shapes += [("%s for %s" % (label, names[i]), args, {}),
                                   ("%s for keyword %s" % (label, names[i]), [], dict(zip(names, args)))]
                for label, args, kwargs in shapes:
                    where = "%s.%s, overload %d: %s" % (member.managed, member.name, n, label)
                    self.check_call(member, tuple(args), kwargs, where)

    def test_nullable_arguments(self):
        # Each overload's arguments, None wherever it is taken and plain values elsewhere,
        # reach the first overload that takes them; its answer is of its result kind.
        kinds = {"none": type(None), "str": str, "bool": bool, "int32": int}
        for member in members(live_objects()):
            if member.prefix == "ctor" or member.blank:
                continue
            for o in member.overloads:
                args = tuple(None if catalog.refusal(p, None) is None else catalog.plain(p) for p in o["params"])
                number, _ = predict(member.overloads, args, {})
                where = "%s.%s%r" % (member.managed, member.name, args)
                try:
                    result = member.call(*args)
                except RuntimeError as e:
                    # managed code may refuse what the binding accepted (None for a node, say)
                    self.assertTrue(str(e).startswith("Proxy error("), where)
                    self.assertEqual(LOG.keys(), member.logged(number), where)
                    continue
                self.assertEqual(LOG.keys(), member.logged(number), where)
                result_type = member.overloads[number]["result"]
                kind = result_type["kind"]
                if kind == "object":
                    self.assertIsInstance(result, (catalog.TYPES[result_type["type"]], type(None)), where)
                elif kind == "list":
                    self.assertIsNotNone(result, where)
                    list(result)
                else:
                    self.assertIsInstance(result, kinds[kind], where)

    def test_properties(self):
        values = hostile_values()
        pool = live_objects()
        for t, managed, c in catalog.CLASSES:
            target = catalog.instance_of(t, pool)
            blank = target is None
            if blank:
                target = t.__new__(t)
            for p in c["properties"]:
                if p["access"] != "rw":
                    continue
                for label, value in values:
                    where = "%s.%s = %s" % (managed, p["py"], label)
                    # an object never initialised fails as soon as the managed setter is reached,
                    # before the items of a sequence are read
                    refused = catalog.refusal(p, value, items=not blank)
                    got = outcome(lambda: setattr(target, p["py"], value))
                    if refused:
                        self.assertEqual(answer(got), refused, where)
                    elif blank:
                        self.assertEqual(answer(got), NULL_REFERENCE, where)
                    else:
                        self.assertIsNone(got, where)
                got = outcome(lambda: delattr(target, p["py"]))
                self.assertEqual(answer(got), (AttributeError, "can't delete attribute (set_%s)" % p["managed"]))

    def test_lone_surrogates(self):
        # Taken as any other str; managed text holding one does not decode back
        doc = finance.xbrl.XbrlDocument()
        instance = doc.xbrl_instances[doc.xbrl_instances.add()]
        account = finance.ofx.BankAccount()
        LOG.keys()
        for text in ("\ud800", "a\udfff\U0001F600"):
            account.bank_id = text
            with self.assertRaises(UnicodeDecodeError):
                account.bank_id
            self.assertIsNone(instance.get_concept_by_name(text))
            self.assertEqual(LOG.keys(), ["Brelmo.Finance.Xbrl.XbrlInstance.call_000_GetConceptByName"])

    def test_objects_never_initialised(self):
        for t, managed, c in catalog.CLASSES:
            blank = t.__new__(t)
            reads = [lambda p=p: getattr(blank, p["py"]) for p in c["properties"]]
            if c["indexer"]:
                reads += [lambda: blank[0], lambda: list(blank)]
            for read in reads:
                self.assertEqual(answer(outcome(read)), NULL_REFERENCE, managed)

    def test_lists_from_sequences_that_change_their_target(self):
        pool = live_objects()
        for t, managed, c in catalog.CLASSES:
            target = catalog.instance_of(t, pool)
            for p in c["properties"] if target is not None else ():
                if p["kind"] == "list" and p["access"] == "rw":
                    with self.subTest(cls=managed, prop=p["py"]):
                        self.check_list_property(target, p, pool)

    def check_list_property(self, target, p, pool):
        element = catalog.element_param(p["type"])
        item = (catalog.instance_of(catalog.TYPES[element["type"]], pool) if element["kind"] == "object"
                else catalog.plain(element))
        name = p["py"]
        others = [q["py"] for cls in type(target).__mro__[:-1] for q in catalog.DATA[cls]["properties"]
                  if q["access"] == "rw" and q["kind"] in ("str", "bool")]

        def read():
            return list(getattr(target, name))

        def store_others(i):
            for q in others:
                setattr(target, q, getattr(target, q))

        def assign_again(i):
            if i == 0:
                setattr(target, name, [item] * 5)

        backing = [item] * 3

        def shrink(i):
            if i == 0:
                del backing[1:]

        cases = [
            (Sequence([item] * 3, store_others), None, [item] * 3),
            (Sequence([item] * 2, assign_again), None, [item] * 2),
            (Sequence(backing, shrink), None, [item]),
            (Sequence([item] * 3, lambda i: i == 1 and _raise()), Raised, None),
            (Sequence([item, object(), item]), TypeError, None),
            (Sequence([item], raising_len=True), None, [item]),
            (Sequence([]), None, []),
        ]
        for seq, error, expected in cases:
            before = read()
            got = outcome(lambda: setattr(target, name, seq))
            if error:
                self.assertIs(type(got), error)
                self.assertEqual(read(), before)   # a refused list leaves the one stored
            else:
                self.assertIsNone(got)
                self.assertEqual(read(), expected)
        own = catalog.DATA[type(target)]
        if own["constructible"] and not own["constructors"][0]["params"]:
            # initialised anew while its list is read: the list goes to the object the
            # assignment started with
            setattr(target, name, Sequence([item] * 2, lambda i: i == 1 and target.__init__()))
            self.assertEqual(read(), [])

    def test_indexers(self):
        pool = live_objects()
        collections = [(o, catalog.DATA[type(o)]) for o in pool if catalog.DATA[type(o)]["indexer"]]
        self.assertEqual(len(collections), 5)
        for coll, c in collections:
            items = catalog.iter_items(coll)
            with self.subTest(cls=c["name"]):
                for index, error in ((2 ** 31, IndexError), (-2 ** 31 - 1, IndexError), (2 ** 63, IndexError),
                                     (len(items), IndexError), (-1, IndexError), (1.5, TypeError), ("0", TypeError),
                                     (None, TypeError), (RaisingIndex(), Raised)):
                    self.assertIs(type(outcome(lambda: coll[index])), error, index)
                if not c["indexer"]["set"]:
                    self.assertIs(type(outcome(lambda: setitem(coll, 0, None))), TypeError)
                    self.assertIs(type(outcome(lambda: delitem(coll, 0))), TypeError)
                    continue
                item = items[0]
                element = catalog.short(c["indexer"]["element"])
                for index, value, error, text in (
                        (0, 5, TypeError, "can't build %s value from 'int'" % element),
                        (0, finance.ofx.BankAccount(), TypeError,
                         "can't build %s value from 'brelmo.finance.ofx.BankAccount'" % element),
                        (0, RaisingEq(), TypeError, "can't build %s value from 'RaisingEq'" % element),
                        (2 ** 31, item, IndexError, "list index out of range"),
                        (len(items), item, IndexError, "list index out of range")):
                    self.assertEqual(answer(outcome(lambda: setitem(coll, index, value))), (error, text))
                for index in (0, 2 ** 40):
                    got = outcome(lambda: delitem(coll, index))
                    self.assertEqual(answer(got), (ValueError, "elements removing not supported"))
                self.assertEqual(catalog.iter_items(coll), items)
                coll[0] = None
                self.assertIsNone(coll[0])
                coll[0] = item
                self.assertEqual(coll[0], item)


class Zone(datetime.tzinfo):
    """A time zone whose offset raises the error it was given."""

    def __init__(self, error):
        self.error = error

    def utcoffset(self, dt):
        raise self.error

    def dst(self, dt):
        return None


class Dispatch(support.HandleCheckedTestCase):
    LIB = LIB

    def test_only_a_refusal_lets_the_next_overload_be_tried(self):
        # ContextPeriod(aware datetime): each overload converts the datetime, and so asks its offset.
        def period(error):
            return finance.xbrl.ContextPeriod(datetime.datetime(2023, 12, 31, tzinfo=Zone(error)))

        LOG.keys()
        for error in (KeyboardInterrupt(), SystemExit(3), GeneratorExit(), MemoryError(), RecursionError("deep")):
            with self.subTest(error=type(error).__name__):
                with self.assertRaises(type(error)) as cm:
                    period(error)
                self.assertIs(cm.exception, error)
                self.assertEqual(LOG.keys(), [])
        for error in (Raised("refused"), ZeroDivisionError("refused")):
            with self.subTest(error=type(error).__name__):
                with self.assertRaises(TypeError) as cm:
                    period(error)
                self.assertEqual(cm.exception.args[0], ["refused", "refused",
                                                        "can't build ContextPeriodType value from 'datetime.datetime'"])
                self.assertEqual(LOG.keys(), [])


if __name__ == "__main__":
    unittest.main()
