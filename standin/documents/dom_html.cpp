// The element classes of the DOM: an element of the XHTML namespace is an object of the HTML
// class of its tag (HTMLElement for the tags without a class of their own), an element of the
// inline XBRL, XBRL instance or linkbase namespace one of the element classes of those namespaces.
// HTMLElement's properties are its attributes.
#include <cstring>
#include <map>
#include <string>

#include "dom.h"

namespace standin {

namespace {

// One table per namespace. A local name found in classes gets the managed class prefix + value, so
// "td" in the HTML table gives Brelmo.Finance.Xbrl.Dom.Html.HTMLTableCellElement; a name that is
// not in it gets base.
struct ByName {
    const char* ns;
    const char* base;       // the class of the namespace's other elements
    const char* prefix;     // of the managed class names
    std::map<std::string, std::string> classes;   // local name -> class name (after the prefix)
};

// Keys are compared exactly as written, so a tag must be in lower case to find its class; "DIV"
// gets the base class. Several tags may share one class, as h1 to h6 do, or ins and del.
const ByName& html()
{
    // Made on the first call and not freed, so the table can still be used while other static
    // objects are being destroyed.
    static const ByName* b = new ByName{
        kXhtmlNs,
        "Brelmo.Finance.Xbrl.Dom.Html.HTMLElement",
        "Brelmo.Finance.Xbrl.Dom.Html.HTML",
        {
            {"address", "AddressElement"}, {"a", "AnchorElement"}, {"applet", "AppletElement"},
            {"area", "AreaElement"}, {"br", "BRElement"}, {"base", "BaseElement"}, {"basefont", "BaseFontElement"},
            {"body", "BodyElement"}, {"button", "ButtonElement"}, {"canvas", "CanvasElement"},
            {"dl", "DListElement"}, {"datalist", "DataListElement"}, {"dir", "DirectoryElement"},
            {"div", "DivElement"}, {"fieldset", "FieldSetElement"}, {"font", "FontElement"},
            {"form", "FormElement"}, {"frame", "FrameElement"}, {"frameset", "FrameSetElement"},
            {"hr", "HRElement"}, {"head", "HeadElement"}, {"h1", "HeadingElement"}, {"h2", "HeadingElement"},
            {"h3", "HeadingElement"}, {"h4", "HeadingElement"}, {"h5", "HeadingElement"}, {"h6", "HeadingElement"},
            {"html", "HtmlElement"}, {"iframe", "IFrameElement"}, {"img", "ImageElement"},
            {"input", "InputElement"}, {"isindex", "IsIndexElement"}, {"li", "LIElement"},
            {"label", "LabelElement"}, {"legend", "LegendElement"}, {"link", "LinkElement"},
            {"map", "MapElement"}, {"menu", "MenuElement"}, {"meta", "MetaElement"}, {"ins", "ModElement"},
            {"del", "ModElement"}, {"noscript", "NoScriptElement"}, {"ol", "OListElement"},
            {"object", "ObjectElement"}, {"optgroup", "OptGroupElement"}, {"option", "OptionElement"},
            {"p", "ParagraphElement"}, {"param", "ParamElement"}, {"pre", "PreElement"},
            {"q", "QuoteElement"}, {"blockquote", "QuoteElement"}, {"script", "ScriptElement"},
            {"select", "SelectElement"}, {"style", "StyleElement"}, {"caption", "TableCaptionElement"},
            {"td", "TableCellElement"}, {"th", "TableCellElement"}, {"col", "TableColElement"},
            {"colgroup", "TableColGroupElement"}, {"table", "TableElement"}, {"tr", "TableRowElement"},
            {"thead", "TableSectionElement"}, {"tbody", "TableSectionElement"}, {"tfoot", "TableSectionElement"},
            {"template", "TemplateElement"}, {"textarea", "TextAreaElement"}, {"title", "TitleElement"},
            {"ul", "UListElement"},
        }};
    return *b;
}

const ByName& inline_xbrl()
{
    static const ByName* b = new ByName{
        kInlineNs,
        "Brelmo.Finance.Xbrl.Dom.Inline.InlineXbrlElement",
        "Brelmo.Finance.Xbrl.Dom.Inline.InlineXbrl",
        {
            {"continuation", "ContinuationElement"}, {"exclude", "ExcludeElement"}, {"footnote", "FootnoteElement"},
            {"fraction", "FractionElement"}, {"header", "HeaderElement"}, {"hidden", "HiddenElement"},
            {"nonFraction", "NonFractionElement"}, {"nonNumeric", "NonNumericElement"},
            {"references", "ReferencesElement"}, {"relationship", "RelationshipElement"},
            {"resources", "ResourcesElement"}, {"tuple", "TupleElement"},
        }};
    return *b;
}

// The class names are joined from these strings and looked up as they stand, so the spelling
// PeroidElement has to agree with the name the class is registered under.
const ByName& instance()
{
    static const ByName* b = new ByName{
        kInstanceNs,
        "Brelmo.Finance.Xbrl.Dom.XbrlInstance.XbrlInstanceElement",
        "Brelmo.Finance.Xbrl.Dom.XbrlInstance.XbrlInstance",
        {
            {"context", "ContextElement"}, {"divide", "DivideElement"}, {"entity", "EntityElement"},
            {"measure", "MeasureElement"}, {"period", "PeroidElement"}, {"unit", "UnitElement"},
        }};
    return *b;
}

const ByName& linkbase()
{
    static const ByName* b = new ByName{
        kLinkbaseNs,
        "Brelmo.Finance.Xbrl.Dom.XbrlLinkbase.XbrlLinkbaseElement",
        "Brelmo.Finance.Xbrl.Dom.XbrlLinkbase.XbrlLinkbase",
        {
            {"arcroleRef", "ArcroleRefElement"}, {"linkbaseRef", "LinkbaseRefElement"},
            {"roleRef", "RoleRefElement"}, {"schemaRef", "SchemaRefElement"},
        }};
    return *b;
}

// The classes by (namespace, local name), found once per pair.
std::map<std::pair<std::string, std::string>, const ClassSpec*>& found()
{
    // Holds the addresses of the class specs that lookup answered, so those specs have to last as
    // long as the process does.
    static auto* m = new std::map<std::pair<std::string, std::string>, const ClassSpec*>();
    return *m;
}

// Picks the table by namespace first and the class by local name second. An unknown name in a
// known namespace still gets that namespace's base class, while an unknown namespace gets the
// plain Element.
const ClassSpec& lookup(const std::string& ns, const std::string& local)
{
    // The four namespaces differ, so at most one table matches and their order has no effect on
    // the result.
    for (const ByName* b : {&html(), &inline_xbrl(), &instance(), &linkbase()}) {
        if (ns != b->ns)
            continue;
        auto it = b->classes.find(local);
        if (it == b->classes.end())
            return class_named(b->base);
        return class_named((b->prefix + it->second).c_str());
    }
    // Elements without a namespace come here too, as element_class passes an empty string for
    // them.
    return class_named("Brelmo.Finance.Xbrl.Dom.Element");
}

// HTMLElement's properties, each an attribute of the element ("" when absent; None removes it).
const char* attribute_of(const PropSpec& p)
{
    // Managed names and attribute names differ in more than case: ClassName stands for the
    // attribute class. A property registered with the accessors below needs a row here, as they
    // pass the answer straight to libxml2.
    static const std::map<std::string, const char*> names = {
        {"Dir", "dir"}, {"Id", "id"}, {"Lang", "lang"}, {"ClassName", "class"}, {"Title", "title"}};
    auto it = names.find(p.managed);
    return it == names.end() ? nullptr : it->second;
}

// Looks for an attribute without a namespace, so xml:lang does not answer for Lang. libxml2
// returns a copy of the value, which is freed once u16 has made managed text of it.
Access get_html_attribute(Instance& self, const PropSpec& p, Value& out)
{
    DomNode* d = dom_node(&self);
    if (!d)
        return Access::Declined;
    xmlChar* v = xmlGetNoNsProp(d->node, BAD_CAST attribute_of(p));
    out.null = false;
    out.text = u16(v);
    xmlFree(v);
    return Access::Handled;
}

// None takes the attribute out and text adds it or replaces its value. Text that XML cannot carry
// fails before anything is touched, so the tree and its version stay as they were.
Access set_html_attribute(Instance& self, const PropSpec& p, const Value& in)
{
    DomNode* d = dom_node(&self);
    if (!d)
        return Access::Declined;
    if (in.null) {
        if (xmlAttr* a = xmlHasNsProp(d->node, BAD_CAST attribute_of(p), nullptr)) {
            // Unlinking takes the attribute out without freeing it. keep_detached then hands it to
            // the tree, so a wrapper that still points at it stays valid.
            xmlUnlinkNode(reinterpret_cast<xmlNode*>(a));
            keep_detached(*d->tree, reinterpret_cast<xmlNode*>(a));
        }
    } else {
        std::string v;
        if (!xml_text(in, v))
            return Access::Failed;
        xmlSetNsProp(d->node, nullptr, BAD_CAST attribute_of(p), reinterpret_cast<const xmlChar*>(v.c_str()));
    }
    // Counted after either branch, even when there was no attribute to remove. A save of an inline
    // document compares this number with the one of its last read to decide whether the tree must
    // be checked again.
    ++d->tree->version;
    return Access::Handled;
}

// The constructor of the object defined with this type runs during static initialisation, which
// registers the accessor pair for the five properties without a call from elsewhere.
struct RegisterHtml {
    RegisterHtml()
    {
        for (const char* p : {"Dir", "Id", "Lang", "ClassName", "Title"})
            register_computed("Brelmo.Finance.Xbrl.Dom.Html.HTMLElement", p, {get_html_attribute, set_html_attribute});
    }
} register_html;

}  // namespace

// Takes an element node, whose name must be set. The first element of a (namespace, name) pair
// runs lookup and stores the answer; later ones with the same pair find it in the map.
const ClassSpec& element_class(const xmlNode* n)
{
    std::string ns = n->ns ? reinterpret_cast<const char*>(n->ns->href) : "";
    std::string local = reinterpret_cast<const char*>(n->name);
    auto key = std::make_pair(ns, local);
    auto it = found().find(key);
    if (it == found().end())
        it = found().emplace(key, &lookup(ns, local)).first;
    return *it->second;
}

}  // namespace standin
