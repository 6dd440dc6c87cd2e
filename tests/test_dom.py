"""The DOM of a loaded inline XBRL document: walking the tree, node kinds and element classes,
node identity, attribute and child changes as the saved document shows them (read back with the
standard library's parser), live collections, and the edits the tree refuses."""
import ctypes
import gc
import io
import unittest
import xml.etree.ElementTree as ET

import brelmo.finance as finance

import catalog
import support
from inline_docs import NAMESPACES, document, load, nonfraction

LIB = support.standin()
dom = finance.xbrl.dom
html = finance.xbrl.dom.html
inline = finance.xbrl.inline

H = "{%s}" % NAMESPACES["h"]
BODY = ('<!-- a comment --><?render fast?>'
        '<table id="t" class="grid"><tr><td>Revenue</td><td>%s</td></tr></table>'
        '<p id="p1">Hello <b>big</b> world</p><ul><li>one</li><li>two</li></ul>') % nonfraction("1000", id="f1")


def saved(doc):
    out = io.BytesIO()
    doc.save(out)
    return out.getvalue()


def first_of(parent, node_type):
    """The first child node of `parent` of that kind."""
    for n in parent.child_nodes:
        if n.node_type == node_type:
            return n
    raise AssertionError("no node of kind %d under %s" % (node_type, parent.node_name))


def element(parent, local):
    """The first child element of `parent` with that local name."""
    for e in parent.child_elements:
        if e.local_name == local:
            return e
    raise AssertionError("no %s under %s" % (local, parent.node_name))


class DomTest(support.HandleCheckedTestCase):
    LIB = LIB

    def setUp(self):
        super(DomTest, self).setUp()
        self.doc = load(document(BODY))
        self.root = self.doc.document_element
        self.body = element(self.root, "body")

    def tearDown(self):
        del self.doc, self.root, self.body
        super(DomTest, self).tearDown()

    def tree(self):
        return ET.fromstring(saved(self.doc))

    def saved_body(self):
        return self.tree().find(H + "body")


class Walking(DomTest):
    def test_links_between_nodes(self):
        self.assertEqual((self.root.node_name, self.root.namespace_uri, self.root.prefix), ("html", NAMESPACES["h"], None))
        self.assertEqual([e.local_name for e in self.root.child_elements], ["head", "body"])
        nodes = list(self.body.child_nodes)
        chain = [self.body.first_child]
        while chain[-1].next_sibling is not None:
            chain.append(chain[-1].next_sibling)
        self.assertEqual(chain, nodes)
        self.assertEqual(self.body.last_child, nodes[-1])
        self.assertEqual(nodes[-1].previous_sibling, nodes[-2])
        for n in nodes:
            self.assertEqual(n.parent_node, self.body)
            self.assertEqual(n.owner_document, self.doc)
        self.assertEqual(self.body.parent_element, self.root)
        self.assertIsNone(self.root.parent_element)
        self.assertEqual(self.root.parent_node, self.doc)
        self.assertIsNone(self.doc.parent_node)
        self.assertIsNone(self.doc.owner_document)
        self.assertEqual(list(self.doc.child_elements), [self.root])
        self.assertTrue(self.body.has_child_nodes)
        self.assertFalse(element(self.body, "table").first_child.first_child.first_child.has_child_nodes)

    def test_node_kinds(self):
        comment = first_of(self.body, dom.Node.COMMENT_NODE)
        pi = first_of(self.body, dom.Node.PROCESSING_INSTRUCTION_NODE)
        text = element(self.body, "p").first_child
        rows = [
            (comment, dom.Comment, dom.Node.COMMENT_NODE, "#comment", " a comment "),
            (pi, dom.ProcessingInstruction, dom.Node.PROCESSING_INSTRUCTION_NODE, "render", "fast"),
            (text, dom.Text, dom.Node.TEXT_NODE, "#text", "Hello "),
            (self.body, html.HTMLBodyElement, dom.Node.ELEMENT_NODE, "body", None),
            (self.doc, inline.InlineXbrlDocument, dom.Node.DOCUMENT_NODE, "#document", None),
        ]
        for node, cls, kind, name, value in rows:
            with self.subTest(name=name):
                self.assertEqual(node.node_type, kind)
                self.assertEqual(node.node_name, name)
                self.assertEqual(node.node_value, value)
                typed = cls._cast_as(node).obj
                self.assertEqual(typed, node)
                self.assertEqual(typed.node_name, name)
        self.assertEqual(dom.Text._cast_as(text).obj.data, "Hello ")
        self.assertEqual(dom.CharacterData._cast_as(comment).obj.length, 11)
        self.assertIsNone(dom.Element._cast_as(text).obj)

    def test_document_type_node(self):
        text = document().replace(b"<html", b"<!DOCTYPE html>\n<html", 1)
        doc = load(text)
        first = doc.first_child
        self.assertEqual((first.node_type, first.node_name), (dom.Node.DOCUMENT_TYPE_NODE, "html"))
        self.assertEqual(first.next_sibling, doc.document_element)
        self.assertIn(b"<!DOCTYPE html>", saved(doc))

    def test_element_classes(self):
        doc = load(document(BODY, hidden='<ix:nonNumeric name="ex:N" contextRef="c1">x</ix:nonNumeric>'))
        found = {}

        def visit(e):
            found.setdefault(e.node_name, str(e))
            for c in e.child_elements:
                visit(c)
        visit(doc.document_element)
        expected = {
            "html": "Html.HTMLHtmlElement", "head": "Html.HTMLHeadElement", "title": "Html.HTMLTitleElement",
            "body": "Html.HTMLBodyElement", "div": "Html.HTMLDivElement", "table": "Html.HTMLTableElement",
            "tr": "Html.HTMLTableRowElement", "td": "Html.HTMLTableCellElement", "p": "Html.HTMLParagraphElement",
            "ul": "Html.HTMLUListElement", "li": "Html.HTMLLIElement", "b": "Html.HTMLElement",
            "ix:header": "Inline.InlineXbrlHeaderElement", "ix:hidden": "Inline.InlineXbrlHiddenElement",
            "ix:references": "Inline.InlineXbrlReferencesElement", "ix:resources": "Inline.InlineXbrlResourcesElement",
            "ix:nonFraction": "Inline.InlineXbrlNonFractionElement", "ix:nonNumeric": "Inline.InlineXbrlNonNumericElement",
            "link:schemaRef": "XbrlLinkbase.XbrlLinkbaseSchemaRefElement",
            "xbrli:context": "XbrlInstance.XbrlInstanceContextElement", "xbrli:entity": "XbrlInstance.XbrlInstanceEntityElement",
            "xbrli:identifier": "XbrlInstance.XbrlInstanceElement", "xbrli:period": "XbrlInstance.XbrlInstancePeroidElement",
            "xbrli:unit": "XbrlInstance.XbrlInstanceUnitElement", "xbrli:measure": "XbrlInstance.XbrlInstanceMeasureElement",
        }
        for name, cls in expected.items():
            with self.subTest(name=name):
                self.assertEqual(found[name], "Brelmo.Finance.Xbrl.Dom." + cls)
        table = element(self.body, "table")
        self.assertIsNotNone(html.HTMLTableElement._cast_as(table).obj)
        self.assertIsNone(html.HTMLDivElement._cast_as(table).obj)
        ix = inline.InlineXbrlDocument._cast_as(self.body.owner_document).obj
        self.assertEqual(ix.facts[0].id, "f1")

    def test_attributes(self):
        table = element(self.body, "table")
        attrs = table.attributes
        self.assertEqual(attrs.length, 2)
        self.assertEqual([(a.name, a.value) for a in attrs], [("id", "t"), ("class", "grid")])
        a = attrs.get_named_item("id")
        self.assertEqual((a.prefix, a.local_name, a.namespace_uri, a.is_id, a.specified), (None, "id", None, True, True))
        self.assertFalse(attrs.get_named_item("class").is_id)
        self.assertIsNone(attrs.get_named_item("nothing"))
        self.assertEqual(table.get_attribute("class"), "grid")
        self.assertEqual(table.get_attribute("nothing"), "")
        self.assertTrue(table.has_attribute("id"))
        self.assertFalse(table.has_attribute_ns(NAMESPACES["xlink"], "id"))
        ref = self.root.get_attribute_ns("http://www.w3.org/XML/1998/namespace", "lang")
        self.assertEqual(ref, "en")
        schema_ref = element(element(element(element(self.body, "div"), "header"), "references"), "schemaRef")
        href = schema_ref.attributes.get_named_item_ns(NAMESPACES["xlink"], "href")
        self.assertEqual((href.name, href.prefix, href.local_name, href.value), ("xlink:href", "xlink", "href", "example.xsd"))
        self.assertEqual(schema_ref.get_attribute("xlink:type"), "simple")
        h = html.HTMLTableElement._cast_as(table).obj
        self.assertEqual((h.id, h.class_name, h.title), ("t", "grid", ""))

    def test_text(self):
        p = element(self.body, "p")
        self.assertEqual(p.text_content, "Hello big world")
        self.assertIsNone(self.doc.text_content)
        self.assertEqual(first_of(self.body, dom.Node.COMMENT_NODE).text_content, " a comment ")


class DeclaredClasses(DomTest):
    def test_results_are_objects_of_their_declared_classes(self):
        # Whatever the managed class of the object (a fact is an InlineNonfraction, a created
        # element one of its tag's class), the result is exactly of the class its member declares,
        # through every way the result is reached.
        table = element(self.body, "table")
        checked = load(document(nonfraction("1", context="missing")))
        checked.validate()
        instances = finance.xbrl.XbrlDocument().xbrl_instances
        instances.add()
        instance = instances[0]
        instance.validate()
        rows = [
            (self.doc, "facts", lambda: self.doc.facts[0]),
            (self.doc, "facts", lambda: next(iter(self.doc.facts))),
            (self.doc, "facts", lambda: self.doc.facts.copy()[0]),
            (checked, "validation_errors", lambda: checked.validation_errors[0]),
            (instance, "validation_errors", lambda: instance.validation_errors[0]),
            (self.doc, "create_inline_xbrl_element", lambda: self.doc.create_inline_xbrl_element("nonNumeric", "ix")),
            (self.doc, "create_xbrl_instance_element", lambda: self.doc.create_xbrl_instance_element("context", None)),
            (self.doc, "create_xbrl_linkbase_element", lambda: self.doc.create_xbrl_linkbase_element("roleRef", "lb")),
            (self.doc, "create_html_element", lambda: self.doc.create_html_element("table", None)),
            (self.root, "child_elements", lambda: self.root.child_elements),
            (self.root.child_elements, "[]", lambda: self.root.child_elements[1]),
            (table.attributes, "[]", lambda: table.attributes[0]),
            (table.attributes, "get_named_item", lambda: table.attributes.get_named_item("id")),
        ]
        for owner, member, result in rows:
            with self.subTest(owner=type(owner).__name__, member=member):
                self.assertIs(type(result()), catalog.declared(owner, member))


class Identity(DomTest):
    def test_a_node_is_one_object(self):
        p = element(self.body, "p")
        again = self.doc.document_element.child_elements[1].child_elements[2]
        self.assertEqual(p, again)
        self.assertEqual(hash(p), hash(again))
        self.assertEqual(p.first_child, p.child_nodes[0])
        self.assertNotEqual(p, p.first_child)
        self.assertNotEqual(p.first_child, p.last_child)
        self.assertIn(p, self.body.child_nodes)
        self.assertEqual(p.attributes.get_named_item("id"), p.attributes[0])

    def test_a_node_keeps_its_document(self):
        p = element(self.body, "p")
        del self.doc, self.root, self.body
        self.doc = self.root = self.body = None
        gc.collect()
        owner = inline.InlineXbrlDocument._cast_as(p.owner_document).obj
        self.assertEqual(owner.facts[0].id, "f1")
        self.assertEqual(p.parent_node.parent_node, owner.document_element)

    def test_a_removed_node_stays_usable(self):
        p = element(self.body, "p")
        self.body.remove_child(p)
        self.assertIsNone(p.parent_node)
        self.assertIsNone(p.previous_sibling)
        del self.doc, self.root, self.body
        self.doc = self.root = self.body = None
        gc.collect()
        self.assertEqual(p.text_content, "Hello big world")
        self.assertEqual(p.first_child.next_sibling.node_name, "b")
        doc = inline.InlineXbrlDocument._cast_as(p.owner_document).obj
        head = doc.document_element.child_elements[0]
        head.append_child(p)
        self.assertEqual(p.parent_node, head)
        self.assertEqual([e.tag for e in ET.fromstring(saved(doc)).find(H + "head")], [H + "title", H + "p"])


class Editing(DomTest):
    def test_attribute_changes(self):
        table = element(self.body, "table")
        table.set_attribute("class", "wide")
        table.set_attribute("data-x", "a & <b>")
        table.remove_attribute("id")
        self.assertFalse(table.remove_attribute("id"))
        table.set_attribute_ns("http://example.com/notes", "n:note", "checked")
        table.set_attribute_ns("http://example.com/other", "plain", "1")
        table.attributes.get_named_item("data-x").value = "changed"
        td = element(element(table, "tr"), "td")
        cell = html.HTMLTableCellElement._cast_as(td).obj
        cell.title = "first"
        cell.dir = "rtl"
        cell.lang = "de"
        cell.id = "cell"
        cell.class_name = None
        body = self.saved_body()
        t = body.find(H + "table")
        self.assertEqual(t.attrib, {"class": "wide", "data-x": "changed", "{http://example.com/notes}note": "checked",
                                    "{http://example.com/other}plain": "1"})
        self.assertEqual(t.find(H + "tr").find(H + "td").attrib, {"title": "first", "dir": "rtl", "lang": "de", "id": "cell"})
        self.assertEqual(table.get_attribute_ns("http://example.com/notes", "note"), "checked")
        self.assertEqual(table.get_attribute("n:note"), "checked")
        cell.title = None
        self.assertNotIn("title", self.saved_body().find(H + "table").find(H + "tr").find(H + "td").attrib)

    def test_child_insertion_and_removal(self):
        p = element(self.body, "p")
        ul = element(self.body, "ul")
        self.body.append_child(p)   # moves it to the end
        new = self.doc.create_html_element("section", None)
        self.assertEqual(str(new), "Brelmo.Finance.Xbrl.Dom.Html.HTMLElement")
        self.assertIsNone(new.parent_node)
        new.text_content = "added"
        self.assertEqual(self.body.append_child(new), new)
        old = ul.child_elements[0]
        li = self.doc.create_html_element("li", None)
        li.text_content = "zero"
        self.assertEqual(ul.replace_child(li, old), old)
        ul.append_child(old)
        ul.remove_child(ul.child_elements[1])
        table = element(self.body, "table")
        self.body.remove_child(table)
        body = self.saved_body()
        self.assertEqual([e.tag[len(H):] for e in body], ["div", "ul", "p", "section"])
        self.assertEqual([li.text for li in body.find(H + "ul")], ["zero", "one"])
        self.assertEqual(body.find(H + "section").text, "added")
        self.assertEqual(body.find(H + "p").text, "Hello ")
        p.text_content = "Plain"
        self.assertEqual(self.saved_body().find(H + "p").text, "Plain")
        self.assertEqual(list(p.child_elements), [])

    def test_character_data(self):
        text = dom.Text._cast_as(element(self.body, "p").first_child).obj
        text.append_data("\U0001F600!")   # one character outside the BMP: two UTF-16 units
        self.assertEqual(text.length, 9)
        self.assertEqual(text.substring(6, 2), "\U0001F600")
        text.insert_data(0, ">")
        text.delete_data(1, 6)
        text.replace_data(0, 1, "<")
        self.assertEqual(text.data, "<\U0001F600!")
        comment = dom.Comment._cast_as(first_of(self.body, dom.Node.COMMENT_NODE)).obj
        comment.data = "new comment"
        pi = first_of(self.body, dom.Node.PROCESSING_INSTRUCTION_NODE)
        pi.node_value = "slow"
        out = saved(self.doc).decode("utf-8")
        self.assertIn("<p id=\"p1\">&lt;\U0001F600!<b>big</b> world</p>", out)
        self.assertIn("<!--new comment--><?render slow?>", out)

    def test_prefix_change(self):
        td = element(element(element(self.body, "table"), "tr"), "td")
        fact = td.parent_node.last_child.first_child
        self.assertEqual(fact.node_name, "ix:nonFraction")
        fact.prefix = "inl"
        self.assertEqual((fact.prefix, fact.node_name, fact.namespace_uri), ("inl", "inl:nonFraction", NAMESPACES["ix"]))
        out = saved(self.doc)
        self.assertIn(b"<inl:nonFraction", out)
        self.assertIsNotNone(ET.fromstring(out).find(".//{%s}nonFraction" % NAMESPACES["ix"]))
        fact.prefix = "ix"
        self.assertIn(b"<ix:nonFraction", saved(self.doc))

    def test_created_elements(self):
        rows = [
            (self.doc.create_inline_xbrl_element, "nonNumeric", "ix", "Inline.InlineXbrlNonNumericElement", "ix"),
            (self.doc.create_inline_xbrl_element, "exclude", None, "Inline.InlineXbrlExcludeElement", "ix"),
            (self.doc.create_xbrl_instance_element, "context", None, "XbrlInstance.XbrlInstanceContextElement", "xbrli"),
            (self.doc.create_xbrl_linkbase_element, "roleRef", "lb", "XbrlLinkbase.XbrlLinkbaseRoleRefElement", "lb"),
            (self.doc.create_html_element, "table", None, "Html.HTMLTableElement", None),
        ]
        for create, name, prefix, cls, shown in rows:
            with self.subTest(name=name):
                e = create(name, prefix)
                self.assertEqual(str(e), "Brelmo.Finance.Xbrl.Dom." + cls)
                self.assertEqual((e.local_name, e.prefix), (name, shown))
                if name == "nonNumeric":
                    e.set_attribute("name", "ex:Note")   # a fact names its concept, or the saved document would not load
                self.body.append_child(e)
        tags = [e.tag for e in self.saved_body()][-5:]
        self.assertEqual(tags, ["{%s}nonNumeric" % NAMESPACES["ix"], "{%s}exclude" % NAMESPACES["ix"],
                                "{%s}context" % NAMESPACES["xbrli"], "{%s}roleRef" % NAMESPACES["link"], H + "table"])


class Collections(DomTest):
    def test_live_lists(self):
        nodes, elements = self.body.child_nodes, self.body.child_elements
        n, k = nodes.length, elements.length
        p = self.doc.create_html_element("p", None)
        self.body.append_child(p)
        self.assertEqual((nodes.length, elements.length), (n + 1, k + 1))
        self.assertEqual(nodes[n], p)
        comment = first_of(self.body, dom.Node.COMMENT_NODE)
        nodes.add(comment)   # appended to the element the list belongs to, moved from its place
        self.assertEqual((nodes.length, nodes[n], nodes[n - 1], self.body.last_child), (n + 1, comment, p, comment))
        elements.add(element(self.body, "table"))
        self.assertEqual(self.body.child_elements[k], element(self.body, "table"))
        with self.assertRaises(TypeError):
            elements.add(comment)
        with self.assertRaises(IndexError):
            nodes[nodes.length]
        self.assertEqual([x.node_name for x in self.body.child_nodes][-2:], ["#comment", "table"])

    def test_named_node_map(self):
        table, p = element(self.body, "table"), element(self.body, "p")
        attrs = table.attributes
        removed = attrs.remove_named_item("class")
        self.assertEqual((removed.name, removed.value, attrs.length), ("class", "grid", 1))
        self.assertIsNone(attrs.remove_named_item("class"))
        removed.value = "moved"
        self.assertIsNone(p.attributes.set_named_item(removed))
        old_id = p.attributes.get_named_item("id")
        taken = attrs.remove_named_item_ns(None, "id")
        self.assertEqual(p.attributes.set_named_item_ns(taken), old_id)
        self.assertEqual(old_id.value, "p1")
        out = self.saved_body()
        self.assertEqual(out.find(H + "table").attrib, {})
        self.assertEqual(out.find(H + "p").attrib, {"id": "t", "class": "moved"})


class Refusals(DomTest):
    def test_edits_the_tree_refuses(self):
        other = load(document())
        p, table = element(self.body, "p"), element(self.body, "table")
        text = p.first_child
        stranger = other.create_html_element("p", None)
        rows = [
            ("ancestor", lambda: p.append_child(self.body), "HierarchyRequestError"),
            ("itself", lambda: p.append_child(p), "HierarchyRequestError"),
            ("into text", lambda: text.append_child(table), "HierarchyRequestError"),
            ("second root", lambda: self.doc.append_child(table), "HierarchyRequestError"),
            ("text in document", lambda: self.doc.append_child(text), "HierarchyRequestError"),
            ("other document", lambda: p.append_child(stranger), "WrongDocumentError"),
            ("not a child", lambda: table.remove_child(p), "NotFoundError"),
            ("replace a non-child", lambda: table.replace_child(stranger, p), "WrongDocumentError"),
            ("replace missing", lambda: table.replace_child(text, p), "NotFoundError"),
            ("offset", lambda: dom.Text._cast_as(text).obj.substring(7, 1), "IndexSizeError"),
            ("count", lambda: dom.Text._cast_as(text).obj.delete_data(0, -1), "IndexSizeError"),
            ("name", lambda: p.set_attribute("a b", "x"), "InvalidCharacterError"),
            ("character", lambda: p.set_attribute("a", "\x01"), "InvalidCharacterError"),
            ("surrogate", lambda: setattr(text, "node_value", "\ud800"), "InvalidCharacterError"),
            ("comment", lambda: setattr(first_of(self.body, dom.Node.COMMENT_NODE), "node_value", "a--b"),
             "InvalidCharacterError"),
            ("bound prefix", lambda: setattr(p, "prefix", "xlink"), "NamespaceError"),
            ("attribute in use", lambda: p.attributes.set_named_item(table.attributes[0]), "InUseAttributeError"),
            ("xmlns", lambda: p.set_attribute_ns("http://example.com/x", "xmlns:a", "1"), "NamespaceError"),
            ("declaration", lambda: p.set_attribute("xmlns:a", "http://example.com/x"), "NamespaceError"),
            ("undeclared prefix", lambda: p.set_attribute("q:a", "1"), "NamespaceError"),
            ("instruction end", lambda: setattr(first_of(self.body, dom.Node.PROCESSING_INSTRUCTION_NODE), "node_value",
                                                "a ?> b"), "InvalidCharacterError"),
            ("element name", lambda: self.doc.create_html_element("1p", None), "InvalidCharacterError"),
        ]
        before = saved(self.doc)
        for name, call, error in rows:
            with self.subTest(name=name):
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertIn(error, str(cm.exception))
        self.assertEqual(saved(self.doc), before)
        with self.assertRaises(TypeError):
            p.append_child(table.attributes[0])


XMLNS_NS = "http://www.w3.org/2000/xmlns/"
XML_NS = "http://www.w3.org/XML/1998/namespace"


def descendant(node, local):
    """The first element under `node`, in document order, with that local name."""
    for e in node.child_elements:
        if e.local_name == local:
            return e
        found = descendant(e, local)
        if found is not None:
            return found
    return None


def nest(doc, parent, depth):
    """`depth` spans, each inside the one before, under `parent`."""
    for _ in range(depth):
        span = doc.create_html_element("span", None)
        parent.append_child(span)
        parent = span


def move_attribute_under_another_prefix(doc):
    """An attribute of {urn:one}x joins an element that has {urn:one}x under another prefix."""
    p, td = descendant(doc, "p"), descendant(doc, "td")
    p.set_attribute_ns("urn:one", "a:x", "1")
    td.set_attribute_ns("urn:one", "b:x", "2")
    p.attributes.set_named_item(td.attributes.remove_named_item_ns("urn:one", "x"))


def replace_root(doc):
    doc.replace_child(doc.create_xbrl_instance_element("xbrl", None), doc.document_element)


def p_attr(name, value, ns=None):
    p = "p"
    return lambda doc: descendant(doc, p).set_attribute(name, value) if ns is None else \
        descendant(doc, p).set_attribute_ns(ns, name, value)


def set_text(local, text):
    return lambda doc: setattr(descendant(doc, local), "text_content", text)


class SavedEdits(DomTest):
    """Every edit is refused when it is made, or the document refuses to save, or what it saves
    loads again."""

    ROWS = [
        # refused at the edit: names and namespace declarations that XML with namespaces cannot carry
        ("the declarations' namespace", p_attr("ix", "urn:other", XMLNS_NS), "edit", "NamespaceError"),
        ("another prefix in the declarations' namespace", p_attr("q:a", "1", XMLNS_NS), "edit", "NamespaceError"),
        ("another prefix for the xml namespace", p_attr("x:lang", "en", XML_NS), "edit", "NamespaceError"),
        ("a name of three parts", p_attr("ix:a:b", "1"), "edit", "NamespaceError"),
        ("a name starting with a colon", p_attr(":a", "1"), "edit", "NamespaceError"),
        ("a name ending with a colon", p_attr("ix:", "1"), "edit", "NamespaceError"),
        # refused at the save: the tree as a whole, and the inline XBRL objects it holds
        ("no document element", lambda d: d.remove_child(d.document_element), "save", "has no root element"),
        ("another document element", replace_root, "save", "the root element is 'xbrli:xbrl'"),
        ("nesting too deep", lambda d: nest(d, descendant(d, "p"), 300), "save", "the elements nest deeper than"),
        ("a number no format reads", set_text("nonFraction", "abc"), "save", "(line 6): the content 'abc' of ix:nonFraction"),
        ("a concept's prefix not declared", lambda d: descendant(d, "nonFraction").set_attribute("name", "zz:Amount"),
         "save", "the prefix 'zz'"),
        ("a date that is none", set_text("startDate", "2024-13-45"), "save", "'2024-13-45' is not a date"),
        # saved, and loaded again as they were made
        ("the xml namespace by its URI", p_attr("lang", "de", XML_NS), "loads",
         lambda d: descendant(d, "p").get_attribute_ns(XML_NS, "lang") == "de"),
        ("a prefix for an attribute", p_attr("q:a", "1", "urn:a"), "loads",
         lambda d: descendant(d, "p").get_attribute_ns("urn:a", "a") == "1"),
        ("one namespace and name under two prefixes", move_attribute_under_another_prefix, "loads",
         lambda d: [(a.namespace_uri, a.local_name, a.value) for a in descendant(d, "p").attributes
                    if a.namespace_uri == "urn:one"] == [("urn:one", "x", "2")]),
        ("a new prefix for an element", lambda d: setattr(descendant(d, "p"), "prefix", "h"), "loads",
         lambda d: descendant(d, "p").prefix == "h"),
        ("values and text that need escapes", lambda d: (p_attr("title", 'a"<&>\n\t')(d), set_text("b", "x<y&z]]>")(d)),
         "loads", lambda d: (descendant(d, "p").get_attribute("title"), descendant(d, "b").text_content) ==
         ('a"<&>\n\t', "x<y&z]]>")),
        ("the deepest nesting a load reads", lambda d: nest(d, descendant(d, "p"), 254), "loads",
         lambda d: descendant(d, "p").first_child is not None),
    ]

    def test_each_edit_is_refused_or_saved_and_loaded_again(self):
        for name, edit, where, expected in self.ROWS:
            with self.subTest(name=name):
                doc = load(document(BODY))
                if where == "edit":
                    before = saved(doc)
                    with self.assertRaises(RuntimeError) as cm:
                        edit(doc)
                    self.assertIn(expected, str(cm.exception))
                    self.assertEqual(saved(doc), before)
                    continue
                edit(doc)
                if where == "save":
                    with self.assertRaises(RuntimeError) as cm:
                        saved(doc)
                    self.assertIn("Proxy error(System.InvalidOperationException): The inline XBRL document cannot be "
                                  "saved, as it would not load again", str(cm.exception))
                    self.assertIn(expected, str(cm.exception))
                    continue
                self.assertTrue(expected(load(saved(doc))))

    def test_a_document_grown_past_the_size_a_load_reads_is_not_saved(self):
        size = len(saved(self.doc))
        LIB.standin_dom_document_limit.argtypes = [ctypes.c_longlong]
        LIB.standin_dom_document_limit(size + 10)
        self.addCleanup(LIB.standin_dom_document_limit, 0)
        self.assertEqual(len(saved(self.doc)), size)
        self.body.set_attribute("title", "x" * 11)
        with self.assertRaises(RuntimeError) as cm:
            saved(self.doc)
        self.assertIn("it would hold %d bytes, more than the %d a load reads" % (size + 20, size + 10), str(cm.exception))

    def test_a_tree_nested_too_deep_is_refused_by_a_refresh(self):
        nest(self.doc, self.body, 400)
        with self.assertRaises(RuntimeError) as cm:
            self.doc.refresh_inline_xbrl_objects()
        self.assertIn("the elements nest deeper than", str(cm.exception))
        self.assertEqual(len(self.doc.facts), 1)   # the objects read before stay


class ReservedPrefixes(DomTest):
    """`xmlns` names no element or attribute, and `xml` only those of the XML namespace: the calls that
    make or rename a name refuse them (and leave the tree as it was), and every name they make saves
    and loads again."""

    CREATE = [("html", "create_html_element", "p", NAMESPACES["h"]), ("inline", "create_inline_xbrl_element", "exclude", NAMESPACES["ix"]),
              ("instance", "create_xbrl_instance_element", "unit", NAMESPACES["xbrli"]),
              ("linkbase", "create_xbrl_linkbase_element", "roleRef", NAMESPACES["link"])]

    def test_the_element_creation_calls_refuse_them(self):
        before = saved(self.doc)
        for family, call, local, _ in self.CREATE:
            for prefix in ("xmlns", "xml"):
                with self.subTest(call=call, prefix=prefix):
                    with self.assertRaises(RuntimeError) as cm:
                        getattr(self.doc, call)(local, prefix)
                    self.assertTrue(str(cm.exception).startswith("Proxy error(System.ArgumentException): A name cannot "
                                                                 "have the prefix '%s'" % prefix), str(cm.exception))
                    self.assertIn("(Parameter 'prefix')", str(cm.exception))
        self.assertEqual(saved(self.doc), before)

    def test_names_they_accept_save_and_load_again(self):
        for family, call, local, ns in self.CREATE:
            for prefix in (None, "", "xmlnsx", "xml2", "ix"):
                with self.subTest(call=call, prefix=prefix):
                    doc = load(document(BODY))
                    e = getattr(doc, call)(local, prefix)
                    descendant(doc, "body").append_child(e)
                    again = descendant(load(saved(doc)), "body").last_child
                    self.assertEqual((again.local_name, again.namespace_uri, again.prefix), (local, ns, e.prefix))

    def test_renaming_and_attributes_keep_the_dom_errors(self):
        # the prefix setter and set_attribute(_ns) already refuse these with the DOM's NamespaceError
        doc = load(document(BODY + "<div><xml:note>n</xml:note></div>"))   # the xml prefix needs no declaration
        p, note = descendant(doc, "p"), descendant(doc, "note")
        self.assertEqual((note.namespace_uri, note.prefix), (XML_NS, "xml"))
        rows = [
            ("xmlns as an element's prefix", lambda: setattr(p, "prefix", "xmlns")),
            ("xml as an XHTML element's prefix", lambda: setattr(p, "prefix", "xml")),
            ("another prefix for an element of the XML namespace", lambda: setattr(note, "prefix", "x")),
            ("no prefix for an element of the XML namespace", lambda: setattr(note, "prefix", None)),
            ("xml for another namespace", lambda: p.set_attribute_ns("urn:a", "xml:a", "1")),
            ("xmlns for an attribute", lambda: p.set_attribute_ns("urn:a", "xmlns:a", "1")),
            ("a declaration by set_attribute", lambda: p.set_attribute("xmlns", "urn:a")),
        ]
        before = saved(doc)
        for name, call in rows:
            with self.subTest(name=name):
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertIn("Proxy error(System.InvalidOperationException): NamespaceError: ", str(cm.exception))
        self.assertEqual(saved(doc), before)
        note.prefix = "xml"   # the one prefix of the XML namespace
        p.set_attribute_ns(XML_NS, "xml:space", "preserve")
        again = load(saved(doc))
        self.assertEqual((descendant(again, "note").namespace_uri, descendant(again, "p").get_attribute_ns(XML_NS, "space")),
                         (XML_NS, "preserve"))

    def test_an_instance_element_refuses_them(self):
        instances = finance.xbrl.XbrlDocument().xbrl_instances
        instances.add()
        inst = instances[0]
        for ns, prefix in [("urn:a", "xmlns"), ("urn:a", "xml"), (XML_NS, "a"), (XML_NS, None), (XMLNS_NS, "a")]:
            with self.subTest(ns=ns, prefix=prefix):
                with self.assertRaises(RuntimeError) as cm:
                    inst.create_element(ns, "member", prefix)
                self.assertTrue(str(cm.exception).startswith("Proxy error(System.ArgumentException): "), str(cm.exception))
        made = inst.create_element(XML_NS, "member", "xml")
        self.assertEqual((made.prefix, made.namespace_uri), ("xml", XML_NS))


class NewDocument(support.HandleCheckedTestCase):
    LIB = LIB

    def test_empty_document(self):
        d = dom.Document()
        self.assertEqual((d.node_name, d.node_type, d.character_set, d.content_type), ("#document", 9, "UTF-8", "application/xml"))
        self.assertIsNone(d.document_element)
        self.assertEqual((d.child_nodes.length, d.child_elements.length, d.has_child_nodes), (0, 0, False))
        self.assertIsNone(d.document_uri)
        other = load(document())
        with self.assertRaises(RuntimeError) as cm:
            d.append_child(other.document_element)
        self.assertIn("WrongDocumentError", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
