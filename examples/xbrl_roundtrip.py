"""Builds an XBRL instance on the small taxonomy in examples/data (found through the local cache
service), with contexts, units, items, a tuple and a footnote; saves it, loads it back and prints
what it read."""
import datetime
import decimal
import os
import tempfile

import brelmo.finance as finance

xbrl = finance.xbrl
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
TAXONOMY = "http://example.com/taxonomy/2024"
CIK = "http://www.sec.gov/CIK"


def context(id, period, scenario=None):
    c = xbrl.Context(period, xbrl.ContextEntity(CIK, "0000123456"))
    c.id = id
    c.scenario = scenario
    return c


def unit(id, local, prefix, uri):
    u = xbrl.Unit(xbrl.UnitType.MEASURE)
    u.id = id
    u.measure_qualified_names.append(xbrl.QualifiedName(local, prefix, uri))
    return u


def item(concept, ctx, value, unit=None, decimals=None):
    i = xbrl.Item(concept)
    i.context_ref = ctx
    i.value = value
    if unit is not None:
        i.unit_ref = unit
        i.decimals = decimals
    return i


def build():
    doc = xbrl.XbrlDocument()
    doc.xbrl_instances.add()
    inst = doc.xbrl_instances[0]
    inst.schema_refs.add("sample-taxonomy.xsd", "ex", TAXONOMY)
    concept = inst.get_concept_by_name

    year = context("FY2023", xbrl.ContextPeriod(datetime.date(2023, 1, 1), datetime.date(2023, 12, 31)))
    end = context("I2023", xbrl.ContextPeriod(datetime.date(2023, 12, 31)))
    retail = xbrl.ContextSenario()
    retail.dimension_member_list.append(xbrl.DimensionMember(concept("SegmentAxis"), concept("RetailMember")))
    year_retail = context("FY2023_Retail", xbrl.ContextPeriod(datetime.date(2023, 1, 1), datetime.date(2023, 12, 31)),
                          retail)
    inst.contexts = [year, end, year_retail]
    usd = unit("USD", "USD", "iso4217", "http://www.xbrl.org/2003/iso4217")
    per_share = xbrl.Unit(xbrl.UnitType.DIVIDE)
    per_share.id = "USD_per_share"
    per_share.unit_numerator_qualified_names.append(xbrl.QualifiedName("USD", "iso4217", "http://www.xbrl.org/2003/iso4217"))
    per_share.unit_denominator_qualified_names = [xbrl.QualifiedName("shares", "xbrli", "http://www.xbrl.org/2003/instance")]
    inst.units = [usd, per_share]

    revenue = item(concept("Revenue"), year, "125000000", usd, -3)
    revenue.id = "revenue"
    officer = xbrl.Tuple(concept("Officer"))
    officer.facts.append(item(concept("OfficerName"), year, "Ada Lovelace"))
    officer.facts.append(item(concept("OfficerRole"), year, "Chief Analyst"))
    for fact in (revenue,
                 item(concept("Revenue"), year_retail, "80000000", usd, -3),
                 item(concept("Assets"), end, "310000000", usd, -6),
                 item(concept("EarningsPerShare"), year, "2.15", per_share, 2),
                 item(concept("Description"), year, "Revenue grew on <retail> sales & services."),
                 officer):
        inst.facts.append(fact)

    note = xbrl.FootnoteLink()
    note.locators.append(xbrl.Loc("#revenue", "revenue_loc"))
    arc = xbrl.FootnoteArc("revenue_loc", "note1")
    arc.order = decimal.Decimal("1")
    note.footnote_arcs.append(arc)
    text = xbrl.Footnote("note1")
    text.text = "Includes a one-time licence fee."
    text.language = "en"
    note.footnotes.append(text)
    inst.footnote_links.append(note)
    return doc


def show(doc):
    inst = doc.xbrl_instances[0]
    ref = inst.schema_refs[0]
    print("  schema %s (%s): %d concepts" % (ref.href, ref.target_namespace, len(ref.concepts)))
    for c in inst.contexts:
        p = c.period
        when = (p.instant_date.date() if p.period_type == xbrl.ContextPeriodType.INSTANT
                else "%s to %s" % (p.period_start_date.date(), p.period_end_date.date()))
        dims = [] if c.scenario is None else ["%s=%s" % (m.dimension_concept.name, m.explicit_member_concept.name)
                                               for m in c.scenario.dimension_member_list]
        print("  context %s: %s %s %s" % (c.id, c.entity.identifier, when, " ".join(dims)))
    for u in inst.units:
        if u.type == xbrl.UnitType.DIVIDE:
            print("  unit %s: %s / %s" % (u.id, u.unit_numerator_qualified_names[0].local_name,
                                          u.unit_denominator_qualified_names[0].local_name))
        else:
            print("  unit %s: %s" % (u.id, u.measure_qualified_names[0].local_name))
    for f in inst.items:
        unit = "" if f.unit_ref is None else " %s (decimals %d)" % (f.unit_ref.id, f.decimals)
        print("  %-16s %-14s %s%s" % (f.name.local_name, f.context_ref.id, f.value, unit))
    print("  revenue concept: %s, %s, %s" % (inst.get_concept_by_id("ex_Revenue").name,
                                             inst.get_concept_by_name("Revenue").balance_type.name,
                                             inst.get_concept_by_name("Revenue").period_type.name))
    for link in inst.footnote_links:
        for n in link.footnotes:
            print("  footnote %s (%s): %s" % (n.label, n.language, n.text))


def main():
    xbrl.LocalCacheService.enable_service(DATA)   # where the taxonomy's href is found
    folder = tempfile.mkdtemp(prefix="xbrl-example-")
    path = os.path.join(folder, "instance.xbrl")
    build().save(path)
    print("%s (%d bytes)" % (path, os.path.getsize(path)))
    loaded = xbrl.XbrlDocument(path)
    show(loaded)
    inst = loaded.xbrl_instances[0]
    inst.validate()
    print("valid: %s" % inst.is_valid())
    for e in inst.validation_errors:
        print("  %s: %s" % (e.code.name, e.message))
    # a context whose period starts after it ends is an error of the instance
    bad = inst.get_context_by_id("FY2023").period
    bad.period_start_date, bad.period_end_date = bad.period_end_date, bad.period_start_date
    inst.validate()
    print("after swapping the period's dates, valid: %s" % inst.is_valid())
    for e in inst.validation_errors:
        print("  %s: %s" % (e.code.name, e.message))
    os.unlink(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
