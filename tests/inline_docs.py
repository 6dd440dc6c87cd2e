"""Small inline XBRL documents for the DOM and inline XBRL tests, built from parts."""
import io

import brelmo.finance as finance

from document_support import BASE, EXT

NAMESPACES = {
    "h": "http://www.w3.org/1999/xhtml",
    "ix": "http://www.xbrl.org/2013/inlineXBRL",
    "ixt": "http://www.xbrl.org/inlineXBRL/transformation/2020-02-12",
    "ixt2": "http://www.xbrl.org/inlineXBRL/transformation/2011-07-31",
    "xbrli": "http://www.xbrl.org/2003/instance",
    "link": "http://www.xbrl.org/2003/linkbase",
    "xlink": "http://www.w3.org/1999/xlink",
    "iso4217": "http://www.xbrl.org/2003/iso4217",
    "xbrldi": "http://xbrl.org/2006/xbrldi",
    "xsi": "http://www.w3.org/2001/XMLSchema-instance",
    "ex": "http://example.com/taxonomy",
}

SCHEMA_REF = '<link:schemaRef xlink:type="simple" xlink:href="example.xsd"/>'

CONTEXT = ('<xbrli:context id="c1"><xbrli:entity><xbrli:identifier scheme="http://example.com/id">42'
           '</xbrli:identifier></xbrli:entity><xbrli:period><xbrli:startDate>2024-01-01</xbrli:startDate>'
           '<xbrli:endDate>2024-12-31</xbrli:endDate></xbrli:period></xbrli:context>')

UNIT = '<xbrli:unit id="u1"><xbrli:measure>iso4217:EUR</xbrli:measure></xbrli:unit>'


def document(body="", references=SCHEMA_REF, resources=CONTEXT + UNIT, hidden="", header=None, head="", lang="en"):
    """An inline XBRL document: `body` after the header, which holds `references`, `resources` and
    `hidden` (or is the `header` text given; "" leaves it out); `lang` is the language of the whole
    (None: none)."""
    if header is None:
        header = "<ix:header>%s<ix:references>%s</ix:references><ix:resources>%s</ix:resources></ix:header>" % (
            "<ix:hidden>%s</ix:hidden>" % hidden if hidden else "", references, resources)
    declarations = " ".join('xmlns:%s="%s"' % (p, u) for p, u in sorted(NAMESPACES.items()) if p != "h")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<html xmlns="%s" %s%s>\n<head><title>t</title>%s</head>\n<body>\n<div>%s</div>\n%s\n</body>\n'
            '</html>\n' % (NAMESPACES["h"], declarations, ' xml:lang="%s"' % lang if lang else "", head, header,
                           body)).encode("utf-8")


def nonfraction(value="1", attrs='decimals="0"', name="ex:Amount", id=None, context="c1", unit="u1"):
    return '<ix:nonFraction%s name="%s"%s%s %s>%s</ix:nonFraction>' % (
        ' id="%s"' % id if id else "", name, ' contextRef="%s"' % context if context else "",
        ' unitRef="%s"' % unit if unit else "", attrs, value)


def filing_report(facts=(("ext:Revenue", "125000"), ("base:Assets", "98000")), dimension="base:ClassAxis",
                  member="base:CommonMember", references='<link:schemaRef xlink:type="simple" xlink:href="ext.xsd"/>',
                  measure="iso4217:USD"):
    """An inline filing on ext.xsd: a context c1 whose segment holds the
    explicit member, a unit usd of the measure and the monetary facts."""
    names = 'xmlns:ext="%s" xmlns:base="%s"' % (EXT, BASE)
    segment = '<xbrli:segment><xbrldi:explicitMember %s dimension="%s">%s</xbrldi:explicitMember></xbrli:segment>' % (
        names, dimension, member)
    resources = CONTEXT.replace("</xbrli:identifier>", "</xbrli:identifier>" + segment) + \
        '<xbrli:unit id="usd"><xbrli:measure>%s</xbrli:measure></xbrli:unit>' % measure
    body = "<p %s>%s</p>" % (names, "".join(nonfraction(v, 'decimals="-3" scale="3"', name=n, unit="usd") for n, v in facts))
    return document(body, references=references, resources=resources)


def load(text):
    return finance.xbrl.inline.InlineXbrlDocument(io.BytesIO(text))
