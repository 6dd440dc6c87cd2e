"""Inline XBRL documents end to end: loading the header and the facts (formats, scale, sign,
continuations, footnotes, relationships, tuples), look-ups, refreshing after DOM edits, the
export to an XBRL object graph, validation rule by rule, damaged input, and every kind of file
and stream target for loading and saving."""
import ctypes
import datetime
import decimal
import gc
import io
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

import brelmo.finance as finance
import brelmo.pycore as pycore

import support
from document_support import BASE, EXT, EXTENSION_SCHEMA, DocumentTest, accuracy_schemas, assert_file_names_refused, picture
from inline_docs import CONTEXT, NAMESPACES, SCHEMA_REF, UNIT, document, filing_report, load, nonfraction

LIB = support.standin()
LIB.standin_interop_new_stream.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.py_object]
LIB.standin_interop_new_stream.restype = ctypes.py_object
LIB.standin_dom_document_limit.argtypes = [ctypes.c_longlong]

xbrl = finance.xbrl
inline = finance.xbrl.inline
validator = finance.xbrl.validator
Code = validator.ValidationErrorCode
I = finance._kestro._interop
XBRL_ERROR = "Proxy error(Brelmo.Finance.Xbrl.XbrlException): "
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "data", "quarterly_report.xhtml")


def managed_stream(data=b""):
    return I._StreamWrapper._cast_to(LIB.standin_interop_new_stream(b"memory", 0, data)).obj


def as_(cls, obj):
    return cls._cast_as(obj).obj


def errors_of(doc):
    doc.validate()
    return list(doc.validation_errors)


def writer_available():
    """Whether this build writes XBRL instance documents (the XBRL document part)."""
    try:
        load(document()).export_to_xbrl(io.BytesIO())
        return True
    except RuntimeError as e:
        if "not available in this build" in str(e):
            return False
        raise


WRITER = writer_available()


def context(id="c1", entity=True, identifier='<xbrli:identifier scheme="http://example.com/id">42</xbrli:identifier>',
            segment="", period="<xbrli:startDate>2024-01-01</xbrli:startDate><xbrli:endDate>2024-12-31</xbrli:endDate>",
            scenario=""):
    return '<xbrli:context%s>%s%s%s</xbrli:context>' % (
        ' id="%s"' % id if id else "",
        "<xbrli:entity>%s%s</xbrli:entity>" % (identifier, segment) if entity else "",
        "<xbrli:period>%s</xbrli:period>" % period if period is not None else "", scenario)


class InlineTest(support.HandleCheckedTestCase):
    LIB = LIB


class Loading(InlineTest):
    def test_the_example_document(self):
        doc = inline.InlineXbrlDocument(EXAMPLE)
        self.assertTrue(doc.document_uri.endswith("quarterly_report.xhtml"))
        self.assertEqual(doc.document_element.base_uri, doc.document_uri)
        self.assertEqual([c.id for c in doc.contexts], ["q3", "end-q3"])
        q3, end = doc.contexts
        self.assertEqual((q3.entity.identifier, q3.entity.identifier_scheme), ("EX-0042", "http://example.com/companies"))
        self.assertIs(q3.period.period_type, xbrl.ContextPeriodType.DURATION)
        import datetime
        self.assertEqual((q3.period.period_start_date, q3.period.period_end_date),
                         (datetime.datetime(2024, 7, 1), datetime.datetime(2024, 9, 30)))
        self.assertEqual((end.period.period_type, end.period.instant_date), (xbrl.ContextPeriodType.INSTANT,
                                                                              datetime.datetime(2024, 9, 30)))
        (eur,) = doc.units
        self.assertEqual((eur.id, eur.type), ("eur", xbrl.UnitType.MEASURE))
        self.assertEqual([(q.namespace, q.local_name, q.namespace_uri) for q in eur.measure_qualified_names],
                         [("iso4217", "EUR", NAMESPACES["iso4217"])])
        self.assertEqual([r.href for r in doc.references.schema_refs], ["example-2024.xsd"])
        self.assertEqual([(f.id, f.name.local_name, f.hidden) for f in doc.facts],
                         [(None, "ReportingCurrency", True), ("revenue", "Revenue", False), ("loss", "OperatingIncome", False),
                          ("impairments", "Impairments", False), ("cash", "Cash", False), ("outlook", "Outlook", False)])
        revenue = as_(inline.InlineNonfraction, doc.facts[1])
        self.assertEqual(revenue.context_ref, q3)
        self.assertEqual(revenue.unit_ref, eur)
        self.assertEqual((revenue.name.namespace, revenue.name.namespace_uri), ("ex", "http://example.com/taxonomy/2024"))
        outlook = as_(inline.InlineNonnumeric, doc.facts[5])
        self.assertEqual(" ".join(outlook.value.split()), "The outlook for the year is unchanged. Demand in the fourth "
                                                          "quarter is expected to stay firm.")
        (note,) = doc.footnotes
        self.assertEqual((note.id, note.language, " ".join(note.text.split())),
                         ("note-1", "en", "Revenue includes one-off licence income."))
        (rel,) = doc.relationships
        self.assertEqual((rel.from_refs_id, rel.to_refs_id, rel.arcrole, rel.link_role),
                         ("revenue", "note-1", "http://www.xbrl.org/2003/arcrole/fact-footnote",
                          "http://www.xbrl.org/2003/role/link"))
        self.assertEqual(errors_of(doc), [])
        self.assertIs(doc.is_valid(), True)

    def test_numeric_facts(self):
        # attributes, shown text, the fact's value, the exported item's value
        rows = [
            ('decimals="0"', "1234", "1234", "1234"),
            ('decimals="2" format="ixt:num-dot-decimal"', "1,234,567.89", "1234567.89", "1234567.89"),
            ('decimals="INF" format="ixt:num-dot-decimal"', "1 000.25", "1000.25", "1000.25"),
            ('decimals="-3" scale="3" format="ixt:num-dot-decimal"', "1,234.5", "1234.5", "1234500"),
            ('decimals="3" scale="-2"', "12.5", "12.5", "0.125"),
            ('decimals="1" format="ixt:num-comma-decimal"', "1.234.567,8", "1234567.8", "1234567.8"),
            ('decimals="0" format="ixt2:numcommadecimal" sign="-" scale="6"', "12,5", "12.5", "-12500000"),
            ('decimals="0" sign="-"', "0.00", "0.00", "0.00"),
            ('decimals="0" format="ixt:fixed-zero"', "nil", "0", "0"),
            ('decimals="0" format="ixt2:zerodash"', "\u2014", "0", "0"),
            ('decimals="0" sign="-" format="ixt2:zerodash"', "-", "0", "0"),
            ('xsi:nil="true"', "", None, None),
        ]
        body = "".join("<p>%s</p>" % nonfraction(shown, attrs, id="f%d" % i) for i, (attrs, shown, _, _) in enumerate(rows))
        doc = load(document(body))
        self.assertEqual(errors_of(doc), [])
        items = list(doc.export_to_xbrl().xbrl_instances[0].items)
        for i, (attrs, shown, value, exported) in enumerate(rows):
            with self.subTest(attrs=attrs):
                f = as_(inline.InlineNonfraction, doc.facts[i])
                self.assertEqual(f.value, value)
                self.assertEqual(items[i].value, exported)
                self.assertIs(items[i].nil_specified, value is None)
        first, scaled, infinite, signed = (as_(inline.InlineNonfraction, doc.facts[i]) for i in (0, 3, 2, 6))
        self.assertEqual((scaled.scale, scaled.decimals, scaled.sign, scaled.infinite_decimals), (3, -3, None, False))
        self.assertEqual((signed.scale, signed.sign), (6, "-"))
        self.assertIs(infinite.infinite_decimals, True)
        self.assertEqual((first.scale, first.precision, first.infinite_precision), (0, 0, False))

    def test_continuations_and_non_numeric_text(self):
        body = ('<ix:nonNumeric id="n1" name="ex:Note" contextRef="c1" continuedAt="k1">Part one<ix:exclude> (skip)</ix:exclude>'
                '</ix:nonNumeric><p><ix:continuation id="k1" continuedAt="k2">, part two</ix:continuation></p>'
                '<ix:continuation id="k2">, part <b>three</b></ix:continuation>'
                '<ix:nonNumeric name="ex:Html" contextRef="c1" escape="true">a <b class="x">bold</b> &amp; '
                '<ix:nonNumeric name="ex:Inner" contextRef="c1">inner</ix:nonNumeric></ix:nonNumeric>')
        doc = load(document(body))
        self.assertEqual(errors_of(doc), [])
        note, markup, inner = (as_(inline.InlineNonnumeric, f) for f in doc.facts)
        self.assertEqual((note.value, note.continued_at, note.escape), ("Part one, part two, part three", "k1", False))
        self.assertEqual((markup.value, markup.escape), ('a <b class="x">bold</b> &amp; inner', True))
        self.assertEqual(inner.value, "inner")
        chain = doc.get_continuation_chain_by_continuation_reference("k1")
        self.assertEqual([(c.id, c.value) for c in chain], [("k1", ", part two"), ("k2", ", part three")])
        self.assertEqual(list(chain), list(doc.continuations))
        self.assertEqual(list(doc.get_continuation_chain_by_continuation_reference("k2")), [doc.continuations[1]])
        self.assertEqual(list(doc.get_continuation_chain_by_continuation_reference("nothing")), [])

    def test_footnotes_relationships_and_tuples(self):
        body = (nonfraction("5", id="f1") +
                '<ix:footnote id="fn1" footnoteRole="http://example.com/role/note" title="T" xml:lang="de">Eine '
                '<b>Fu\u00dfnote</b></ix:footnote>'
                '<ix:tuple name="ex:Row" tupleID="t1"><ix:nonNumeric name="ex:Label" contextRef="c1">row</ix:nonNumeric>'
                '</ix:tuple>' + nonfraction("7", 'decimals="0" tupleRef="t1" order="2.50"', name="ex:Cell"))
        rel = '<ix:relationship fromRefs="f1" toRefs="fn1" order="1.5"/>'
        doc = load(document(body, resources=CONTEXT + UNIT + rel))
        self.assertEqual(errors_of(doc), [])
        (fn,) = doc.footnotes
        self.assertEqual((fn.id, fn.footnote_role, fn.title, fn.language, fn.text, fn.hidden),
                         ("fn1", "http://example.com/role/note", "T", "de", "Eine Fu\u00dfnote", False))
        (r,) = doc.relationships
        self.assertEqual(r.order, decimal.Decimal("1.5"))
        self.assertEqual(r.order.as_tuple().exponent, -1)
        tuple_ = as_(inline.InlineTuple, doc.facts[1])
        self.assertEqual(tuple_.tuple_id, "t1")
        self.assertEqual([f.name.local_name for f in tuple_.facts], ["Label", "Cell"])
        cell = as_(inline.InlineNonfraction, tuple_.facts[1])
        self.assertEqual((cell.tuple_ref_id, cell.order), ("t1", decimal.Decimal("2.50")))
        inst = doc.export_to_xbrl().xbrl_instances[0]
        self.assertEqual([f.name.local_name for f in inst.facts], ["Amount", "Row"])
        # every item, a tuple's members too, in the order written, as a loaded instance lists them
        self.assertEqual([i.name.local_name for i in inst.items], ["Amount", "Label", "Cell"])
        row = as_(xbrl.Tuple, inst.facts[1])
        self.assertEqual([(as_(xbrl.Item, f).value) for f in row.facts], ["row", "7"])
        (link,) = inst.footnote_links
        self.assertEqual([(n.label, n.text, n.language, n.role) for n in link.footnotes],
                         [("fn1", "Eine Fu\u00dfnote", "de", "http://example.com/role/note")])
        self.assertEqual([(l.href, l.label) for l in link.locators], [("#f1", "fact_f1")])
        self.assertEqual([(a.from_address, a.to, a.order) for a in link.footnote_arcs], [("fact_f1", "fn1", decimal.Decimal("1.5"))])

    def test_look_ups(self):
        doc = load(document(resources=CONTEXT + UNIT + context(id="c2") + UNIT.replace("u1", "u2")))
        self.assertEqual(doc.get_context_by_id("c2"), doc.contexts[1])
        self.assertEqual(doc.get_unit_by_id("u1"), doc.units[0])
        self.assertIsNone(doc.get_context_by_id("u1"))
        self.assertIsNone(doc.get_unit_by_id(None))
        doc.contexts[1].id = "renamed"   # the look-ups read the objects as they are now
        self.assertEqual(doc.get_context_by_id("renamed"), doc.contexts[1])
        self.assertIsNone(doc.get_context_by_id("c2"))

    def test_refresh_after_dom_changes(self):
        doc = load(document("<p>%s</p>" % nonfraction("10", id="f1")))
        fact = doc.document_element.child_elements[1].child_elements[1].first_child
        fact.text_content = "20"
        self.assertEqual(as_(inline.InlineNonfraction, doc.facts[0]).value, "10")
        doc.refresh_inline_xbrl_objects()
        self.assertEqual(as_(inline.InlineNonfraction, doc.facts[0]).value, "20")
        fact.text_content = "twenty"
        with self.assertRaises(RuntimeError) as cm:
            doc.refresh_inline_xbrl_objects()
        self.assertIn("'twenty'", str(cm.exception))
        self.assertEqual(as_(inline.InlineNonfraction, doc.facts[0]).value, "20")   # the objects read before stay


PERIOD_DATE = {"instant": "instant_date", "startDate": "period_start_date", "endDate": "period_end_date"}


class Export(InlineTest):
    def test_object_graph(self):
        doc = load(document("<p>%s</p><p>%s</p>" % (nonfraction("1,5", 'decimals="1" format="ixt:num-comma-decimal"', id="a"),
                                                    nonfraction("3", id="b", context=None))))
        x = doc.export_to_xbrl()
        self.assertIsInstance(x, xbrl.XbrlDocument)
        (inst,) = x.xbrl_instances
        self.assertEqual([c.id for c in inst.contexts], ["c1"])
        self.assertEqual([u.id for u in inst.units], ["u1"])
        self.assertEqual([s.href for s in inst.schema_refs], ["example.xsd"])
        a, b = inst.items
        self.assertEqual((a.id, a.value, a.decimals, a.name.namespace_uri), ("a", "1.5", 1, NAMESPACES["ex"]))
        self.assertEqual(a.context_ref, inst.contexts[0])
        self.assertEqual(a.unit_ref, inst.units[0])
        self.assertNotEqual(a.context_ref, doc.contexts[0])   # a copy: the export stands apart
        self.assertIsNone(b.context_ref)
        inst.contexts[0].id = "changed"
        self.assertEqual(doc.contexts[0].id, "c1")

    def test_instance_validation(self):
        # each change to a valid instance, and the one error it gives (kind, code, object)
        def period(inst, start, end):
            p = inst.contexts[0].period
            p.period_start_date, p.period_end_date = start, end
        import datetime
        rows = [
            ("no id", lambda i: setattr(i.contexts[0], "id", None), "ContextValidationError", Code.CONTEXT_NO_ID,
             lambda i: i.contexts[0]),
            ("no entity", lambda i: setattr(i.contexts[0], "entity", None), "ContextValidationError", Code.CONTEXT_NO_ENTITY,
             lambda i: i.contexts[0]),
            ("no identifier", lambda i: setattr(i.contexts[0].entity, "identifier", ""), "ContextValidationError",
             Code.CONTEXT_ENTITY_NO_IDENTIFIER, lambda i: i.contexts[0]),
            ("start after end", lambda i: period(i, datetime.datetime(2025, 1, 1), datetime.datetime(2024, 1, 1)),
             "ContextValidationError", Code.CONTEXT_PERIOD_START_AFTER_END, lambda i: i.contexts[0]),
            ("no instant", lambda i: setattr(i.contexts[0], "period", xbrl.ContextPeriod(xbrl.ContextPeriodType.INSTANT)),
             "ContextValidationError", Code.CONTEXT_INSTANT_NO_TIME, lambda i: i.contexts[0]),
            ("item without context", lambda i: setattr(i.items[0], "context_ref", None), "FactValidationError",
             Code.ITEM_NO_CONTEXT, lambda i: i.items[0]),
            ("not a currency", lambda i: setattr(i.units[0].measure_qualified_names[0], "local_name", "EURO"),
             "FactValidationError", Code.MONETARY_ITEM_NO_ISO4217, lambda i: i.items[0]),
        ]
        for name, change, kind, code, target in rows:
            with self.subTest(name=name):
                inst = load(document(nonfraction("1"))).export_to_xbrl().xbrl_instances[0]
                self.assertIs(inst.is_valid(), True)
                change(inst)
                inst.validate()
                (error,) = inst.validation_errors
                self.assertEqual(error.code, code)
                typed = as_(getattr(validator, kind), error)
                self.assertIsNotNone(typed, error.message)
                self.assertEqual(typed.object, target(inst))
                self.assertIs(inst.is_valid(), False)
        coll = xbrl.XbrlDocument().xbrl_instances
        coll.add()
        empty = coll[0]
        self.assertIs(empty.is_valid(), False)
        (error,) = empty.validation_errors
        self.assertEqual(error.code, Code.SCHEMA_REF_NO_HREF)
        self.assertIsNone(as_(validator.SchemaRefValidationError, error).object)

    @unittest.skipUnless(WRITER, "needs the XBRL document part to write XBRL instances")
    def test_tuples_are_copied_once_and_a_cycle_is_refused_when_written(self):
        doc = load(document('<ix:tuple name="ex:Group" tupleID="outer"/><ix:tuple name="ex:Group" tupleID="t" '
                            'tupleRef="outer"/>' + nonfraction("1", attrs='decimals="0" tupleRef="t"')))
        outer, t = [as_(inline.InlineTuple, f) for f in doc.facts[:2]]
        t.facts.append(t)   # holds itself twice over: a copy per path would double at every level
        t.facts.append(t)
        exported = None
        try:
            exported = doc.export_to_xbrl()
            (group,) = exported.xbrl_instances[0].facts
            (copy,) = xbrl.Tuple._cast_as(group).obj.facts
            copy = xbrl.Tuple._cast_as(copy).obj
            self.assertEqual(list(copy.facts)[1:], [copy, copy])
            with self.assertRaises(RuntimeError) as cm:
                doc.export_to_xbrl(io.BytesIO())
            self.assertEqual(str(cm.exception), "Proxy error(System.InvalidOperationException): The XBRL instance cannot "
                                                "be saved: the tuple Group holds itself.")
        finally:   # the managed objects hold each other until the cycle is broken
            t.facts.clear()
            if exported is not None:
                copy.facts.clear()

    @unittest.skipUnless(WRITER, "needs the XBRL document part to write XBRL instances")
    def test_periods_on_the_first_day_of_the_calendar(self):
        # 0001-01-01 at midnight without a zone is also the value of a date never set: a date the
        # report gives is one whatever its value, in the report, its export and what the export writes
        first = datetime.datetime(1, 1, 1)
        no_start, no_end = Code.CONTEXT_PERIOD_NO_START_TIME, Code.CONTEXT_PERIOD_NO_END_TIME
        rows = [
            # the period, what validation finds, why writing the export is refused (None: it is written)
            ("<xbrli:instant>0001-01-01</xbrli:instant>", [], None),
            ("<xbrli:instant>0001-01-01T00:00:00</xbrli:instant>", [], None),
            ("<xbrli:startDate>0001-01-01</xbrli:startDate><xbrli:endDate>0001-01-01T00:00:00</xbrli:endDate>", [], None),
            ("<xbrli:startDate>0001-01-01T00:00:00</xbrli:startDate><xbrli:endDate>2024-12-31</xbrli:endDate>", [], None),
            ("<xbrli:startDate>0001-01-01T00:00:00+01:00</xbrli:startDate><xbrli:endDate>0001-01-01</xbrli:endDate>", [],
             None),
            ("<xbrli:startDate>0001-01-01</xbrli:startDate>", [no_end], None),
            ("<xbrli:endDate>0001-01-01</xbrli:endDate>", [no_start], None),
            ("<xbrli:instant> </xbrli:instant>", [Code.CONTEXT_INSTANT_NO_TIME], "has an instant without a date"),
            ("<xbrli:startDate/><xbrli:endDate></xbrli:endDate>", [no_start, no_end],
             "has a duration without a start or end date"),
        ]
        for period, codes, refused in rows:
            with self.subTest(period=period):
                doc = load(document('<p xmlns:t="%s">%s</p>' % (EX, nonfraction("5", name="t:Revenue", id="f")),
                                    references='<link:schemaRef xlink:type="simple" xlink:href="%s"/>' % TAXONOMY,
                                    resources=context(period=period) + UNIT))
                self.assertEqual([e.code for e in errors_of(doc)], codes)
                exported = doc.export_to_xbrl()
                inst = exported.xbrl_instances[0]
                self.assertEqual([e.code for e in errors_of(inst)], codes)
                said = ET.fromstring('<p xmlns:xbrli="%s">%s</p>' % (NAMESPACES["xbrli"], period))
                dates = [(d.tag, d.text) for d in said if d.text and d.text.strip()]
                (item,) = inst.items
                for tag, text in dates:
                    if text.startswith("0001"):
                        value = getattr(item.context_ref.period, PERIOD_DATE[tag.split("}")[1]])
                        self.assertEqual(value.replace(tzinfo=None), first)
                written = io.BytesIO()
                if refused:
                    with self.assertRaises(RuntimeError) as cm:
                        doc.export_to_xbrl(written)
                    self.assertIn("cannot be saved: the context 'c1' " + refused, str(cm.exception))
                    continue
                doc.export_to_xbrl(written)
                root = ET.fromstring(written.getvalue())
                self.assertEqual([(d.tag, d.text) for d in root.find("{%s}context/{%s}period" % ((NAMESPACES["xbrli"],) * 2))],
                                 dates)   # as the report said, a missing date left out
                again = xbrl.XbrlDocument(io.BytesIO(written.getvalue()))
                self.assertEqual([e.code for e in errors_of(again.xbrl_instances[0])], codes)
                del again
        del doc, exported, inst, item

    @unittest.skipUnless(WRITER, "needs the XBRL document part to write XBRL instances")
    def test_export_to_file_and_stream(self):
        doc = load(document(nonfraction("2,5", 'decimals="1" scale="3" format="ixt:num-comma-decimal"', id="a")))
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path, binary_path = os.path.join(folder, "out.xbrl"), os.path.join(folder, "binary.xbrl")
        doc.export_to_xbrl(path)
        managed, memory, bas = managed_stream(), io.BytesIO(), pycore.BytesAsStream()
        with open(binary_path, "wb") as binary:
            for target in (managed, memory, binary, bas):
                doc.export_to_xbrl(target)
        options = xbrl.SaveOptions()
        options.save_format = xbrl.SaveFormat.XBRL
        saved = io.BytesIO()
        doc.save(saved, options)
        managed.seek(0)
        with open(path, "rb") as f, open(binary_path, "rb") as b:
            for data in (f.read(), managed.read(), memory.getvalue(), b.read(), bas.getvalue(), saved.getvalue()):
                root = ET.fromstring(data)
                self.assertEqual(root.tag, "{%s}xbrl" % NAMESPACES["xbrli"])
                (item,) = root.findall("{%s}Amount" % NAMESPACES["ex"])
                self.assertEqual((item.text, item.get("contextRef"), item.get("unitRef")), ("2500", "c1", "u1"))
        del managed


TAXONOMY = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "data", "sample-taxonomy.xsd")
EX = "http://example.com/taxonomy/2024"

# What an instance's own picture leaves out: its link to its document, its validation state, and a
# typed member's element beyond its name and text.
SPECIAL = {"xbrl_document": None, "validation_errors": None,
           "typed_member_element": lambda e: None if e is None else (e.local_name, e.namespace_uri, e.text_content)}
SCHEMA_NAMESPACES = {"members.xsd": "http://example.com/members", "measures.xsd": "http://example.com/measures"}
# Periods written in every form of date: a date and time at midnight (the start of that day, where a
# bare instant is its end), 24:00:00, zones, a fraction of a second
PERIODS = ["<xbrli:instant>2009-01-01T00:00:00</xbrli:instant>",
           "<xbrli:instant>2007-12-31T24:00:00</xbrli:instant>",
           "<xbrli:instant>2009-06-30T10:00:00+05:00</xbrli:instant>",
           "<xbrli:startDate>2009-01-01Z</xbrli:startDate><xbrli:endDate>2009-12-31T23:59:59.5-03:30</xbrli:endDate>",
           "<xbrli:startDate>2008-12-31T24:00:00Z</xbrli:startDate><xbrli:endDate>2009-12-31+01:00</xbrli:endDate>"]
NOTES_ROLE, EXPLAINS = "http://example.com/role/Notes", "http://example.com/arcrole/explains"
ROLE_TYPES = ('<link:roleType roleURI="%s" id="Notes"><link:usedOn>link:footnote</link:usedOn>'
              '<link:usedOn>link:footnoteLink</link:usedOn></link:roleType>'
              '<link:arcroleType arcroleURI="%s" id="explains" cyclesAllowed="none"><link:definition>Explains'
              '</link:definition><link:usedOn>link:footnoteArc</link:usedOn></link:arcroleType>' % (NOTES_ROLE, EXPLAINS))


@unittest.skipUnless(WRITER, "needs the XBRL document part to write XBRL instances")
class ExportSavedAndLoaded(DocumentTest):
    """An export is the object graph its own save loads again as: what the XBRL document part writes
    of it and reads back is what it held."""

    def report(self):
        with open(TAXONOMY, "rb") as f:
            schema = f.read().replace(b"</xs:appinfo>", ROLE_TYPES.encode() + b"</xs:appinfo>")
        with open(self.path("taxonomy.xsd"), "wb") as f:
            f.write(schema)
        for name, declared in (("members.xsd", '<xs:element name="WidgetMember" substitutionGroup="xbrli:item" '
                                               'type="xbrli:stringItemType" xbrli:periodType="duration" abstract="true"/>'),
                               ("measures.xsd", "")):
            with open(self.path(name), "w") as f:
                f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xbrli="%s" targetNamespace="%s">'
                        '%s</xs:schema>' % (NAMESPACES["xbrli"], SCHEMA_NAMESPACES[name], declared))
        t = 'xmlns:t="%s"' % EX
        contexts = ('<xbrli:context id="c1" %s><xbrli:entity><xbrli:identifier scheme="http://example.com/id">42'
                    '</xbrli:identifier><xbrli:segment><xbrldi:explicitMember dimension="t:SegmentAxis">t:RetailMember'
                    '</xbrldi:explicitMember></xbrli:segment></xbrli:entity><xbrli:period><xbrli:startDate>2024-01-01'
                    '</xbrli:startDate><xbrli:endDate>2024-12-31</xbrli:endDate></xbrli:period><xbrli:scenario>%s'
                    '</xbrli:scenario></xbrli:context>' % (t, TYPED) +
                    context(id="i1", period="<xbrli:instant>2024-12-31</xbrli:instant>") +
                    context(id="fv", period="<xbrli:forever/>") +
                    # a namespace that only this member names, and periods in every form of date
                    context(id="m1", segment='<xbrldi:explicitMember %s xmlns:m="%s" dimension="t:SegmentAxis">'
                                             'm:WidgetMember</xbrldi:explicitMember>' % (t, SCHEMA_NAMESPACES["members.xsd"])) +
                    "".join(context(id="d%d" % n, period=p) for n, p in enumerate(PERIODS)))
        eps = ('<xbrli:unit id="eps"><xbrli:divide><xbrli:unitNumerator><xbrli:measure>iso4217:EUR</xbrli:measure>'
               '</xbrli:unitNumerator><xbrli:unitDenominator><xbrli:measure>xbrli:shares</xbrli:measure>'
               '</xbrli:unitDenominator></xbrli:divide></xbrli:unit>'
               # a namespace that only this measure names
               '<xbrli:unit id="w"><xbrli:measure xmlns:u="%s">u:Widget</xbrli:measure></xbrli:unit>'
               % SCHEMA_NAMESPACES["measures.xsd"])
        # a role reference without its xlink:type, which the instance writes as a simple link
        links = ('<link:roleRef roleURI="%s" xlink:href="taxonomy.xsd#Notes"/><link:arcroleRef arcroleURI="%s" '
                 'xlink:type="simple" xlink:href="taxonomy.xsd#explains"/>' % (NOTES_ROLE, EXPLAINS))
        relationships = ('<ix:relationship fromRefs="r d" toRefs="fn1 fn2" arcrole="%s" order="2"/>'
                         '<ix:relationship fromRefs="r" toRefs="fn1"/>' % EXPLAINS)
        references = ('<link:schemaRef xlink:type="simple" xlink:href="taxonomy.xsd"/><link:schemaRef xlink:type="simple" '
                      'xlink:href="members.xsd"/><link:schemaRef xlink:type="simple" xlink:href="measures.xsd"/>'
                      '<link:linkbaseRef xlink:type="simple" '
                      'xlink:href="labels.xml" xlink:role="http://www.xbrl.org/2003/role/labelLinkbaseRef" '
                      'xlink:arcrole="http://www.w3.org/1999/xlink/properties/linkbase"/>')
        body = ('<p %s>' % t +
                nonfraction("1,2", 'decimals="-2" scale="3" sign="-" format="ixt:num-comma-decimal"', name="t:Revenue", id="r") +
                nonfraction("", 'xsi:nil="true"', name="t:Assets", context="i1", id="a") +
                nonfraction("2.5", 'precision="INF"', name="t:EarningsPerShare", unit="eps") +
                '<ix:nonNumeric name="t:Description" contextRef="c1" id="d">a <b>b</b></ix:nonNumeric>'
                '<ix:tuple name="t:Officer" tupleID="o1"><ix:nonNumeric name="t:OfficerName" contextRef="fv">Ann'
                '</ix:nonNumeric></ix:tuple>'
                '<ix:nonNumeric name="t:OfficerRole" contextRef="fv" tupleRef="o1" order="2">CEO</ix:nonNumeric>'
                '<ix:footnote id="fn1" footnoteRole="%s" xml:lang="de" title="T">Eins</ix:footnote>'
                '<ix:footnote id="fn2">Two</ix:footnote></p>' % NOTES_ROLE)
        with open(self.path("report.xhtml"), "wb") as f:
            f.write(document(body, references=references, resources=contexts + UNIT + eps + links + relationships,
                             hidden='<ix:nonNumeric %s name="t:ReportTitle" contextRef="c1">R</ix:nonNumeric>' % t))
        return inline.InlineXbrlDocument(self.path("report.xhtml"))

    def test_an_export_equals_its_save_loaded_again(self):
        exported = self.report().export_to_xbrl()
        exported.save(self.path("exported.xbrl"), None)
        again = xbrl.XbrlDocument(self.path("exported.xbrl"))
        self.assertEqual(picture(exported, SPECIAL), picture(again, SPECIAL))
        # the namespaces that only a member and a measure name: as the save's root binds them
        with open(self.path("exported.xbrl")) as f:
            root = f.read().split(">", 2)[1]
        for ref in exported.xbrl_instances[0].schema_refs:
            prefix = ref.namespace_prefix
            self.assertIn('xmlns%s="%s"' % (":" + prefix if prefix else "", ref.target_namespace), root)

    def test_the_export_says_what_the_report_said_of_its_periods(self):
        report = self.report()
        exported = report.export_to_xbrl()
        exported.save(self.path("saved.xbrl"), None)
        report.export_to_xbrl(self.path("exported.xbrl"))
        def dates(period):   # the period's date elements and their text
            return [(d.tag, d.text) for d in period]
        for name in ("saved.xbrl", "exported.xbrl"):
            written = {c.get("id"): dates(c.find("{%s}period" % NAMESPACES["xbrli"]))
                       for c in ET.parse(self.path(name)).getroot().iter("{%s}context" % NAMESPACES["xbrli"])}
            for n, period in enumerate(PERIODS):
                with self.subTest(file=name, period=period):
                    said = ET.fromstring('<p xmlns:xbrli="%s">%s</p>' % (NAMESPACES["xbrli"], period))
                    self.assertEqual(written["d%d" % n], dates(said))
        # the report's own contexts hold the zones and fractions of seconds
        zone = datetime.timezone(datetime.timedelta(hours=-3, minutes=-30))
        by_id = {c.id: c.period for c in report.contexts}
        self.assertEqual((by_id["d2"].instant_date, by_id["d3"].period_start_date, by_id["d3"].period_end_date),
                         (datetime.datetime(2009, 6, 30, 10, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=5))),
                          datetime.datetime(2009, 1, 1, tzinfo=datetime.timezone.utc),
                          datetime.datetime(2009, 12, 31, 23, 59, 59, 500000, tzinfo=zone)))

    def test_what_the_export_holds(self):
        inst = self.report().export_to_xbrl().xbrl_instances[0]
        schema = inst.schema_refs[0]
        # the prefixes of the names written in them; the namespace only a member names is the default
        self.assertEqual([r.namespace_prefix for r in inst.schema_refs], ["t", None, "u"])
        self.assertEqual([(r.id, list(r.used_ons)) for r in schema.role_types],
                         [("BalanceSheet", ["link:presentationLink", "link:calculationLink"]),
                          ("Notes", ["link:footnote", "link:footnoteLink"])])
        self.assertEqual([(r.id, list(r.used_ons)) for r in schema.arcrole_types], [("explains", ["link:footnoteArc"])])
        (role,), (arcrole,) = inst.role_references, inst.arcrole_references
        self.assertEqual((role.role_type, arcrole.arcrole_type, role.type), (schema.role_types[1], schema.arcrole_types[0],
                                                                             xbrl.XlinkType.SIMPLE))
        (link,) = inst.footnote_links
        self.assertEqual({a.type for a in link.footnote_arcs}, {xbrl.XlinkType.ARC})
        self.assertEqual(([l.type for l in link.locators], [n.type for n in link.footnotes]),
                         ([xbrl.XlinkType.LOCATOR] * 2, [xbrl.XlinkType.RESOURCE] * 2))
        self.assertEqual([str(r) for r in inst.linkbase_ref_collection], ["Brelmo.Finance.Xbrl.LabelLinkbaseRef"])
        self.assertEqual([i.name.local_name for i in inst.items],
                         ["ReportTitle", "Revenue", "Assets", "EarningsPerShare", "Description", "OfficerName", "OfficerRole"])


def taxonomy_report(href, body=None, segment="", scenario=""):
    """A report on the sample taxonomy (prefix t) whose schema reference is `href`, with a context
    c1 holding `segment` and `scenario`."""
    resources = ('<xbrli:context id="c1" xmlns:t="%s"><xbrli:entity><xbrli:identifier scheme="http://example.com/id">42'
                 '</xbrli:identifier>%s</xbrli:entity><xbrli:period><xbrli:instant>2024-12-31</xbrli:instant>'
                 '</xbrli:period>%s</xbrli:context>' % (EX, segment and "<xbrli:segment>%s</xbrli:segment>" % segment,
                                                        scenario and "<xbrli:scenario>%s</xbrli:scenario>" % scenario))
    if body is None:
        body = ('<p xmlns:t="%s">%s %s</p>' % (EX, nonfraction("12", name="t:Revenue", id="r"),
                                                '<ix:nonNumeric name="t:Description" contextRef="c1" id="d">a</ix:nonNumeric>'))
    return document(body, references='<link:schemaRef xlink:type="simple" xlink:href="%s"/>' % href,
                    resources=resources + UNIT)


def heap_in_use():
    """The C heap's bytes in use (glibc's mallinfo2), or None where there is no such figure."""
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        return None

    class Info(ctypes.Structure):
        _fields_ = [(n, ctypes.c_size_t) for n in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]
    libc.mallinfo2.restype = Info
    gc.collect()
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


TYPED = ('<xbrldi:typedMember dimension="t:StoreAxis"><t:StoreNumber kind="flagship">17<t:Part>b</t:Part>'
         '</t:StoreNumber></xbrldi:typedMember>')


class TaxonomyAndTypedMembers(InlineTest):
    def setUp(self):
        super(TaxonomyAndTypedMembers, self).setUp()
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(xbrl.LocalCacheService.enable_service, None)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_concepts_come_from_the_schemas_found_beside_the_document_or_in_the_cache(self):
        with open(TAXONOMY, "rb") as f:
            schema = f.read()
        self.write("docs/local.xsd", schema)
        self.write("cache/cached.xsd", schema)
        self.write("cache/example.com/2024/web.xsd", schema)
        cases = [("beside the document", "local.xsd", False, True),
                 ("in the cache folder", "cached.xsd", True, True),
                 ("by host and path in the cache", "http://example.com/2024/web.xsd", True, True),
                 ("not beside a stream", "local.xsd", False, False),
                 ("cache off", "cached.xsd", False, False)]
        for name, href, cache, found in cases:
            with self.subTest(name=name):
                xbrl.LocalCacheService.enable_service(os.path.join(self.folder, "cache") if cache else None)
                text = taxonomy_report(href)
                path = self.write("docs/report.xhtml", text)
                doc = inline.InlineXbrlDocument(path if name == "beside the document" else io.BytesIO(text))
                revenue = doc.get_concept_by_name("Revenue")
                (ref,) = doc.references.schema_refs
                inst = doc.export_to_xbrl().xbrl_instances[0]
                if not found:   # the reference is kept, without concepts
                    self.assertEqual((revenue, len(ref.concepts), [i.schema_concept for i in inst.items]), (None, 0, [None, None]))
                    continue
                self.assertEqual((revenue.namespace_uri, revenue.id, ref.target_namespace, len(ref.concepts)),
                                 (EX, "ex_Revenue", EX, 14))
                self.assertEqual(doc.get_concept_by_id("ex_Assets").name, "Assets")
                self.assertEqual(doc.get_concept_by_loc(xbrl.Loc(href + "#ex_Employees", "l")).name, "Employees")
                self.assertEqual(doc.get_role_type_by_uri(EX + "/role/BalanceSheet").id, "BalanceSheet")
                self.assertIsNone(doc.get_concept_by_name("Nothing"))
                # each exported item carries its concept, the exported schema reference's own
                self.assertEqual([i.schema_concept.name for i in inst.items], ["Revenue", "Description"])
                self.assertEqual(inst.items[0].schema_concept, inst.get_concept_by_name("Revenue"))
                self.assertNotEqual(inst.items[0].schema_concept, revenue)

    def test_typed_members_export_and_save_with_their_elements(self):
        doc = load(taxonomy_report(TAXONOMY, segment=TYPED))
        (member,) = doc.contexts[0].entity.dimension_member_list
        element = member.typed_member_element
        self.assertEqual((member.is_explicit, member.dimension_concept.is_typed_dimension), (False, True))
        self.assertEqual((element.local_name, element.namespace_uri, element.text_content, element.get_attribute("kind")),
                         ("StoreNumber", EX, "17b", "flagship"))
        self.assertNotEqual(element.owner_document, doc)   # a document of its own: the member holds no cycle
        # a member made in Python from an element of the document's own tree, put in its own context
        store = doc.create_html_element("span", None)
        store.set_attribute("at", "the corner")
        made = xbrl.DimensionMember(member.dimension_concept, store)
        store.set_attribute("at", "later")   # the member keeps the element as it was made
        self.assertEqual(made.typed_member_element.get_attribute("at"), "the corner")
        self.assertNotEqual(made.typed_member_element.owner_document, doc)
        doc.contexts[0].scenario = xbrl.ContextSenario()
        doc.contexts[0].scenario.dimension_member_list.append(made)
        out = io.BytesIO()
        doc.export_to_xbrl(out)
        root = ET.fromstring(out.getvalue())
        X, D = "{%s}" % NAMESPACES["xbrli"], "{%s}" % NAMESPACES["xbrldi"]
        (segment,) = root.iter(X + "segment")
        (written,) = segment.find(D + "typedMember")
        self.assertEqual((written.tag, written.get("kind"), written.text, [(c.tag, c.text) for c in written]),
                         ("{%s}StoreNumber" % EX, "flagship", "17", [("{%s}Part" % EX, "b")]))
        (typed,) = root.find(X + "context").find(X + "scenario")
        self.assertEqual(([c.tag for c in typed], typed[0].get("at")), (["{%s}span" % NAMESPACES["h"]], "the corner"))
        # the written instance loads with the same members, and saves them again
        back = xbrl.XbrlDocument(io.BytesIO(out.getvalue()))
        ctx = back.xbrl_instances[0].contexts[0]
        (loaded,) = ctx.entity.dimension_member_list
        self.assertEqual((loaded.typed_member_element.get_attribute("kind"), loaded.typed_member_element.text_content),
                         ("flagship", "17b"))
        again = io.BytesIO()
        back.save(again, None)
        self.assertEqual(ET.fromstring(again.getvalue()).find(X + "context").find(X + "entity").find(X + "segment")[0][0].tag,
                         "{%s}StoreNumber" % EX)

    def test_a_typed_member_in_its_own_document_is_freed_with_it(self):
        big = "7" * 100000
        text = taxonomy_report(TAXONOMY, segment=TYPED.replace(">17<", ">%s<" % big))

        def one():
            doc = load(text)
            (member,) = doc.contexts[0].entity.dimension_member_list
            element = doc.create_html_element("p", None)
            element.text_content = big
            doc.contexts[0].entity.dimension_member_list.append(xbrl.DimensionMember(member.dimension_concept, element))
            doc.export_to_xbrl(io.BytesIO())

        one()
        before = heap_in_use()
        for _ in range(10):
            one()
        after = heap_in_use()
        if before is not None and after is not None:   # each document holds over 300 KB: none may stay
            self.assertLess(after - before, 10 * 100000)


def rule(name, codes, kind, target, **parts):
    return (name, codes, kind, target, parts)


def fact(doc):
    return doc.facts[0]


def first_context(doc):
    return doc.contexts[0]


def itself(doc):
    return doc


def schema_ref(doc):
    return doc.references.schema_refs[0]


def relationship(doc):
    return doc.relationships[0]


FOOTNOTE = '<ix:footnote id="fn1">a note</ix:footnote>'
FACT = nonfraction("5", id="f1")


def with_relationship(from_refs, to_refs):
    return {"body": FACT + FOOTNOTE,
            "resources": CONTEXT + UNIT + '<ix:relationship fromRefs="%s" toRefs="%s"/>' % (from_refs, to_refs)}


RULES = [
    rule("context without id", [Code.CONTEXT_NO_ID], "ContextValidationError", first_context,
         resources=context(id=None) + UNIT),
    rule("context without entity", [Code.CONTEXT_NO_ENTITY], "ContextValidationError", first_context,
         resources=context(entity=False) + UNIT),
    rule("identifier without scheme", [Code.CONTEXT_ENTITY_NO_IDENTIFIER], "ContextValidationError", first_context,
         resources=context(identifier="<xbrli:identifier>42</xbrli:identifier>") + UNIT),
    rule("duration without start", [Code.CONTEXT_PERIOD_NO_START_TIME], "ContextValidationError", first_context,
         resources=context(period="<xbrli:endDate>2024-12-31</xbrli:endDate>") + UNIT),
    rule("duration without end", [Code.CONTEXT_PERIOD_NO_END_TIME], "ContextValidationError", first_context,
         resources=context(period="<xbrli:startDate>2024-01-01</xbrli:startDate>") + UNIT),
    rule("start after end", [Code.CONTEXT_PERIOD_START_AFTER_END], "ContextValidationError", first_context,
         resources=context(period="<xbrli:startDate>2025-01-01</xbrli:startDate><xbrli:endDate>2024-12-31T00:00:00"
                                  "</xbrli:endDate>") + UNIT),
    rule("start after end in another zone", [Code.CONTEXT_PERIOD_START_AFTER_END], "ContextValidationError", first_context,
         resources=context(period="<xbrli:startDate>2024-06-30T12:00:00Z</xbrli:startDate><xbrli:endDate>"
                                  "2024-06-30T14:00:00+05:00</xbrli:endDate>") + UNIT),
    rule("instant without date", [Code.CONTEXT_INSTANT_NO_TIME], "ContextValidationError", first_context,
         resources=context(period="<xbrli:instant> </xbrli:instant>") + UNIT),
    rule("empty scenario", [Code.CONTEXT_SCENARIO_EMPTY], "ContextValidationError", first_context,
         resources=context(scenario="<xbrli:scenario/>") + UNIT),
    rule("empty segment", [Code.CONTEXT_SEGMENT_EMPTY], "ContextValidationError", first_context,
         resources=context(segment="<xbrli:segment></xbrli:segment>") + UNIT),
    rule("fact without context", [Code.ITEM_NO_CONTEXT], "InlineFactValidationError", fact,
         body=nonfraction("1", context=None)),
    rule("fact naming a missing context", [Code.INLINE_FACT_MISS_CONTEXT], "InlineFactValidationError", fact,
         body=nonfraction("1", context="c9")),
    rule("numeric fact without unit", [Code.ITEM_NUMERIC_NO_UNIT], "InlineFactValidationError", fact,
         body=nonfraction("1", unit=None)),
    rule("fact naming a missing unit", [Code.INLINE_FACT_MISS_UNIT], "InlineFactValidationError", fact,
         body=nonfraction("1", unit="u9")),
    rule("no currency", [Code.MONETARY_ITEM_NO_ISO4217], "InlineFactValidationError", fact,
         body=nonfraction("1"), resources=CONTEXT + '<xbrli:unit id="u1"><xbrli:measure>iso4217:EURO</xbrli:measure></xbrli:unit>'),
    rule("precision and decimals", [Code.NUMERIC_ITEM_WITH_BOTH_PRECISION_AND_DECIMALS], "InlineFactValidationError", fact,
         body=nonfraction("1", 'decimals="0" precision="2"')),
    rule("neither precision nor decimals", [Code.NUMERIC_ITEM_WITHOUT_PRECISION_OR_DECIMALS], "InlineFactValidationError",
         fact, body=nonfraction("1", "")),
    rule("nil with decimals", [Code.NILL_ITEM_WITH_PRECISION_OR_DECIMALS], "InlineFactValidationError", fact,
         body=nonfraction("", 'decimals="0" xsi:nil="true"')),
    rule("minus sign shown", [Code.INLINE_NON_FRACTION_TERM_NEGATIVE], "InlineFactValidationError", fact,
         body=nonfraction("-5")),
    rule("schema reference without href", [Code.SCHEMA_REF_NO_HREF], "SchemaRefValidationError", schema_ref,
         references='<link:schemaRef xlink:type="simple"/>'),
    rule("schema reference not simple", [Code.SCHEMA_REF_NO_TYPE_SIMPLE], "SchemaRefValidationError", schema_ref,
         references='<link:schemaRef xlink:href="a.xsd"/>'),
    rule("no header", [Code.INLINE_HEADER_ILLEGAL_MISS, Code.SCHEMA_REF_NO_HREF], "InlineValidationError", itself, header=""),
    rule("strange header content", [Code.INLINE_HEADER_ILLEGAL_CHILD_ELEMENT], "InlineValidationError", itself,
         header="<ix:header><ix:references>%s</ix:references><p>x</p></ix:header>" % SCHEMA_REF),
    rule("text in the hidden section", [Code.INLINE_HIDDEN_ILLEGAL_CHILD], "InlineValidationError", itself,
         hidden="<span>x</span>"),
    rule("strange reference", [Code.INLINE_REFERENCE_ILLEGAL_CHILD], "InlineValidationError", itself,
         references=SCHEMA_REF + "<p/>"),
    rule("strange resource", [Code.INLINE_RESOURCES_ILLEGAL_CHILD], "InlineValidationError", itself,
         resources=CONTEXT + UNIT + "<p/>"),
    rule("duplicate id", [Code.INLINE_DUPLICATED_ID], "InlineValidationError", itself,
         body='<p id="x">a</p><p><span id="x">b</span></p>'),
    rule("continuation without id", [Code.INLINE_CONTINUATION_NO_ID], "InlineValidationError", itself,
         body="<ix:continuation>more</ix:continuation>"),
    rule("continued at nothing", [Code.INLINE_CONTINUATION_NOT_MATCH], "InlineFactValidationError", fact,
         body='<ix:nonNumeric name="ex:N" contextRef="c1" continuedAt="nowhere">a</ix:nonNumeric>'),
    rule("continuations in a circle", [Code.INLINE_CONTINUATION_NOT_MATCH], "InlineFactValidationError", fact,
         body='<ix:nonNumeric name="ex:N" contextRef="c1" continuedAt="k1">a</ix:nonNumeric>'
              '<ix:continuation id="k1" continuedAt="k2">b</ix:continuation>'
              '<ix:continuation id="k2" continuedAt="k1">c</ix:continuation>'),
    rule("continuation of nothing", [Code.INLINE_CONTINUATION_NOT_MATCH], "InlineValidationError", itself,
         body='<ix:continuation id="k1">b</ix:continuation>'),
    rule("footnote without language", [Code.INLINE_FOOTNOTE_NOTLANG], "InlineValidationError", itself,
         body=FOOTNOTE, lang=None),
    rule("relationship from nothing", [Code.INLINE_RELATIONSHIP_MISS_FROM_REF], "InlineRelationshipError", relationship,
         **with_relationship("nope", "fn1")),
    rule("relationship to nothing", [Code.INLINE_RELATIONSHIP_MISS_TO_REF], "InlineRelationshipError", relationship,
         **with_relationship("f1", "nope")),
    rule("relationship from a footnote", [Code.INLINE_RELATIONSHIP_ILLEGAL_FROM_REF], "InlineRelationshipError",
         relationship, **with_relationship("fn1", "fn1")),
    rule("footnote relationship to a fact", [Code.INLINE_RELATIONSHIP_ILLEGAL_TO_REF], "InlineRelationshipError",
         relationship, **with_relationship("f1", "f1")),
]


class AccuracyFromTypes(DocumentTest):
    """A non-fraction fact without decimals or precision has what its concept's type fixes or
    defaults (a nil one takes nothing): it validates as given, and so does the item its export
    makes, which saves what the report said."""

    def test_facts_read_what_their_types_give_and_export_what_the_report_said(self):
        for name, text in accuracy_schemas(NAMESPACES["ex"]).items():
            with open(self.path(name), "w") as f:
                f.write(text)
        without = Code.NUMERIC_ITEM_WITHOUT_PRECISION_OR_DECIMALS
        # the concept, the fact's own attributes, what it reads as, what validation finds
        rows = [("Default", "", (2, False, 0, False), []),
                ("Default", 'decimals="INF"', (0, True, 0, False), []),
                ("Default", 'precision="3"', (2, False, 3, False), [Code.NUMERIC_ITEM_WITH_BOTH_PRECISION_AND_DECIMALS]),
                ("Default", 'xsi:nil="true"', (0, False, 0, False), []),
                ("Fixed", "", (0, False, 0, True), []),
                ("Chain", "", (-3, False, 0, False), []),
                ("Plain", "", (0, False, 0, False), [without])]
        body = "".join(nonfraction("" if "nil" in attrs else "1", attrs, name="ex:" + name) for name, attrs, _, _ in rows)
        with open(self.path("report.xhtml"), "wb") as f:
            f.write(document(body, references='<link:schemaRef xlink:type="simple" xlink:href="types.xsd"/>'))
        doc = inline.InlineXbrlDocument(self.path("report.xhtml"))
        exported = doc.export_to_xbrl()
        doc.export_to_xbrl(self.path("exported.xbrl"))
        again = xbrl.XbrlDocument(self.path("exported.xbrl"))

        def read(facts):
            return [(f.decimals, f.infinite_decimals, f.precision, f.infinite_precision) for f in facts]

        def codes(target, facts, kind):
            target.validate()
            found = [[] for _ in facts]
            for e in target.validation_errors:
                if e.code != Code.SCHEMA_REF_NO_HREF:
                    found[[k for k, f in enumerate(facts) if f == as_(kind, e).object][0]].append(e.code)
            return found

        facts = [as_(inline.InlineNonfraction, f) for f in doc.facts]
        self.assertEqual(read(facts), [row[2] for row in rows])
        self.assertEqual(codes(doc, facts, validator.InlineFactValidationError), [row[3] for row in rows])
        for source in (exported, again):
            items = list(source.xbrl_instances[0].items)
            self.assertEqual(read(items), [row[2] for row in rows])
            self.assertEqual(codes(source.xbrl_instances[0], items, validator.FactValidationError), [row[3] for row in rows])
        self.assertEqual(picture(again, SPECIAL), picture(exported, SPECIAL))
        written = [dict((k, v) for k, v in e.attrib.items() if k in ("decimals", "precision"))
                   for e in ET.parse(self.path("exported.xbrl")).getroot() if e.tag.startswith("{%s}" % NAMESPACES["ex"])]
        self.assertEqual(written, [dict(a.replace('"', "").split("=") for a in attrs.split() if not a.startswith("xsi:"))
                                   for _, attrs, _, _ in rows])
        # a fact made nil in the tree since it was read takes nothing from its type either
        body = doc.document_element.child_elements[1]
        body.child_elements[1].set_attribute_ns(NAMESPACES["xsi"], "xsi:nil", "true")
        self.assertEqual(codes(doc, facts, validator.InlineFactValidationError)[0], [])
        del doc, exported, again, facts, items, body


class Validation(InlineTest):
    def test_a_valid_document(self):
        parts = with_relationship("f1", "fn1")
        doc = load(document(parts["body"] + '<ix:continuation id="k1">x</ix:continuation>'
                            '<ix:nonNumeric name="ex:N" contextRef="c1" continuedAt="k1">a</ix:nonNumeric>',
                            resources=parts["resources"]))
        self.assertEqual([e.message for e in errors_of(doc)], [])
        self.assertIs(doc.is_valid(), True)

    def test_durations_in_order_across_zones(self):
        # a start before its end in time, whatever the clock times and zones say
        for start, end in [("2024-01-01T00:00:00Z", "2024-12-31"), ("2024-06-30T14:00:00+05:00", "2024-06-30T12:00:00Z"),
                           ("2024-01-01-05:00", "2024-01-01T06:00:00Z"), ("2024-01-01T00:00:00.5+14:00", "2024-01-01")]:
            with self.subTest(start=start, end=end):
                period = "<xbrli:startDate>%s</xbrli:startDate><xbrli:endDate>%s</xbrli:endDate>" % (start, end)
                doc = load(document(resources=context(period=period) + UNIT))
                self.assertEqual([e.message for e in errors_of(doc)], [])
                inst = doc.export_to_xbrl().xbrl_instances[0]   # an instance's contexts alike
                self.assertEqual([e.message for e in errors_of(inst)], [])

    def test_each_rule(self):
        for name, codes, kind, target, parts in RULES:
            with self.subTest(rule=name):
                doc = load(document(**parts))
                errors = errors_of(doc)
                self.assertEqual([e.code for e in errors], codes, [e.message for e in errors])
                typed = as_(getattr(validator, kind), errors[0])
                self.assertIsNotNone(typed)
                self.assertEqual(typed.object, target(doc))
                self.assertTrue(errors[0].message, name)
                self.assertIs(doc.is_valid(), False)

    def test_messages_say_where(self):
        text = document(nonfraction("1", context="c9"))
        (error,) = errors_of(load(text))
        line = [i for i, l in enumerate(text.decode().splitlines(), 1) if "c9" in l][0]
        self.assertEqual(error.message, "line %d: The fact ex:Amount refers to the context 'c9', which does not exist." % line)
        self.assertIsNone(as_(validator.ArcValidationError, error))

    def test_errors_follow_the_objects(self):
        doc = load(document(nonfraction("1")))
        self.assertEqual(errors_of(doc), [])
        doc.contexts[0].id = None
        as_(inline.InlineNonfraction, doc.facts[0]).context_ref = None
        self.assertEqual([e.code for e in errors_of(doc)], [Code.CONTEXT_NO_ID, Code.INLINE_FACT_MISS_CONTEXT])
        doc.validation_errors = []
        self.assertEqual(list(doc.validation_errors), [])


    def test_continuation_errors_follow_the_objects(self):
        # a fact continued at k1, which continues at k2, and a footnote continued at k3
        text = document('<ix:nonNumeric id="n1" name="ex:N" contextRef="c1" continuedAt="k1">a</ix:nonNumeric>'
                        '<ix:continuation id="k1" continuedAt="k2">b</ix:continuation>'
                        '<ix:continuation id="k2">c</ix:continuation>'
                        '<ix:footnote id="fn1" continuedAt="k3">a note</ix:footnote>'
                        '<ix:continuation id="k3">more</ix:continuation>')
        NO_ID, NOT_MATCH = Code.INLINE_CONTINUATION_NO_ID, Code.INLINE_CONTINUATION_NOT_MATCH
        on_fact, on_doc = ("InlineFactValidationError", fact), ("InlineValidationError", itself)

        def note(doc):
            return as_(inline.InlineNonnumeric, doc.facts[0])

        rows = [
            ("a continuation loses its id", lambda d: setattr(d.continuations[1], "id", None),
             [(NO_ID, on_doc), (NOT_MATCH, on_fact)], "continues at 'k2', which is no ix:continuation"),
            ("a fact continues at nothing", lambda d: setattr(note(d), "continued_at", "nowhere"),
             [(NOT_MATCH, on_fact), (NOT_MATCH, on_doc), (NOT_MATCH, on_doc)],
             "continues at 'nowhere', which is no ix:continuation"),
            ("a chain runs in a circle", lambda d: setattr(d.continuations[1], "continued_at", "k1"),
             [(NOT_MATCH, on_fact)], "runs in a circle at 'k1'"),
            ("a fact continues at nothing more", lambda d: setattr(note(d), "continued_at", None),
             [(NOT_MATCH, on_doc), (NOT_MATCH, on_doc)], "The ix:continuation 'k1' continues no fact or footnote."),
            ("a footnote shares a chain", lambda d: setattr(d.footnotes[0], "continued_at", "k2"),
             [(NOT_MATCH, on_doc), (NOT_MATCH, on_doc)], "The ix:continuation 'k2' continues more than one fact"),
            ("a continuation is removed", lambda d: d.continuations.pop(),
             [(NOT_MATCH, on_doc)], "continues at 'k3', which is no ix:continuation"),
            ("a continuation is renamed", lambda d: setattr(d.continuations[2], "id", "k9"),
             [(NOT_MATCH, on_doc), (NOT_MATCH, on_doc)], "The ix:continuation 'k9' continues no fact or footnote."),
        ]
        for name, edit, expected, message in rows:
            with self.subTest(name):
                doc = load(text)
                self.assertEqual(errors_of(doc), [])
                edit(doc)
                errors = errors_of(doc)
                self.assertEqual([e.code for e in errors], [code for code, _ in expected], [e.message for e in errors])
                for e, (_, (kind, target)) in zip(errors, expected):
                    self.assertEqual(as_(getattr(validator, kind), e).object, target(doc))
                self.assertIn(message, " / ".join(e.message for e in errors))
        # an error of the mark-up is mended by editing the objects
        doc = load(document('<ix:nonNumeric name="ex:N" contextRef="c1" continuedAt="nowhere">a</ix:nonNumeric>'))
        self.assertEqual([e.code for e in errors_of(doc)], [NOT_MATCH])
        note(doc).continued_at = None
        self.assertIs(doc.is_valid(), True)


class DamagedInput(InlineTest):
    def test_damaged_documents(self):
        deep = document("<div>" * 300 + "x" + "</div>" * 300)
        rows = [
            ("empty", b"", "it is empty; an XML document was expected"),
            ("not xml", b"plain text", "line 1, column 1: Start tag expected, '<' not found"),
            ("mismatched tags", b"<html>\n<body></html>", "line 2, column 14: Opening and ending tag mismatch: body line 2 and html"),
            ("cut short", document()[:300], "line "),
            ("undeclared prefix", b'<html xmlns="http://www.w3.org/1999/xhtml"><q:x/></html>', "Namespace prefix q on x is not defined"),
            ("too deep", deep, "the elements nest deeper than 256 levels"),
            ("wrong root", b'<?xml version="1.0"?>\n<xbrl/>', "line 2: the root element is 'xbrl'; an html element of the "
                                                              "XHTML namespace was expected"),
            ("bad date", document(resources=context(period="<xbrli:instant>2024-02-30</xbrli:instant>")),
             "'2024-02-30' is not a date; a date such as 2020-12-31 was expected in xbrli:instant"),
            ("bad zone", document(resources=context(period="<xbrli:instant>2024-12-31+ab:cd</xbrli:instant>")),
             "'2024-12-31+ab:cd' is not a date; a date such as 2020-12-31 was expected in xbrli:instant"),
            ("zone past 14:00", document(resources=context(period="<xbrli:startDate>2024-01-01</xbrli:startDate>"
                                                                  "<xbrli:endDate>2024-12-31T00:00:00+15:00</xbrli:endDate>")),
             "'2024-12-31T00:00:00+15:00' is not a date; a date such as 2020-12-31 was expected in xbrli:endDate"),
            ("empty fraction", document(resources=context(period="<xbrli:instant>2024-12-31T10:00:00.</xbrli:instant>")),
             "'2024-12-31T10:00:00.' is not a date; a date such as 2020-12-31 was expected in xbrli:instant"),
            ("bad number", document(nonfraction("12a")), "the content '12a' of ix:nonFraction is not a number"),
            ("format mismatch", document(nonfraction("1.234,5", 'decimals="0" format="ixt:num-dot-decimal"')),
             "the content '1.234,5' of ix:nonFraction does not fit the format 'ixt:num-dot-decimal'"),
            ("unknown format", document(nonfraction("1", 'decimals="0" format="ixt:date-day-month-year"')),
             "the transformation format 'ixt:date-day-month-year' is not supported"),
            ("not a format", document(nonfraction("1", 'decimals="0" format="ex:mine"')),
             "the format 'ex:mine' is not a transformation format"),
            ("unknown prefix", document(nonfraction("1", name="zz:Amount")), "the prefix 'zz' of 'zz:Amount' is not declared"),
            ("no name", document('<ix:nonNumeric contextRef="c1">x</ix:nonNumeric>'), "ix:nonNumeric has no name attribute"),
            ("bad scale", document(nonfraction("1", 'decimals="0" scale="three"')), "the scale 'three' of ix:nonFraction is not an integer"),
            ("bad order", document(nonfraction("1", 'decimals="0" order="first"')), "the order 'first' of ix:nonFraction"),
            ("divide", document(resources=CONTEXT + '<xbrli:unit id="u1"><xbrli:divide/></xbrli:unit>'),
             "xbrli:divide needs an xbrli:unitNumerator and an xbrli:unitDenominator"),
        ]
        for name, data, expected in rows:
            with self.subTest(name=name):
                with self.assertRaises(RuntimeError) as cm:
                    load(data)
                text = str(cm.exception)
                self.assertIn("from the stream", text)
                self.assertIn(expected, text)

    def test_file_names_in_messages(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "broken.xhtml")
        with open(path, "wb") as f:
            f.write(b"<html>\n<p>\n</html>")
        with self.assertRaises(RuntimeError) as cm:
            inline.InlineXbrlDocument(path)
        self.assertIn("Could not load the inline XBRL document from '%s', line 3" % path, str(cm.exception))
        with self.assertRaises(RuntimeError) as cm:
            inline.InlineXbrlDocument(path + ".missing", xbrl.LoadOptions())
        self.assertIn("System.IO.FileNotFoundException", str(cm.exception))
        with self.assertRaises(RuntimeError) as cm:
            inline.InlineXbrlDocument(None)
        self.assertIn("file_name", str(cm.exception))

    def test_size_limit(self):
        text = document("<p>%s</p>" % ("x" * 2000))
        LIB.standin_dom_document_limit(len(text) - 1)
        self.addCleanup(LIB.standin_dom_document_limit, 0)
        with self.assertRaises(RuntimeError) as cm:
            load(text)
        self.assertIn("it holds %d bytes, more than the %d allowed" % (len(text), len(text) - 1), str(cm.exception))
        LIB.standin_dom_document_limit(len(text))
        self.assertEqual(load(text).document_element.local_name, "html")

    def test_a_file_over_the_limit_is_refused_before_it_is_read(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "huge.xhtml")
        with open(path, "wb") as f:
            f.truncate(1 << 34)   # sparse: reading it whole would take 16 GiB
        with self.assertRaises(RuntimeError) as cm:
            inline.InlineXbrlDocument(path)
        self.assertIn("System.IO.InvalidDataException", str(cm.exception))
        self.assertIn("from '%s': it holds %d bytes, more than the %d allowed" % (path, 1 << 34, 64 << 20), str(cm.exception))

    def test_entities_from_outside_are_not_read(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        secret = os.path.join(folder, "secret.txt")
        with open(secret, "w") as f:
            f.write("SECRET")
        text = document('<p id="leak">&x;</p>').replace(
            b"<html", b'<!DOCTYPE html [<!ENTITY x SYSTEM "file://%s">]>\n<html' % secret.encode(), 1)
        doc = load(text)
        self.assertNotIn(b"SECRET", saved_bytes(doc))
        self.assertNotIn("SECRET", doc.document_element.text_content)

    def test_entities_that_stand_for_much_more_than_the_document_are_refused(self):
        def declared(body, entities):
            return document(body).replace(b"<html", ("<!DOCTYPE html [%s]>\n<html" % "".join(
                '<!ENTITY %s "%s">' % e for e in entities)).encode(), 1)

        big = [("e", "a" * 60000)]
        refs = "&e;" * 20000
        rows = [
            ("in text", declared('<ix:nonNumeric name="ex:Note" contextRef="c1">%s</ix:nonNumeric>' % refs, big)),
            ("in an attribute", declared('<p title="%s">x</p>' % refs, big)),
            ("in a fact's attribute", declared('<ix:nonNumeric name="ex:Note" contextRef="c1" id="%s">x</ix:nonNumeric>'
                                               % refs, big)),
            ("through another entity", declared("<p>%s</p>" % ("&f;" * 200), big + [("f", "&e;" * 20)])),
        ]
        for name, data in rows:
            with self.subTest(case=name):
                with self.assertRaises(RuntimeError) as cm:
                    load(data)
                self.assertRegex(str(cm.exception), r"^Proxy error\(System.Xml.XmlException\): Could not load the inline "
                                                    r"XBRL document from the stream, line \d+: its entity references stand "
                                                    r"for \d+ bytes of text up to here, more than the \d+ that a document "
                                                    r"of %d bytes may expand to\.$" % len(data))
        # What stays within bounds loads, and reads as the text it stands for.
        doc = load(declared('<p id="p" title="&co;">%s</p><p>&e;</p>' % ("&co;" * 50), big + [("co", "Acme &amp; Co")]))
        (body,) = [e for e in doc.document_element.child_elements if e.local_name == "body"]
        p, last = list(body.child_elements)[1:]
        self.assertEqual(p.text_content, "Acme & Co" * 50)
        self.assertEqual(p.get_attribute("title"), "Acme & Co")
        self.assertEqual(last.text_content, "a" * 60000)


INLINE_1_0 = "http://www.xbrl.org/2008/inlineXBRL"


def with_entity(text, name, value):
    """The document with an internal entity declared before its root."""
    return text.replace(b"<html", b"<!DOCTYPE html [<!ENTITY " + name.encode() + b" '" + value.encode() + b"'>]>\n<html", 1)


class InlineXbrl10(DocumentTest):
    """Inline XBRL 1.0 mark-up is not read: a load refuses it, naming the namespace and where the
    first element of it is; so do a refresh and the check before a save of a tree that holds one."""

    def test_a_load_refuses_it(self):
        old = document(nonfraction("5")).replace(NAMESPACES["ix"].encode(), INLINE_1_0.encode())
        mixed = '<ix10:nonFraction xmlns:ix10="%s" name="ex:Old">1</ix10:nonFraction>' % INLINE_1_0
        rows = [
            ("a 1.0 report", old, "ix:header", 5),
            ("in the body of a 1.1 report", document("<p>\n<span>%s</span></p>" % mixed), "ix10:nonFraction", 7),
            ("among the 1.1 resources", document(resources=CONTEXT + UNIT + "\n" + mixed), "ix10:nonFraction", 6),
        ]
        for name, data, element, line in rows:
            with self.subTest(name=name):
                with open(self.path(), "wb") as f:
                    f.write(data)
                for source, where in [(self.path(), "'%s'" % self.path()), (io.BytesIO(data), "the stream")]:
                    with self.assertRaises(RuntimeError) as cm:
                        inline.InlineXbrlDocument(source)
                    self.assertEqual(str(cm.exception), "Proxy error(System.Xml.XmlException): Could not load the inline "
                                     "XBRL document from %s, line %d: the element %s is of the inline XBRL 1.0 namespace "
                                     "'%s', which is not read; the inline XBRL 1.1 namespace '%s' is."
                                     % (where, line, element, INLINE_1_0, NAMESPACES["ix"]))
        # the namespace declared with nothing in it is no 1.0 mark-up
        doc = load(document(nonfraction("5")).replace(b"<html ", b'<html xmlns:ix10="%s" ' % INLINE_1_0.encode(), 1))
        self.assertEqual(len(doc.facts), 1)

    def test_a_refresh_and_a_save_refuse_it_in_the_tree(self):
        # an element of 1.0 comes into the tree from an entity's content, which the load does not read as mark-up
        text = with_entity(document("<p>&old;</p>" + nonfraction("5")), "old",
                           '<ix10:header xmlns:ix10="%s">x</ix10:header>' % INLINE_1_0)
        doc = load(text)
        old = doc.first_child.first_child.first_child
        self.assertEqual((old.local_name, old.namespace_uri), ("header", INLINE_1_0))
        body = doc.document_element.child_elements[1]
        body.append_child(old)
        message = "the element ix10:header is of the inline XBRL 1.0 namespace '%s'" % INLINE_1_0
        self.assert_managed_error(doc.refresh_inline_xbrl_objects, "Proxy error(System.Xml.XmlException): Could not load "
                                  "the inline XBRL document from the stream: ", message)
        self.assertEqual(len(doc.facts), 1)   # the objects read before stay
        self.assert_managed_error(lambda: doc.save(io.BytesIO()), "Proxy error(System.InvalidOperationException): The "
                                  "inline XBRL document cannot be saved, as it would not load again (line 10): ", message)
        body.remove_child(old)
        self.assertEqual(len(load(saved_bytes(doc)).facts), 1)


class ExportOfFilings(DocumentTest):
    """What an export writes loads again: names that a document not at hand may declare are written,
    names that nothing could declare and a report without a schema reference are refused before
    anything is written."""

    def tearDown(self):
        xbrl.LocalCacheService.enable_service(None)
        super(ExportOfFilings, self).tearDown()

    def exported(self, text, target):
        """The report of `text` and its export to `target`, a file name or a stream."""
        with open(self.path("report.xhtml"), "wb") as f:
            f.write(text)
        report = inline.InlineXbrlDocument(self.path("report.xhtml"))
        report.export_to_xbrl(target)
        return report

    def assert_refused(self, text, message):
        """The export to a new file, to a file that exists and to a stream refuses the report with an
        XbrlException, writing nothing."""
        self.assert_save_refused(lambda target: self.exported(text, target), XBRL_ERROR, message, "exported.xbrl")

    def test_a_filing_whose_base_taxonomy_is_not_at_hand(self):
        with open(self.path("ext.xsd"), "w") as f:
            f.write(EXTENSION_SCHEMA)
        os.makedirs(self.path("cache/example.com/base"))
        with open(self.path("cache/example.com/base/base-2023.xsd"), "w") as f:   # the base taxonomy, when at hand
            f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xbrli="%s" xmlns:xbrldt="http://xbrl.org/2005/xbrldt" '
                    'targetNamespace="%s">%s</xs:schema>' % (NAMESPACES["xbrli"], BASE, "".join('<xs:element name="%s" substitutionGroup="%s"/>' % n for n in (
                        ("Assets", "xbrli:item"), ("ClassAxis", "xbrldt:dimensionItem"), ("CommonMember", "xbrli:item")))))
        undeclared = "is declared by none of the instance's schemas"
        # the report, whether the base taxonomy is at hand, and what its export refuses (None: it loads)
        cases = [("the filing", filing_report(), False, None),
                 ("the filing, its base taxonomy at hand", filing_report(), True, None),
                 ("a misspelled fact", filing_report(facts=[("ext:Revenu", "1")]), False, "the concept {%s}Revenu " % EXT),
                 ("a misspelled dimension", filing_report(dimension="ext:ClassAxis"), False, "the dimension {%s}ClassAxis " % EXT),
                 ("a misspelled member", filing_report(member="ext:CommonMember"), False, "the member {%s}CommonMember " % EXT),
                 ("a name that the base taxonomy at hand does not declare", filing_report(facts=[("base:Liabilities", "1")]),
                  True, "the concept {%s}Liabilities " % BASE)]
        for name, text, base_at_hand, refused in cases:
            with self.subTest(case=name):
                xbrl.LocalCacheService.enable_service(self.path("cache" if base_at_hand else "empty-cache"))
                if refused:
                    self.assert_refused(text, refused + undeclared)
                    continue
                report = self.exported(text, self.path("exported.xbrl"))
                self.assertEqual(errors_of(report), [])
                loaded = xbrl.XbrlDocument(self.path("exported.xbrl"))
                self.assertEqual(errors_of(loaded.xbrl_instances[0]), [])
                self.assertEqual(picture(loaded, SPECIAL), picture(report.export_to_xbrl(), SPECIAL))
                items = loaded.xbrl_instances[0].items
                self.assertEqual([(i.name.local_name, i.value, i.schema_concept is not None) for i in items],
                                 [("Revenue", "125000000", True), ("Assets", "98000000", base_at_hand)])

    def test_a_report_without_a_schema_reference(self):
        linkbase = ('<link:linkbaseRef xlink:type="simple" xlink:href="labels.xml" xlink:arcrole='
                    '"http://www.w3.org/1999/xlink/properties/linkbase"/>')
        resources = CONTEXT + UNIT
        cases = [("no header", document(header="")),
                 ("a header without references", document(nonfraction(), header="<ix:header><ix:resources>%s</ix:resources>"
                                                                                "</ix:header>" % resources)),
                 ("references without a schema reference", document(nonfraction(), references=linkbase))]
        for name, text in cases:
            with self.subTest(case=name):
                report = inline.InlineXbrlDocument(io.BytesIO(text))   # which loads, and validates with the error
                self.assertIn(Code.SCHEMA_REF_NO_HREF, [e.code for e in errors_of(report)])
                self.assert_refused(text, "The XBRL instance cannot be saved: the report has no schema reference "
                                          "(link:schemaRef)")


class SaveReadsAsALoad(InlineTest):
    def test_a_text_whose_entities_stand_for_too_much_for_its_size_is_not_saved(self):
        # 1.5 MB of entity text in a document of 200 KB loads; once the padding is taken out, the
        # document left is too small for what its references stand for, and a load would refuse it
        refs = "<p>%s</p>" % ("&e;" * 25)
        text = with_entity(document(refs + '<p id="pad">%s</p>' % ("x" * 200000)), "e", "a" * 60000)
        doc = load(text)
        pad = [e for e in doc.document_element.child_elements[1].child_elements if e.get_attribute("id") == "pad"][0]
        pad.text_content = "x" * 100000
        self.assertIn("a" * 60000, load(saved_bytes(doc)).document_element.text_content)
        pad.text_content = ""
        with self.assertRaises(RuntimeError) as cm:
            saved_bytes(doc)
        self.assertRegex(str(cm.exception), r"^Proxy error\(System.InvalidOperationException\): The inline XBRL document "
                                            r"cannot be saved, as it would not load again \(line 9\): its entity "
                                            r"references stand for 1\d{6} bytes of text up to here, more than the 1048576 "
                                            r"that a document of \d+ bytes may expand to\.$")


def saved_bytes(doc):
    out = io.BytesIO()
    doc.save(out)
    return out.getvalue()


class Raw(io.RawIOBase):
    """A raw binary file over bytes whose reads or writes can fail."""

    def __init__(self, data=b"", fail=None):
        self.data, self.pos, self.fail = bytearray(data), 0, fail

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        if self.fail:
            raise self.fail
        m = memoryview(b).cast("B")
        n = min(len(m), len(self.data) - self.pos)
        m[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n

    def write(self, b):
        if self.fail:
            raise self.fail
        self.data += bytes(b)
        return len(b)


class Targets(InlineTest):
    TEXT = document("<p>%s</p>" % nonfraction("1,5", 'decimals="1" format="ixt:num-comma-decimal"', id="f1"))

    def setUp(self):
        super(Targets, self).setUp()
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.path = os.path.join(self.folder, "report.xhtml")
        with open(self.path, "wb") as f:
            f.write(self.TEXT)

    def check(self, doc):
        self.assertEqual(as_(inline.InlineNonfraction, doc.facts[0]).value, "1.5")

    def test_loading(self):
        with open(self.path, "rb") as binary, open(self.path, "rb", buffering=0) as raw:
            sources = [("file name", self.path), ("managed stream", managed_stream(self.TEXT)),
                       ("BytesIO", io.BytesIO(self.TEXT)), ("binary file", binary), ("raw file", raw),
                       ("BytesAsStream", pycore.BytesAsStream(self.TEXT))]
            for name, source in sources:
                with self.subTest(source=name):
                    self.check(inline.InlineXbrlDocument(source))
                    if name != "file name":
                        source.seek(0)
                    self.check(inline.InlineXbrlDocument(source, None) if name == "file name" else
                               inline.InlineXbrlDocument(stream=source, options=xbrl.LoadOptions()))
            del sources, source

    def test_saving(self):
        doc = inline.InlineXbrlDocument(self.path)
        doc.document_element.set_attribute("class", "saved")
        out_path = os.path.join(self.folder, "out.xhtml")
        doc.save(out_path)
        with open(out_path, "rb") as f:
            expected = f.read()
        self.assertEqual(ET.fromstring(expected).get("class"), "saved")
        managed, memory, bas = managed_stream(), io.BytesIO(), pycore.BytesAsStream()
        options = xbrl.SaveOptions()
        options.save_format = xbrl.SaveFormat.IXBRL
        with open(os.path.join(self.folder, "b.xhtml"), "wb") as binary:
            for name, target in [("managed stream", managed), ("BytesIO", memory), ("binary file", binary),
                                 ("BytesAsStream", bas)]:
                with self.subTest(target=name):
                    doc.save(target)
                    doc.save(stream=target, save_options=options)
        managed.seek(0)
        with open(os.path.join(self.folder, "b.xhtml"), "rb") as f:
            for data in (managed.read(), memory.getvalue(), f.read(), bas.getvalue()):
                self.assertEqual(data, expected * 2)
        doc.save(out_path, options)
        self.check(inline.InlineXbrlDocument(out_path))
        del managed

    def test_names_no_file_can_have_are_refused(self):
        os.remove(self.path)
        doc = load(document("<p>other</p>"))
        assert_file_names_refused(self, self.folder, self.TEXT, [
            ("load", inline.InlineXbrlDocument),
            ("load with options", lambda name: inline.InlineXbrlDocument(name, xbrl.LoadOptions())),
            ("save", doc.save), ("save with options", lambda name: doc.save(name, xbrl.SaveOptions())),
            ("export", doc.export_to_xbrl)])

    def test_save_formats_refused(self):
        doc = inline.InlineXbrlDocument(self.path)
        options = xbrl.SaveOptions()
        options.save_format = xbrl.SaveFormat.XLSX
        with self.assertRaises(RuntimeError) as cm:
            doc.save(io.BytesIO(), options)
        self.assertIn("not as XLSX", str(cm.exception))

    def test_python_file_errors(self):
        with self.assertRaises(OSError) as cm:
            inline.InlineXbrlDocument(Raw(self.TEXT, OSError("disk on fire")))
        self.assertEqual(str(cm.exception), "disk on fire")
        doc = inline.InlineXbrlDocument(self.path)
        with self.assertRaises(KeyError):
            doc.save(Raw(fail=KeyError("full")))
        closed = io.BytesIO(self.TEXT)
        closed.close()
        with self.assertRaises(ValueError) as cm:   # the file's own error
            inline.InlineXbrlDocument(closed)
        self.assertIn("closed file", str(cm.exception))
        with self.assertRaises(RuntimeError) as cm:
            doc.save(os.path.join(self.folder, "no", "such", "dir.xhtml"))
        self.assertIn("Could not create file", str(cm.exception))
        self.assertEqual(os.listdir(self.folder), ["report.xhtml"])   # no partial file


if __name__ == "__main__":
    unittest.main()
