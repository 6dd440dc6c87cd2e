"""Loading and saving an XBRL document of 10,000 facts through brelmo.finance, against parsing and
serializing the same file with the standard library's xml.etree in the same run (run with the
environment of a build folder's env.sh; see the README).

The document is built once through the module (10 contexts, 2 units, 10,000 items of the example
taxonomy) and saved to a temporary folder; each measurement is the best of several runs, in ms.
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
HERE = os.path.dirname(os.path.abspath(__file__))
TAXONOMY = os.path.join(os.path.dirname(HERE), "examples", "data", "sample-taxonomy.xsd")
FACTS = 10000


def build():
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
    for i in range(FACTS):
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


def best(fn, repeat=15):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1000.0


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
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
