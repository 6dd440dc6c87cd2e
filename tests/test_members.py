"""Members beyond plain properties, end to end against the stand-in: overload dispatch of
constructors and methods, every value kind through real members, streams as arguments, indexed
collections, static members and the static class, and the managed side's failures."""
import ctypes
import datetime
import decimal
import io
import os
import pathlib
import shutil
import tempfile
import unittest
from decimal import Decimal, DecimalTuple

import brelmo.finance as finance
import brelmo.pycore as pycore

import catalog
import inline_docs
import support

LIB = support.standin()
LIB.standin_script.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
LIB.standin_member_log.argtypes = [ctypes.c_char_p, ctypes.c_int]
LIB.standin_member_log.restype = ctypes.c_int
LIB.standin_new_instance.argtypes = [ctypes.c_char_p]
LIB.standin_new_instance.restype = ctypes.py_object
LIB.standin_interop_new_stream.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.py_object]
LIB.standin_interop_new_stream.restype = ctypes.py_object
LIB.standin_log_members(1)

ofx = finance.ofx
xbrl = finance.xbrl
dom = finance.xbrl.dom
UTC2 = datetime.timezone(datetime.timedelta(hours=2))


def member_log():
    n = LIB.standin_member_log(None, 0)
    buf = ctypes.create_string_buffer(n + 1)
    LIB.standin_member_log(buf, n + 1)
    return buf.value.decode("utf-8", "surrogatepass").splitlines()


def script(key, mode):
    LIB.standin_script(key.encode(), None if mode is None else mode.encode())


def new(managed):
    """A new stand-in object of a catalog class that Python cannot construct."""
    return LIB.standin_new_instance(managed.encode())


class MemberTest(support.HandleCheckedTestCase):
    LIB = LIB

    def setUp(self):
        super(MemberTest, self).setUp()
        member_log()
        self.scripts = []

    def tearDown(self):
        for key in self.scripts:
            script(key, None)
        member_log()
        super(MemberTest, self).tearDown()

    def script(self, key, mode):
        self.scripts.append(key)
        script(key, mode)

    def reaches_managed_code(self, call, *args, **kwargs):
        """Calls `call`; a managed failure (a document loaded from a file or stream that holds none,
        say), or the refusal of a Python file that managed code reads (one open for writing), is the
        answer to the entry the call reached, which is what is tested."""
        try:
            return call(*args, **kwargs)
        except io.UnsupportedOperation:
            pass
        except RuntimeError as e:
            self.assertTrue(str(e).startswith("Proxy error("), str(e))

    def entries(self, of=None):
        """The member entries called since the last look, without their arguments (of one class)."""
        lines = [line.split(" ", 1)[0] for line in member_log()]
        return [l.rsplit(".", 1)[1] for l in lines if of is None or l.rsplit(".", 2)[1] == of]


class OverloadDispatch(MemberTest):
    def test_documents_choose_by_position_and_keyword(self):
        f = tempfile.NamedTemporaryFile(delete=False)
        f.close()
        self.addCleanup(os.unlink, f.name)
        with open(f.name, "rb") as binary:
            cases = [
                ((), {}, "ctor_000"),
                (("in.ofx",), {}, "ctor_001"),
                ((None,), {}, "ctor_001"),                      # None: the first place that takes it
                ((), {"stream": None}, "ctor_002"),
                ((io.BytesIO(b"x"),), {}, "ctor_002"),
                ((binary,), {}, "ctor_002"),
                (("in.ofx", None), {}, "ctor_003"),
                ((), {"file_name": "a", "options": None}, "ctor_003"),
                ((io.BytesIO(),), {"options": None}, "ctor_004"),
            ]
            for doc, options in ((ofx.OfxRequestDocument, ofx.LoadOptions), (ofx.OfxResponseDocument, ofx.LoadOptions),
                                 (xbrl.XbrlDocument, xbrl.LoadOptions)):
                for args, kwargs, entry in cases + [(("in", options()), {}, "ctor_003")]:
                    with self.subTest(doc=doc.__name__, args=repr(args), kwargs=repr(kwargs)):
                        self.reaches_managed_code(doc, *args, **kwargs)
                        self.assertEqual(self.entries(doc.__name__), ["%s_%s" % (entry, doc.__name__)])

    def test_save_overloads(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        out, x = os.path.join(folder, "out.ofx"), os.path.join(folder, "x")
        doc = ofx.OfxRequestDocument()
        member_log()
        v2 = ofx.OfxVersionEnum.V2X
        for args, kwargs, entry in [
            ((out, v2), {}, "call_000_Save"),
            ((io.BytesIO(), v2), {}, "call_001_Save"),
            ((out, None), {}, "call_002_Save"),            # None is no version, but no save options
            ((None, ofx.SaveOptions()), {}, "call_002_Save"),
            ((), {"stream": io.BytesIO(), "save_options": None}, "call_003_Save"),
            ((), {"ofx_version": v2, "file_name": x}, "call_000_Save"),
        ]:
            with self.subTest(args=repr(args), kwargs=repr(kwargs)):
                self.assertIsNone(self.reaches_managed_code(doc.save, *args, **kwargs))
                self.assertEqual(self.entries()[-1], entry)
        doc2, options = xbrl.XbrlDocument(), xbrl.SaveOptions()
        self.reaches_managed_code(doc2.save, x + ".xbrl")
        self.reaches_managed_code(doc2.save, x + ".xbrl", None)
        self.reaches_managed_code(doc2.save, io.BytesIO(), options)
        self.assertEqual(self.entries("XbrlDocument")[-3:], ["call_000_Save", "call_001_Save", "call_002_Save"])

    def test_no_overload_matches(self):
        doc, options = ofx.OfxRequestDocument(), xbrl.LoadOptions()
        member_log()
        cases = [
            (lambda: ofx.OfxRequestDocument(1), 5,
             ["function takes at most 0 arguments (1 given)", "can't build String from 'int'",
              "can't build Stream from 'int'"]),
            (lambda: ofx.OfxRequestDocument(pathlib.Path("a")), 5, None),
            (lambda: ofx.OfxRequestDocument(io.StringIO()), 5, None),
            (lambda: ofx.OfxRequestDocument("a", options), 5, None),
            (lambda: doc.save("x"), 4, None),
            (lambda: doc.save("x", 2), 4,
             ["can't build OfxVersionEnum value from 'int'", "can't build Stream from 'str'",
              "can't build SaveOptions value from 'int'", "can't build Stream from 'str'"]),
            (lambda: xbrl.ContextPeriod(2), 3,
             ["can't build DateTime from 'int'", "can't build DateTime from 'int'",
              "can't build ContextPeriodType value from 'int'"]),
            (lambda: xbrl.ContextPeriod(period_type=xbrl.ContextPeriodType.INSTANT), 3, None),
            (lambda: xbrl.DimensionMember(None, 1), 2,
             ["can't build Element value from 'int'", "can't build Concept value from 'int'"]),
        ]
        for call, count, head in cases:
            with self.subTest(head=head):
                with self.assertRaises(TypeError) as cm:
                    call()
                (messages,) = cm.exception.args
                self.assertIsInstance(messages, list)
                self.assertEqual(len(messages), count)
                self.assertTrue(all(isinstance(m, str) for m in messages))
                if head:
                    self.assertEqual(messages[:len(head)], head)
        self.assertEqual(self.entries(), [])

    def test_context_period_and_dimension_member(self):
        start, end = datetime.datetime(2020, 1, 1), datetime.datetime(2020, 12, 31)
        p = xbrl.ContextPeriod(start, end)
        self.assertEqual((p.period_start_date, p.period_end_date), (start, end))
        p = xbrl.ContextPeriod(datetime.datetime(2020, 6, 30, 23, 0, tzinfo=UTC2))
        self.assertEqual(p.instant_date, datetime.datetime(2020, 6, 30, 21, 0, tzinfo=datetime.timezone.utc))
        p = xbrl.ContextPeriod(peroid_type=xbrl.ContextPeriodType.INSTANT)
        self.assertIs(p.period_type, xbrl.ContextPeriodType.INSTANT)
        xbrl.ContextPeriod(xbrl.ContextPeriodType.FOREVER)
        log = member_log()
        self.assertEqual([l.split(" ")[0].rsplit(".", 1)[1] for l in log],
                         ["ctor_000_ContextPeriod", "ctor_001_ContextPeriod", "ctor_002_ContextPeriod",
                          "ctor_002_ContextPeriod"])
        self.assertTrue(log[0].endswith(" dt:637134336000000000 dt:637449696000000000"))
        ticks = (datetime.datetime(2020, 6, 30, 21) - datetime.datetime(1, 1, 1)) // datetime.timedelta(microseconds=1) * 10
        self.assertTrue(log[1].endswith(" dt:%d" % (ticks | (1 << 62))), log[1])
        self.assertEqual(log[2:], ["Brelmo.Finance.Xbrl.ContextPeriod.ctor_002_ContextPeriod 1",
                                   "Brelmo.Finance.Xbrl.ContextPeriod.ctor_002_ContextPeriod 2"])
        concept, element = new("Brelmo.Finance.Xbrl.Concept"), new("Brelmo.Finance.Xbrl.Dom.Element")
        member_log()
        for args, kwargs, entry in [((concept, element), {}, "ctor_000"), ((concept, concept), {}, "ctor_001"),
                                    ((None, None), {}, "ctor_000"),
                                    ((concept,), {"explicit_member_concept": None}, "ctor_001")]:
            with self.subTest(args=repr(args), kwargs=repr(kwargs)):
                m = xbrl.DimensionMember(*args, **kwargs)
                self.assertEqual(self.entries(), [entry + "_DimensionMember"])
        m = xbrl.DimensionMember(concept, concept)
        self.assertEqual(m.explicit_member_concept, concept)

    def test_schema_ref_collection_add(self):
        refs = xbrl.XbrlDocument().xbrl_instances
        refs.add()
        refs = refs[0].schema_refs
        member_log()
        self.assertEqual(refs.add("a.xsd", "p"), 0)
        self.assertEqual(refs.add(href="b.xsd", namespace_prefix="q", namspace_uri="u"), 1)
        self.assertEqual(refs.add(None, None, None), 2)
        self.assertEqual(member_log(), [
            "Brelmo.Finance.Xbrl.SchemaRefCollection.call_001_Add 'a.xsd' 'p'",
            "Brelmo.Finance.Xbrl.SchemaRefCollection.call_000_Add 'b.xsd' 'q' 'u'",
            "Brelmo.Finance.Xbrl.SchemaRefCollection.call_000_Add null null null"])
        with self.assertRaises(TypeError) as cm:
            refs.add("a", "b", namespace_uri="c")
        self.assertEqual(len(cm.exception.args[0]), 2)
        self.assertEqual([r.href for r in refs], ["a.xsd", "b.xsd", None])
        self.assertEqual(refs.count, 3)

    def test_managed_failure_ends_the_dispatch(self):
        self.script("Brelmo.Finance.Ofx.OfxRequestDocument.ctor_001_OfxRequestDocument", "raise")
        with self.assertRaises(RuntimeError) as cm:
            ofx.OfxRequestDocument(None)
        self.assertIn("Scripted failure", str(cm.exception))
        self.assertEqual(self.entries(), ["ctor_001_OfxRequestDocument"])
        doc = ofx.OfxRequestDocument()
        self.script("Brelmo.Finance.Ofx.OfxRequestDocument.call_000_Save", "raise")
        with self.assertRaises(RuntimeError):
            doc.save("x", ofx.OfxVersionEnum.V1X)
        self.assertEqual(self.entries()[-1], "call_000_Save")

    def test_initialising_twice_keeps_the_second_handle(self):
        p = xbrl.ContextPeriod(xbrl.ContextPeriodType.FOREVER)
        live = LIB.standin_live_handles()
        p.__init__(xbrl.ContextPeriodType.INSTANT)
        self.assertEqual(LIB.standin_live_handles(), live)
        self.assertIs(p.period_type, xbrl.ContextPeriodType.INSTANT)
        # a constructor that fails still hands over its object, which the wrapper owns
        self.script("Brelmo.Finance.Xbrl.ContextPeriod.ctor_002_ContextPeriod", "raise-after")
        with self.assertRaises(RuntimeError):
            p.__init__(xbrl.ContextPeriodType.DURATION)
        self.assertEqual(LIB.standin_live_handles(), live)


class Methods(MemberTest):
    def setUp(self):
        coll = xbrl.XbrlDocument().xbrl_instances
        coll.add()
        self.inst = coll[0]
        del coll
        super(Methods, self).setUp()

    def test_results_of_every_kind(self):
        i = self.inst
        key = "Brelmo.Finance.Xbrl.XbrlInstance."
        self.assertIs(i.is_valid(), False)
        self.script(key + "call_000_IsValid", "value:257")   # only the low byte counts
        self.assertIs(i.is_valid(), True)
        self.assertIsNone(i.validate())
        self.assertIsNone(i.get_context_by_id("c1"))
        self.script(key + "call_000_GetContextById", "value:new")
        c = i.get_context_by_id("c1")
        self.assertIs(type(c), xbrl.Context)
        links = i.get_presentation_links("r", None)
        self.assertEqual(list(links), [])
        self.script(key + "call_000_GetPresentationLinks", "value:new")
        self.assertEqual([type(x) for x in i.get_presentation_links("r", "a")], [xbrl.PresentationLink])
        self.script(key + "call_000_GetPresentationLinks", "value:null")
        self.assertIsNone(i.get_presentation_links("r", "a"))
        self.script(key + "call_000_GetAllLinkbaseRefCollections", "value:new")
        self.assertEqual([type(x) for x in i.get_all_linkbase_ref_collections()], [xbrl.LinkbaseRefCollection])
        text = new("Brelmo.Finance.Xbrl.Dom.Text")
        self.script("Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_Substring", "value:b\u00e9\U0001F600")
        self.assertEqual(text.substring(1, 2), "b\u00e9\U0001F600")
        self.script("Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_Substring", "value:null")
        self.assertIsNone(text.substring(1, 2))
        self.script("Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_Substring", "nothing")
        with self.assertRaises(SystemError):
            text.substring(0, 0)
        self.assertEqual(member_log()[-1], "Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_Substring 0 0")

    def test_arguments_reach_managed_code(self):
        i = self.inst
        loc = new("Brelmo.Finance.Xbrl.Loc")
        member_log()
        i.get_concept_by_loc(None)
        i.get_concept_by_loc(loc)
        i.get_concept_by_loc(loc=loc)
        with self.assertRaises(RuntimeError):   # managed code refuses the lone surrogate
            i.create_element("ns", name="n", prefix="\ud800")
        self.assertEqual(member_log(), [
            "Brelmo.Finance.Xbrl.XbrlInstance.call_000_GetConceptByLoc null",
            "Brelmo.Finance.Xbrl.XbrlInstance.call_000_GetConceptByLoc <Loc>",
            "Brelmo.Finance.Xbrl.XbrlInstance.call_000_GetConceptByLoc <Loc>",
            "Brelmo.Finance.Xbrl.XbrlInstance.call_000_CreateElement 'ns' 'n' '\ud800'"])
        refusals = [
            (lambda: i.create_element("a", "b"), TypeError, None),
            (lambda: i.validate(1), TypeError, None),
            (lambda: i.get_concept_by_loc(i), TypeError, "can't build Loc value from 'brelmo.finance.xbrl.XbrlInstance'"),
            (lambda: i.get_context_by_id(b"x"), TypeError, "can't build String from 'bytes'"),
            (lambda: i.get_context_by_id(id="x", other=1), TypeError, None),
        ]
        for call, error, text in refusals:
            with self.subTest(text=text):
                with self.assertRaises(error) as cm:
                    call()
                if text:
                    self.assertEqual(str(cm.exception), text)
        self.assertEqual(member_log(), [])

    def test_int32_parameters(self):
        text = new("Brelmo.Finance.Xbrl.Dom.Text")
        member_log()
        text.insert_data(2147483647, "x")
        text.delete_data(-2147483648, 0)
        for value, error, message in [
            (True, TypeError, "can't build 'Int32' from 'bool'"),
            (1.0, TypeError, "can't build 'Int32' from 'float'"),
            (2 ** 31, OverflowError, "value too big to convert to 'Int32'"),
            (-2 ** 31 - 1, OverflowError, "value too small to convert to 'Int32'"),
            (2 ** 32, OverflowError, "value too big to convert to 'Int32'"),
        ]:
            with self.subTest(value=value):
                with self.assertRaises(error) as cm:
                    text.insert_data(value, "x")
                self.assertEqual(str(cm.exception), message)
        self.assertEqual(member_log(), ["Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_InsertData 2147483647 'x'",
                                        "Brelmo.Finance.Xbrl.Dom.CharacterData.call_000_DeleteData -2147483648 0"])

    def test_streams_as_arguments(self):
        managed = LIB.standin_interop_new_stream(b"memory", 0, b"abc")
        path = tempfile.mktemp()
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        with open(path, "wb") as binary, open(path + ".txt", "w") as text, io.FileIO(path, "rb") as raw:
            self.addCleanup(os.unlink, path + ".txt")
            for value, shown in [(managed, "stream:<"), (io.BytesIO(b"x"), "stream:python"),
                                 (binary, "stream:python"), (pycore.BytesAsStream(b"x"), "stream:python"),
                                 (raw, "stream:python"), (None, "stream:null")]:
                with self.subTest(value=repr(value)):
                    self.reaches_managed_code(ofx.OfxRequestDocument, stream=value)
                    (line,) = member_log()
                    self.assertTrue(line.split(" ", 1)[1].startswith(shown), line)
            for value, name in [(text, "_io.TextIOWrapper"), (pathlib.Path(path), type(pathlib.Path(path)).__name__),
                                (b"bytes", "bytes")]:
                with self.subTest(value=repr(value)):
                    with self.assertRaises(TypeError) as cm:
                        ofx.OfxRequestDocument(stream=value)
                    self.assertEqual(cm.exception.args[0][2], "can't build Stream from '%s'" % name)
        del managed


class Values(MemberTest):
    def test_decimal_properties(self):
        arc = xbrl.FootnoteArc("from", "to")
        self.assertEqual((arc.from_address, arc.to), ("from", "to"))
        calc = new("Brelmo.Finance.Xbrl.CalculationArc")
        rows = [
            (Decimal("1.50"), Decimal("1.50")),
            (Decimal("1.5E+3"), Decimal("1500")),
            (Decimal("-0.00"), Decimal("0")),
            (Decimal("0E+50"), Decimal("0")),
            (Decimal("79228162514264337593543950335"), Decimal("79228162514264337593543950335")),
            (Decimal("1E+28"), Decimal("10000000000000000000000000000")),
            (Decimal("7.9228162514264337593543950335"), Decimal("7.9228162514264337593543950335")),
            (Decimal("7.9228162514264337593543950336"), Decimal("7.922816251426433759354395034")),
            (Decimal("0.00000000000000000000000000015"), Decimal("2E-28")),
            (Decimal("0.00000000000000000000000000025"), Decimal("2E-28")),
            (Decimal("0.00000000000000000000000000005"), Decimal("0")),
            (DecimalTuple(1, (1, 2, 5), -2), Decimal("-1.25")),
        ]
        for target, prop in ((arc, "order"), (calc, "weight")):
            for value, expected in rows:
                with self.subTest(prop=prop, value=value):
                    setattr(target, prop, value)
                    got = getattr(target, prop)
                    self.assertEqual(got, expected)
                    self.assertEqual(got.as_tuple().sign, expected.as_tuple().sign)
            setattr(target, prop, Decimal("1.25"))
            for value, error, text in [
                (Decimal("79228162514264337593543950336"), OverflowError, "value too large for .Net decimal"),
                (Decimal("1E+29"), OverflowError, "value too large for .Net decimal"),
                (Decimal("Infinity"), OverflowError, "value too large for .Net 'Decimal'"),
                (Decimal("NaN"), OverflowError, "value is not a number"),
                (1, TypeError, "can't build Decimal from 'int'"),
                (1.5, TypeError, "can't build Decimal from 'float'"),
                ("1.5", TypeError, "can't build Decimal from 'str'"),
                ((0, (1,), 0), TypeError, "can't build Decimal from 'tuple'"),
            ]:
                with self.subTest(prop=prop, value=value):
                    with self.assertRaises(error) as cm:
                        setattr(target, prop, value)
                    self.assertEqual(str(cm.exception), text)
                    self.assertEqual(getattr(target, prop), Decimal("1.25"))

    def test_int32_and_uint16_properties(self):
        item = xbrl.Item(None)
        arc = xbrl.FootnoteArc(None, None)
        for target, prop in ((item, "decimals"), (item, "precision"), (arc, "priority")):
            for value in (-2147483648, 2147483647, 0, -1):
                setattr(target, prop, value)
                self.assertEqual(getattr(target, prop), value)
            for value, error, text in [
                (2147483648, OverflowError, "value too big to convert to 'Int32'"),
                (-2147483649, OverflowError, "value too small to convert to 'Int32'"),
                (True, TypeError, "can't build 'Int32' from 'bool'"),
                (1.0, TypeError, "can't build 'Int32' from 'float'"),
                ("1", TypeError, "can't build 'Int32' from 'str'"),
            ]:
                with self.subTest(prop=prop, value=value):
                    with self.assertRaises(error) as cm:
                        setattr(target, prop, value)
                    self.assertEqual(str(cm.exception), text)
                    self.assertEqual(getattr(target, prop), -1)
            with self.assertRaises(AttributeError):
                delattr(target, prop)
        node = new("Brelmo.Finance.Xbrl.Dom.Element")
        self.assertEqual(node.node_type, 0)
        self.script("Brelmo.Finance.Xbrl.Dom.Node.get_NodeType", "value:65535")
        self.assertEqual(node.node_type, 65535)
        self.script("Brelmo.Finance.Xbrl.Dom.Node.get_NodeType", "value:65537")   # the entry answers 16 bits
        self.assertEqual(node.node_type, 1)
        with self.assertRaises(AttributeError):
            node.node_type = 1
        self.script("Brelmo.Finance.Xbrl.Arc.get_Priority", "value:-7")
        self.assertEqual(arc.priority, -7)

    def test_datetime_properties(self):
        p = xbrl.ContextPeriod(xbrl.ContextPeriodType.DURATION)
        for value, expected in [
            (datetime.date(2021, 1, 1), datetime.datetime(2021, 1, 1)),
            (datetime.time(1, 0, tzinfo=UTC2), datetime.datetime(1, 1, 1, 23, 0, tzinfo=datetime.timezone.utc)),
            (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
        ]:
            with self.subTest(value=value):
                p.period_start_date = value
                self.assertEqual(p.period_start_date, expected)
                self.assertEqual(p.period_start_date.tzinfo, expected.tzinfo)
        for value, error, text in [
            (None, TypeError, "can't build DateTime from 'NoneType'"),
            ("2020-01-01", TypeError, "can't build DateTime from 'str'"),
            (datetime.datetime(1, 1, 1, 0, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=1))),
             OverflowError, "value too large or too small for .Net DateTime"),
        ]:
            with self.subTest(value=value):
                with self.assertRaises(error) as cm:
                    p.instant_date = value
                self.assertEqual(str(cm.exception), text)


class EnumerationResults(MemberTest):
    def test_members_and_other_values(self):
        account = ofx.BankAccount()
        key = "Brelmo.Finance.Ofx.BankAccount.get_AccountType"
        for member in ofx.AccountEnum:
            account.account_type = member
            self.assertIs(account.account_type, member)
        for value in (12345, -1, 2 ** 31 - 1, -2 ** 31):
            with self.subTest(value=value):
                self.script(key, "value:%d" % value)
                with self.assertRaises(ValueError) as cm:
                    account.account_type
                with self.assertRaises(ValueError) as direct:
                    ofx.AccountEnum(value)
                self.assertEqual(str(cm.exception), str(direct.exception))
        # the items of a List of enumeration values take the same path
        profile = ofx.profile.BankMessageSetV1()
        profile.invalid_account_types = list(ofx.AccountEnum)
        self.assertTrue(all(a is b for a, b in zip(profile.invalid_account_types, ofx.AccountEnum)))

    def test_the_collector_still_collects_after_the_import(self):
        r = support.run_python("""
            import gc, json, weakref
            import brelmo.finance
            from brelmo.finance import ofx
            class Node(object):
                pass
            a, b = Node(), Node()
            # the cycle also holds an enumeration type and members, which live as long as the module
            a.other, b.other = b, a
            a.kind, b.members = ofx.AccountEnum, list(ofx.AccountEnum)
            probe = weakref.ref(a)
            del a, b
            found = gc.collect()
            # what a container stored on an enumeration type or a member holds lives while it is
            # stored there and goes once it is deleted
            c, d = Node(), Node()
            c.other, d.other = d, c
            ofx.AccountEnum.held = [c]
            ofx.AccountEnum.SAVINGS.held = [d]
            kept = weakref.ref(c)
            del c, d
            gc.collect()
            alive = kept() is not None
            del ofx.AccountEnum.held, ofx.AccountEnum.SAVINGS.held
            gc.collect()
            print(json.dumps({"collected": probe() is None, "found": found, "enabled": gc.isenabled(),
                              "kept": alive, "then": kept() is None}))
            """)
        self.assertEqual(r.rc, 0, r.err)
        data = r.data()
        self.assertTrue(data["collected"])
        self.assertTrue(data["enabled"])
        self.assertTrue(data["kept"])
        self.assertTrue(data["then"])
        self.assertGreaterEqual(data["found"], 2)


class Collections(MemberTest):
    def setUp(self):
        self.doc = xbrl.XbrlDocument()
        self.coll = self.doc.xbrl_instances
        self.coll.add()
        self.coll.add()
        super(Collections, self).setUp()

    def test_item_reading(self):
        c = self.coll
        self.assertEqual(c.count, 2)
        with self.assertRaises(TypeError):
            len(c)
        self.assertIs(type(c[1]), xbrl.XbrlInstance)
        for index in (2, -1, -2 ** 31):
            with self.subTest(index=index):
                with self.assertRaises(IndexError) as cm:
                    c[index]
                self.assertEqual(str(cm.exception), "list index out of range")
        for index in (2 ** 31, -2 ** 31 - 1, 2 ** 32):
            with self.subTest(index=index):
                with self.assertRaises(IndexError):
                    c[index]
        self.assertEqual(member_log(), ["Brelmo.Finance.Xbrl.XbrlInstanceCollection.btp_SqGetItem %d" % i
                                        for i in (1, 2, -1, -2 ** 31)])
        self.assertIs(type(c[True]), xbrl.XbrlInstance)
        for key in ("0", slice(0, 1), 1.0):
            with self.assertRaises(TypeError):
                c[key]
        self.assertEqual([type(i) for i in c], [xbrl.XbrlInstance] * 2)
        self.assertIn(c[0], c)
        self.assertEqual(c.xbrl_document, self.doc)

    def test_item_status_and_failures(self):
        key = "Brelmo.Finance.Xbrl.XbrlInstanceCollection.btp_SqGetItem"
        self.script(key, "raise")
        with self.assertRaises(RuntimeError):
            self.coll[0]
        self.script(key, "nothing")
        with self.assertRaises(SystemError):
            self.coll[0]

    def test_item_assignment(self):
        c = self.coll
        first = c[0]
        c[1] = first
        self.assertEqual(c[1], first)
        self.assertIsNot(c[1], first)
        c[0] = None
        self.assertIsNone(c[0])
        for index, value, error, text in [
            (0, "x", TypeError, "can't build XbrlInstance value from 'str'"),
            (5, first, IndexError, "list index out of range"),
            (-1, first, IndexError, "list index out of range"),
            (2 ** 32, first, IndexError, "list index out of range"),
            (0, new("Brelmo.Finance.Xbrl.Context"), TypeError, "can't build XbrlInstance value from 'brelmo.finance.xbrl.Context'"),
        ]:
            with self.subTest(index=index, value=repr(value)):
                with self.assertRaises(error) as cm:
                    c[index] = value
                self.assertEqual(str(cm.exception), text)
        with self.assertRaises(ValueError) as cm:
            del c[0]
        self.assertEqual(str(cm.exception), "elements removing not supported")
        self.assertEqual(c.count, 2)
        self.assertEqual(member_log()[-2:], ["Brelmo.Finance.Xbrl.XbrlInstanceCollection.btp_SqSetItem 5 <item>",
                                             "Brelmo.Finance.Xbrl.XbrlInstanceCollection.btp_SqSetItem -1 <item>"])
        refs = c[1].schema_refs
        refs.add("a", "b")
        with self.assertRaises(TypeError):
            refs[0] = None   # only the instance collection takes items

    def test_collections_of_the_dom_and_links(self):
        links = c = self.coll[1].linkbase_ref_collection
        c.add_label_linkbase_ref("l.xml")
        c.add_calculation_linkbase_ref(None)
        self.assertEqual([type(x) for x in c], [xbrl.LinkbaseRef] * 2)   # always the element type
        self.assertEqual((c[0].href, c[1].href), ("l.xml", None))
        self.assertEqual(links._additional_interfaces, {finance._kestro._interop._IterableWrapper})
        nodes = new("Brelmo.Finance.Xbrl.Dom.NodeList")
        element = new("Brelmo.Finance.Xbrl.Dom.Element")
        nodes.add(element)
        nodes.add(None)
        self.assertEqual(nodes.length, 2)
        self.assertEqual(nodes[0], element)
        self.assertIs(type(nodes[0]), dom.Node)
        self.assertIsNone(nodes[1])
        self.assertEqual([type(n) for n in nodes], [dom.Node, type(None)])
        with self.assertRaises(TypeError):
            nodes.add("x")


class StaticMembers(MemberTest):
    def test_static_fields(self):
        Node = dom.Node
        expected = {"ELEMENT_NODE": 1, "TEXT_NODE": 3, "PROCESSING_INSTRUCTION_NODE": 7, "COMMENT_NODE": 8,
                    "DOCUMENT_NODE": 9, "DOCUMENT_TYPE_NODE": 10}
        element = new("Brelmo.Finance.Xbrl.Dom.Element")
        for name, value in expected.items():
            self.assertEqual(getattr(Node, name), value)
            self.assertEqual(getattr(element, name), value)
            self.assertEqual(type(vars(Node)[name]).__name__, "_FieldDescrType")
        with self.assertRaises(TypeError):
            Node.ELEMENT_NODE = 2
        self.script("Brelmo.Finance.Xbrl.Dom.Node.getsa_TEXT_NODE", "raise")
        with self.assertRaises(RuntimeError):
            Node.TEXT_NODE

    def test_local_cache_service(self):
        S = xbrl.LocalCacheService
        self.assertEqual(repr(vars(S)["enable"]),
                         "<attribute 'enable' of 'brelmo.finance.xbrl.LocalCacheService' objects>")
        self.assertIsNone(S.enable_service(cache_dir="/tmp/cache"))
        self.assertIs(S.enable, True)
        self.assertIsNone(S.enable_service(None))
        self.assertIs(S.enable, False)
        self.assertEqual(member_log(), ["Brelmo.Finance.Xbrl.LocalCacheService.call_000_EnableService '/tmp/cache'",
                                        "Brelmo.Finance.Xbrl.LocalCacheService.call_000_EnableService null"])
        for call, text in [(lambda: S(), "type has no available constructor"),
                           (lambda: S.enable_service(1), "can't build String from 'int'"),
                           (lambda: S._reinterpret_obj(1),
                            "cannot convert from  'int' to 'brelmo.finance.xbrl.LocalCacheService'")]:
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertEqual(str(cm.exception), text)
        for call in (S.enable_service, lambda: S.enable_service("a", "b"), lambda: S.enable_service(folder="a")):
            with self.assertRaises(TypeError):
                call()
        blank = S.__new__(S)
        for x in (None, 1, blank, S):
            self.assertIs(S._is_assignable(x), False)
            for cast in (S._cast_to, S._cast_as, blank._cast_from):
                r = cast(x)
                self.assertEqual((r.code, r.obj), (0, None))
        with self.assertRaises(TypeError):
            S.enable = True
        self.assertIsNone(blank.enable_service("x"))
        self.assertIs(blank.enable, True)
        S.enable_service(None)


# Calls every member entry that serves an object (property accessors, methods, item access) on a
# wrapper that _reinterpret_obj built around an object of a class outside the member's own; prints,
# as JSON, the number of calls and those that did not fail with a managed InvalidCastException.
WRONG_RECEIVERS = """
import json, sys
sys.path.insert(0, %r)
import catalog
from brelmo.finance import ofx, xbrl

others = [ofx.Balance(), xbrl.XbrlDocument()]
calls, wrong = [0], []


def check(where, call):
    calls[0] += 1
    try:
        call()
        wrong.append([where, "answered"])
    except RuntimeError as e:
        if not str(e).startswith("Proxy error(System.InvalidCastException): Unable to cast object of type"):
            wrong.append([where, str(e)])
    except Exception as e:
        wrong.append([where, repr(e)])


def args_of(params):
    return [catalog.plain(p) for p in params]


for t, managed, c in catalog.CLASSES:
    if c["static_class"]:
        continue
    obj = t._reinterpret_obj([o for o in others if not isinstance(o, t)][0])
    for p in c["properties"]:
        check(managed + ".get " + p["py"], lambda: getattr(obj, p["py"]))
        if p["access"] == "rw":
            value = catalog.plain({"kind": p["kind"], "type": p["type"]})
            check(managed + ".set " + p["py"], lambda: setattr(obj, p["py"], value))
    for m in c["methods"]:
        if not m["static"]:
            for n, o in enumerate(m["overloads"]):
                check("%%s.%%s overload %%d" %% (managed, m["py"], n), lambda: getattr(obj, m["py"])(*args_of(o["params"])))
    if c["indexer"]:
        check(managed + "[0]", lambda: obj[0])
        if c["indexer"]["set"]:
            check(managed + "[0] = None", lambda: obj.__setitem__(0, None))
print(json.dumps({"calls": calls[0], "wrong": wrong}))
""" % os.path.dirname(os.path.abspath(__file__))


class Receivers(MemberTest):
    """A member entry serves objects of its declaring class and of the classes derived from it; a
    wrapper built around another object reaches managed code, which refuses it as .NET does."""

    def test_every_member_entry_refuses_an_object_of_another_class(self):
        r = support.run_python(WRONG_RECEIVERS)
        self.assertEqual(r.rc, 0, r.err)
        data = r.data()
        self.assertGreater(data["calls"], 1000)
        self.assertEqual(data["wrong"], [])

    def test_wrong_receivers(self):
        balance = ofx.Balance()
        cast = "Proxy error(System.InvalidCastException): Unable to cast object of type '%s' to type '%s'."
        rows = [
            (lambda: xbrl.SchemaRefCollection._reinterpret_obj(balance).add("a.xsd", "p"), "SchemaRefCollection"),
            (lambda: xbrl.LinkbaseRefCollection._reinterpret_obj(balance).add_label_linkbase_ref("l.xml"),
             "LinkbaseRefCollection"),
            (lambda: xbrl.XbrlInstanceCollection._reinterpret_obj(balance).add(), "XbrlInstanceCollection"),
            (lambda: xbrl.XbrlInstanceCollection._reinterpret_obj(balance)[0], "XbrlInstanceCollection"),
            (lambda: xbrl.XbrlInstance._reinterpret_obj(balance).validate(), "XbrlInstance"),
            (lambda: xbrl.XbrlInstance._reinterpret_obj(balance).is_valid(), "XbrlInstance"),
            (lambda: xbrl.XbrlInstance._reinterpret_obj(balance).contexts, "XbrlInstance"),
            (lambda: dom.Element._reinterpret_obj(balance).get_attribute("x"), "Dom.Element"),
            (lambda: dom.Element._reinterpret_obj(balance).local_name, "Dom.Element"),
            (lambda: dom.NodeList._reinterpret_obj(balance).add(None), "Dom.NodeList"),
            (lambda: setattr(ofx.BankAccount._reinterpret_obj(balance), "bank_id", "x"), "Ofx.BankAccount"),
        ]
        for call, target in rows:
            with self.subTest(target=target):
                with self.assertRaises(RuntimeError) as cm:
                    call()
                declaring = [m for m in catalog.TYPES if m.endswith("." + target)][0]
                self.assertEqual(str(cm.exception), cast % ("Brelmo.Finance.Ofx.Balance", declaring))
        self.assertIsNone(balance.name)   # the object itself is untouched and still served

    def test_objects_of_derived_classes_are_served(self):
        element = new("Brelmo.Finance.Xbrl.Dom.Html.HTMLTableElement")
        self.assertEqual(dom.Element._reinterpret_obj(element).get_attribute("x"), "")
        self.assertEqual(dom.Node._reinterpret_obj(element).node_name, element.node_name)

    def test_an_object_of_a_base_class_is_refused(self):
        # a document re-initialised as a plain DOM document no longer holds an inline document
        doc = inline_docs.load(inline_docs.document())
        dom.Document.__init__(doc)
        with self.assertRaises(RuntimeError) as cm:
            doc.create_html_element("p", None)
        self.assertIn("System.InvalidCastException", str(cm.exception))
        self.assertIn("to type 'Brelmo.Finance.Xbrl.Inline.InlineXbrlDocument'", str(cm.exception))
        self.assertEqual(doc.child_nodes.length, 0)   # what Document declares still serves it


class FailuresAfterTheEntry(MemberTest):
    """A getter whose managed call fails after it produced its value releases what it got."""

    def test_getters(self):
        inst = new("Brelmo.Finance.Xbrl.XbrlInstance")
        for prop, entry in [("schema_location", "get_SchemaLocation"), ("schema_refs", "get_SchemaRefs"),
                            ("contexts", "get_Contexts"), ("xbrl_document", "get_XbrlDocument")]:
            with self.subTest(prop=prop):
                key = "Brelmo.Finance.Xbrl.XbrlInstance." + entry
                self.script(key, "raise-after")
                live = LIB.standin_live_handles()
                with self.assertRaises(RuntimeError):
                    getattr(inst, prop)
                self.assertEqual(LIB.standin_live_handles(), live)
                script(key, None)
        for entry, call in [("call_000_GetContextById", lambda: inst.get_context_by_id("x")),
                            ("call_000_GetPresentationLinks", lambda: inst.get_presentation_links("r", "a"))]:
            with self.subTest(entry=entry):
                self.script("Brelmo.Finance.Xbrl.XbrlInstance." + entry, "raise-after value:new")
                live = LIB.standin_live_handles()
                with self.assertRaises(RuntimeError):
                    call()
                self.assertEqual(LIB.standin_live_handles(), live)

    def test_nothing_without_a_failure(self):
        inst = new("Brelmo.Finance.Xbrl.XbrlInstance")
        self.script("Brelmo.Finance.Xbrl.XbrlInstance.get_SchemaLocation", "nothing")
        with self.assertRaises(SystemError) as cm:
            inst.schema_location
        self.assertEqual(str(cm.exception), "managed code returned no string")
        self.script("Brelmo.Finance.Xbrl.XbrlInstance.get_SchemaRefs", "nothing")
        self.assertIsNone(inst.schema_refs)


if __name__ == "__main__":
    unittest.main()
