"""What the document tests share: a plain picture of a managed object graph to compare content by,
the five kinds of target a document is saved into and loaded from, and taxonomy schemas."""
import ctypes
import datetime
import decimal
import io
import os
import re
import shutil
import tempfile
import xml.dom.minidom

import brelmo.finance as finance
import brelmo.pycore as pycore

import support

LIB = support.standin()
LIB.standin_interop_new_stream.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.py_object]
LIB.standin_interop_new_stream.restype = ctypes.py_object
LIB.standin_document_limit.argtypes = [ctypes.c_longlong]
LIB.standin_document_limit.restype = ctypes.c_longlong

DESCRIPTOR = type(vars(finance.ofx.BankAccount)["bank_id"])
KINDS = ["file name", "managed stream", "io.BytesIO", "open binary file", "BytesAsStream"]


EXT, BASE = "http://example.com/ext", "http://example.com/base"
# A filing's extension schema, kept beside it, which imports its base taxonomy from an https address
# that is not at hand.
EXTENSION_SCHEMA = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xbrli="http://www.xbrl.org/2003/instance" '
                    'targetNamespace="%s"><xs:import namespace="%s" schemaLocation="https://example.com/base/base-2023.xsd"/>'
                    '<xs:element name="Revenue" id="ext_Revenue" type="xbrli:monetaryItemType" substitutionGroup="xbrli:item" '
                    'xbrli:periodType="duration"/></xs:schema>' % (EXT, BASE))


def accuracy_schemas(target):
    """The taxonomy "types.xsd" (of namespace `target`, under the prefix t) and "base.xsd" (urn:b),
    which it imports, whose item types give decimals or precision or nothing. Their chains end at
    types of the XBRL core schemas, which are not at hand. The elements and what their types give:
    Default decimals 2, Fixed precision INF, Chain decimals -3 (through a type of base.xsd),
    Nearer 0 (its own type's, before the base's -3), Extended -3 (by an extension), Anonymous
    precision 3 (its own anonymous type's), Included decimals 1 (through two types of "parts.xsd",
    which has no namespace and is included), and nothing: Prohibited (a restriction taking the
    attribute away), Plain, Loop (types that derive from each other) and Qualified (a decimals
    attribute of the taxonomy's namespace)."""
    def restriction(name, base, attributes, kind="restriction"):
        return ('<xs:complexType%s><xs:simpleContent><xs:%s base="%s">%s</xs:%s></xs:simpleContent></xs:complexType>'
                % (' name="%s"' % name if name else "", kind, base, attributes, kind))

    def item(name, type=None, anonymous=""):
        return '<xs:element name="%s" id="%s" substitutionGroup="xbrli:item" xbrli:periodType="instant"%s>%s</xs:element>' % (
            name, name, ' type="%s"' % type if type else "", anonymous)

    def schema(namespace, *parts):
        return ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xbrli="http://www.xbrl.org/2003/instance" '
                'xmlns:t="%s" xmlns:b="urn:b"%s>%s</xs:schema>'
                % (target, ' targetNamespace="%s"' % namespace if namespace else "", "".join(parts)))

    money = "xbrli:monetaryItemType"
    return {
        "types.xsd": schema(
            target, '<xs:import namespace="urn:b" schemaLocation="base.xsd"/>'
            '<xs:import namespace="http://www.xbrl.org/2003/instance" '
            'schemaLocation="http://www.xbrl.org/2003/xbrl-instance-2003-12-31.xsd"/>',
            item("Default", "t:two"),   # named before its type is declared
            restriction("two", money, '<xs:attribute name="decimals" default="2"/>'),
            restriction("exact", money, '<xs:attribute name="precision" type="xbrli:precisionType" fixed=" INF "/>'),
            item("Fixed", "t:exact"), restriction("thousands", "b:rounded", ""), item("Chain", "t:thousands"),
            restriction("units", "b:rounded", '<xs:attribute name="decimals" default="0"/>'), item("Nearer", "t:units"),
            restriction("noted", "b:rounded", '<xs:attribute name="note" type="xs:string"/>', "extension"),
            item("Extended", "t:noted"),
            item("Anonymous", anonymous=restriction(None, "xbrli:decimalItemType", '<xs:attribute name="precision" default="3"/>')),
            restriction("unrounded", "t:two", '<xs:attribute name="decimals" use="prohibited"/>'), item("Prohibited", "t:unrounded"),
            item("Plain", money), restriction("loopA", "t:loopB", ""), restriction("loopB", "t:loopA", ""), item("Loop", "t:loopA"),
            restriction("qualified", money, '<xs:attribute name="decimals" form="qualified" default="5"/>'),
            item("Qualified", "t:qualified"), '<xs:include schemaLocation="parts.xsd"/>', item("Included", "t:tenths")),
        "base.xsd": schema("urn:b", restriction("rounded", money, '<xs:attribute name="decimals" default="-3"/>')),
        # its unprefixed names name the namespace of the schema that includes it
        "parts.xsd": schema(None, restriction("tenths", "onePlace", ""),
                            restriction("onePlace", money, '<xs:attribute name="decimals" default="1"/>')),
    }


def managed_stream(data=b""):
    return finance._kestro._interop._StreamWrapper._cast_to(LIB.standin_interop_new_stream(b"memory", 0, data)).obj


def python_class(managed):
    """The wrapper class of a managed full name ("Brelmo.Finance.Ofx.Signup.ServiceAdd")."""
    namespace, name = managed.rsplit(".", 1)
    module = finance
    for part in namespace.split(".")[2:]:
        module = getattr(module, part.lower())
    return getattr(module, name)


def picture(value, special=None):
    """A plain value that two managed object graphs share when their content is equal: objects as
    their run-time class with every property of it and its bases (and the items of a collection),
    lists as lists, enumeration members by type and name. `special` maps property names to the
    picture to take of their values instead (or None to pass them over)."""
    special = special or {}
    if value is None or isinstance(value, (str, bool)):
        return value
    if isinstance(value, (datetime.datetime, decimal.Decimal)):
        return repr(value)   # with its time zone, or its scale
    if isinstance(value, int):
        return (type(value).__name__, getattr(value, "name", value))
    if hasattr(value, "__len__"):
        return [picture(v, special) for v in value]
    managed = value.get_type().full_name
    cls = python_class(managed)
    obj = cls._cast_as(value).obj
    props = {}
    for klass in reversed(cls.__mro__[:-1]):
        for name, attr in vars(klass).items():
            if type(attr) is not DESCRIPTOR or name.startswith("_"):
                continue
            if name in special:
                if special[name]:
                    props[name] = special[name](getattr(obj, name))
            else:
                props[name] = picture(getattr(obj, name), special)
    if hasattr(obj, "__iter__"):
        props["[items]"] = [picture(v, special) for v in obj]
    return managed, props


def assert_file_names_refused(test, folder, data, calls):
    """Each call (name, call(file_name)) refuses a file name that no file can have (empty, or with a
    null character or a lone surrogate) as a managed argument failure, before any file is touched:
    the folder keeps the one file it holds, "kept" with `data` (a document a name cut at the null
    character would load or replace)."""
    kept = os.path.join(folder, "kept")
    with open(kept, "wb") as f:
        f.write(data)
    names = [(kept + "\x00.xml", "Null character in path (at index %d)." % len(kept)),
             (kept + "\ud800", "Lone surrogate U+D800 in path (at index %d)." % len(kept)),
             (os.path.join(folder, "\udfff\ud800kept"),
              "Lone surrogate U+DFFF in path (at index %d)." % (len(folder) + 1)),
             ("", "The value cannot be an empty string.")]
    for call_name, call in calls:
        for name, text in names:
            with test.subTest(call=call_name, name=name):
                with test.assertRaises(RuntimeError) as cm:
                    call(name)
                test.assertTrue(str(cm.exception).startswith("Proxy error(System.ArgumentException): " + text),
                                str(cm.exception))
                test.assertEqual(os.listdir(folder), ["kept"])
                with open(kept, "rb") as f:
                    test.assertEqual(f.read(), data)


class DocumentTest(support.HandleCheckedTestCase):
    """A test with a temporary folder, and documents saved into and loaded from each kind of target."""

    LIB = LIB

    def setUp(self):
        super(DocumentTest, self).setUp()
        self.folder = tempfile.mkdtemp(prefix="brelmo-documents-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        super(DocumentTest, self).tearDown()

    def path(self, name="document"):
        return os.path.join(self.folder, name)

    def assert_managed_error(self, call, prefix, *fragments):
        with self.assertRaises(RuntimeError) as cm:
            call()
        text = str(cm.exception)
        self.assertTrue(text.startswith(prefix), text)
        for fragment in fragments:
            self.assertIn(fragment, text)
        return text

    def assert_save_refused(self, save, prefix, message, name="saved.xbrl"):
        """save(target) into the new file `name`, into that file where it exists and into a stream
        raises the managed error before writing anything: no file is made, the file that exists keeps
        its bytes and the stream stays empty."""
        path = self.path(name)
        if os.path.exists(path):
            os.remove(path)
        self.assert_managed_error(lambda: save(path), prefix, message)
        self.assertFalse(os.path.exists(path))
        with open(path, "wb") as f:
            f.write(b"before")
        self.assert_managed_error(lambda: save(path), prefix, message)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"before")
        stream = io.BytesIO()
        self.assert_managed_error(lambda: save(stream), prefix, message)
        self.assertEqual(stream.getvalue(), b"")

    def assert_refused_or_saved(self, load, save, content, data, refusals):
        """A document is refused at load with a managed error naming the file and the line (or one of
        the refusals, the prefixes of other managed errors that name the file), or it loads, saves
        and loads again to the same content, and saves again to the same bytes."""
        with open(self.path("in.xml"), "wb") as f:
            f.write(data)
        try:
            loaded = load(self.path("in.xml"))
        except RuntimeError as e:
            text = str(e)
            where = re.escape(self.path("in.xml"))
            self.assertTrue(re.match(r"Proxy error\([\w.]+\): %s:[1-9]\d*: " % where, text) or
                            any(text.startswith(r + self.path("in.xml")) for r in refusals), text)
            return
        self.assert_saved(load, save, content, loaded)

    def assert_saved(self, load, save, content, loaded):
        """A loaded document saves and loads again to the same content, and saves again to the same
        bytes."""
        first = io.BytesIO()
        save(loaded, first)
        again = load(io.BytesIO(first.getvalue()))
        self.assertEqual(content(again), content(loaded))
        second = io.BytesIO()
        save(again, second)
        self.assertEqual(second.getvalue(), first.getvalue())

    def through(self, kind, save):
        """Saves into a target of the kind (save(target)); answers the bytes written and a function
        that loads a document from a source of the same kind holding them (source(load))."""
        if kind == "file name":
            save(self.path())
            with open(self.path(), "rb") as f:
                data = f.read()
            return data, lambda load: load(self.path())
        if kind == "open binary file":
            with open(self.path(), "wb") as f:
                save(f)
            with open(self.path(), "rb") as f:
                data = f.read()

            def from_file(load):
                with open(self.path(), "rb") as source:
                    return load(source)
            return data, from_file
        if kind == "managed stream":
            target = managed_stream()
            save(target)
            target.seek(0)
            data = target.read()
            return data, lambda load: load(managed_stream(data))
        make = {"io.BytesIO": io.BytesIO, "BytesAsStream": pycore.BytesAsStream}[kind]
        target = make()
        save(target)
        data = target.getvalue()
        return data, lambda load: load(make(data))


def small_changes(data, attribute_values, text_values):
    """Each document that one small change makes of an XML document (name, bytes): an element
    (not the root) or an attribute taken out, an attribute value or a text replaced by each of the
    values given, or a "prefix:name" text without its prefix."""
    def nodes(dom):
        found = []

        def walk(n):
            found.append(n)
            for c in n.childNodes:
                walk(c)
        walk(dom.documentElement)
        return found

    def changed(i, change):
        dom = xml.dom.minidom.parseString(data)
        change(nodes(dom)[i])
        return dom.toxml("utf-8")

    for i, n in enumerate(nodes(xml.dom.minidom.parseString(data))):
        if n.nodeType == n.ELEMENT_NODE:
            if i:
                yield "<%s> #%d taken out" % (n.tagName, i), changed(i, lambda e: e.parentNode.removeChild(e))
            for a in list(n.attributes.keys()):
                yield "%s of <%s> #%d taken out" % (a, n.tagName, i), changed(i, lambda e: e.removeAttribute(a))
                for v in attribute_values:
                    yield "%s=%r on <%s> #%d" % (a, v, n.tagName, i), changed(i, lambda e: e.setAttribute(a, v))
        elif n.nodeType == n.TEXT_NODE and n.data.strip():
            values = list(text_values)
            if re.match(r"^\w+:\w+$", n.data):
                values.append(n.data.split(":")[1])
            for v in values:
                yield "text %r of <%s> #%d" % (v, n.parentNode.tagName, i), changed(i, lambda t: setattr(t, "data", v))


class RawFile(io.RawIOBase):
    """A raw binary file whose reads raise, whose writes raise or take a few bytes (or none)."""

    def __init__(self, fail_read=None, fail_write=None, take=None):
        self.fail_read, self.fail_write, self.take, self.data = fail_read, fail_write, take, bytearray()

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        raise self.fail_read

    def write(self, b):
        if self.fail_write:
            raise self.fail_write
        n = min(self.take, memoryview(b).nbytes)
        self.data += memoryview(b)[:n].tobytes()
        return n
