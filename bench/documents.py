"""Loading and saving an XBRL document of 10,000 facts through brelmo.finance, against parsing and
serializing the same file with the standard library's xml.etree in the same run (run with the
environment of a build folder's env.sh; see the README).

The document is built once through the module (10 contexts, 2 units, 10,000 items of the example
taxonomy) and saved to a temporary folder; each measurement is the best of several runs, in ms.

Then how the work grows with the document: loading, saving and validating an XBRL instance, and
loading, validating and exporting an inline XBRL report, each at n and 2n facts, in CPU time of
the process (best of a few runs, ms). Work that grows with the document doubles from n to 2n.

Last, how the work of reading taxonomy schemas grows: loading an instance that names one schema
(which imports another) n and 2n times, each schema being read once per load, and loading an
instance whose schema imports a chain of n and 2n schemas, in the same CPU time.
"""
import datetime
import os
import shutil
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import brelmo.finance as finance

xbrl = finance.xbrl
inline = finance.xbrl.inline
HERE = os.path.dirname(os.path.abspath(__file__))
TAXONOMY = os.path.join(os.path.dirname(HERE), "examples", "data", "sample-taxonomy.xsd")
FACTS = 10000


def build(count=FACTS):
    doc = xbrl.XbrlDocument()
    doc.xbrl_instances.add()
    inst = doc.xbrl_instances[0]
    inst.schema_refs.add(TAXONOMY, "ex")
    contexts = []
    for year in range(2014, 2024):
        period = xbrl.ContextPeriod(datetime.datetime(year, 1, 1), datetime.datetime(year, 12, 31))
        context = xbrl.Context(period, xbrl.ContextEntity("http://www.sec.gov/CIK", "0000123456"))
        context.id = "FY%d" % year
        contexts.append(context)
    inst.contexts = contexts
    usd = xbrl.Unit(xbrl.UnitType.MEASURE)
    usd.id = "USD"
    usd.measure_qualified_names.append(xbrl.QualifiedName("USD", "iso4217", "http://www.xbrl.org/2003/iso4217"))
    shares = xbrl.Unit(xbrl.UnitType.MEASURE)
    shares.id = "shares"
    shares.measure_qualified_names.append(xbrl.QualifiedName("shares", "xbrli", "http://www.xbrl.org/2003/instance"))
    inst.units = [usd, shares]
    revenue, employees, description = (inst.get_concept_by_name(n) for n in ("Revenue", "Employees", "Description"))
    facts = inst.facts
    for i in range(count):
        kind = i % 3
        item = xbrl.Item((revenue, employees, description)[kind])
        item.context_ref = contexts[i % len(contexts)]
        item.id = "f%d" % i
        if kind == 2:
            item.value = "Segment note %d: figures in thousands." % i
        else:
            item.unit_ref = (usd, shares)[kind]
            item.decimals = -3 if kind == 0 else 0
            item.value = str(1000 * i + 7)
        facts.append(item)
    return doc


def best(fn, repeat=15, clock=time.perf_counter):
    times = []
    for _ in range(repeat):
        t = clock()
        fn()
        times.append(clock() - t)
    return min(times) * 1000.0


SCALING = 25000
INLINE_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" '
    'xmlns:ix="http://www.xbrl.org/2013/inlineXBRL" xmlns:ixt="http://www.xbrl.org/inlineXBRL/transformation/2020-02-12" '
    'xmlns:xbrli="http://www.xbrl.org/2003/instance" xmlns:link="http://www.xbrl.org/2003/linkbase" '
    'xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:iso4217="http://www.xbrl.org/2003/iso4217" '
    'xmlns:ex="http://example.com/taxonomy/2024" xml:lang="en"><head><title>report</title></head><body>'
    '<div style="display:none"><ix:header><ix:references><link:schemaRef xlink:type="simple" xlink:href="%s"/>'
    '</ix:references><ix:resources><xbrli:context id="FY"><xbrli:entity><xbrli:identifier '
    'scheme="http://www.sec.gov/CIK">0000123456</xbrli:identifier></xbrli:entity><xbrli:period>'
    '<xbrli:startDate>2023-01-01</xbrli:startDate><xbrli:endDate>2023-12-31</xbrli:endDate></xbrli:period>'
    '</xbrli:context><xbrli:unit id="USD"><xbrli:measure>iso4217:USD</xbrli:measure></xbrli:unit>'
    '</ix:resources></ix:header></div><table>\n')


def inline_report(count):
    """An inline XBRL report of `count` facts, a table row each (numeric and text facts in turn)."""
    rows = []
    for i in range(count):
        if i % 2:
            fact = '<ix:nonNumeric id="f%d" name="ex:Description" contextRef="FY">Note %d</ix:nonNumeric>' % (i, i)
        else:
            fact = ('<ix:nonFraction id="f%d" name="ex:Revenue" contextRef="FY" unitRef="USD" decimals="-3" '
                    'scale="3" format="ixt:num-dot-decimal">%d,%03d.5</ix:nonFraction>' % (i, i // 1000, i % 1000))
        rows.append("<tr><td>Line %d</td><td>%s</td></tr>\n" % (i, fact))
    return (INLINE_HEAD % TAXONOMY + "".join(rows) + "</table></body></html>\n").encode("utf-8")


def cpu(fn):
    return best(fn, 5, time.process_time)


def scaling(folder):
    """(operation, ms at n, ms at 2n) rows."""
    figures = {}
    for count in (SCALING, 2 * SCALING):
        path = os.path.join(folder, "instance-%d.xbrl" % count)
        build(count).save(path)
        doc = xbrl.XbrlDocument(path)
        inst = doc.xbrl_instances[0]
        report = os.path.join(folder, "report-%d.xhtml" % count)
        with open(report, "wb") as f:
            f.write(inline_report(count))
        page = inline.InlineXbrlDocument(report)
        assert len(inst.facts) == count and len(page.facts) == count
        figures[count] = [
            ("load", cpu(lambda: xbrl.XbrlDocument(path))),
            ("save", cpu(lambda: doc.save(os.path.join(folder, "saved.xbrl")))),
            ("validate", cpu(inst.validate)),
            ("inline load", cpu(lambda: inline.InlineXbrlDocument(report))),
            ("inline validate", cpu(page.validate)),
            ("export", cpu(lambda: page.export_to_xbrl(os.path.join(folder, "exported.xbrl")))),
        ]
    return [(name, ms, figures[2 * SCALING][k][1]) for k, (name, ms) in enumerate(figures[SCALING])]


SCHEMA_NAMES = 1000
CHAIN = 500
SCHEMA = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xbrli="http://www.xbrl.org/2003/instance" '
          'targetNamespace="urn:chain:%d"><xs:import namespace="urn:chain:%d" schemaLocation="%s"/>'
          '<xs:element name="E%d" id="E%d" substitutionGroup="xbrli:item" xbrli:periodType="instant"/></xs:schema>')
INSTANCE = ('<xbrli:xbrl xmlns:xbrli="http://www.xbrl.org/2003/instance" xmlns:link="http://www.xbrl.org/2003/linkbase" '
            'xmlns:xlink="http://www.w3.org/1999/xlink">%s</xbrli:xbrl>')


def schema_instance(folder, name, hrefs):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(INSTANCE % "".join('<link:schemaRef xlink:type="simple" xlink:href="%s"/>' % h for h in hrefs))
    return path


def schema_scaling(folder):
    """(operation, ms at n, ms at 2n) rows for the taxonomy schemas of a load."""
    chain = os.path.join(folder, "chain")
    os.makedirs(chain)
    for i in range(2 * CHAIN):
        with open(os.path.join(chain, "c%d.xsd" % i), "w") as f:
            f.write(SCHEMA % (i, i + 1, "c%d.xsd" % (i + 1) if i + 1 < 2 * CHAIN else "none.xsd", i, i))
    rows = []
    for name, single, double in (
            ("schema named", schema_instance(folder, "named-1.xbrl", ["chain/c%d.xsd" % (2 * CHAIN - 2)] * SCHEMA_NAMES),
             schema_instance(folder, "named-2.xbrl", ["chain/c%d.xsd" % (2 * CHAIN - 2)] * (2 * SCHEMA_NAMES))),
            ("schema chain", schema_instance(chain, "chain-1.xbrl", ["c%d.xsd" % CHAIN]),
             schema_instance(chain, "chain-2.xbrl", ["c0.xsd"]))):
        counts = [len(xbrl.XbrlDocument(p).xbrl_instances[0].schema_refs[0].concepts) for p in (single, double)]
        assert counts == [2, 2] if name == "schema named" else counts == [CHAIN, 2 * CHAIN], counts
        rows.append((name, cpu(lambda: xbrl.XbrlDocument(single)), cpu(lambda: xbrl.XbrlDocument(double))))
    return rows


def main():
    folder = tempfile.mkdtemp(prefix="brelmo-bench-")
    try:
        path = os.path.join(folder, "instance.xbrl")
        build().save(path)
        size = os.path.getsize(path)
        doc = xbrl.XbrlDocument(path)
        assert len(doc.xbrl_instances[0].facts) == FACTS
        tree = ET.parse(path)
        rows = [
            ("load", best(lambda: xbrl.XbrlDocument(path)), best(lambda: ET.parse(path))),
            ("save", best(lambda: doc.save(os.path.join(folder, "saved.xbrl"))),
             best(lambda: tree.write(os.path.join(folder, "etree.xbrl"), encoding="UTF-8", xml_declaration=True))),
        ]
        print("XBRL instance of %d facts, %d bytes (Python %s)" % (FACTS, size, sys.version.split()[0]))
        print("%-6s %14s %14s %8s" % ("", "brelmo (ms)", "xml.etree (ms)", "ratio"))
        for name, ours, etree in rows:
            print("%-6s %14.1f %14.1f %8.2f" % (name, ours, etree, ours / etree))
        print()
        print("CPU time (ms) at n and 2n facts")
        print("%-16s %12s %12s %8s" % ("", "n=%d" % SCALING, "2n=%d" % (2 * SCALING), "2n / n"))
        for name, single, double in scaling(folder):
            print("%-16s %12.1f %12.1f %8.2f" % (name, single, double, double / single))
        print()
        print("CPU time (ms) at n and 2n references to one schema (n=%d) and schemas in an import chain (n=%d)"
              % (SCHEMA_NAMES, CHAIN))
        print("%-16s %12s %12s %8s" % ("", "n", "2n", "2n / n"))
        for name, single, double in schema_scaling(folder):
            print("%-16s %12.1f %12.1f %8.2f" % (name, single, double, double / single))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
