"""XBRL documents: instances built from Python, saved and loaded back through every kind of target;
the instance XML written; instances written elsewhere; damaged instances; taxonomy schemas found
locally only; the look-ups of concepts, contexts and units; failed saves."""
import ctypes
import datetime
import decimal
import gc
import io
import os
import re
import shutil
import time
import unittest
import xml.dom.minidom
import xml.etree.ElementTree as ET

import brelmo.finance as finance

import inline_docs
from document_support import (BASE, EXT, EXTENSION_SCHEMA, KINDS, LIB, DocumentTest, RawFile, accuracy_schemas,
                              assert_file_names_refused, picture, small_changes)

xbrl = finance.xbrl
inline = finance.xbrl.inline
validator = finance.xbrl.validator
Code = validator.ValidationErrorCode
HERE = os.path.dirname(os.path.abspath(__file__))
TAXONOMY = os.path.join(os.path.dirname(HERE), "examples", "data", "sample-taxonomy.xsd")
EX = "http://example.com/taxonomy/2024"
ISO4217 = "http://www.xbrl.org/2003/iso4217"
XBRLI = "http://www.xbrl.org/2003/instance"
LINK = "http://www.xbrl.org/2003/linkbase"
XLINK = "http://www.w3.org/1999/xlink"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XBRL_ERROR = "Proxy error(Brelmo.Finance.Xbrl.XbrlException): "
UTC = datetime.timezone.utc

# The instance's own back references and validation state are not document content; a typed
# member's element is compared by its name and text.
SPECIAL = {"xbrl_document": None, "validation_errors": None,
           "typed_member_element": lambda e: None if e is None else (e.local_name, e.namespace_uri, e.text_content)}


LIB.standin_new_instance.argtypes = [ctypes.c_char_p]
LIB.standin_new_instance.restype = ctypes.py_object


def new_instance(managed):
    """A new stand-in object of a catalog class that Python cannot construct, held by nothing."""
    return LIB.standin_new_instance(managed.encode())


def content(doc):
    return picture(doc, SPECIAL)


def context(id, period, entity_members=(), scenario_members=None):
    entity = xbrl.ContextEntity("http://www.sec.gov/CIK", "0000123456")
    for m in entity_members:
        entity.dimension_member_list.append(m)
    c = xbrl.Context(period, entity)
    c.id = id
    if scenario_members is not None:
        c.scenario = xbrl.ContextSenario()
        for m in scenario_members:
            c.scenario.dimension_member_list.append(m)
    return c


def measure(unit_type, *lists):
    u = xbrl.Unit(unit_type)
    for names, target in zip(lists, ("measure_qualified_names", "unit_numerator_qualified_names",
                                      "unit_denominator_qualified_names")[0 if unit_type == xbrl.UnitType.MEASURE else 1:]):
        for local, prefix, uri in names:
            getattr(u, target).append(xbrl.QualifiedName(local, prefix, uri))
    return u


def instance_document(href=TAXONOMY):
    """A document whose instance has a value of every kind that an instance holds: strings,
    bools, int32 values, enumeration members, decimals and date-times (dates, and times in UTC),
    objects and lists of them."""
    doc = xbrl.XbrlDocument()
    doc.xbrl_instances.add()
    inst = doc.xbrl_instances[0]
    inst.schema_refs.add(href, "ex", EX)
    inst.schema_location = EX + " " + href
    concept = inst.get_concept_by_name
    inst.linkbase_ref_collection.add_label_linkbase_ref("labels.xml")
    inst.role_references.append(xbrl.RoleReference(inst.get_role_type_by_uri(EX + "/role/BalanceSheet")))
    inst.role_references[0].href = href + "#BalanceSheet"

    retail = xbrl.DimensionMember(concept("SegmentAxis"), concept("RetailMember"))
    year = context("FY", xbrl.ContextPeriod(datetime.date(2023, 1, 1), datetime.date(2023, 12, 31)))
    moment = context("AT", xbrl.ContextPeriod(datetime.datetime(2023, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)),
                     entity_members=[retail])
    ever = context("EVER", xbrl.ContextPeriod(xbrl.ContextPeriodType.FOREVER), scenario_members=[
        xbrl.DimensionMember(concept("SegmentAxis"), concept("WholesaleMember"))])
    inst.contexts = [year, moment, ever]
    usd = measure(xbrl.UnitType.MEASURE, [("USD", "iso4217", ISO4217)])
    usd.id = "USD"
    eps = measure(xbrl.UnitType.DIVIDE, [("USD", "iso4217", ISO4217)], [("shares", "xbrli", XBRLI)])
    eps.id = "EPS"
    inst.units = [usd, eps]

    def item(name, ctx, value=None, unit=None, **attrs):
        i = xbrl.Item(concept(name))
        i.context_ref = ctx
        i.unit_ref = unit
        if value is not None:
            i.value = value
        for k, v in attrs.items():
            setattr(i, k, v)
        inst.items.append(i)
        return i

    facts = [
        item("Revenue", year, "1250000", usd, decimals=-3, id="rev"),
        item("Revenue", moment, "-7", usd, infinite_decimals=True),
        item("Assets", moment, "310000000", usd, precision=4),
        item("Assets", ever, "1", usd, infinite_precision=True),
        item("EarningsPerShare", year, "2.15", eps, decimals=2),
        item("Employees", moment, nil_specified=True),
        item("Description", year, "A <b>bold</b> & \"quoted\" 'note'\r\n\tindented \u00e9\U0001F600 "),
        item("Description", ever, ""),
    ]
    officer = xbrl.Tuple(concept("Officer"))
    officer.id = "officer"
    officer.facts.append(item("OfficerName", year, "Ada"))
    officer.facts.append(item("OfficerRole", year, "Analyst"))
    for f in facts + [officer]:
        inst.facts.append(f)

    link = xbrl.FootnoteLink()
    link.title = "Notes"
    link.locators.append(xbrl.Loc("#rev", "rev_loc"))
    arc = xbrl.FootnoteArc("rev_loc", "note")
    arc.order = decimal.Decimal("1.50")
    arc.use = xbrl.ArcUse.OPTIONAL
    arc.priority = -2
    arc.title = "why"
    link.footnote_arcs.append(arc)
    note = xbrl.Footnote("note")
    note.text = "Restated & <re-audited>."
    note.language = "en-GB"
    note.id = "n1"
    link.footnotes.append(note)
    inst.footnote_links.append(link)
    return doc


def save_options(member=None):
    options = xbrl.SaveOptions()
    if member is not None:
        options.save_format = member
    return options


class RoundTrips(DocumentTest):
    def test_every_kind_of_value_through_every_kind_of_target(self):
        doc = instance_document()
        expected = content(doc)
        for kind in KINDS:
            for how, options in [("no options", None), ("options", save_options()),
                                 ("XBRL format", save_options(xbrl.SaveFormat.XBRL))]:
                with self.subTest(kind=kind, how=how):
                    if kind == "file name" and options is None:
                        data, source = self.through(kind, lambda target: doc.save(target))
                    else:
                        data, source = self.through(kind, lambda target: doc.save(target, options))
                    loaded = source(xbrl.XbrlDocument)
                    self.assertEqual(content(loaded), expected)
                    again = io.BytesIO()
                    loaded.save(again, options)
                    self.assertEqual(again.getvalue(), data)
                    with_options = source(lambda s: xbrl.XbrlDocument(s, xbrl.LoadOptions()))
                    self.assertEqual(content(with_options), expected)
                    del loaded, with_options
        del options


class WrittenInstance(DocumentTest):
    def test_the_instance_xml(self):
        b = io.BytesIO()
        instance_document().save(b, None)
        xml.dom.minidom.parseString(b.getvalue())
        root = ET.fromstring(b.getvalue())
        q = lambda ns, name: "{%s}%s" % (ns, name)   # noqa: E731
        self.assertEqual(root.tag, q(XBRLI, "xbrl"))
        self.assertEqual(root.get(q(XSI, "schemaLocation")), EX + " " + TAXONOMY)
        children = [c.tag for c in root]
        self.assertEqual(children[:4], [q(LINK, "schemaRef"), q(LINK, "linkbaseRef"), q(LINK, "roleRef"),
                                        q(XBRLI, "context")])
        self.assertEqual(root.find(q(LINK, "schemaRef")).attrib, {q(XLINK, "type"): "simple", q(XLINK, "href"): TAXONOMY})
        self.assertEqual(root.find(q(LINK, "linkbaseRef")).get(q(XLINK, "role")),
                         "http://www.xbrl.org/2003/role/labelLinkbaseRef")
        self.assertEqual(root.find(q(LINK, "roleRef")).get("roleURI"), EX + "/role/BalanceSheet")
        contexts = {c.get("id"): c for c in root.iter(q(XBRLI, "context"))}
        self.assertEqual([e.text for e in contexts["FY"].find(q(XBRLI, "period"))], ["2023-01-01", "2023-12-31"])
        self.assertEqual(contexts["AT"].find(q(XBRLI, "period"))[0].text, "2023-12-31T23:59:59.5Z")
        self.assertEqual(contexts["EVER"].find(q(XBRLI, "period"))[0].tag, q(XBRLI, "forever"))
        identifier = contexts["AT"].find(q(XBRLI, "entity") + "/" + q(XBRLI, "identifier"))
        self.assertEqual((identifier.get("scheme"), identifier.text), ("http://www.sec.gov/CIK", "0000123456"))
        (member,) = contexts["AT"].find(q(XBRLI, "entity") + "/" + q(XBRLI, "segment"))
        self.assertEqual((member.tag, member.get("dimension"), member.text),
                         (q("http://xbrl.org/2006/xbrldi", "explicitMember"), "ex:SegmentAxis", "ex:RetailMember"))
        units = {u.get("id"): u for u in root.iter(q(XBRLI, "unit"))}
        self.assertEqual([m.text for m in units["USD"]], ["iso4217:USD"])
        divide = units["EPS"].find(q(XBRLI, "divide"))
        self.assertEqual([[m.text for m in part] for part in divide], [["iso4217:USD"], ["xbrli:shares"]])
        facts = [(c.tag.split("}")[1], dict((k.split("}")[-1], v) for k, v in c.attrib.items()), c.text)
                 for c in root if c.tag.startswith("{%s}" % EX)]
        self.assertEqual(facts[:6], [
            ("Revenue", {"id": "rev", "contextRef": "FY", "unitRef": "USD", "decimals": "-3"}, "1250000"),
            ("Revenue", {"contextRef": "AT", "unitRef": "USD", "decimals": "INF"}, "-7"),
            ("Assets", {"contextRef": "AT", "unitRef": "USD", "precision": "4"}, "310000000"),
            ("Assets", {"contextRef": "EVER", "unitRef": "USD", "precision": "INF"}, "1"),
            ("EarningsPerShare", {"contextRef": "FY", "unitRef": "EPS", "decimals": "2"}, "2.15"),
            ("Employees", {"contextRef": "AT", "nil": "true"}, None),
        ])
        self.assertEqual(facts[6][2], "A <b>bold</b> & \"quoted\" 'note'\r\n\tindented \u00e9\U0001F600 ")
        officer = root.find(q(EX, "Officer"))
        self.assertEqual([(c.tag, c.text) for c in officer], [(q(EX, "OfficerName"), "Ada"), (q(EX, "OfficerRole"), "Analyst")])
        link = root.find(q(LINK, "footnoteLink"))
        self.assertEqual([c.tag.split("}")[1] for c in link], ["loc", "footnoteArc", "footnote"])
        arc = link.find(q(LINK, "footnoteArc"))
        self.assertEqual((arc.get("order"), arc.get("use"), arc.get("priority"), arc.get(q(XLINK, "arcrole"))),
                         ("1.50", "optional", "-2", "http://www.xbrl.org/2003/arcrole/fact-footnote"))
        note = link.find(q(LINK, "footnote"))
        self.assertEqual((note.text, note.get("{http://www.w3.org/XML/1998/namespace}lang")),
                         ("Restated & <re-audited>.", "en-GB"))


WRITTEN_ELSEWHERE = """<?xml version="1.0" encoding="UTF-8"?>
<!-- written by hand: other prefixes, facts before their contexts and units, a typed member -->
<x:xbrl xmlns:x="http://www.xbrl.org/2003/instance" xmlns:l="http://www.xbrl.org/2003/linkbase"
        xmlns:xl="http://www.w3.org/1999/xlink" xmlns:t="http://example.com/taxonomy/2024"
        xmlns:d="http://xbrl.org/2006/xbrldi" xmlns:money="http://www.xbrl.org/2003/iso4217">
  <l:schemaRef xl:type="simple" xl:href="%s"/>
  <t:Revenue contextRef="c-store" unitRef="u" decimals="0" id="r1">42</t:Revenue>
  <?processing instruction?>
  <t:Officer><t:OfficerName contextRef="c-store">Grace</t:OfficerName></t:Officer>
  <x:unit id="u"><x:measure>money:EUR</x:measure></x:unit>
  <x:context id="c-store">
    <x:entity>
      <x:identifier scheme="urn:lei">5493001KJTIIGC8Y1R12</x:identifier>
      <x:segment><d:typedMember dimension="t:StoreAxis"><t:StoreNumber>17</t:StoreNumber></d:typedMember></x:segment>
    </x:entity>
    <x:period><x:startDate>2024-01-01T08:00:00+02:00</x:startDate><x:endDate>2024-06-30</x:endDate></x:period>
  </x:context>
  <l:footnoteLink xl:type="extended" xl:role="http://www.xbrl.org/2003/role/link">
    <l:loc xl:type="locator" xl:href="#r1" xl:label="r"/>
    <l:footnoteArc xl:type="arc" xl:arcrole="http://www.xbrl.org/2003/arcrole/fact-footnote" xl:from="r" xl:to="n"
                   use="prohibited"/>
    <l:footnote xl:type="resource" xl:label="n" xl:role="http://www.xbrl.org/2003/role/footnote" xml:lang="de">Hinweis</l:footnote>
  </l:footnoteLink>
</x:xbrl>
"""


class InstancesWrittenElsewhere(DocumentTest):
    def test_reading_an_instance_with_other_prefixes_and_forward_references(self):
        doc = xbrl.XbrlDocument(io.BytesIO((WRITTEN_ELSEWHERE % TAXONOMY).encode()))
        inst = doc.xbrl_instances[0]
        revenue, officer = inst.facts
        revenue = xbrl.Item._cast_as(revenue).obj
        self.assertEqual((revenue.value, revenue.id, revenue.decimals, revenue.context_ref.id, revenue.unit_ref.id),
                         ("42", "r1", 0, "c-store", "u"))
        self.assertEqual((revenue.name.local_name, revenue.name.namespace, revenue.name.namespace_uri), ("Revenue", "t", EX))
        self.assertEqual(revenue.schema_concept, inst.get_concept_by_name("Revenue"))
        self.assertEqual([f.name.local_name for f in xbrl.Tuple._cast_as(officer).obj.facts], ["OfficerName"])
        self.assertEqual([i.name.local_name for i in inst.items], ["Revenue", "OfficerName"])
        unit = inst.get_unit_by_id("u")
        self.assertEqual([(q.local_name, q.namespace, q.namespace_uri) for q in unit.measure_qualified_names],
                         [("EUR", "money", ISO4217)])
        ctx = inst.get_context_by_id("c-store")
        self.assertEqual(ctx.period.period_start_date,
                         datetime.datetime(2024, 1, 1, 8, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=2))))
        self.assertEqual(ctx.period.period_end_date, datetime.datetime(2024, 6, 30))
        (typed,) = ctx.entity.dimension_member_list
        self.assertFalse(typed.is_explicit)
        self.assertEqual(typed.dimension_concept.name, "StoreAxis")
        self.assertTrue(typed.dimension_concept.is_typed_dimension)
        self.assertEqual((typed.typed_member_element.local_name, typed.typed_member_element.text_content), ("StoreNumber", "17"))
        (link,) = inst.footnote_links
        self.assertEqual((link.footnote_arcs[0].use, link.footnotes[0].language, link.footnotes[0].text),
                         (xbrl.ArcUse.PROHIBITED, "de", "Hinweis"))
        self.assertEqual([x.type for x in (link.locators[0], link.footnote_arcs[0], link.footnotes[0])],
                         [xbrl.XlinkType.LOCATOR, xbrl.XlinkType.ARC, xbrl.XlinkType.RESOURCE])
        # saved, in the stand-in's order and with the schema's prefix, and read back the same
        b = io.BytesIO()
        doc.save(b, None)
        self.assertIn(b"<t:StoreNumber>17</t:StoreNumber>", b.getvalue())
        self.assertEqual(content(xbrl.XbrlDocument(io.BytesIO(b.getvalue()))), content(doc))


class DamagedInstances(DocumentTest):
    def instance(self, body, head=""):
        return ('<?xml version="1.0" encoding="UTF-8"?>%s\n<xbrli:xbrl xmlns:xbrli="%s" xmlns:link="%s" xmlns:xlink="%s" '
                'xmlns:ex="%s">\n<link:schemaRef xlink:type="simple" xlink:href="%s"/>\n%s\n</xbrli:xbrl>\n'
                % (head, XBRLI, LINK, XLINK, EX, TAXONOMY, body)).encode()

    def test_a_table_of_damaged_instances_are_managed_errors(self):
        good = io.BytesIO()
        instance_document().save(good, None)
        good = good.getvalue()
        ctx = ('<xbrli:context id="c"><xbrli:entity><xbrli:identifier scheme="s">1</xbrli:identifier></xbrli:entity>'
               '<xbrli:period><xbrli:instant>2024-01-01</xbrli:instant></xbrli:period></xbrli:context>')
        cases = [
            ("empty", b"  \n", XBRL_ERROR, "stream: the document is empty"),
            ("truncated", good[:len(good) * 2 // 3], XBRL_ERROR, "stream:"),
            ("malformed", self.instance("<ex:Revenue contextRef='c'>1</ex:Assets>"), XBRL_ERROR,
             "stream:4: Opening and ending tag mismatch: Revenue line 4 and Assets"),
            ("wrong root", b"<xbrl/>", XBRL_ERROR, "stream:1: expected the root element xbrli:xbrl of an XBRL instance, found <xbrl>"),
            ("an OFX document", b'<?xml version="1.0"?><?OFX OFXHEADER="200"?><OfxRequestDocument/>', XBRL_ERROR,
             "found <OfxRequestDocument>"),
            ("wrong encoding", self.instance(ctx + "<ex:Description contextRef='c'>caf@</ex:Description>").replace(b"@", b"\xe9"),
             XBRL_ERROR, "Input is not proper UTF-8"),
            ("document type", self.instance("", '\n<!DOCTYPE x [<!ENTITY e "e">]>'), XBRL_ERROR,
             "stream:2: a document type declaration is not accepted"),
            ("no schema reference", ('<xbrli:xbrl xmlns:xbrli="%s"/>' % XBRLI).encode(), XBRL_ERROR,
             "stream:1: the instance has no link:schemaRef"),
            ("unknown concept", self.instance(ctx + "<ex:Profit contextRef='c'>1</ex:Profit>"), XBRL_ERROR,
             "stream:4: the concept {%s}Profit is declared by none of the instance's schemas" % EX),
            ("unknown concept past line 65535", self.instance("\n" * 70000 + ctx + "<ex:Profit contextRef='c'>1</ex:Profit>"),
             XBRL_ERROR, "stream:70004: the concept {%s}Profit is declared by none of the instance's schemas" % EX),
            ("no such context", self.instance("<ex:Revenue contextRef='gone'>1</ex:Revenue>"), XBRL_ERROR,
             "stream:4: the item <ex:Revenue> refers to the context 'gone', which the instance does not hold"),
            ("no such unit", self.instance(ctx + "<ex:Revenue contextRef='c' unitRef='u'>1</ex:Revenue>"), XBRL_ERROR,
             "refers to the unit 'u'"),
            ("item without context", self.instance("<ex:Revenue>1</ex:Revenue>"), XBRL_ERROR, "has no contextRef"),
            ("bad decimals", self.instance(ctx + "<ex:Revenue contextRef='c' decimals='many'>1</ex:Revenue>"), XBRL_ERROR,
             "the decimals of <ex:Revenue> is 'many', not an integer or INF"),
            ("bad date", self.instance(ctx.replace("2024-01-01", "2024-02-30")), XBRL_ERROR,
             "<xbrli:instant> does not hold a date or date and time: '2024-02-30'"),
            ("two contexts with one id", self.instance(ctx + ctx), XBRL_ERROR, "two contexts have the id 'c'"),
            ("context without period", self.instance(ctx.replace("<xbrli:period><xbrli:instant>2024-01-01</xbrli:instant>"
                                                                 "</xbrli:period>", "")), XBRL_ERROR, "lacks its entity or period"),
            ("unknown dimension", self.instance(ctx.replace("</xbrli:period>", "</xbrli:period><xbrli:scenario>"
                                                            "<xbrldi:explicitMember xmlns:xbrldi='http://xbrl.org/2006/xbrldi' "
                                                            "dimension='ex:NoAxis'>ex:RetailMember</xbrldi:explicitMember>"
                                                            "</xbrli:scenario>")), XBRL_ERROR,
             "the dimension {%s}NoAxis is declared by none" % EX),
            ("an item holding elements", self.instance(ctx + "<ex:Revenue contextRef='c'><b>1</b></ex:Revenue>"), XBRL_ERROR,
             "holds elements; items hold text"),
            ("text between facts", self.instance("loose text"), XBRL_ERROR, "the instance holds text outside its elements"),
            ("too deep", self.instance("<ex:Officer>" * 300), XBRL_ERROR, "the elements nest deeper than 256 levels"),
            ("missing schema", self.instance("").replace(TAXONOMY.encode(), b"nowhere.xsd"),
             "Proxy error(System.IO.FileNotFoundException): ", "stream: the schema 'nowhere.xsd' is not found (looked in "),
            ("schema on the web", self.instance("").replace(TAXONOMY.encode(), b"https://example.com/t.xsd"),
             "Proxy error(System.IO.FileNotFoundException): ", "the local cache service is off, and schemas are never "
                                                               "fetched from the network"),
        ]
        for name, data, prefix, message in cases:
            with self.subTest(case=name):
                self.assert_managed_error(lambda: xbrl.XbrlDocument(io.BytesIO(data)), prefix, message)

    def test_file_names_and_size_limits_in_messages(self):
        with open(self.path("bad.xbrl"), "wb") as f:
            f.write(self.instance("\n\n<ex:Nothing contextRef='c'/>"))
        self.assert_managed_error(lambda: xbrl.XbrlDocument(self.path("bad.xbrl")), XBRL_ERROR,
                                  self.path("bad.xbrl") + ":6: the concept")
        data = self.instance("")
        before = LIB.standin_document_limit(len(data) - 1)
        try:
            self.assert_managed_error(lambda: xbrl.XbrlDocument(io.BytesIO(data)), XBRL_ERROR,
                                      "stream: the document is %d bytes; documents over %d bytes are refused"
                                      % (len(data), len(data) - 1))
        finally:
            LIB.standin_document_limit(before)


def instance_xml(body, root_ns=""):
    """A small instance of the sample taxonomy holding `body` (`root_ns`: more declarations on its root)."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xbrli:xbrl xmlns:xbrli="%s" xmlns:link="%s" xmlns:xlink="%s" '
            'xmlns:ex="%s" xmlns:iso4217="%s" xmlns:xbrldi="http://xbrl.org/2006/xbrldi" xmlns:xsi="%s"%s>\n'
            '<link:schemaRef xlink:type="simple" xlink:href="%s"/>\n%s\n</xbrli:xbrl>\n'
            % (XBRLI, LINK, XLINK, EX, ISO4217, XSI, root_ns, TAXONOMY, body)).encode()


class WhatLoadsSaves(DocumentTest):
    """Small damaged instances: each is refused at load with its file and line, or loads, saves and
    loads again to the same objects (and the same bytes)."""
    CTX = ('<xbrli:context id="c"><xbrli:entity><xbrli:identifier scheme="s">1</xbrli:identifier></xbrli:entity>'
           '<xbrli:period><xbrli:instant>2024-01-01</xbrli:instant></xbrli:period></xbrli:context>')
    UNIT = '<xbrli:unit id="u"><xbrli:measure>iso4217:EUR</xbrli:measure></xbrli:unit>'
    LINKBASE = 'xlink:type="simple" xlink:href="l.xml" xlink:arcrole="http://www.w3.org/1999/xlink/properties/linkbase"'
    ARC = '<link:footnoteLink xlink:type="extended"><link:footnoteArc xlink:type="arc" %s/></link:footnoteLink>'

    @staticmethod
    def save(doc, target):
        doc.save(target, None)

    instance = staticmethod(instance_xml)

    def test_a_table_of_damaged_instances(self):
        ctx, unit = self.CTX, self.UNIT
        period = "<xbrli:period><xbrli:instant>2024-01-01</xbrli:instant></xbrli:period>"
        refused = [
            ("a linkbase reference without href", '<link:linkbaseRef xlink:type="simple" xlink:arcrole="a"/>',
             "a <link:linkbaseRef> has no xlink:href"),
            ("a linkbase reference with an empty href", '<link:linkbaseRef %s/>' % self.LINKBASE.replace("l.xml", ""),
             "a <link:linkbaseRef> has no xlink:href"),
            ("a linkbase reference without arcrole", '<link:linkbaseRef xlink:type="simple" xlink:href="l.xml"/>',
             "a <link:linkbaseRef> has no xlink:arcrole"),
            ("a role reference without href", '<link:roleRef xlink:type="simple" roleURI="urn:r"/>',
             "a <link:roleRef> has no xlink:href"),
            ("a measure that is no name", ctx + unit.replace("iso4217:EUR", "-1"),
             "<xbrli:measure> holds '-1', which is no qualified name"),
            ("a measure with an empty prefix", ctx + unit.replace("iso4217:EUR", ":EUR"),
             "<xbrli:measure> holds ':EUR', which is no qualified name"),
            ("an instant and a start", ctx.replace("</xbrli:instant>", "</xbrli:instant><xbrli:startDate>2024-01-01"
                                                                       "</xbrli:startDate>"),
             "<xbrli:startDate> in a period that already holds its instant"),
            ("two ends", ctx.replace(period, "<xbrli:period><xbrli:endDate>2024-01-01</xbrli:endDate>"
                                             "<xbrli:endDate>2024-02-01</xbrli:endDate></xbrli:period>"),
             "<xbrli:endDate> in a period that already holds its endDate"),
            ("forever and an instant", ctx.replace("<xbrli:instant>", "<xbrli:forever/><xbrli:instant>"),
             "<xbrli:instant> in a period that already holds its forever"),
            ("a context with an empty id", ctx.replace('id="c"', 'id=""'), "a context has no id"),
            ("a unit with an empty id", unit.replace('id="u"', 'id=""'), "a unit has no id"),
            ("a nil that is no bool", ctx + '<ex:Description contextRef="c" xsi:nil="yes"/>',
             "the xsi:nil of <ex:Description> is 'yes', not true or false"),
            ("an arc use that is no use", self.ARC % 'use="sometimes"',
             "the use of a footnote arc is 'sometimes', not optional or prohibited"),
            ("an arc priority that is no integer", self.ARC % 'priority="high"',
             "the priority of <link:footnoteArc> is 'high', not an integer"),
            ("an arc priority beyond 32 bits", self.ARC % 'priority="2147483648"',
             "the priority of <link:footnoteArc> is '2147483648', not an integer"),
        ]
        for name, body, error in refused:
            with self.subTest(case=name):
                with open(self.path("in.xbrl"), "wb") as f:
                    f.write(self.instance(body))
                self.assert_managed_error(lambda: xbrl.XbrlDocument(self.path("in.xbrl")), XBRL_ERROR,
                                          self.path("in.xbrl") + ":4: " + error)
        default_ns = ('<xbrli:context id="c"><xbrli:entity><xbrli:identifier scheme="s">1</xbrli:identifier><xbrli:segment>'
                      '<xbrldi:explicitMember dimension="SegmentAxis">RetailMember</xbrldi:explicitMember></xbrli:segment>'
                      '</xbrli:entity>%s</xbrli:context><xbrli:unit id="u"><xbrli:measure xmlns="">EUR</xbrli:measure>'
                      '</xbrli:unit><Revenue contextRef="c" unitRef="u" decimals="0">1</Revenue>'
                      '<Officer><OfficerName contextRef="c">Ada</OfficerName></Officer>' % period)
        loads = [
            ("a measure in a default namespace", ctx + unit.replace(">iso4217:EUR", ' xmlns="%s">EUR' % ISO4217)),
            ("a measure of another prefix", ctx + unit.replace(">iso4217:EUR", ' xmlns:m="%s">m:EUR' % ISO4217)),
            ("a fact in a default namespace", ctx + '<Description xmlns="%s" contextRef="c">t</Description>' % EX),
            ("a taxonomy in the default namespace", (default_ns, ' xmlns="%s"' % EX)),
            ("names under prefixes of their own", ctx + unit + '<xbrli:unit id="m"><xbrli:measure xmlns:money="%s">money:EUR'
                                                             '</xbrli:measure></xbrli:unit><t:Officer xmlns:t="%s"><t:OfficerName '
                                                             'contextRef="c">a</t:OfficerName><ex:OfficerRole contextRef="c">b'
                                                             '</ex:OfficerRole></t:Officer>' % (ISO4217, EX)),
            ("a fact under the prefix of another namespace", ctx + '<xbrli:Description xmlns:xbrli="%s" contextRef="c">t'
                                                                   '</xbrli:Description>' % EX),
            ("decimals and precision", ctx + unit + '<ex:Revenue contextRef="c" unitRef="u" decimals="2" precision="4">1'
                                                    '</ex:Revenue>'),
            ("nil with decimals", ctx + unit + '<ex:Revenue contextRef="c" unitRef="u" decimals="INF" xsi:nil="true"/>'),
            ("arc orders of zero", self.ARC % 'xlink:arcrole="a" order="0.0"' + self.ARC % 'xlink:arcrole="a" order="-0"'),
        ]
        for name, body in loads:
            with self.subTest(case=name):
                body, root_ns = body if isinstance(body, tuple) else (body, "")
                loaded = xbrl.XbrlDocument(io.BytesIO(self.instance(body, root_ns)))
                self.assert_saved(xbrl.XbrlDocument, self.save, content, loaded)
                del loaded

    def test_every_small_change_of_two_instances(self):
        saved = io.BytesIO()
        instance_document().save(saved, None)
        for source, data in [("built", saved.getvalue()), ("written elsewhere", (WRITTEN_ELSEWHERE % TAXONOMY).encode())]:
            for name, changed in small_changes(data, [""], ["", "-1"]):
                with self.subTest(source=source, change=name):
                    self.assert_refused_or_saved(xbrl.XbrlDocument, self.save, content, changed,
                                                 ["Proxy error(System.IO.FileNotFoundException): "])


def period_xml(dates):
    """An xbrli:period of (element, text) pairs."""
    return "<xbrli:period>%s</xbrli:period>" % "".join("<xbrli:%s>%s</xbrli:%s>" % (e, t, e) for e, t in dates)


def context_xml(period):
    return ('<xbrli:context id="c"><xbrli:entity><xbrli:identifier scheme="s">1</xbrli:identifier></xbrli:entity>%s'
            '</xbrli:context>' % period)


def saved_text(doc):
    b = io.BytesIO()
    doc.save(b, None)
    return b.getvalue()


def validation_codes(inst):
    inst.validate()
    return [e.code for e in inst.validation_errors]


PERIOD_DATE = {"instant": "instant_date", "startDate": "period_start_date", "endDate": "period_end_date"}


class PeriodDates(DocumentTest):
    """The dates of periods: each keeps the form it was read in (a bare date, midnight, or 24:00:00 of
    the day before all load as midnight of the same day), a date set from Python is written as its
    value says."""

    def load_period(self, dates):
        doc = xbrl.XbrlDocument(io.BytesIO(instance_xml(context_xml(period_xml(dates)))))
        return doc, doc.xbrl_instances[0].contexts[0].period

    def saved_dates(self, doc):
        period = ET.fromstring(saved_text(doc)).find("{%s}context/{%s}period" % (XBRLI, XBRLI))
        return [(c.tag.split("}")[1], c.text) for c in period]

    def test_each_date_is_saved_in_the_form_it_was_read_in(self):
        plus_two = datetime.timezone(datetime.timedelta(hours=2))
        rows = [
            # text read, value loaded, text saved
            ("2009-01-01", datetime.datetime(2009, 1, 1), "2009-01-01"),
            ("2009-01-01T00:00:00", datetime.datetime(2009, 1, 1), "2009-01-01T00:00:00"),
            ("2009-01-01T08:30:00.25", datetime.datetime(2009, 1, 1, 8, 30, 0, 250000), "2009-01-01T08:30:00.25"),
            ("2009-01-01Z", datetime.datetime(2009, 1, 1, tzinfo=UTC), "2009-01-01Z"),
            ("2009-01-01-05:00", datetime.datetime(2009, 1, 1, tzinfo=datetime.timezone(-datetime.timedelta(hours=5))),
             "2009-01-01-05:00"),
            ("2007-12-31T24:00:00", datetime.datetime(2008, 1, 1), "2007-12-31T24:00:00"),
            ("2007-12-31T24:00:00.000", datetime.datetime(2008, 1, 1), "2007-12-31T24:00:00"),
            ("2008-02-28T24:00:00", datetime.datetime(2008, 2, 29), "2008-02-28T24:00:00"),
            ("2009-02-28T24:00:00", datetime.datetime(2009, 3, 1), "2009-02-28T24:00:00"),
            ("2009-06-30T24:00:00+02:00", datetime.datetime(2009, 7, 1, tzinfo=plus_two), "2009-06-30T24:00:00+02:00"),
            ("0001-01-01T24:00:00", datetime.datetime(1, 1, 2), "0001-01-01T24:00:00"),
            ("\n  2009-01-01T00:00:00Z ", datetime.datetime(2009, 1, 1, tzinfo=UTC), "2009-01-01T00:00:00Z"),   # collapsed
        ]
        for text, value, saved in rows:
            for dates in ([("instant", text)], [("startDate", text), ("endDate", "2010-01-01")],
                          [("startDate", "2000-01-01"), ("endDate", text)]):
                with self.subTest(text=text, dates=dates):
                    doc, period = self.load_period(dates)
                    element = [e for e, t in dates if t == text][0]
                    self.assertEqual(getattr(period, PERIOD_DATE[element]), value)
                    self.assertEqual(self.saved_dates(doc), [(e, saved if t == text else t) for e, t in dates])
                    self.assert_saved(xbrl.XbrlDocument, lambda d, target: d.save(target, None), content, doc)
                    del doc, period

    def test_only_24_00_00_exactly_is_the_end_of_a_day(self):
        for text in ("2007-12-31T24:00:01", "2007-12-31T24:01:00", "2007-12-31T24:00:00.5", "2007-12-31T25:00:00",
                     "9999-12-31T24:00:00", "2007-12-31T24", "2007-12-32T24:00:00", "2007-12-31T24:00:00.00000001",
                     "2007-12-31T10:00:00+14:30"):
            for element in ("instant", "startDate", "endDate"):
                with self.subTest(text=text, element=element):
                    self.assert_managed_error(lambda: self.load_period([(element, text)]), XBRL_ERROR,
                                              "<xbrli:%s> does not hold a date or date and time: '%s'" % (element, text))

    def test_fractions_of_any_length(self):
        # a value holds ticks of 100 ns: digits beyond the seventh are cut, never refused
        for text, value in [("2007-12-31T10:00:00.123456789", datetime.datetime(2007, 12, 31, 10, 0, 0, 123456)),
                            ("2007-12-31T24:00:00.0000000000", datetime.datetime(2008, 1, 1)),
                            ("2007-12-31T10:00:00+14:00", datetime.datetime(2007, 12, 31, 10, 0))]:
            with self.subTest(text=text):
                doc, period = self.load_period([("instant", text)])
                self.assertEqual(period.instant_date.replace(tzinfo=None), value)

    def test_a_date_set_from_python_is_written_as_its_value_says(self):
        doc, period = self.load_period([("startDate", "2008-12-31T24:00:00"), ("endDate", "2009-12-31T00:00:00")])
        period.period_start_date = period.period_start_date   # the same value, set: the form read is forgotten
        self.assertEqual(self.saved_dates(doc), [("startDate", "2009-01-01"), ("endDate", "2009-12-31T00:00:00")])
        period.period_end_date = datetime.datetime(2009, 12, 31, 12, 0)
        self.assertEqual(self.saved_dates(doc), [("startDate", "2009-01-01"), ("endDate", "2009-12-31T12:00:00")])
        doc, period = self.load_period([("instant", "2009-01-01T00:00:00")])
        doc.xbrl_instances[0].contexts[0].period = xbrl.ContextPeriod(datetime.datetime(2009, 1, 1))
        self.assertEqual(self.saved_dates(doc), [("instant", "2009-01-01")])

    def test_the_first_day_of_the_calendar_is_a_date(self):
        # 0001-01-01 at midnight without a zone is also the value of a date never set: a date the file
        # gives is one whatever its value, and one it leaves out is missing
        first = datetime.datetime(1, 1, 1)
        no_start, no_end = Code.CONTEXT_PERIOD_NO_START_TIME, Code.CONTEXT_PERIOD_NO_END_TIME
        rows = [
            # the dates read (and saved), what validation finds
            ([("instant", "0001-01-01")], []),
            ([("instant", "0001-01-01T00:00:00")], []),
            ([("instant", "0001-01-01T00:00:00Z")], []),
            ([("startDate", "0001-01-01"), ("endDate", "2010-01-01")], []),
            ([("startDate", "0001-01-01T00:00:00"), ("endDate", "0001-01-01")], []),
            ([("startDate", "0001-01-01"), ("endDate", "0001-01-01T00:00:00-05:00")], []),
            ([("startDate", "2009-01-01")], [no_end]),
            ([("startDate", "0001-01-01T00:00:00")], [no_end]),
            ([("endDate", "0001-01-01")], [no_start]),
        ]
        for dates, codes in rows:
            with self.subTest(dates=dates):
                doc, period = self.load_period(dates)
                for element, text in dates:
                    if text.startswith("0001-01-01"):
                        self.assertEqual(getattr(period, PERIOD_DATE[element]).replace(tzinfo=None), first)
                self.assertEqual(validation_codes(doc.xbrl_instances[0]), codes)
                self.assertEqual(self.saved_dates(doc), dates)   # as the file said, a missing date left out
                self.assert_saved(xbrl.XbrlDocument, lambda d, target: d.save(target, None), content, doc)
                again = xbrl.XbrlDocument(io.BytesIO(saved_text(doc)))
                self.assertEqual(validation_codes(again.xbrl_instances[0]), codes)
                del doc, period, again

    def test_a_date_set_from_python_is_a_date_and_one_never_set_is_missing(self):
        first = datetime.datetime(1, 1, 1)
        INSTANT, DURATION = xbrl.ContextPeriodType.INSTANT, xbrl.ContextPeriodType.DURATION

        def made(kind, **dates):
            p = xbrl.ContextPeriod(kind)
            for name, value in dates.items():
                setattr(p, name, value)
            return p

        def retyped(p, kind):
            p.period_type = kind
            return p

        no_instant = "the context 'c' has an instant without a date"
        rows = [
            # the period, what validation finds, the dates saved (or why the save is refused)
            ("an instant made on the first day", lambda: xbrl.ContextPeriod(first), [], [("instant", "0001-01-01")]),
            ("a duration made on the first day", lambda: xbrl.ContextPeriod(first, first), [],
             [("startDate", "0001-01-01"), ("endDate", "0001-01-01")]),
            ("an instant set to the first day", lambda: made(INSTANT, instant_date=first), [], [("instant", "0001-01-01")]),
            ("a start set, no end", lambda: made(DURATION, period_start_date=first), [Code.CONTEXT_PERIOD_NO_END_TIME],
             [("startDate", "0001-01-01")]),
            ("an instant without a date", lambda: made(INSTANT), [Code.CONTEXT_INSTANT_NO_TIME], no_instant),
            ("a duration without dates", lambda: made(DURATION),
             [Code.CONTEXT_PERIOD_NO_START_TIME, Code.CONTEXT_PERIOD_NO_END_TIME],
             "the context 'c' has a duration without a start or end date"),
            ("a duration made an instant", lambda: retyped(xbrl.ContextPeriod(first, first), INSTANT),
             [Code.CONTEXT_INSTANT_NO_TIME], no_instant),
            ("an instant made a duration", lambda: retyped(xbrl.ContextPeriod(first), DURATION),
             [Code.CONTEXT_PERIOD_NO_START_TIME, Code.CONTEXT_PERIOD_NO_END_TIME],
             "the context 'c' has a duration without a start or end date"),
        ]
        for name, period, codes, saved in rows:
            with self.subTest(name):
                doc, _ = self.load_period([("instant", "2024-01-01")])
                inst = doc.xbrl_instances[0]
                inst.contexts[0].period = period()
                self.assertEqual(validation_codes(inst), codes)
                if isinstance(saved, str):
                    self.assert_managed_error(lambda: saved_text(doc), "Proxy error(System.InvalidOperationException): ",
                                              "The XBRL instance cannot be saved: " + saved)
                else:
                    self.assertEqual(self.saved_dates(doc), saved)
                    again = xbrl.XbrlDocument(io.BytesIO(saved_text(doc)))
                    self.assertEqual(validation_codes(again.xbrl_instances[0]), codes)
                    del again
                del doc, inst
        # a date read is a date once set to the first day too
        doc, period = self.load_period([("instant", "2024-01-01")])
        period.instant_date = first
        self.assertEqual((validation_codes(doc.xbrl_instances[0]), self.saved_dates(doc)), ([], [("instant", "0001-01-01")]))

    def test_a_date_set_from_python_drops_the_zone_of_the_one_read(self):
        # the start read at 14:00+05:00 (09:00 UTC), set at 12:00 without a zone and at 08:00 UTC
        doc, period = self.load_period([("startDate", "2024-06-30T14:00:00+05:00"), ("endDate", "2024-06-30T10:00:00Z")])
        inst = doc.xbrl_instances[0]
        self.assertEqual(validation_codes(inst), [])
        period.period_start_date = datetime.datetime(2024, 6, 30, 12, 0)
        self.assertEqual(validation_codes(inst), [Code.CONTEXT_PERIOD_START_AFTER_END])
        self.assertEqual(period.period_start_date, datetime.datetime(2024, 6, 30, 12, 0))
        period.period_start_date = datetime.datetime(2024, 6, 30, 9, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
        self.assertEqual(validation_codes(inst), [])
        self.assertEqual(self.saved_dates(doc), [("startDate", "2024-06-30T08:00:00Z"), ("endDate", "2024-06-30T10:00:00Z")])

    def test_inline_period_dates_at_24_00_00(self):
        def loaded(dates):
            resources = inline_docs.CONTEXT.replace(
                "<xbrli:period><xbrli:startDate>2024-01-01</xbrli:startDate><xbrli:endDate>2024-12-31</xbrli:endDate>"
                "</xbrli:period>", period_xml(dates))
            return inline_docs.load(inline_docs.document(resources=resources + inline_docs.UNIT))
        for dates, attribute, value in [([("instant", "2024-12-31T24:00:00")], "instant_date", datetime.datetime(2025, 1, 1)),
                                        ([("startDate", "2024-02-28T24:00:00.000"), ("endDate", "2024-12-31")],
                                         "period_start_date", datetime.datetime(2024, 2, 29))]:
            with self.subTest(dates=dates):
                self.assertEqual(getattr(loaded(dates).contexts[0].period, attribute).replace(tzinfo=None), value)
        for text in ("2024-12-31T24:00:00.5", "2024-12-31T24:00:01", "9999-12-31T24:00:00"):
            with self.subTest(text=text):
                self.assert_managed_error(lambda: loaded([("instant", text)]), "Proxy error(System.Xml.XmlException): ",
                                          "'%s' is not a date" % text)


class ItemAccuracy(DocumentTest):
    """Decimals and precision: an item saves the attributes it was read with (0 is a value of either),
    or those Python set; validation wants one of them on a numeric item, and neither on a nil one."""

    def load_items(self, *attrs):
        ctx = context_xml(period_xml([("instant", "2024-01-01")]))
        body = ctx + WhatLoadsSaves.UNIT + "".join('<ex:Revenue contextRef="c" unitRef="u" %s>%s</ex:Revenue>'
                                         % (a, "" if "nil" in a else "1") for a in attrs)
        return xbrl.XbrlDocument(io.BytesIO(instance_xml(body)))

    @staticmethod
    def saved_accuracy(data):
        return [dict((k, v) for k, v in e.attrib.items() if k in ("decimals", "precision"))
                for e in ET.fromstring(data).iter("{%s}Revenue" % EX)]

    def test_items_save_the_attributes_they_were_read_with(self):
        rows = [
            # attributes read, what they load as (decimals, infinite, precision, infinite), what validation finds
            ('decimals="0"', (0, False, 0, False), []),
            ('precision="0"', (0, False, 0, False), []),
            ('decimals="-3"', (-3, False, 0, False), []),
            ('precision="INF"', (0, False, 0, True), []),
            ('decimals="INF"', (0, True, 0, False), []),
            ("", (0, False, 0, False), [Code.NUMERIC_ITEM_WITHOUT_PRECISION_OR_DECIMALS]),
            ('decimals="0" precision="0"', (0, False, 0, False), [Code.NUMERIC_ITEM_WITH_BOTH_PRECISION_AND_DECIMALS]),
            ('decimals="2" precision="INF"', (2, False, 0, True), [Code.NUMERIC_ITEM_WITH_BOTH_PRECISION_AND_DECIMALS]),
            ('xsi:nil="true"', (0, False, 0, False), []),
            ('precision="0" xsi:nil="true"', (0, False, 0, False), [Code.NILL_ITEM_WITH_PRECISION_OR_DECIMALS]),
            ('decimals="INF" xsi:nil="1"', (0, True, 0, False), [Code.NILL_ITEM_WITH_PRECISION_OR_DECIMALS]),
        ]
        for attrs, values, codes in rows:
            with self.subTest(attrs=attrs):
                doc = self.load_items(attrs)
                inst = doc.xbrl_instances[0]
                (item,) = inst.items
                self.assertEqual((item.decimals, item.infinite_decimals, item.precision, item.infinite_precision), values)
                expected = dict(a.split("=") for a in attrs.split() if not a.startswith("xsi:"))
                self.assertEqual(self.saved_accuracy(saved_text(doc)),
                                 [dict((k, v.strip('"')) for k, v in expected.items())])
                self.assert_saved(xbrl.XbrlDocument, lambda d, target: d.save(target, None), content, doc)
                self.assertEqual(validation_codes(inst), codes)
                if codes:
                    typed = validator.FactValidationError._cast_as(inst.validation_errors[0]).obj
                    self.assertEqual(typed.object, item)
                del doc, inst, item

    def test_what_python_sets_is_saved(self):
        doc = self.load_items()
        inst = doc.xbrl_instances[0]
        concept = inst.get_concept_by_name("Revenue")
        sets = [
            ("nothing", [], {}),
            ("decimals 0", [("decimals", 0)], {"decimals": "0"}),
            ("precision 0", [("precision", 0)], {"precision": "0"}),
            ("infinite precision", [("infinite_precision", True)], {"precision": "INF"}),
            ("infinite decimals off", [("infinite_decimals", False)], {"decimals": "0"}),
            ("both", [("decimals", 0), ("precision", 0)], {"decimals": "0", "precision": "0"}),
        ]
        for name, changes, _ in sets:
            item = xbrl.Item(concept)
            item.context_ref, item.unit_ref, item.value = inst.contexts[0], inst.units[0], "5"
            for attr, value in changes:
                setattr(item, attr, value)
            inst.items.append(item)
        data = saved_text(doc)
        self.assertEqual(self.saved_accuracy(data), [expected for _, _, expected in sets])
        self.assertEqual(self.saved_accuracy(saved_text(xbrl.XbrlDocument(io.BytesIO(data)))),
                         [expected for _, _, expected in sets])
        self.assertEqual(validation_codes(inst), [Code.NUMERIC_ITEM_WITHOUT_PRECISION_OR_DECIMALS,
                                                  Code.NUMERIC_ITEM_WITH_BOTH_PRECISION_AND_DECIMALS])
        # a loaded item given the other attribute has both
        doc = self.load_items('precision="0"')
        doc.xbrl_instances[0].items[0].decimals = 2
        self.assertEqual(self.saved_accuracy(saved_text(doc)), [{"precision": "0", "decimals": "2"}])
        del doc, inst, item

    def test_inline_facts_export_the_attributes_they_have(self):
        facts = "".join(inline_docs.nonfraction(attrs=a, id="f%d" % i) for i, a in
                        enumerate(['decimals="0"', 'precision="0"', "", 'decimals="INF"', 'precision="4"']))
        doc = inline_docs.load(inline_docs.document(facts))
        out = io.BytesIO()
        doc.export_to_xbrl(out)
        amounts = [dict((k, v) for k, v in e.attrib.items() if k in ("decimals", "precision"))
                   for e in ET.fromstring(out.getvalue()).iter("{%s}Amount" % inline_docs.NAMESPACES["ex"])]
        self.assertEqual(amounts, [{"decimals": "0"}, {"precision": "0"}, {}, {"decimals": "INF"}, {"precision": "4"}])
        inst = doc.export_to_xbrl().xbrl_instances[0]
        self.assertEqual([c for c in validation_codes(inst) if c != Code.SCHEMA_REF_NO_HREF],
                         [Code.NUMERIC_ITEM_WITHOUT_PRECISION_OR_DECIMALS])
        del doc, inst


class Currencies(DocumentTest):
    """A monetary item's unit is one ISO 4217 code, current or withdrawn, in instances and inline
    documents alike."""

    def test_current_and_withdrawn_codes_are_currencies(self):
        rows = [(code, True) for code in ("EUR", "USD", "XXX", "DEM", "FRF", "ITL", "ESP", "NLG", "BEF", "ATS", "FIM",
                                          "IEP", "PTE", "GRD", "LUF", "XEU", "HRK", "YUM", "ZWD", "SKK", "XCG", "ZWG")]
        rows += [(code, False) for code in ("EURO", "ABC", "DM", "dem", "XEUR")]
        for code, valid in rows:
            with self.subTest(code=code):
                unit = '<xbrli:unit id="u"><xbrli:measure>iso4217:%s</xbrli:measure></xbrli:unit>' % code
                doc = xbrl.XbrlDocument(io.BytesIO(instance_xml(
                    context_xml(period_xml([("instant", "2001-12-31")])) + unit +
                    '<ex:Revenue contextRef="c" unitRef="u" decimals="0">1</ex:Revenue>')))
                inst = doc.xbrl_instances[0]
                self.assertEqual(validation_codes(inst), [] if valid else [Code.MONETARY_ITEM_NO_ISO4217])
                page = inline_docs.load(inline_docs.document(
                    inline_docs.nonfraction(), resources=inline_docs.CONTEXT + inline_docs.UNIT.replace("EUR", code)))
                self.assertEqual(Code.MONETARY_ITEM_NO_ISO4217 in validation_codes(page), not valid)
                del doc, inst, page


class Schemas(DocumentTest):
    def tearDown(self):
        xbrl.LocalCacheService.enable_service(None)
        super(Schemas, self).tearDown()

    def test_schemas_are_found_beside_the_document_and_in_the_cache_folder_only(self):
        os.makedirs(self.path("docs"))
        os.makedirs(self.path("cache/example.com/2024"))
        shutil.copy(TAXONOMY, self.path("docs/local.xsd"))
        shutil.copy(TAXONOMY, self.path("cache/cached.xsd"))
        shutil.copy(TAXONOMY, self.path("cache/example.com/2024/web.xsd"))
        data = {}
        for href in ("local.xsd", "cached.xsd", "http://example.com/2024/web.xsd"):
            b = io.BytesIO()
            instance_document(TAXONOMY).save(b, None)
            data[href] = b.getvalue().replace(TAXONOMY.encode(), href.encode())
            with open(self.path("docs/" + href.rsplit("/", 1)[-1] + ".xbrl"), "wb") as f:
                f.write(data[href])
        # beside the document (its folder, not the current one)
        self.assertEqual(len(xbrl.XbrlDocument(self.path("docs/local.xsd.xbrl")).xbrl_instances[0].schema_refs[0].concepts), 14)
        for href in ("cached.xsd", "http://example.com/2024/web.xsd"):
            with self.subTest(href=href):
                self.assert_managed_error(lambda: xbrl.XbrlDocument(io.BytesIO(data[href])),
                                          "Proxy error(System.IO.FileNotFoundException): ",
                                          "the schema '%s' is not found" % href)
        xbrl.LocalCacheService.enable_service(self.path("cache"))
        for href in ("cached.xsd", "http://example.com/2024/web.xsd"):
            with self.subTest(href=href, cache=True):
                inst = xbrl.XbrlDocument(io.BytesIO(data[href])).xbrl_instances[0]
                self.assertEqual(inst.get_concept_by_name("Revenue").namespace_uri, EX)
        # a new reference: found in the cache too, or kept without concepts until there is a schema
        doc = xbrl.XbrlDocument()
        doc.xbrl_instances.add()
        refs = doc.xbrl_instances[0].schema_refs
        refs.add("cached.xsd", "ex")
        refs.add("later.xsd", "lt", "http://example.com/later")
        self.assertEqual([(len(r.concepts), r.target_namespace, r.namespace_uri) for r in refs],
                         [(14, EX, EX), (0, None, "http://example.com/later")])
        self.assertEqual(refs[0].get_concept_by_name("Assets").id, "ex_Assets")

    def test_web_addresses_stay_inside_the_cache_folder(self):
        """What climbs out of the cache folder (dot segments, plain or escaped, a link in it that leads
        out) is not found and never read; what stays inside is found, links and escapes included."""
        os.makedirs(self.path("a/cache/example.com/2024"))
        shutil.copy(TAXONOMY, self.path("a/climbed-out.xsd"))
        shutil.copy(TAXONOMY, self.path("a/cache/example.com/2024/web.xsd"))
        for link, to in [("a/cache/example.com/out.xsd", "../../climbed-out.xsd"),
                         ("a/cache/example.com/outside", self.path("a")),
                         ("a/cache/example.com/alias.xsd", "2024/web.xsd")]:
            os.symlink(to, self.path(link))
        xbrl.LocalCacheService.enable_service(self.path("a/cache"))
        doc = xbrl.XbrlDocument()
        doc.xbrl_instances.add()
        refs = doc.xbrl_instances[0].schema_refs
        cases = [("http://example.com/../../climbed-out.xsd", 0),
                 ("https://example.com/2024/../../../climbed-out.xsd", 0),
                 ("http://example.com/%2e%2e/%2E%2E/climbed-out.xsd", 0),
                 ("http://example.com/..%2f..%2fclimbed-out.xsd", 0),
                 ("http://../climbed-out.xsd", 0),
                 ("http://example.com/out.xsd", 0),
                 ("http://example.com/outside/climbed-out.xsd", 0),
                 ("../climbed-out.xsd", 0),
                 ("http://example.com/2024/../2024/./web.xsd", 14),
                 ("http://example.com/2024/%77eb.xsd", 14),
                 ("http://example.com/alias.xsd", 14),
                 ("example.com/2024/web.xsd", 14)]
        for href, concepts in cases:
            with self.subTest(href=href):
                refs.add(href, "ex")
                self.assertEqual(len(refs[refs.count - 1].concepts), concepts)
        b = io.BytesIO()
        instance_document(TAXONOMY).save(b, None)
        data = b.getvalue().replace(TAXONOMY.encode(), b"http://example.com/../../climbed-out.xsd")
        self.assert_managed_error(lambda: xbrl.XbrlDocument(io.BytesIO(data)),
                                  "Proxy error(System.IO.FileNotFoundException): ",
                                  "(looked in nowhere: the address names no file inside the local cache folder)")

    def test_damaged_and_mismatched_schemas(self):
        with open(self.path("broken.xsd"), "wb") as f:
            f.write(b'<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">\n<xs:element name="A">\n</xs:schema>')
        with open(self.path("table.xsd"), "wb") as f:
            f.write(b"<table/>")
        doc = xbrl.XbrlDocument()
        doc.xbrl_instances.add()
        refs = doc.xbrl_instances[0].schema_refs
        self.assert_managed_error(lambda: refs.add(self.path("broken.xsd"), "b"), XBRL_ERROR,
                                  self.path("broken.xsd") + ":3: Premature end of data in tag schema line 1")
        self.assert_managed_error(lambda: refs.add(self.path("table.xsd"), "t"), XBRL_ERROR,
                                  self.path("table.xsd") + ":1: expected the root element xs:schema")
        self.assert_managed_error(lambda: refs.add(TAXONOMY, "ex", "http://example.com/other"),
                                  "Proxy error(System.ArgumentException): ", "has the target namespace '%s'" % EX)
        self.assertEqual(refs.count, 0)


XBRLDT = "http://xbrl.org/2005/xbrldt"


def schema(target, *parts):
    """A taxonomy schema of `target` namespace (none when it is None) holding the parts; m and b are
    bound to urn:m and urn:b, and there is no default namespace."""
    return ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xbrli="%s" xmlns:link="%s" '
            'xmlns:xlink="%s" xmlns:xbrldt="%s" xmlns:m="urn:m" xmlns:b="urn:b"%s>%s</xs:schema>'
            % (XBRLI, LINK, XLINK, XBRLDT, "" if target is None else ' targetNamespace="%s"' % target, "".join(parts)))


def includes(*locations, **kind):
    return "".join('<xs:%s schemaLocation="%s"/>' % (kind.get("kind", "include"), l) for l in locations)


def element(name, group="xbrli:item", extra=""):
    return '<xs:element name="%s" id="%s" substitutionGroup="%s" %s/>' % (name, name, group, extra)


def imports(*locations):
    return "".join('<xs:import namespace="urn:any" schemaLocation="%s"/>' % l for l in locations)


def locators(*hrefs):
    return ('<link:definitionLink xlink:type="extended" xlink:role="http://www.xbrl.org/2003/role/link">%s'
            '</link:definitionLink>' % "".join('<link:loc xlink:type="locator" xlink:href="%s" xlink:label="l%d"/>'
                                               % (h, i) for i, h in enumerate(hrefs)))


def linkbase(*hrefs):
    return '<link:linkbase xmlns:link="%s" xmlns:xlink="%s">%s</link:linkbase>' % (LINK, XLINK, locators(*hrefs))


def appinfo(*parts):
    return "<xs:annotation><xs:appinfo>%s</xs:appinfo></xs:annotation>" % "".join(parts)


def linkbase_ref(href):
    return ('<link:linkbaseRef xlink:type="simple" xlink:href="%s" xlink:arcrole="http://www.w3.org/1999/xlink/'
            'properties/linkbase"/>' % href)


def referencing_instance(hrefs, body="", linkbases=()):
    """An instance naming the schemas (and linkbases), with a context "c" and then `body`; it binds
    m, b, c and zz to urn:m, urn:b, urn:c and urn:zz."""
    return ('<xbrli:xbrl xmlns:xbrli="%s" xmlns:link="%s" xmlns:xlink="%s" xmlns:xbrldi="http://xbrl.org/2006/xbrldi" '
            'xmlns:m="urn:m" xmlns:b="urn:b" xmlns:c="urn:c" xmlns:zz="urn:zz">%s%s<xbrli:context id="c">'
            '<xbrli:entity><xbrli:identifier scheme="urn:s">1</xbrli:identifier></xbrli:entity><xbrli:period>'
            '<xbrli:instant>2024-01-01</xbrli:instant></xbrli:period></xbrli:context>%s</xbrli:xbrl>'
            % (XBRLI, LINK, XLINK, "".join('<link:schemaRef xlink:type="simple" xlink:href="%s"/>' % h for h in hrefs),
               "".join(linkbase_ref(h) for h in linkbases), body)).encode()


def segment_xml(dimension, member):
    """An instance's context "c" with one explicit member in its segment, as referencing_instance writes it."""
    return ('<xbrli:identifier scheme="urn:s">1</xbrli:identifier><xbrli:segment><xbrldi:explicitMember '
            'dimension="%s">%s</xbrldi:explicitMember></xbrli:segment>' % (dimension, member))


MAIN = "urn:m"


class SchemaTest(DocumentTest):
    def tearDown(self):
        xbrl.LocalCacheService.enable_service(None)
        super(SchemaTest, self).tearDown()

    def write(self, files, folder=""):
        for name, text in files.items():
            path = self.path(os.path.join(folder, name))
            if not os.path.isdir(os.path.dirname(path)):
                os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode())
        return self.path(folder)

    def load(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return xbrl.XbrlDocument(self.path(name))

    def concept(self, href, name):
        """The concept `name` of the schema `href` of the folder, read by an instance of its own."""
        other = xbrl.XbrlDocument()
        other.xbrl_instances.add()
        other.xbrl_instances[0].schema_refs.add(self.path(href), "x")
        return other.xbrl_instances[0].get_concept_by_name(name)


class SchemaDiscovery(SchemaTest):
    def test_concepts_are_found_through_imports_includes_linkbases_and_locators(self):
        """Each case's schema reaches the concept Far of its namespace another way; the instance
        holds a fact of it and uses it as an explicit member, and saves its one schema reference."""
        axis = element("Axis", "xbrldt:dimensionItem")
        cases = [
            ("import", "urn:b", {"main.xsd": schema(MAIN, axis, imports("b.xsd")), "b.xsd": schema("urn:b", element("Far"))}),
            ("import of an import, by a folder", "urn:c",
             {"main.xsd": schema(MAIN, axis, imports("sub/b.xsd")), "sub/b.xsd": schema("urn:b", imports("../c.xsd")),
              "c.xsd": schema("urn:c", element("Far"))}),
            ("include", MAIN, {"main.xsd": schema(MAIN, axis, '<xs:include schemaLocation="parts/far.xsd"/>'),
                         "parts/far.xsd": schema(MAIN, element("Far"))}),
            ("absolute path", "urn:c", {"main.xsd": schema(MAIN, axis, imports("{root}/abs/c.xsd")),
                               "abs/c.xsd": schema("urn:c", element("Far"))}),
            ("linkbase reference in the appinfo, its locator", "urn:c",
             {"main.xsd": schema(MAIN, appinfo(linkbase_ref("lb/def.xml")), axis),
              "lb/def.xml": linkbase("../c.xsd#Far"), "c.xsd": schema("urn:c", element("Far"))}),
            ("linkbase in the appinfo, its locator", "urn:b",
             {"main.xsd": schema(MAIN, appinfo(linkbase("b.xsd#Far")), axis), "b.xsd": schema("urn:b", element("Far"))}),
            ("the instance's linkbase reference, its locator", "urn:c",
             {"main.xsd": schema(MAIN, axis), "lb.xml": linkbase("c.xsd#Far"), "c.xsd": schema("urn:c", element("Far"))}),
            ("a locator into a linkbase, its locator into a schema", "urn:b",
             {"main.xsd": schema(MAIN, axis, appinfo(linkbase_ref("one.xml"))), "one.xml": linkbase("two.xml#x"),
              "two.xml": linkbase("b.xsd#Far"), "b.xsd": schema("urn:b", element("Far"))}),
        ]
        for name, uri, files in cases:
            with self.subTest(case=name):
                root = self.path(name.replace(" ", "_").replace(",", "").replace("'", ""))
                self.write({k: v.replace("{root}", root) for k, v in files.items()}, root)
                prefix = {MAIN: "m", "urn:b": "b", "urn:c": "c"}[uri]
                data = referencing_instance(["main.xsd"], '<%s:Far contextRef="c">1</%s:Far>' % (prefix, prefix),
                                    ["lb.xml"] if "lb.xml" in files else ()).replace(
                    b'<xbrli:identifier scheme="urn:s">1</xbrli:identifier>', segment_xml("m:Axis", prefix + ":Far").encode())
                doc = self.load(os.path.join(root, "doc.xbrl"), data)
                inst = doc.xbrl_instances[0]
                ref = inst.schema_refs[0]
                concept = inst.get_concept_by_uri_and_name(uri, "Far")
                self.assertIsNotNone(concept)
                self.assertEqual((inst.schema_refs.count, ref.target_namespace, ref.href), (1, MAIN, "main.xsd"))
                for same in (inst.get_concept_by_name("Far"), inst.get_concept_by_id("Far"),
                             inst.get_concept_by_loc(xbrl.Loc("any.xsd#Far", "a")), ref.get_concept_by_name("Far"),
                             inst.items[0].schema_concept,
                             inst.contexts[0].entity.dimension_member_list[0].explicit_member_concept):
                    self.assertEqual(same, concept)
                self.assertEqual(xbrl.Item(concept).name.namespace, prefix)
                b = io.BytesIO()
                doc.save(b, None)
                self.assertEqual(b.getvalue().count(b"link:schemaRef"), 1)
                self.assertEqual(content(xbrl.XbrlDocument(self.path(os.path.join(root, "doc.xbrl")))), content(doc))

    def test_cached_schemas_name_others_inside_the_cache_folder_only(self):
        """A cached schema's relative imports are looked up beside it in the cache folder; what
        climbs out of the folder is not at hand there (nor read from outside), and skipped."""
        tax = "example.com/tax/"
        cases = [("parts/b.xsd", "B", True), ("../shared/c.xsd", "C", True), ("http://other.org/d.xsd", "D", True),
                 ("https://other.org/%65.xsd", "E", True), ("link.xsd", "L", True),
                 ("../../../out.xsd", "Out", False), ("../../../cache/example.com/back.xsd", "Back", False),
                 ("outlink.xsd", "Out", False)]
        files = {"cache/" + tax + "main.xsd": schema(MAIN, imports(*[c[0] for c in cases])),
                 "cache/" + tax + "parts/b.xsd": schema(MAIN, element("B")),
                 "cache/example.com/shared/c.xsd": schema(MAIN, element("C")),
                 "cache/other.org/d.xsd": schema(MAIN, element("D")), "cache/other.org/e.xsd": schema(MAIN, element("E")),
                 "cache/example.com/back.xsd": schema(MAIN, element("Back")),
                 "cache/example.com/linked.xsd": schema(MAIN, element("L")), "out.xsd": schema(MAIN, element("Out"))}
        self.write(files)
        os.symlink("../linked.xsd", self.path("cache/" + tax + "link.xsd"))
        os.symlink(self.path("out.xsd"), self.path("cache/" + tax + "outlink.xsd"))
        xbrl.LocalCacheService.enable_service(self.path("cache"))
        for href in ("http://example.com/tax/main.xsd", "example.com/tax/main.xsd"):
            inst = self.load("doc.xbrl", referencing_instance([href])).xbrl_instances[0]
            for location, name, found in cases:
                with self.subTest(href=href, location=location):
                    self.assertEqual(inst.get_concept_by_name(name) is not None, found)
        self.assert_managed_error(lambda: self.load("doc.xbrl", referencing_instance([href], '<m:Out contextRef="c">1</m:Out>')),
                                  XBRL_ERROR, ":1: the concept {urn:m}Out is declared by none of the instance's schemas")

    def test_documents_not_at_hand_are_skipped(self):
        self.write({"main.xsd": schema(MAIN, element("Here"), imports(
            "missing.xsd", "http://www.xbrl.org/2003/xbrl-instance-2003-12-31.xsd", "nodir/none.xsd#frag"),
            appinfo(linkbase_ref("missing.xml"), linkbase("gone.xsd#Gone")))})
        xbrl.LocalCacheService.enable_service(self.path("empty-cache"))
        inst = self.load("doc.xbrl", referencing_instance(["main.xsd"], '<m:Here contextRef="c">1</m:Here>', ["nolb.xml"])).xbrl_instances[0]
        self.assertEqual([c.name for c in inst.schema_refs[0].concepts], ["Here"])
        # what only they would declare: refused in the namespace of the schema at hand, which they
        # cannot add to, and kept without a declaration in another
        self.assert_managed_error(lambda: self.load("doc.xbrl", referencing_instance(["main.xsd"], '<m:Gone contextRef="c">1</m:Gone>')),
                                  XBRL_ERROR, "the concept {urn:m}Gone is declared by none of the instance's schemas")
        (cash,) = self.load("doc.xbrl", referencing_instance(["main.xsd"], '<zz:Cash contextRef="c">1</zz:Cash>')).xbrl_instances[0].items
        self.assertEqual((cash.name.namespace_uri, cash.schema_concept), ("urn:zz", None))
        self.assert_managed_error(lambda: self.load("doc.xbrl", referencing_instance(["none.xsd"])),
                                  "Proxy error(System.IO.FileNotFoundException): ", "the schema 'none.xsd' is not found")

    def test_each_document_is_read_once_and_cycles_end(self):
        """Each schema of a ladder names the next three ways (plain, through a folder, by a link):
        read per reference, 40 rungs would be 3**40 reads. Cycles end; a schema named by 4,000
        references is read once."""
        os.makedirs(self.path("sub"))
        rungs = 40
        for i in range(rungs):
            nxt = "l%d.xsd" % (i + 1)
            parts = [element("R%d" % i)] + ([imports(nxt, "sub/../" + nxt, "alias%d.xsd" % (i + 1))] if i + 1 < rungs else [])
            self.write({"l%d.xsd" % i: schema("urn:l%d" % i, *parts)})
            os.symlink("l%d.xsd" % i, self.path("alias%d.xsd" % i))
        self.write({"a.xsd": schema(MAIN, element("A"), imports("b.xsd", "a.xsd"), appinfo(linkbase("b.xsd#B"))),
                    "b.xsd": schema("urn:b", element("B"), imports("a.xsd", "./b.xsd"))})
        started = time.time()
        inst = self.load("ladder.xbrl", referencing_instance(["l0.xsd", "alias0.xsd"])).xbrl_instances[0]
        self.assertLess(time.time() - started, 5)
        for ref in inst.schema_refs:
            self.assertEqual([c.name for c in ref.concepts], ["R%d" % i for i in range(rungs)])
        inst = self.load("cycle.xbrl", referencing_instance(["a.xsd", "b.xsd"], '<b:B contextRef="c">1</b:B>')).xbrl_instances[0]
        self.assertEqual([[c.name for c in r.concepts] for r in inst.schema_refs], [["A", "B"], ["B", "A"]])
        started = time.time()
        inst = self.load("many.xbrl", referencing_instance(["a.xsd"] * 4000, '<b:B contextRef="c">1</b:B>')).xbrl_instances[0]
        self.assertLess(time.time() - started, 5)
        self.assertEqual((inst.schema_refs.count, inst.schema_refs[3999].get_concept_by_name("B").namespace_uri),
                         (4000, "urn:b"))

    def test_role_types_of_discovered_schemas(self):
        role = "urn:m/role/Sheet"
        self.write({"main.xsd": schema(MAIN, imports("roles.xsd")),
                    "roles.xsd": schema("urn:r", appinfo('<link:roleType roleURI="%s" id="Sheet"><link:definition>'
                                                         'Sheet</link:definition></link:roleType>' % role,
                                                         '<link:arcroleType arcroleURI="urn:m/arc" id="arc"/>'))})
        data = referencing_instance(["main.xsd"]).replace(b"<xbrli:context", (
            '<link:roleRef xlink:type="simple" xlink:href="roles.xsd#Sheet" roleURI="%s"/><xbrli:context' % role).encode())
        inst = self.load("doc.xbrl", data).xbrl_instances[0]
        sheet = inst.get_role_type_by_uri(role)
        self.assertEqual((sheet.definition, inst.role_references[0].role_type, inst.schema_refs[0].get_role_type_by_uri(role)),
                         ("Sheet", sheet, sheet))
        self.assertEqual(inst.get_arcrole_type_by_uri("urn:m/arc").id, "arc")

    def test_documents_that_are_no_schema_or_linkbase_are_refused(self):
        self.write({"table.xml": "<table/>", "lb.xml": linkbase(), "broken.xsd": "<xs:schema",
                    "s.xsd": schema("urn:b", element("S"))})
        cases = [(imports("lb.xml"), "lb.xml:1: expected the root element xs:schema of a taxonomy schema"),
                 (imports("table.xml"), "table.xml:1: expected the root element xs:schema of a taxonomy schema"),
                 (appinfo(linkbase("table.xml#x")), "table.xml:1: expected the root element xs:schema of a taxonomy "
                                                    "schema or link:linkbase of a linkbase"),
                 (imports("broken.xsd"), "broken.xsd:1: ")]
        for parts, message in cases:
            with self.subTest(message=message):
                self.write({"main.xsd": schema(MAIN, parts)})
                self.assert_managed_error(lambda: self.load("doc.xbrl", referencing_instance(["main.xsd"])), XBRL_ERROR,
                                          self.path(message))
        # a linkbase reference may name a schema (its appinfo's linkbases)
        self.write({"main.xsd": schema(MAIN, appinfo(linkbase_ref("s.xsd")))})
        self.assertEqual(self.load("doc.xbrl", referencing_instance(["main.xsd"])).xbrl_instances[0].get_concept_by_name("S").name, "S")

    def test_inline_documents_and_their_export_see_discovered_concepts(self):
        self.write({"example.xsd": schema(inline_docs.NAMESPACES["ex"], element("Amount"), imports("b.xsd")),
                    "b.xsd": schema("urn:b", element("Far", extra='xbrli:periodType="duration"')),
                    "lb.xml": linkbase("c.xsd#Near"), "c.xsd": schema("urn:c", element("Near"))})
        refs = inline_docs.SCHEMA_REF + linkbase_ref("lb.xml")
        body = ('<span xmlns:b="urn:b" xmlns:c="urn:c"><ix:nonNumeric name="b:Far" contextRef="c1">far</ix:nonNumeric>'
                '<ix:nonNumeric name="c:Near" contextRef="c1">near</ix:nonNumeric></span>')
        with open(self.path("report.xhtml"), "wb") as f:
            f.write(inline_docs.document(body, references=refs))
        page = inline.InlineXbrlDocument(self.path("report.xhtml"))
        far = page.get_concept_by_name("Far")
        self.assertEqual((far.namespace_uri, far.period_type, page.get_concept_by_id("Near").namespace_uri),
                         ("urn:b", xbrl.ElementPeriodType.DURATION, "urn:c"))
        exported = page.export_to_xbrl().xbrl_instances[0]
        self.assertEqual([(i.name.local_name, i.schema_concept.namespace_uri) for i in exported.items],
                         [("Far", "urn:b"), ("Near", "urn:c")])
        page.export_to_xbrl(self.path("exported.xbrl"))
        self.assertEqual(len(xbrl.XbrlDocument(self.path("exported.xbrl")).xbrl_instances[0].items), 2)


ROLE, ARCROLE = "urn:r/role/Sheet", "urn:r/arcrole/flows"
ROLES = schema("urn:r", element("InRoles"), appinfo(
    '<link:roleType roleURI="%s" id="Sheet"><link:definition>Sheet</link:definition><link:usedOn>link:presentationLink'
    '</link:usedOn></link:roleType><link:arcroleType arcroleURI="%s" id="flows" cyclesAllowed="none"/>' % (ROLE, ARCROLE)))


def role_ref(href, arcrole=False):
    """A roleRef for ROLE (an arcroleRef for ARCROLE) naming `href`."""
    kind = "arcrole" if arcrole else "role"
    return '<link:%sRef xlink:type="simple" xlink:href="%s" %sURI="%s"/>' % (kind, href, kind, ARCROLE if arcrole else ROLE)


def role_refs(*hrefs):
    """A roleRef naming each file of `hrefs` (#Sheet), then an arcroleRef naming each (#flows)."""
    return "".join(role_ref(h + "#Sheet") for h in hrefs) + "".join(role_ref(h + "#flows", True) for h in hrefs)


def role_linkbase(refs):
    """A linkbase holding the role and arcrole references `refs` and an empty extended link."""
    return '<link:linkbase xmlns:link="%s" xmlns:xlink="%s">%s%s</link:linkbase>' % (LINK, XLINK, refs, locators())


def with_role_refs(data, refs, first=False):
    """The instance with the role and arcrole references `refs` before its context (before its first
    schema reference when `first`)."""
    at = b"<link:schemaRef" if first else b"<xbrli:context"
    return data.replace(at, refs.encode() + at, 1)


class RoleReferenceSchemas(SchemaTest):
    """The role and arcrole references of an instance, of an inline document and of every linkbase a
    load reads lead to the schemas that declare their types, as the other references do."""

    def written_role_refs(self, path):
        return [(e.tag, e.get("{%s}href" % XLINK)) for e in ET.parse(path).getroot()
                if e.tag in ("{%s}roleRef" % LINK, "{%s}arcroleRef" % LINK)]

    def test_role_and_arcrole_types_are_found_where_the_references_lead(self):
        """Each case's instance names a schema that declares no role type; its roleRef and arcroleRef
        (or those of a linkbase it reaches, the instance's own then naming files not at hand) lead
        to the schema of the types, or to none at hand."""
        tax = "cache/example.com/tax/"
        plain = schema(MAIN, element("A"))
        gone = role_refs("gone.xsd")
        cases = [
            ("the instance's references", True, ["main.xsd"], (), role_refs("roles/r.xsd"),
             {"main.xsd": plain, "roles/r.xsd": ROLES}),
            ("an arcroleRef alone", True, ["main.xsd"], (), role_ref("r.xsd#flows", True), {"main.xsd": plain, "r.xsd": ROLES}),
            ("before the schema reference", True, ["main.xsd"], (), role_refs("r.xsd"), {"main.xsd": plain, "r.xsd": ROLES}),
            ("a linkbase the instance references", True, ["main.xsd"], ["lb/lb.xml"], gone,
             {"main.xsd": plain, "lb/lb.xml": role_linkbase(role_refs("../r.xsd")), "r.xsd": ROLES}),
            ("a linkbase the schema's appinfo references", True, ["main.xsd"], (), gone,
             {"main.xsd": schema(MAIN, appinfo(linkbase_ref("lb/def.xml"))), "lb/def.xml": role_linkbase(role_refs("../r.xsd")),
              "r.xsd": ROLES}),
            ("a linkbase in the schema's appinfo", True, ["main.xsd"], (), gone,
             {"main.xsd": schema(MAIN, appinfo(role_linkbase(role_refs("r.xsd")))), "r.xsd": ROLES}),
            ("the cache folder, by a web address", True, ["main.xsd"], (), role_refs("http://example.com/tax/r.xsd"),
             {"main.xsd": plain, tax + "r.xsd": ROLES}),
            ("a cached linkbase, beside it in the cache folder", True, ["http://example.com/tax/main.xsd"], (), gone,
             {tax + "main.xsd": schema(MAIN, appinfo(linkbase_ref("lb.xml"))), tax + "lb.xml": role_linkbase(role_refs("../r.xsd")),
              "cache/example.com/r.xsd": ROLES}),
            ("not at hand", False, ["main.xsd"], (), role_refs("missing.xsd", "http://example.org/r.xsd"),
             {"main.xsd": plain}),
            ("a cached linkbase, climbing out of the cache folder", False, ["http://example.com/tax/main.xsd"], (), gone,
             {tax + "main.xsd": schema(MAIN, appinfo(linkbase_ref("lb.xml"))),
              tax + "lb.xml": role_linkbase(role_refs("../../../r.xsd")), "r.xsd": ROLES}),
        ]
        for name, found, hrefs, linkbases, refs, files in cases:
            with self.subTest(case=name):
                root = self.write(files, name.replace(" ", "_").replace(",", "").replace("'", ""))
                xbrl.LocalCacheService.enable_service(os.path.join(root, "cache"))
                data = with_role_refs(referencing_instance(hrefs, linkbases=linkbases), refs, name.startswith("before"))
                doc = self.load(os.path.join(root, "doc.xbrl"), data)
                inst = doc.xbrl_instances[0]
                role, arcrole = inst.get_role_type_by_uri(ROLE), inst.get_arcrole_type_by_uri(ARCROLE)
                if found:
                    self.assertEqual((role.definition, list(role.used_ons), arcrole.id), ("Sheet", ["link:presentationLink"], "flows"))
                    self.assertEqual((inst.schema_refs[0].get_role_type_by_uri(ROLE), inst.get_concept_by_name("InRoles").namespace_uri),
                                     (role, "urn:r"))
                else:
                    self.assertEqual((role, arcrole, inst.get_concept_by_name("InRoles")), (None, None, None))
                self.assertEqual(([r.role_type for r in inst.role_references], [r.arcrole_type for r in inst.arcrole_references]),
                                 ([role] * refs.count("link:roleRef"), [arcrole] * refs.count("link:arcroleRef")))
                # the save writes the references as the file did, the schema references alone as schema references
                doc.save(os.path.join(root, "again.xbrl"))
                self.assertEqual(self.written_role_refs(os.path.join(root, "again.xbrl")),
                                 self.written_role_refs(os.path.join(root, "doc.xbrl")))
                self.assertEqual(xbrl.XbrlDocument(os.path.join(root, "again.xbrl")).xbrl_instances[0].schema_refs.count, 1)
                self.assertEqual(content(xbrl.XbrlDocument(os.path.join(root, "again.xbrl"))), content(doc))
                xbrl.LocalCacheService.enable_service(None)

    def test_a_schema_named_by_many_references_is_read_once(self):
        """The schema of the types is imported, and named by a linkbase and by 2,000 role and arcrole
        references in four spellings: its types are held once, and every reference has the same."""
        os.makedirs(self.path("sub"))
        self.write({"main.xsd": schema(MAIN, imports("r.xsd"), appinfo(role_linkbase(role_refs("./r.xsd")))), "r.xsd": ROLES})
        os.symlink("r.xsd", self.path("alias.xsd"))
        refs = role_refs(*("r.xsd", "./r.xsd", "sub/../r.xsd", "alias.xsd") * 250)
        started = time.time()
        inst = self.load("doc.xbrl", with_role_refs(referencing_instance(["main.xsd"], linkbases=["r.xsd"]), refs)).xbrl_instances[0]
        self.assertLess(time.time() - started, 5)
        ref = inst.schema_refs[0]
        self.assertEqual(([t.id for t in ref.role_types], [t.id for t in ref.arcrole_types], [c.name for c in ref.concepts]),
                         (["Sheet"], ["flows"], ["InRoles"]))
        self.assertEqual((len(inst.role_references), len(inst.arcrole_references)), (1000, 1000))
        self.assertEqual({r.role_type for r in inst.role_references} | {r.arcrole_type for r in inst.arcrole_references},
                         {ref.role_types[0], ref.arcrole_types[0]})

    def test_a_reference_to_a_document_that_is_no_schema_fails_the_load(self):
        """A role or arcrole reference names a taxonomy schema, as an import does: a linkbase or any
        other document there is an error of the taxonomy naming it."""
        self.write({"main.xsd": schema(MAIN, element("A")), "lb.xml": linkbase(), "table.xml": "<table/>",
                    "broken.xsd": "<xs:schema", "holder.xml": role_linkbase(role_ref("table.xml#x")),
                    "example.xsd": schema(inline_docs.NAMESPACES["ex"], element("Amount"))})
        expected = ":1: expected the root element xs:schema of a taxonomy schema"

        def report(refs):
            with open(self.path("report.xhtml"), "wb") as f:
                f.write(inline_docs.document(resources=inline_docs.CONTEXT + refs))
            return inline.InlineXbrlDocument(self.path("report.xhtml"))
        cases = [
            ("a roleRef to a linkbase", lambda: self.load("doc.xbrl", with_role_refs(
                referencing_instance(["main.xsd"]), role_ref("lb.xml#x"))), "lb.xml" + expected),
            ("an arcroleRef to another document", lambda: self.load("doc.xbrl", with_role_refs(
                referencing_instance(["main.xsd"]), role_ref("table.xml#x", True))), "table.xml" + expected),
            ("a linkbase's roleRef to another document", lambda: self.load("doc.xbrl", referencing_instance(
                ["main.xsd"], linkbases=["holder.xml"])), "table.xml" + expected),
            ("a roleRef to a broken schema", lambda: self.load("doc.xbrl", with_role_refs(
                referencing_instance(["main.xsd"]), role_ref("broken.xsd#x"))), "broken.xsd:1: "),
            ("an inline document's roleRef to a linkbase", lambda: report(role_ref("lb.xml#x")), "lb.xml" + expected),
        ]
        for name, load, message in cases:
            with self.subTest(case=name):
                text = self.assert_managed_error(load, XBRL_ERROR, self.path(message))
                self.assertNotIn("or link:linkbase", text)

    def test_inline_documents_and_their_export_see_the_types(self):
        ex = inline_docs.NAMESPACES["ex"]
        self.write({"example.xsd": schema(ex, element("Amount")), "roles/r.xsd": ROLES})
        refs = role_refs("roles/r.xsd")
        resources = inline_docs.CONTEXT + refs
        headers = {"references first": None,
                   "resources first": "<ix:header><ix:resources>%s</ix:resources><ix:references>%s</ix:references></ix:header>"
                                      % (resources, inline_docs.SCHEMA_REF)}
        for name, header in headers.items():
            with self.subTest(header=name):
                with open(self.path("report.xhtml"), "wb") as f:
                    f.write(inline_docs.document(resources=resources, header=header))
                page = inline.InlineXbrlDocument(self.path("report.xhtml"))
                role, arcrole = page.get_role_type_by_uri(ROLE), page.get_arcrole_type_by_uri(ARCROLE)
                self.assertEqual((role.definition, arcrole.id), ("Sheet", "flows"))
                self.assertEqual(([r.role_type for r in page.role_references], [r.arcrole_type for r in page.arcrole_references]),
                                 ([role], [arcrole]))
                exported = page.export_to_xbrl().xbrl_instances[0]
                role = exported.get_role_type_by_uri(ROLE)
                self.assertEqual((role.definition, exported.role_references[0].role_type,
                                  exported.arcrole_references[0].arcrole_type), ("Sheet", role, exported.get_arcrole_type_by_uri(ARCROLE)))
                page.export_to_xbrl(self.path("exported.xbrl"))
                self.assertEqual(self.written_role_refs(self.path("exported.xbrl")),
                                 [("{%s}roleRef" % LINK, "roles/r.xsd#Sheet"), ("{%s}arcroleRef" % LINK, "roles/r.xsd#flows")])
                again = xbrl.XbrlDocument(self.path("exported.xbrl")).xbrl_instances[0]
                self.assertEqual(again.role_references[0].role_type.definition, "Sheet")


class IncludesWithoutNamespace(SchemaTest):
    """An included or redefined schema without a target namespace declares its elements in the
    includer's namespace (in each includer's, however many there are), an imported one in none."""

    def test_included_schemas_declare_in_the_includers_namespace(self):
        G = xbrl.ElementSubstitutionGroup
        role = appinfo('<link:roleType roleURI="urn:role/Shared" id="Shared"/>')
        # Far's group is unprefixed (Base of the adopted namespace), Axis's names the includer's prefix
        far = schema(None, element("Base"), element("Far", "Base"), element("Axis", "m:Dim"), role)
        tax = "cache/example.com/tax/"
        cases = [
            ("an item and an explicit member", ["main.xsd"], [("m", "Far")], ("m:Axis", "m:Far"),
             {"main.xsd": schema(MAIN, element("Dim", "xbrldt:dimensionItem"), includes("parts/far.xsd")),
              "parts/far.xsd": far}),
            ("redefined, and including another", ["main.xsd"], [("m", "Far"), ("m", "Near")], ("m:Axis", "m:Near"),
             {"main.xsd": schema(MAIN, element("Dim", "xbrldt:dimensionItem"), includes("far.xsd", kind="redefine")),
              "far.xsd": far.replace("</xs:schema>", includes("near.xsd") + "</xs:schema>"),
              "near.xsd": schema(None, element("Near", "m:Base"), includes("far.xsd"))}),
            ("included by two namespaces, imported by none", ["main.xsd", "b.xsd"], [("m", "Far"), ("b", "Far")], None,
             {"main.xsd": schema(MAIN, element("Dim", "xbrldt:dimensionItem"), includes("far.xsd"),
                                 imports("b.xsd", "loose.xsd")),
              "b.xsd": schema("urn:b", element("Dim", "xbrldt:dimensionItem"), includes("far.xsd"), imports("main.xsd")),
              "far.xsd": far, "loose.xsd": schema(None, element("Loose"))}),
            ("in the cache folder", ["http://example.com/tax/main.xsd"], [("m", "Far")], ("m:Axis", "m:Far"),
             {tax + "main.xsd": schema(MAIN, element("Dim", "xbrldt:dimensionItem"), includes("parts/far.xsd")),
              tax + "parts/far.xsd": far}),
        ]
        uris = {"m": MAIN, "b": "urn:b", "": ""}
        for name, hrefs, facts, member, files in cases:
            with self.subTest(case=name):
                root = self.write(files, name.replace(" ", "_").replace(",", ""))
                xbrl.LocalCacheService.enable_service(os.path.join(root, "cache"))
                body = "".join('<%s:%s contextRef="c">1</%s:%s>' % (p, n, p, n) for p, n in facts)
                data = referencing_instance(hrefs, body)
                if member:
                    data = data.replace(b'<xbrli:identifier scheme="urn:s">1</xbrli:identifier>', segment_xml(*member).encode())
                doc = self.load(os.path.join(root, "doc.xbrl"), data)
                inst = doc.xbrl_instances[0]
                for (prefix, local), item in zip(facts, inst.items):
                    concept = inst.get_concept_by_uri_and_name(uris[prefix], local)
                    self.assertEqual((item.schema_concept, concept.namespace_uri, concept.substitution_group),
                                     (concept, uris[prefix], G.ITEM))
                    self.assertEqual(xbrl.Item(concept).name.namespace, prefix)
                if member:
                    m = inst.contexts[0].entity.dimension_member_list[0]
                    self.assertEqual((m.explicit_member_concept, m.dimension_concept.is_explicit_dimension),
                                     (inst.get_concept_by_uri_and_name(MAIN, member[1][2:]), True))
                self.assertNotIn(("", "Far"), [(c.namespace_uri, c.name) for r in inst.schema_refs for c in r.concepts])
                self.assertEqual(len(inst.schema_refs[0].role_types), 1)
                self.assertEqual([r.target_namespace for r in inst.schema_refs], [MAIN, "urn:b"][:len(hrefs)])
                if len(hrefs) == 2:
                    self.assertEqual([(c.namespace_uri, c.name) for c in inst.schema_refs[1].concepts if c.name == "Far"],
                                     [("urn:b", "Far"), ("urn:m", "Far")])
                    self.assertEqual(inst.get_concept_by_name("Loose").namespace_uri, "")
                doc.save(os.path.join(root, "again.xbrl"))
                with open(os.path.join(root, "again.xbrl"), "rb") as f:
                    self.assertEqual(f.read().count(b"link:schemaRef"), len(hrefs))
                self.assertEqual(content(xbrl.XbrlDocument(os.path.join(root, "again.xbrl"))), content(doc))
                xbrl.LocalCacheService.enable_service(None)

    def test_inline_documents_and_their_export_see_included_concepts(self):
        ex = inline_docs.NAMESPACES["ex"]
        self.write({"example.xsd": schema(ex, includes("parts/far.xsd")),
                    "parts/far.xsd": schema(None, element("Far", extra='xbrli:periodType="duration"'))})
        with open(self.path("report.xhtml"), "wb") as f:
            f.write(inline_docs.document('<ix:nonNumeric name="ex:Far" contextRef="c1">far</ix:nonNumeric>'))
        page = inline.InlineXbrlDocument(self.path("report.xhtml"))
        self.assertEqual((page.get_concept_by_name("Far").namespace_uri, page.get_concept_by_id("Far").period_type),
                         (ex, xbrl.ElementPeriodType.DURATION))
        exported = page.export_to_xbrl().xbrl_instances[0]
        self.assertEqual([(i.name.local_name, i.schema_concept.namespace_uri) for i in exported.items], [("Far", ex)])
        page.export_to_xbrl(self.path("exported.xbrl"))
        again = xbrl.XbrlDocument(self.path("exported.xbrl")).xbrl_instances[0]
        self.assertEqual(again.items[0].schema_concept.namespace_uri, ex)

    def test_each_file_is_read_once_for_each_namespace(self):
        """A ladder of schemas without a namespace, each including the next three ways, included by
        schemas of two namespaces: read per include, 40 rungs would be 3**40 reads."""
        os.makedirs(self.path("sub"))
        rungs = 40
        for i in range(rungs):
            nxt = "l%d.xsd" % (i + 1)
            parts = [element("R%d" % i)] + ([includes(nxt, "sub/../" + nxt, "alias%d.xsd" % (i + 1), "l0.xsd")]
                                            if i + 1 < rungs else [])
            self.write({"l%d.xsd" % i: schema(None, *parts)})
            os.symlink("l%d.xsd" % i, self.path("alias%d.xsd" % i))
        self.write({"main.xsd": schema(MAIN, includes("l0.xsd", "alias0.xsd"), imports("b.xsd")),
                    "b.xsd": schema("urn:b", includes("alias0.xsd"), imports("main.xsd"))})
        started = time.time()
        inst = self.load("ladder.xbrl", referencing_instance(["main.xsd", "b.xsd"], '<b:R39 contextRef="c">1</b:R39>')).xbrl_instances[0]
        self.assertLess(time.time() - started, 5)
        names = ["R%d" % i for i in range(rungs)]
        for ref in inst.schema_refs:
            self.assertEqual(sorted((c.namespace_uri, c.name) for c in ref.concepts),
                             sorted([(MAIN, n) for n in names] + [("urn:b", n) for n in names]))

    def test_an_include_of_another_namespace_is_refused(self):
        other = schema("urn:b", element("Other"))
        cases = [
            ({"main.xsd": schema(MAIN, includes("other.xsd")), "other.xsd": other},
             "other.xsd:1: the schema of the target namespace 'urn:b' cannot be included or redefined by "
             "'{root}/main.xsd' of the target namespace 'urn:m'"),
            ({"main.xsd": schema(MAIN, includes("far.xsd")), "far.xsd": schema(None, includes("other.xsd", kind="redefine")),
              "other.xsd": other},
             "other.xsd:1: the schema of the target namespace 'urn:b' cannot be included or redefined by "
             "'{root}/far.xsd' of the target namespace 'urn:m'"),
            ({"main.xsd": schema(MAIN, imports("loose.xsd")), "loose.xsd": schema(None, includes("other.xsd")),
              "other.xsd": other},
             "other.xsd:1: the schema of the target namespace 'urn:b' cannot be included or redefined by "
             "'{root}/loose.xsd', which has no target namespace"),
        ]
        for i, (files, message) in enumerate(cases):
            with self.subTest(message=message):
                root = os.path.realpath(self.write(files, "case%d" % i))
                self.assert_managed_error(lambda: self.load(os.path.join(root, "doc.xbrl"), referencing_instance(["main.xsd"])),
                                          XBRL_ERROR, os.path.join(root, message.replace("{root}", root)))


class SubstitutionChains(SchemaTest):
    def test_groups_are_followed_through_declared_elements(self):
        G = xbrl.ElementSubstitutionGroup
        # declared before the elements of their chains, and after them, in one schema and across two
        self.write({"main.xsd": schema(MAIN, imports("b.xsd"), element("tiny", "m:boxAddress"), element("address", "xbrli:tuple"),
                                       element("shortAddress", "m:address"), element("boxAddress", "b:postal"),
                                       element("street"), element("money"), element("amount", "m:money"),
                                       element("baseDim", "xbrldt:dimensionItem"),
                                       element("typedDim", "m:baseDim", 'xbrldt:typedDomainRef="#d"'),
                                       element("explicitDim", "b:dimension"), element("cube", "b:cube"),
                                       element("loopA", "m:loopB"), element("loopB", "m:loopA"), element("self", "m:self"),
                                       element("dangling", "m:undeclared"), element("plain", "")),
                    "b.xsd": schema("urn:b", element("postal", "m:shortAddress"), element("dimension", "m:baseDim"),
                                    element("cube", "xbrldt:hypercubeItem"))})
        inst = self.load("doc.xbrl", referencing_instance(["main.xsd"], (
            '<m:shortAddress><m:street contextRef="c">1</m:street><m:boxAddress><m:amount contextRef="c">2</m:amount>'
            '</m:boxAddress></m:shortAddress>'))).xbrl_instances[0]
        cases = [("tiny", G.TUPLE, False, False), ("shortAddress", G.TUPLE, False, False), ("boxAddress", G.TUPLE, False, False),
                 ("postal", G.TUPLE, False, False), ("amount", G.ITEM, False, False),
                 ("typedDim", G.DIMENSION_ITEM, True, True), ("explicitDim", G.DIMENSION_ITEM, True, False),
                 ("cube", G.HYPERCUBE_ITEM, False, False), ("loopA", G.UNKNOWN, False, False),
                 ("loopB", G.UNKNOWN, False, False), ("self", G.UNKNOWN, False, False),
                 ("dangling", G.UNKNOWN, False, False), ("plain", G.UNKNOWN, False, False)]
        for name, group, dimension, typed in cases:
            with self.subTest(name=name):
                c = inst.get_concept_by_name(name)
                self.assertEqual((c.substitution_group, c.is_dimension, c.is_typed_dimension,
                                  c.is_explicit_dimension), (group, dimension, typed, dimension and not typed))
        address = content(inst.facts[0])
        inner = address[1]["facts"]
        self.assertEqual([address[0]] + [f[0] for f in inner] + [f[0] for f in inner[1][1]["facts"]],
                         ["Brelmo.Finance.Xbrl." + k for k in ("Tuple", "Item", "Tuple", "Item")])


WITHOUT = Code.NUMERIC_ITEM_WITHOUT_PRECISION_OR_DECIMALS
NONE = (0, False, 0, False)


def accuracy_of(item):
    return item.decimals, item.infinite_decimals, item.precision, item.infinite_precision


def codes_by_fact(doc, facts, kind=validator.FactValidationError):
    """The codes that validation finds, for each fact."""
    doc.validate()
    codes = [[] for _ in facts]
    for e in doc.validation_errors:
        found = kind._cast_as(e).obj.object
        codes[[k for k, f in enumerate(facts) if f == found][0]].append(e.code)
    return codes


def accuracy_written(data, uri):
    """The decimals and precision of each fact of namespace `uri` in instance XML."""
    return [dict((k, v) for k, v in e.attrib.items() if k in ("decimals", "precision"))
            for e in ET.fromstring(data) if e.tag.startswith("{%s}" % uri)]


def attributes(text):
    return dict((k, v.strip('"')) for k, v in (a.split("=") for a in text.split() if not a.startswith("xsi:")))


class AccuracyFromTypes(SchemaTest):
    """The decimals or precision that an item's type fixes or defaults (through the types it derives
    from, in any schema of the load): an item read without that attribute has it, validation counts
    it as given (a nil item takes nothing from its type), and a save writes only what the file said."""
    UNIT = '<xbrli:unit id="u"><xbrli:measure xmlns:iso4217="%s">iso4217:EUR</xbrli:measure></xbrli:unit>' % ISO4217
    # the element, the item's own attributes, what it reads as, what validation finds
    ROWS = [("Default", "", (2, False, 0, False), []),
            ("Default", 'decimals="INF"', (0, True, 0, False), []),
            ("Default", 'precision="3"', (2, False, 3, False), [Code.NUMERIC_ITEM_WITH_BOTH_PRECISION_AND_DECIMALS]),
            ("Default", 'xsi:nil="true"', NONE, []),
            ("Fixed", "", (0, False, 0, True), []),
            ("Fixed", 'precision="2"', (0, False, 2, False), []),
            ("Chain", "", (-3, False, 0, False), []),
            ("Nearer", "", NONE, []),
            ("Extended", "", (-3, False, 0, False), []),
            ("Anonymous", "", (0, False, 3, False), []),
            ("Included", "", (1, False, 0, False), []),
            ("Prohibited", "", NONE, [WITHOUT]),
            ("Plain", "", NONE, [WITHOUT]),
            ("Loop", "", NONE, [WITHOUT]),
            ("Qualified", "", NONE, [WITHOUT])]

    def items_xml(self, rows):
        return self.UNIT + "".join('<m:%s contextRef="c" unitRef="u" xmlns:xsi="%s" %s>%s</m:%s>'
                                   % (name, XSI, attrs, "" if "nil" in attrs else "1", name) for name, attrs in rows)

    def test_items_read_what_their_types_give_and_save_what_the_file_said(self):
        self.write(accuracy_schemas(MAIN))
        body = self.items_xml([row[:2] for row in self.ROWS])
        # the base types' schema read after the schema deriving from them, and before
        for hrefs in ([self.path("types.xsd")], [self.path("base.xsd"), self.path("types.xsd")]):
            with self.subTest(hrefs=hrefs):
                doc = xbrl.XbrlDocument(io.BytesIO(referencing_instance(hrefs, body)))
                items = list(doc.xbrl_instances[0].items)
                self.assertEqual([accuracy_of(i) for i in items], [row[2] for row in self.ROWS])
                self.assertEqual(codes_by_fact(doc.xbrl_instances[0], items), [row[3] for row in self.ROWS])
                self.assertEqual(accuracy_written(saved_text(doc), MAIN), [attributes(row[1]) for row in self.ROWS])
                self.assert_saved(xbrl.XbrlDocument, lambda d, target: d.save(target, None), content, doc)
                del doc, items

    def test_items_built_in_python_have_what_their_types_give(self):
        self.write(accuracy_schemas(MAIN))
        doc = xbrl.XbrlDocument(io.BytesIO(referencing_instance([self.path("types.xsd")], self.items_xml([("Default", "")]))))
        inst = doc.xbrl_instances[0]
        inst.items[0].precision = 4   # written, beside the decimals its type still gives it
        for name, attrs in [("Default", {}), ("Default", {"decimals": 2}), ("Default", {"nil_specified": True}),
                            ("Fixed", {}), ("Plain", {})]:
            item = xbrl.Item(inst.get_concept_by_name(name))
            item.context_ref, item.unit_ref, item.value = inst.contexts[0], inst.units[0], "5"
            for k, v in sorted(attrs.items()):
                setattr(item, k, v)
            inst.items.append(item)
        reads = [(2, False, 4, False), (2, False, 0, False), (2, False, 0, False), (2, False, 0, False),
                 (0, False, 0, True), NONE]
        self.assertEqual([accuracy_of(i) for i in inst.items], reads)
        self.assertEqual(codes_by_fact(inst, list(inst.items)),
                         [[Code.NUMERIC_ITEM_WITH_BOTH_PRECISION_AND_DECIMALS], [], [], [], [], [WITHOUT]])
        data = saved_text(doc)
        self.assertEqual(accuracy_written(data, MAIN), [{"precision": "4"}, {}, {"decimals": "2"}, {}, {}, {}])
        # loaded again, each has what its type gives again, but for the nil item, which takes nothing
        again = xbrl.XbrlDocument(io.BytesIO(data)).xbrl_instances[0]
        self.assertEqual([accuracy_of(i) for i in again.items], reads[:3] + [NONE] + reads[4:])
        del doc, inst, item, again


class UndeclaredConceptsAtSave(SchemaTest):
    def test_a_save_refuses_what_its_load_refuses(self):
        self.write({"main.xsd": schema(MAIN, imports("b.xsd"), element("Axis", "xbrldt:dimensionItem"),
                                       element("Box", "xbrli:tuple")),
                    "b.xsd": schema("urn:b", element("Far"), element("Member")),
                    "other.xsd": schema("urn:zz", element("Cash"), element("Axis", "xbrldt:dimensionItem"))})

        def loaded(*extra):
            doc = self.load("doc.xbrl", referencing_instance(["main.xsd"]))
            for href in extra:
                doc.xbrl_instances[0].schema_refs.add(href, "x")
            return doc, doc.xbrl_instances[0]

        other = xbrl.XbrlDocument()
        other.xbrl_instances.add()
        other.xbrl_instances[0].schema_refs.add(self.path("other.xsd"), "zz")
        foreign = other.xbrl_instances[0].get_concept_by_name

        def item(inst, concept):
            i = xbrl.Item(concept)
            i.context_ref = inst.contexts[0]
            i.value = "1"
            return i

        def in_tuple(inst, concept):
            t = xbrl.Tuple(inst.get_concept_by_name("Box"))
            t.facts.append(item(inst, concept))
            return t

        def with_member(inst, dimension, member):
            inst.contexts[0].entity.dimension_member_list.append(xbrl.DimensionMember(dimension, member))
            return item(inst, inst.get_concept_by_name("Far"))

        cases = [
            ("item", lambda inst: item(inst, foreign("Cash")), "the concept {urn:zz}Cash"),
            ("tuple", lambda inst: xbrl.Tuple(foreign("Cash")), "the concept {urn:zz}Cash"),
            ("item in a tuple", lambda inst: in_tuple(inst, foreign("Cash")), "the concept {urn:zz}Cash"),
            ("dimension", lambda inst: with_member(inst, foreign("Axis"), inst.get_concept_by_name("Member")),
             "the dimension {urn:zz}Axis"),
            ("member", lambda inst: with_member(inst, inst.get_concept_by_name("Axis"), foreign("Cash")),
             "the member {urn:zz}Cash"),
        ]
        for name, fact, message in cases:
            with self.subTest(case=name):
                doc, inst = loaded()
                inst.facts.append(fact(inst))
                with open(self.path("doc.xbrl"), "rb") as f:
                    before = f.read()
                self.assert_managed_error(lambda: doc.save(self.path("doc.xbrl")), XBRL_ERROR,
                                          message + " is declared by none of the instance's schemas")
                with open(self.path("doc.xbrl"), "rb") as f:
                    self.assertEqual(f.read(), before)
                # with a reference whose schema is not at hand, the save cannot know and writes it
                doc, inst = loaded("later.xsd")
                inst.facts.append(fact(inst))
                b = io.BytesIO()
                doc.save(b, None)
                self.assertIn(b"urn:zz", b.getvalue())
        # an instance without a schema reference declares nothing: its load refuses any fact
        bare = xbrl.XbrlDocument()
        bare.xbrl_instances.add()
        bare.xbrl_instances[0].contexts = [doc.xbrl_instances[0].contexts[0]]
        bare.xbrl_instances[0].facts.append(item(bare.xbrl_instances[0], foreign("Cash")))
        self.assert_managed_error(lambda: bare.save(io.BytesIO(), None), XBRL_ERROR,
                                  "the concept {urn:zz}Cash is declared by none of the instance's schemas")
        # what the schemas declare, through an import too, is saved and loads again
        doc, inst = loaded()
        inst.facts.append(with_member(inst, inst.get_concept_by_name("Axis"), inst.get_concept_by_name("Member")))
        doc.save(self.path("saved.xbrl"))
        saved = xbrl.XbrlDocument(self.path("saved.xbrl")).xbrl_instances[0]
        self.assertEqual((saved.items[0].name.local_name,
                          saved.contexts[0].entity.dimension_member_list[0].explicit_member_concept.namespace_uri),
                         ("Far", "urn:b"))


FILING_FACTS = ('<ext:Revenue contextRef="c" unitRef="usd" decimals="-3">125000</ext:Revenue>'
                '<base:Assets contextRef="c" unitRef="usd" decimals="-3">98000</base:Assets>')


def filing(body=FILING_FACTS, dimension="base:ClassAxis", member="base:CommonMember"):
    """An instance of ext.xsd with a context "c" whose segment holds the explicit member, a unit "usd",
    then `body`."""
    return ('<xbrli:xbrl xmlns:xbrli="%s" xmlns:link="%s" xmlns:xlink="%s" xmlns:xbrldi="http://xbrl.org/2006/xbrldi" '
            'xmlns:iso4217="%s" xmlns:ext="%s" xmlns:base="%s"><link:schemaRef xlink:type="simple" xlink:href="ext.xsd"/>'
            '<xbrli:context id="c"><xbrli:entity><xbrli:identifier scheme="http://www.sec.gov/CIK">0000123456'
            '</xbrli:identifier><xbrli:segment><xbrldi:explicitMember dimension="%s">%s</xbrldi:explicitMember>'
            '</xbrli:segment></xbrli:entity><xbrli:period><xbrli:startDate>2023-01-01</xbrli:startDate><xbrli:endDate>'
            '2023-12-31</xbrli:endDate></xbrli:period></xbrli:context><xbrli:unit id="usd"><xbrli:measure>iso4217:USD'
            '</xbrli:measure></xbrli:unit>%s</xbrli:xbrl>' % (XBRLI, LINK, XLINK, ISO4217, EXT, BASE, dimension, member, body)).encode()


def linkbase_first(data):
    """The instance with its linkbase reference moved before its schema reference."""
    start = data.index(b"<link:linkbaseRef")
    end = data.index(b"/>", start) + 2
    ref = data[start:end]
    data = data[:start] + data[end:]
    at = data.index(b"<link:schemaRef")
    return data[:at] + ref + data[at:]


class NamesOfDocumentsNotAtHand(SchemaTest):
    """A name that no document at hand declares, where a document that is not at hand may: kept
    without a declaration by a load, written by a save; refused where nothing missing could declare it."""

    def test_a_filing_whose_base_taxonomy_is_not_at_hand(self):
        self.write({"ext.xsd": EXTENSION_SCHEMA})
        for cache in (None, "empty-cache"):   # nowhere to look for the https address, or not in the cache folder
            with self.subTest(cache=cache):
                xbrl.LocalCacheService.enable_service(cache and self.path(cache))
                doc = self.load("filing.xbrl", filing())
                inst = doc.xbrl_instances[0]
                self.assertEqual(validation_codes(inst), [])
                revenue, assets = inst.items
                self.assertEqual((revenue.schema_concept.name, assets.name.namespace_uri, assets.schema_concept),
                                 ("Revenue", BASE, None))
                (member,) = inst.contexts[0].entity.dimension_member_list
                self.assertEqual([(c.namespace_uri, c.name) for c in (member.dimension_concept, member.explicit_member_concept)],
                                 [(BASE, "ClassAxis"), (BASE, "CommonMember")])
                self.assertIsNone(inst.get_concept_by_name("ClassAxis"))
                doc.save(self.path("saved.xbrl"))
                again = xbrl.XbrlDocument(self.path("saved.xbrl"))
                self.assertEqual(content(doc), content(again))
                self.assertEqual(validation_codes(again.xbrl_instances[0]), [])
                # a misspelled name of the extension, whose schema is wholly at hand, is refused as before
                for data, what in [(filing(FILING_FACTS.replace("ext:Revenue", "ext:Revenu")), "concept {%s}Revenu" % EXT),
                                   (filing(dimension="ext:ClassAxis"), "dimension {%s}ClassAxis" % EXT),
                                   (filing(member="ext:CommonMember"), "member {%s}CommonMember" % EXT)]:
                    self.assert_managed_error(lambda: self.load("filing.xbrl", data), XBRL_ERROR,
                                              "the %s is declared by none of the instance's schemas" % what)

    def test_names_that_a_document_not_at_hand_may_declare(self):
        """Each case's taxonomy leaves documents out, or none; each name, which no document at hand
        declares, is used as a fact, a dimension and an explicit member, and kept without a declaration
        (True) or refused (False)."""
        here = element("Here") + element("Axis", "xbrldt:dimensionItem")
        b_at_hand = {"b.xsd": schema("urn:b", element("Far"))}
        role = '<link:roleRef roleURI="urn:r" xlink:type="simple" xlink:href="gone.xsd#r"/>'
        cases = [
            ("every document at hand", dict(b_at_hand, **{"main.xsd": schema(MAIN, here, imports("b.xsd"))}), (), None,
             {"m:Gone": False, "b:Gone": False, "zz:Cash": False}),
            ("an import not at hand", {"main.xsd": schema(MAIN, here, '<xs:import namespace="urn:b" schemaLocation="gone/b.xsd"/>')},
             (), None, {"m:Gone": False, "b:Gone": True, "zz:Cash": True}),
            ("the core schemas not at hand", {"main.xsd": schema(MAIN, here, '<xs:import namespace="%s" schemaLocation='
                                                                 '"http://www.xbrl.org/2003/xbrl-instance-2003-12-31.xsd"/>' % XBRLI)},
             (), None, {"m:Gone": False, "zz:Cash": True}),
            ("two imports of a namespace, one at hand", dict(b_at_hand, **{"main.xsd": schema(
                MAIN, here, '<xs:import namespace="urn:b" schemaLocation="b.xsd"/><xs:import namespace="urn:b" '
                            'schemaLocation="gone.xsd"/>')}), (), None, {"m:Gone": False, "b:Gone": True}),
            ("an import not at hand in an imported schema", {
                "main.xsd": schema(MAIN, here, imports("b.xsd")),
                "b.xsd": schema("urn:b", '<xs:import namespace="urn:c" schemaLocation="gone.xsd"/>')}, (), None,
             {"m:Gone": False, "b:Gone": False, "c:Gone": True}),
            ("an include not at hand", {"main.xsd": schema(MAIN, here, includes("gone.xsd"))}, (), None,
             {"m:Gone": True, "zz:Cash": True}),
            ("a redefine not at hand", {"main.xsd": schema(MAIN, here, includes("gone.xsd", kind="redefine"))}, (), None,
             {"m:Gone": True}),
            ("an include not at hand in an included schema without a namespace",
             {"main.xsd": schema(MAIN, here, includes("part.xsd")), "part.xsd": schema(None, includes("gone.xsd"))}, (), None,
             {"m:Gone": True}),
            ("a linkbase of the schema not at hand", {"main.xsd": schema(MAIN, here, appinfo(linkbase_ref("gone.xml")))}, (),
             None, {"m:Gone": False, "zz:Cash": True}),
            ("a locator into a schema not at hand", {"main.xsd": schema(MAIN, here, appinfo(linkbase("gone.xsd#Gone")))}, (),
             None, {"m:Gone": False, "zz:Cash": True}),
            ("the instance's linkbase not at hand", {"main.xsd": schema(MAIN, here)}, ("gone.xml",), None,
             {"m:Gone": False, "zz:Cash": True}),
            ("the instance's linkbase not at hand, before its schema reference", {"main.xsd": schema(MAIN, here)}, ("gone.xml",),
             linkbase_first, {"m:Gone": False, "zz:Cash": True}),
            ("the instance's role reference not at hand", {"main.xsd": schema(MAIN, here)}, (), role,
             {"m:Gone": False, "zz:Cash": True}),
            ("an import without a location", {"main.xsd": schema(MAIN, here, '<xs:import namespace="urn:b"/>')}, (), None,
             {"m:Gone": False, "b:Gone": True, "zz:Cash": False}),
            ("an import without a location of a namespace at hand",
             dict(b_at_hand, **{"main.xsd": schema(MAIN, here, '<xs:import namespace="urn:b"/>', imports("b.xsd"))}), (), None,
             {"b:Gone": False}),
        ]
        uses = [("concept", lambda n: ('<%s contextRef="c">1</%s>' % (n, n), None)),
                ("dimension", lambda n: ("", (n, "m:Here"))),
                ("member", lambda n: ("", ("m:Axis", n)))]
        for number, (case, files, linkbases, extra, names) in enumerate(cases):
            folder = self.write(files, "case%d" % number)
            for name, kept in sorted(names.items()):
                for what, use in uses:
                    with self.subTest(case=case, name=name, use=what):
                        body, member = use(name)
                        if isinstance(extra, str):
                            body = extra + body
                        data = referencing_instance(["main.xsd"], body, linkbases)
                        if member:
                            data = data.replace(b'<xbrli:identifier scheme="urn:s">1</xbrli:identifier>', segment_xml(*member).encode())
                        if callable(extra):
                            data = extra(data)
                        prefix, local = name.split(":")
                        uri = {"m": MAIN, "b": "urn:b", "c": "urn:c", "zz": "urn:zz"}[prefix]
                        load = lambda: self.load(os.path.join(folder, "doc.xbrl"), data)
                        if not kept:
                            self.assert_managed_error(load, XBRL_ERROR, "the %s {%s}%s is declared by none of the instance's "
                                                                        "schemas" % (what, uri, local))
                            continue
                        doc = load()
                        inst = doc.xbrl_instances[0]
                        if what == "concept":
                            self.assertEqual((inst.items[0].name.namespace_uri, inst.items[0].schema_concept), (uri, None))
                        doc.save(os.path.join(folder, "saved.xbrl"))
                        self.assertEqual(content(doc), content(xbrl.XbrlDocument(os.path.join(folder, "saved.xbrl"))))

    def test_a_save_writes_what_its_load_keeps(self):
        """Names of concepts made from other schemas, added to a loaded filing as a fact, a dimension
        and an explicit member: saved where the filing's base taxonomy is not at hand and their
        namespace is not the extension's, refused where it is, and where every document is at hand."""
        self.write({"ext.xsd": EXTENSION_SCHEMA, "base.xsd": schema(BASE, element("Liabilities")),
                    "zz.xsd": schema("urn:zz", element("Cash")), "misspelled.xsd": schema(EXT, element("Revenu")),
                    "cache/example.com/base/base-2023.xsd": schema(BASE, element("Assets"), element("ClassAxis", "xbrldt:dimensionItem"),
                                                                   element("CommonMember"))})

        def item(inst, c):
            i = xbrl.Item(c)
            i.context_ref = inst.contexts[0]
            i.value = "1"
            inst.facts.append(i)

        def dimension(inst, c):
            inst.contexts[0].entity.dimension_member_list.append(
                xbrl.DimensionMember(c, inst.contexts[0].entity.dimension_member_list[0].explicit_member_concept))

        def member(inst, c):
            inst.contexts[0].entity.dimension_member_list.append(
                xbrl.DimensionMember(inst.contexts[0].entity.dimension_member_list[0].dimension_concept, c))

        for base_at_hand in (False, True):
            xbrl.LocalCacheService.enable_service(self.path("cache" if base_at_hand else "empty-cache"))
            for href, name, uri, saved in [("base.xsd", "Liabilities", BASE, not base_at_hand),
                                           ("zz.xsd", "Cash", "urn:zz", not base_at_hand),
                                           ("misspelled.xsd", "Revenu", EXT, False)]:
                for what, add in (("concept", item), ("dimension", dimension), ("member", member)):
                    with self.subTest(base_at_hand=base_at_hand, name=name, use=what):
                        doc = self.load("filing.xbrl", filing())
                        add(doc.xbrl_instances[0], self.concept(href, name))
                        if not saved:
                            self.assert_managed_error(lambda: doc.save(io.BytesIO(), None), XBRL_ERROR, "the %s {%s}%s is "
                                                      "declared by none of the instance's schemas" % (what, uri, name))
                            continue
                        doc.save(self.path("saved.xbrl"))
                        # its load keeps the name, without the declaration of the schema it came from
                        inst = xbrl.XbrlDocument(self.path("saved.xbrl")).xbrl_instances[0]
                        if what == "concept":
                            kept = [(i.name.namespace_uri, i.name.local_name, i.schema_concept) for i in inst.items][-1]
                        else:
                            added = inst.contexts[0].entity.dimension_member_list[1]
                            c = added.explicit_member_concept if what == "member" else added.dimension_concept
                            kept = (c.namespace_uri, c.name, inst.get_concept_by_name(name))
                        self.assertEqual(kept, (uri, name, None))


XML_NS, XMLNS_NS = "http://www.w3.org/XML/1998/namespace", "http://www.w3.org/2000/xmlns/"


def names_of(inst):
    """The names an instance uses: of its facts (those it lists as facts or as items), of its contexts'
    dimensions and members, and of its measures."""
    members = [m for c in inst.contexts for m in list(c.entity.dimension_member_list) +
               (list(c.scenario.dimension_member_list) if c.scenario else [])]
    return (sorted({(f.name.namespace_uri, f.name.local_name) for f in list(inst.facts) + list(inst.items)}),
            [(m.dimension_concept.namespace_uri, m.dimension_concept.name) +
             ((m.explicit_member_concept.namespace_uri, m.explicit_member_concept.name) if m.explicit_member_concept else ())
             for m in members],
            [(q.namespace_uri, q.local_name) for u in inst.units for names in
             (u.measure_qualified_names, u.unit_numerator_qualified_names, u.unit_denominator_qualified_names) for q in names])


class NamesInReservedNamespaces(SchemaTest):
    """Names in the XML namespace, which every document binds to xml, and in the namespace of namespace
    declarations, which names nothing: every save and export either loads again with the same names
    or is refused before anything is written."""

    def test_every_save_loads_again_or_is_refused(self):
        self.write({"ext.xsd": EXTENSION_SCHEMA,
                    "xml.xsd": schema(XML_NS, element("Declared"), element("Axis", "xbrldt:dimensionItem")),
                    "xmlns.xsd": schema(XMLNS_NS, element("Declared"), element("Axis", "xbrldt:dimensionItem"))})

        def also(href):
            return lambda data: data.replace(b'xlink:href="ext.xsd"/>', b'xlink:href="ext.xsd"/><link:schemaRef '
                                             b'xlink:type="simple" xlink:href="' + href.encode() + b'"/>')

        def xmlns_bound(data):
            return data.replace(b"<xbrli:xbrl ", b'<xbrli:xbrl xmlns:bad="' + XMLNS_NS.encode() + b'" ', 1)

        def fact(local, prefix, uri, missing_schema=False):
            def change(inst):
                if missing_schema:
                    inst.schema_refs.add(self.path("gone.xsd"), "g")
                i = xbrl.Item(inst.get_concept_by_name("Revenue"))
                i.name = xbrl.QualifiedName(local, prefix, uri)
                i.context_ref, i.value = inst.contexts[0], "1"
                inst.facts.append(i)
            return change

        def dimension(href):
            return lambda inst: inst.contexts[0].entity.dimension_member_list.append(xbrl.DimensionMember(
                self.concept(href, "Axis"), inst.contexts[0].entity.dimension_member_list[0].explicit_member_concept))

        def member(href):
            return lambda inst: inst.contexts[0].entity.dimension_member_list.append(xbrl.DimensionMember(
                inst.contexts[0].entity.dimension_member_list[0].dimension_concept, self.concept(href, "Declared")))

        def measure(prefix, uri):
            return lambda inst: inst.units[0].measure_qualified_names.append(xbrl.QualifiedName("EUR", prefix, uri))

        def undeclared(what, local):
            return "the %s {%s}%s is declared by none of the instance's schemas" % (what, XML_NS, local)

        def unusable(what, local):
            return "%s {%s}%s is in the namespace of namespace declarations" % (what, XMLNS_NS, local)

        with_fact = lambda name: filing(FILING_FACTS + '<%s contextRef="c">x</%s>' % (name, name))
        no_scope = "which is no qualified name in scope"
        # the document (instance XML, a change made from Python to the filing, or an inline report),
        # and the text of its refusal (None: it saves and loads again)
        cases = [
            ("a fact", "xml", "file", with_fact("xml:Thing"), undeclared("concept", "Thing")),
            ("a tuple", "xml", "file", filing('<xml:Box><ext:Revenue contextRef="c" unitRef="usd" decimals="0">1</ext:Revenue>'
                                              '</xml:Box>'), undeclared("concept", "Box")),
            ("a dimension", "xml", "file", filing(dimension="xml:ClassAxis"), undeclared("dimension", "ClassAxis")),
            ("a member", "xml", "file", filing(member="xml:CommonMember"), undeclared("member", "CommonMember")),
            ("a measure", "xml", "file", filing().replace(b"iso4217:USD", b"xml:USD"), None),
            ("declared names", "xml", "file", also("xml.xsd")(with_fact("xml:Declared").replace(b"base:ClassAxis", b"xml:Axis")), None),
            ("a fact", "xmlns", "file", xmlns_bound(with_fact("bad:Thing")), "<bad:Thing> is in no namespace"),
            ("a dimension", "xmlns", "file", xmlns_bound(filing(dimension="bad:ClassAxis")), "has no dimension attribute naming"),
            ("a member", "xmlns", "file", xmlns_bound(filing(member="bad:CommonMember")), "'bad:CommonMember', " + no_scope),
            ("a measure", "xmlns", "file", xmlns_bound(filing().replace(b"iso4217:USD", b"bad:USD")), "'bad:USD', " + no_scope),
            ("a measure under its reserved prefix", "xmlns", "file", filing().replace(b"iso4217:USD", b"xmlns:USD"),
             "'xmlns:USD', " + no_scope),
            ("a fact", "xml", "python", fact("Thing", "xml", XML_NS), undeclared("concept", "Thing")),
            ("a fact, a reference without a schema found", "xml", "python", fact("Thing", "xml", XML_NS, True),
             undeclared("concept", "Thing")),
            ("a declared fact under another prefix", "xml", "python", (also("xml.xsd"), fact("Declared", "x", XML_NS)), None),
            ("a dimension", "xml", "python", dimension("xml.xsd"), undeclared("dimension", "Axis")),
            ("a member", "xml", "python", member("xml.xsd"), undeclared("member", "Declared")),
            ("a measure under another prefix", "xml", "python", measure("x", XML_NS), None),
            ("a declared fact", "xmlns", "python", (also("xmlns.xsd"), fact("Declared", "x", XMLNS_NS)),
             unusable("the concept", "Declared")),
            ("a dimension", "xmlns", "python", (also("xmlns.xsd"), dimension("xmlns.xsd")), unusable("the dimension", "Axis")),
            ("a member", "xmlns", "python", member("xmlns.xsd"), unusable("the member", "Declared")),
            ("a measure", "xmlns", "python", measure("x", XMLNS_NS), unusable("a measure of the unit 'usd'", "EUR")),
            ("a fact", "xml", "inline", inline_docs.filing_report(facts=[("xml:Thing", "1")]), undeclared("concept", "Thing")),
            ("a dimension", "xml", "inline", inline_docs.filing_report(dimension="xml:ClassAxis"), undeclared("dimension", "ClassAxis")),
            ("a member", "xml", "inline", inline_docs.filing_report(member="xml:CommonMember"), undeclared("member", "CommonMember")),
            ("a measure", "xml", "inline", inline_docs.filing_report(measure="xml:USD"), None),
            ("declared names", "xml", "inline", inline_docs.filing_report(
                facts=[("xml:Declared", "1")], dimension="xml:Axis",
                references='<link:schemaRef xlink:type="simple" xlink:href="ext.xsd"/><link:schemaRef xlink:type="simple" '
                           'xlink:href="xml.xsd"/>'), None),
            ("a fact", "xmlns", "inline", inline_docs.filing_report(facts=[("bad:Thing", "1")]).replace(
                b"<p ", b'<p xmlns:bad="' + XMLNS_NS.encode() + b'" '), "reuse of the xmlns namespace name is forbidden"),
        ]
        for case, namespace, source, made, refused in cases:
            with self.subTest(case=case, namespace=namespace, source=source):
                if source == "file":
                    if refused:
                        text = self.assert_managed_error(lambda: self.load("filing.xbrl", made), XBRL_ERROR, refused)
                        self.assertRegex(text, re.escape(XBRL_ERROR + self.path("filing.xbrl")) + r":[1-9]\d*: ")
                        continue
                    doc = self.load("filing.xbrl", made)
                    inst, save = doc.xbrl_instances[0], lambda target: doc.save(target, None)
                elif source == "python":
                    data, change = made if isinstance(made, tuple) else (lambda d: d, made)
                    doc = self.load("filing.xbrl", data(filing()))
                    inst, save = doc.xbrl_instances[0], lambda target: doc.save(target, None)
                    change(inst)
                else:
                    with open(self.path("report.xhtml"), "wb") as f:
                        f.write(made)
                    if namespace == "xmlns":   # no inline report declares it
                        self.assert_managed_error(lambda: inline.InlineXbrlDocument(self.path("report.xhtml")),
                                                  "Proxy error(System.Xml.XmlException): ", refused)
                        continue
                    report = inline.InlineXbrlDocument(self.path("report.xhtml"))
                    inst, save = report.export_to_xbrl().xbrl_instances[0], report.export_to_xbrl
                if refused:
                    self.assert_save_refused(save, XBRL_ERROR, refused)
                    continue
                for target in (self.path("saved.xbrl"), io.BytesIO()):
                    save(target)
                    if isinstance(target, io.BytesIO):
                        data = target.getvalue()
                    else:
                        with open(target, "rb") as f:
                            data = f.read()
                    self.assertNotIn(XML_NS.encode(), data)   # the XML namespace is bound in every document
                    again = self.load("again.xbrl", data).xbrl_instances[0]   # beside its schemas
                    self.assertEqual(names_of(again), names_of(inst))
                    self.assertIn(XML_NS, repr(names_of(again)))


class FileNames(DocumentTest):
    def tearDown(self):
        xbrl.LocalCacheService.enable_service(None)
        super(FileNames, self).tearDown()

    def test_names_no_file_can_have_are_refused(self):
        b = io.BytesIO()
        instance_document().save(b, None)
        other = instance_document()
        other.xbrl_instances[0].schema_location = None
        assert_file_names_refused(self, self.folder, b.getvalue(), [
            ("load", xbrl.XbrlDocument),
            ("load with options", lambda name: xbrl.XbrlDocument(name, xbrl.LoadOptions())),
            ("save", other.save), ("save with options", lambda name: other.save(name, xbrl.SaveOptions())),
            ("cache folder", xbrl.LocalCacheService.enable_service)])
        self.assertIs(xbrl.LocalCacheService.enable, False)
        with self.assertRaises(RuntimeError) as cm:
            xbrl.LocalCacheService.enable_service("")
        self.assertIn("(Parameter 'cache_dir')", str(cm.exception))


class LookUps(DocumentTest):
    def test_concepts_contexts_units_and_role_types(self):
        inst = instance_document().xbrl_instances[0]
        ref = inst.schema_refs[0]
        assets = inst.get_concept_by_name("Assets")
        self.assertEqual((assets.name, assets.id, assets.namespace_uri, assets.period_type, assets.balance_type,
                          assets.substitution_group, assets.is_abstract),
                         ("Assets", "ex_Assets", EX, xbrl.ElementPeriodType.INSTANT, xbrl.ElementBalanceType.DEBIT,
                          xbrl.ElementSubstitutionGroup.ITEM, False))
        for concept in (inst.get_concept_by_id("ex_Assets"), inst.get_concept_by_uri_and_name(EX, "Assets"),
                        inst.get_concept_by_loc(xbrl.Loc("sample-taxonomy.xsd#ex_Assets", "a")),
                        ref.get_concept_by_name("Assets"), ref.get_concept_by_id("ex_Assets"),
                        ref.get_concept_by_loc(xbrl.Loc("#ex_Assets", "a")), inst.items[2].schema_concept):
            self.assertEqual(concept, assets)
        axis = inst.get_concept_by_name("SegmentAxis")
        self.assertEqual((axis.substitution_group, axis.is_dimension, axis.is_explicit_dimension, axis.is_typed_dimension),
                         (xbrl.ElementSubstitutionGroup.DIMENSION_ITEM, True, True, False))
        self.assertEqual(inst.get_concept_by_name("Officer").substitution_group, xbrl.ElementSubstitutionGroup.TUPLE)
        self.assertTrue(inst.get_concept_by_name("ReportTitle").is_abstract)
        for missing in (inst.get_concept_by_name("Nothing"), inst.get_concept_by_name(None),
                        inst.get_concept_by_uri_and_name("http://other", "Assets"), inst.get_concept_by_loc(None),
                        inst.get_concept_by_loc(xbrl.Loc("no-fragment.xsd", "a")), inst.get_context_by_id("nope"),
                        inst.get_unit_by_id(None), inst.get_role_type_by_uri("http://none")):
            self.assertIsNone(missing)
        self.assertEqual(inst.get_context_by_id("AT").period.period_type, xbrl.ContextPeriodType.INSTANT)
        self.assertEqual(inst.get_unit_by_id("EPS").type, xbrl.UnitType.DIVIDE)
        role = inst.get_role_type_by_uri(EX + "/role/BalanceSheet")
        self.assertEqual((role.id, role.definition, list(role.used_ons)),
                         ("BalanceSheet", "Balance sheet", ["link:presentationLink", "link:calculationLink"]))
        self.assertEqual(inst.role_references[0].role_uri, EX + "/role/BalanceSheet")
        item = xbrl.Item(assets)
        self.assertEqual((item.name.local_name, item.name.namespace, item.name.namespace_uri), ("Assets", "ex", EX))


class InstancesAndTheirDocument(DocumentTest):
    def test_instances_and_their_collection_answer_the_document_that_holds_them(self):
        built = xbrl.XbrlDocument()
        built.xbrl_instances.add()
        saved = instance_document()
        saved.save(self.path("a.xbrl"))
        inline_doc = inline.InlineXbrlDocument(io.BytesIO(inline_docs.document()))
        for label, doc in [("built", built), ("loaded", xbrl.XbrlDocument(self.path("a.xbrl"))),
                           ("exported", inline_doc.export_to_xbrl())]:
            with self.subTest(label):
                coll = doc.xbrl_instances
                for holder in (coll, coll[0]):
                    answered = holder.xbrl_document
                    self.assertIs(type(answered), xbrl.XbrlDocument)
                    self.assertIsNot(answered, doc)
                    self.assertEqual(answered, doc)
                    self.assertEqual(answered.xbrl_instances[0], coll[0])
        # an instance replaced in its collection is held by none
        taken = built.xbrl_instances[0]
        built.xbrl_instances[0] = xbrl.XbrlInstance._reinterpret_obj(saved.xbrl_instances[0])
        self.assertIsNone(taken.xbrl_document)
        self.assertEqual(built.xbrl_instances[0].xbrl_document, built)

    def test_no_cycle_keeps_a_document_alive(self):
        self.assertIsNone(new_instance("Brelmo.Finance.Xbrl.XbrlInstance").xbrl_document)
        saved = instance_document()
        saved.save(self.path("a.xbrl"))
        del saved
        for make in (instance_document, lambda: xbrl.XbrlDocument(self.path("a.xbrl"))):
            before = LIB.standin_live_objects()
            doc = make()
            inst = doc.xbrl_instances[0]
            back = (inst.xbrl_document, doc.xbrl_instances.xbrl_document)
            self.assertGreater(LIB.standin_live_objects(), before)
            del doc, inst, back
            self.assertEqual(LIB.standin_live_objects(), before)

    def test_create_element(self):
        inst = new_instance("Brelmo.Finance.Xbrl.XbrlInstance")
        for args, expected in [((EX, "StoreNumber", "ex"), ("StoreNumber", EX, "ex", "ex:StoreNumber")),
                               ((EX, "StoreNumber", None), ("StoreNumber", EX, None, "StoreNumber")),
                               ((None, "plain", ""), ("plain", None, None, "plain"))]:
            with self.subTest(args=args):
                e = inst.create_element(*args)
                self.assertIs(type(e), finance.xbrl.dom.Element)
                self.assertEqual((e.local_name, e.namespace_uri, e.prefix, e.node_name), expected)
        for args, error in [((EX, None, "ex"), "System.ArgumentNullException"),
                            ((EX, "a b", "ex"), "System.Xml.XmlException"),
                            ((EX, "a", "1x"), "System.Xml.XmlException"),
                            ((EX, "a\ud800", "ex"), "System.Xml.XmlException"),
                            ((None, "a", "ex"), "System.ArgumentException")]:
            with self.subTest(args=args):
                self.assert_managed_error(lambda: inst.create_element(*args), "Proxy error(%s): " % error)

    def test_a_created_element_as_a_typed_member(self):
        doc = instance_document()
        inst = doc.xbrl_instances[0]
        element = inst.create_element(EX, "StoreNumber", "ex")
        element.text_content = "17"
        store = context("STORE", xbrl.ContextPeriod(datetime.date(2023, 1, 1), datetime.date(2023, 12, 31)),
                        entity_members=[xbrl.DimensionMember(inst.get_concept_by_name("StoreAxis"), element)])
        inst.contexts.append(store)
        doc.save(self.path("typed.xbrl"))
        (typed,) = xbrl.XbrlDocument(self.path("typed.xbrl")).xbrl_instances[0].get_context_by_id(
            "STORE").entity.dimension_member_list
        self.assertEqual((typed.typed_member_element.local_name, typed.typed_member_element.namespace_uri,
                          typed.typed_member_element.text_content), ("StoreNumber", EX, "17"))


class FailedSaves(DocumentTest):
    def test_python_file_errors_reach_python_as_they_are(self):
        doc = instance_document()
        closed = io.BytesIO()
        closed.close()
        for name, call, error, text in [
            ("read raises", lambda: xbrl.XbrlDocument(RawFile(fail_read=OSError(5, "unreadable"))), OSError,
             "[Errno 5] unreadable"),
            ("write raises", lambda: doc.save(RawFile(fail_write=OSError(28, "No space left on device")), None),
             OSError, "[Errno 28] No space left on device"),
            ("closed", lambda: doc.save(closed, None), ValueError, "I/O operation on closed file."),
        ]:
            with self.subTest(case=name):
                with self.assertRaises(error) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)

    def test_documents_that_cannot_be_saved_leave_no_file(self):
        def changed(change):
            doc = instance_document()
            change(doc.xbrl_instances[0])
            return doc

        def items(inst, n):
            return xbrl.Item._cast_as(inst.items[n]).obj

        def prefix_only(inst):
            name = inst.units[0].measure_qualified_names[0]
            name.namespace_uri = None
            name.namespace = "money"

        cases = [
            ("an item without a context", changed(lambda i: setattr(items(i, 0), "context_ref", None)),
             "InvalidOperationException): The XBRL instance cannot be saved: the fact Revenue (id 'rev') has no context."),
            ("a context without an id", changed(lambda i: setattr(i.contexts[0], "id", None)), "a context has no id"),
            ("two units with one id", changed(lambda i: setattr(i.units[1], "id", "USD")), "two units have the id 'USD'"),
            ("a character XML cannot carry", changed(lambda i: setattr(items(i, 6), "value", "\x00")),
             "holds a character that XML cannot carry (U+0000)"),
            ("a measure without a namespace", changed(prefix_only), "'money:USD' has no namespace URI"),
            ("a scheme without an identifier", changed(lambda i: setattr(i.contexts[0].entity, "identifier", None)),
             "the context 'FY' has an identifier scheme but no identifier"),
            ("a role reference without an href", changed(lambda i: setattr(i.role_references[0], "href", None)),
             "a role reference has no href"),
            ("no instance", xbrl.XbrlDocument(), "The XBRL document holds no instance to save."),
        ]
        two = instance_document()
        two.xbrl_instances.add()
        cases.append(("two instances", two, "The XBRL document holds 2 instances; an instance document holds one."))
        for name, doc, text in cases:
            with self.subTest(case=name):
                with self.assertRaises(RuntimeError) as cm:
                    doc.save(self.path("out.xbrl"))
                self.assertIn(text, str(cm.exception))
                self.assertEqual(os.listdir(self.folder), [])
        for member in (xbrl.SaveFormat.IXBRL, xbrl.SaveFormat.XLSX, xbrl.SaveFormat.SEC_HTML_REPORT):
            with self.subTest(format=member.name):
                with self.assertRaises(RuntimeError) as cm:
                    instance_document().save(self.path("out.xbrl"), save_options(member))
                self.assertIn("NotSupportedException): XBRL documents are saved as XBRL instance XML; the format %s "
                              "is not written." % member.name, str(cm.exception))
                self.assertEqual(os.listdir(self.folder), [])
        del cases, doc, two

    def test_tuples_that_hold_themselves_are_refused_with_the_cycle_named(self):
        def tuples(inst, *ids):
            made = []
            for id in ids:
                t = xbrl.Tuple(inst.get_concept_by_name("Officer"))
                t.id = id
                made.append(t)
            return made

        def itself(inst):
            (a,) = tuples(inst, "a")
            a.facts.append(a)
            inst.facts.append(a)
            return [a]

        def each_other(inst):
            a, b = tuples(inst, "a", "b")
            a.facts.append(b)
            b.facts.append(a)
            inst.facts.append(a)
            return [a, b]

        def below_an_outer_tuple(inst):
            outer, a, b, c = tuples(inst, "outer", "a", "b", "c")
            outer.facts.append(a)
            a.facts.append(b)
            b.facts.append(c)
            c.facts.append(a)
            inst.facts.append(outer)
            return [outer, a, b, c]

        for name, make, text in [
            ("itself", itself, "the tuple Officer (id 'a') holds itself."),
            ("each other", each_other, "the tuples form a cycle: Officer (id 'a') holds Officer (id 'b') holds Officer (id 'a') again."),
            ("below an outer tuple", below_an_outer_tuple, "the tuples form a cycle: Officer (id 'a') holds Officer (id 'b') "
                                                           "holds Officer (id 'c') holds Officer (id 'a') again."),
        ]:
            with self.subTest(case=name):
                doc = instance_document()
                inst = doc.xbrl_instances[0]
                made = make(inst)
                try:
                    for target in (self.path("out.xbrl"), io.BytesIO()):
                        with self.assertRaises(RuntimeError) as cm:
                            doc.save(target, None)
                        self.assertEqual(str(cm.exception), "Proxy error(System.InvalidOperationException): The XBRL "
                                                            "instance cannot be saved: " + text)
                    self.assertEqual(os.listdir(self.folder), [])
                    inst.validate()   # goes through each tuple once
                    self.assertEqual(len(inst.validation_errors), 0)
                finally:
                    for t in made:   # the managed objects hold each other until the cycle is broken
                        t.facts.clear()

        # A tuple held twice is no cycle: it is written at each place.
        doc = instance_document()
        inst = doc.xbrl_instances[0]
        outer, shared = tuples(inst, "outer", "shared")
        shared.facts.append(inst.items[6])
        outer.facts.append(shared)
        outer.facts.append(shared)
        inst.facts.append(outer)
        out = io.BytesIO()
        doc.save(out, None)
        root = ET.fromstring(out.getvalue())
        (written,) = [e for e in root if e.get("id") == "outer"]
        self.assertEqual([e.get("id") for e in written], ["shared", "shared"])


class Leaks(DocumentTest):
    """Loads free what they allocate, whether they succeed or fail: the C heap in use stays where it was
    over many loads (the allocator's own figure: glibc's mallinfo2, or the sanitizer's in its build)."""

    LOADS = 2000

    @staticmethod
    def heap_in_use():
        process = ctypes.CDLL(None)
        if os.environ.get("BRELMO_SANITIZE") == "1":
            figure = getattr(process, "__sanitizer_get_current_allocated_bytes", None)
            if figure is None:
                return None
            figure.restype = ctypes.c_size_t
            return figure()
        if not hasattr(process, "mallinfo2"):
            return None

        class Mallinfo2(ctypes.Structure):
            _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                         "fsmblks", "uordblks", "fordblks", "keepcost")]
        process.mallinfo2.restype = Mallinfo2
        info = process.mallinfo2()
        return info.uordblks + info.hblkhd

    def growth(self, sources):
        """The growth of the heap in use over LOADS loads, taking the sources in turn (after as many to warm up)."""
        def load(k):
            try:
                xbrl.XbrlDocument(sources[k % len(sources)]())
            except RuntimeError:
                pass
        for k in range(200):
            load(k)
        gc.collect()
        before = self.heap_in_use()
        for k in range(self.LOADS):
            load(k)
        gc.collect()
        return self.heap_in_use() - before

    def test_loads_that_succeed_or_fail_leave_the_heap_as_it_was(self):
        if self.heap_in_use() is None:
            self.skipTest("the allocator tells no figure of the heap in use")
        good = io.BytesIO()
        instance_document().save(good, None)
        good = good.getvalue()
        with open(self.path("good.xbrl"), "wb") as f:
            f.write(good)
        failing = [good.replace(b'contextRef="FY"', b'contextRef="gone"', 1),   # found missing at the end
                   good.replace(b"</xbrli:unit>", b"</xbrli:unit><xbrli:bogus/>", 1),   # refused in the middle
                   good[:len(good) // 2],   # not well-formed
                   good.replace(TAXONOMY.encode(), b"nowhere.xsd", 1)]   # its schema not found
        for name, sources in [("succeeding", [lambda: io.BytesIO(good), lambda: self.path("good.xbrl")]),
                              ("failing", [lambda data=data: io.BytesIO(data) for data in failing])]:
            with self.subTest(loads=name):
                # a leak of the size of one small instance's tree (some kilobytes) would show as megabytes
                self.assertLess(self.growth(sources), 64 * self.LOADS)


if __name__ == "__main__":
    unittest.main()
