"""Loads a small inline XBRL report, walks its document tree, lists its facts, exports it to XBRL
and prints what validation finds, before and after an edit of the tree."""
import io
import os
import sys

import brelmo.finance as finance

dom = finance.xbrl.dom
inline = finance.xbrl.inline

path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                                                          "quarterly_report.xhtml")
doc = inline.InlineXbrlDocument(path)
print("%s: %s, %s" % (os.path.basename(doc.document_uri), doc.content_type, doc.character_set))


def outline(element, depth=0, limit=3):
    """The elements of the tree down to `limit` levels, with the class each is answered as."""
    cls = str(element).rsplit(".", 1)[1]
    text = " ".join((element.text_content or "").split())
    print("%s<%s> %s%s" % ("  " * depth, element.node_name, cls, (": " + text[:40]) if depth == limit and text else ""))
    if depth < limit:
        for child in element.child_elements:
            outline(child, depth + 1, limit)


body = [e for e in doc.document_element.child_elements if e.local_name == "body"][0]
outline(body)

print("\ncontexts:", ", ".join("%s (%s)" % (c.id, c.period.period_type.name) for c in doc.contexts))
print("units:", ", ".join(u.id for u in doc.units))
for fact in doc.facts:
    numeric = inline.InlineNonfraction._cast_as(fact).obj
    if numeric is not None:
        print("  %-20s %12s  scale %d, sign %s, decimals %d" % (fact.name.local_name, numeric.value, numeric.scale,
                                                             numeric.sign or "+", numeric.decimals))
    else:
        text = inline.InlineNonnumeric._cast_as(fact).obj.value
        print("  %-20s %s" % (fact.name.local_name, " ".join(text.split())[:60]))
for chain_start in doc.continuations[:1]:
    print("continuation chain from %s: %s" % (chain_start.id, [c.id for c in
                                                                doc.get_continuation_chain_by_continuation_reference(chain_start.id)]))

exported = doc.export_to_xbrl()
instance = exported.xbrl_instances[0]
print("\nexported: %d contexts, %d units, %d items" % (len(instance.contexts), len(instance.units), len(instance.items)))
for item in instance.items:
    print("  %-20s %s" % (item.name.local_name, " ".join(item.value.split())[:60]))
try:
    out = io.BytesIO()
    doc.export_to_xbrl(out)
    print("XBRL instance document: %d bytes" % len(out.getvalue()))
except RuntimeError as e:
    print("XBRL instance document not written:", e)


def report(title):
    doc.validate()
    errors = list(doc.validation_errors)
    print("\n%s: %s" % (title, "valid" if not errors else "%d validation errors" % len(errors)))
    for error in errors:
        print("  %s: %s" % (error.code.name, error.message))


report("as loaded")

# Take the unit away from the revenue fact and let the cash fact show a minus sign.
table = [e for e in body.child_elements if e.local_name == "table"][0]
revenue = table.child_elements[0].child_elements[1].child_elements[0]
revenue.remove_attribute("unitRef")
cash = table.child_elements[3].child_elements[1].child_elements[0]
cash.text_content = "-" + cash.text_content
doc.refresh_inline_xbrl_objects()
report("after the edit")

saved = io.BytesIO()
doc.save(saved)
print("\nsaved XHTML: %d bytes" % len(saved.getvalue()))
