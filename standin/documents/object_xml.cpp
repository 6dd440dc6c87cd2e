#include "object_xml.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "document_io.h"
#include "generic_list.h"

namespace standin {

namespace {

constexpr int64_t kTicksPerDay = 864000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;
constexpr int64_t kTicksMask = (int64_t(1) << 62) - 1;
constexpr int64_t kMaxTicks = 3155378975999999999LL;
constexpr int64_t kDaysTo1970 = 719162;   // from 0001-01-01

const char* short_name(const char* full)
{
    const char* dot = std::strrchr(full, '.');
    return dot ? dot + 1 : full;
}

// The class and its bases, the root base first.
std::vector<const ClassSpec*> chain_of(const ClassSpec* cls)
{
    std::vector<const ClassSpec*> chain;
    for (int depth = 0; cls && depth < 64; ++depth) {
        chain.insert(chain.begin(), cls);
        cls = cls->base ? find_class_spec(cls->base) : nullptr;
    }
    return chain;
}

bool parse_integer(const std::string& text, long long low, long long high, int64_t& out)
{
    if (text.empty() || text.size() > 20 || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || v < low || v > high)
        return false;
    out = v;
    return true;
}

// A member by its name, or by its number; a number that names no member is no value of the
// enumeration.
bool parse_enum(const EnumSpec* e, const std::string& text, int64_t& out)
{
    for (int i = 0; e && i < e->member_count; ++i)
        if (text == e->members[i].name) {
            out = e->members[i].value;
            return true;
        }
    return parse_integer(text, INT32_MIN, INT32_MAX, out) && enum_member_name(e, out);
}

// Days since 1970-01-01 to a civil date, and back (proleptic Gregorian).
void civil_from_days(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// A fixed number of digits at `p`, advancing it.
bool digits(const char*& p, int n, int& out)
{
    out = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9')
            return false;
        out = out * 10 + (*p - '0');
    }
    return true;
}

// The property a class shows under a name: its own or a base's, the most derived declaration
// hiding those of its bases. Looked up once per class.
const PropSpec* property_named(const ClassSpec* cls, const char* name)
{
    static auto* index = new std::unordered_map<const ClassSpec*, std::unordered_map<std::string, const PropSpec*>>();
    auto it = index->find(cls);
    if (it == index->end()) {
        std::unordered_map<std::string, const PropSpec*> names;
        for (const ClassSpec* c : chain_of(cls))
            for (int i = 0; i < c->prop_count; ++i)
                names[c->props[i]->managed] = c->props[i];
        it = index->emplace(cls, std::move(names)).first;
    }
    auto p = it->second.find(name);
    return p == it->second.end() ? nullptr : p->second;
}

// ---- writing -----------------------------------------------------------------------------------

struct Writer {
    XmlFault& fault;
    std::vector<const Object*> path;   // the objects being written, for cycles

    bool fail(const std::string& what)
    {
        fault.what = what;
        return false;
    }

    // Only members are written, so that what is saved loads again.
    bool no_member(const std::string& where, const char* type, int64_t value)
    {
        return fail("the value of " + where + " is " + std::to_string(value) + ", which names no member of " + type);
    }

    bool text_child(xmlNode* parent, const char* name, const std::string& text, const std::string& where,
                    xmlNode** made = nullptr)
    {
        uint32_t cp = 0;
        if (first_unwritable(text, &cp) >= 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", cp);
            return fail("the value of " + where + " holds a character that XML cannot carry (" + hex + ")");
        }
        xmlNode* n = xmlNewTextChild(parent, nullptr, x(name), x(text.c_str()));
        if (made)
            *made = n;
        return true;
    }

    bool object(const std::shared_ptr<Object>& obj, const char* declared, xmlNode* element, int depth,
                const std::string& where)
    {
        Instance* inst = obj->as_instance();
        if (!inst)
            return fail(where + " holds a " + obj->type + ", which is not saved");
        if (!declared || std::strcmp(inst->cls->managed, declared) != 0)
            xmlNewProp(element, x("class"), x(inst->cls->managed));
        return props(*inst, element, depth);
    }

    bool props(Instance& o, xmlNode* element, int depth)
    {
        if (depth > kMaxXmlDepth)
            return fail("the objects are nested deeper than " + std::to_string(kMaxXmlDepth) + " elements");
        for (const Object* p : path)
            if (p == &o)
                return fail(std::string("the objects refer to each other in a cycle through a ") + o.cls->managed);
        path.push_back(&o);
        for (const ClassSpec* c : chain_of(o.cls))
            for (int i = 0; i < c->prop_count; ++i) {
                const PropSpec* p = c->props[i];
                if (property_named(o.cls, p->managed) != p)
                    continue;   // hidden by a derived class's property of the same name
                for (auto& v : o.values)
                    if (v.first == p && !property(p, v.second, element, depth))
                        return false;
            }
        if (o.cls->element && o.items && !list(o.items.get(), o.cls->element, element, depth, o.cls->managed))
            return false;
        path.pop_back();
        return true;
    }

    bool property(const PropSpec* p, const Value& v, xmlNode* element, int depth)
    {
        const char* name = p->managed;
        std::string where = std::string(short_name(p->owner)) + "." + name;
        switch (p->kind) {
        case Kind::Str:
            return v.null || text_child(element, name, to_utf8(v.text), where);
        case Kind::Bool:
            if (v.number)
                xmlNewChild(element, nullptr, x(name), x("true"));
            return true;
        case Kind::Int32:
        case Kind::UInt16:
            if (v.number)
                xmlNewChild(element, nullptr, x(name), x(std::to_string(v.number).c_str()));
            return true;
        case Kind::Enum:
            if (v.number) {
                const char* member = enum_member_name(find_enum_spec(p->type), v.number);
                if (!member)
                    return no_member(where, p->type, v.number);
                xmlNewChild(element, nullptr, x(name), x(member));
            }
            return true;
        case Kind::Decimal:
            if (v.decimal[0] | v.decimal[1] | v.decimal[2] | v.decimal[3])
                xmlNewChild(element, nullptr, x(name), x(format_decimal(v.decimal).c_str()));
            return true;
        case Kind::DateTime:
            if (v.datetime[0] || v.datetime[1])
                xmlNewChild(element, nullptr, x(name), x(format_datetime(v.datetime).c_str()));
            return true;
        case Kind::Object:
            return !v.obj || object(v.obj, p->type, xmlNewChild(element, nullptr, x(name), nullptr), depth + 1, where);
        case Kind::List: {
            ElementKind kind;
            if (!v.obj || !list_count(v.obj.get()))
                return true;
            if (!list_element(v.obj.get(), &kind))
                return fail(where + " holds a " + v.obj->type + ", which is not saved");
            return list(v.obj.get(), p->type, xmlNewChild(element, nullptr, x(name), nullptr), depth + 1, where);
        }
        default:
            return true;
        }
    }

    // The items of a list (or of a collection object) as <item> children of `element`.
    bool list(Object* items, const char* element_type, xmlNode* element, int depth, const std::string& where)
    {
        ElementKind kind;
        if (!list_element(items, &kind))
            return true;
        if (depth + 1 > kMaxXmlDepth)
            return fail("the objects are nested deeper than " + std::to_string(kMaxXmlDepth) + " elements");
        const EnumSpec* e = kind == ElementKind::Enum ? find_enum_spec(element_type) : nullptr;
        for (size_t i = 0, n = list_count(items); i < n; ++i) {
            std::string at = where + " item " + std::to_string(i);
            if (kind == ElementKind::Class) {
                auto obj = list_item(items, i);
                xmlNode* item = xmlNewChild(element, nullptr, x("item"), nullptr);
                if (!obj)
                    xmlNewProp(item, x("null"), x("true"));
                else if (!object(obj, element_type, item, depth + 1, at))
                    return false;
            } else if (kind == ElementKind::Enum) {
                int32_t value = list_value(items, i);
                const char* member = enum_member_name(e, value);
                if (!member)
                    return no_member(at, element_type, value);
                xmlNewChild(element, nullptr, x("item"), x(member));
            } else {
                std::u16string t;
                if (!list_text(items, i, t))
                    xmlNewProp(xmlNewChild(element, nullptr, x("item"), nullptr), x("null"), x("true"));
                else if (!text_child(element, "item", to_utf8(t), at))
                    return false;
            }
        }
        return true;
    }
};

// ---- reading -----------------------------------------------------------------------------------

struct Reader {
    XmlFault& fault;

    bool fail(xmlNode* at, const std::string& what)
    {
        fault.line = xmlGetLineNo(at);
        fault.what = what;
        return false;
    }

    std::shared_ptr<Instance> object(xmlNode* element, const ClassSpec& declared)
    {
        const ClassSpec* cls = &declared;
        std::string named;
        if (attribute(element, "class", named)) {
            cls = find_class_spec(named);
            if (!cls || !derives_from(cls, declared)) {
                fail(element, "<" + std::string(name_of(element)) + "> names the class " + named + ", which is not a " +
                                  declared.managed);
                return nullptr;
            }
        }
        auto obj = std::make_shared<Instance>(*cls);
        std::vector<const PropSpec*> seen;
        for (xmlNode* c = element->children; c; c = c->next) {
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !is_blank(c->content)) {
                fail(c, "<" + std::string(name_of(element)) + "> holds text; a " + cls->managed +
                            " holds only its properties");
                return nullptr;
            }
            if (c->type != XML_ELEMENT_NODE)
                continue;
            if (c->ns) {
                fail(c, "<" + std::string(name_of(c)) + "> is in a namespace; the objects' elements are in none");
                return nullptr;
            }
            if (cls->element && std::strcmp(name_of(c), "item") == 0) {
                const ClassSpec* element_cls = find_class_spec(cls->element);
                std::shared_ptr<Instance> item;
                if (!element_cls) {
                    fail(c, std::string("no class ") + cls->element);
                    return nullptr;
                }
                if (!is_null(c) && !(item = object(c, *element_cls)))
                    return nullptr;
                if (!obj->items)
                    obj->items = make_list(cls->element);
                list_append(obj->items.get(), item);
                continue;
            }
            const PropSpec* p = property_named(cls, name_of(c));
            if (!p) {
                fail(c, std::string("a ") + cls->managed + " has no property " + name_of(c));
                return nullptr;
            }
            for (const PropSpec* s : seen)
                if (s == p) {
                    fail(c, std::string("the property ") + name_of(c) + " is given twice");
                    return nullptr;
                }
            seen.push_back(p);
            if (!property(c, p, obj->value(p)))
                return nullptr;
        }
        return obj;
    }

    static bool is_null(xmlNode* item)
    {
        std::string v;
        return attribute(item, "null", v) && v == "true";
    }

    bool text(xmlNode* element, std::string& out)
    {
        return element_text(element, out) ||
               fail(element, "<" + std::string(name_of(element)) + "> holds elements where a value is expected");
    }

    bool property(xmlNode* c, const PropSpec* p, Value& v)
    {
        std::string t;
        std::string bad = std::string("<") + name_of(c) + "> does not hold a ";
        switch (p->kind) {
        case Kind::Str:
            if (!text(c, t))
                return false;
            v.null = false;
            v.text = to_u16(t);
            return true;
        case Kind::Bool:
            if (!text(c, t))
                return false;
            if (t != "true" && t != "false")
                return fail(c, bad + "bool (true or false): " + quoted(t));
            v.number = t == "true";
            return true;
        case Kind::Int32:
        case Kind::UInt16: {
            bool wide = p->kind == Kind::Int32;
            if (!text(c, t))
                return false;
            if (!parse_integer(t, wide ? INT32_MIN : 0, wide ? INT32_MAX : 65535, v.number))
                return fail(c, bad + (wide ? "32-bit integer: " : "16-bit unsigned integer: ") + quoted(t));
            return true;
        }
        case Kind::Enum:
            if (!text(c, t))
                return false;
            if (!parse_enum(find_enum_spec(p->type), t, v.number))
                return fail(c, bad + "member of " + p->type + ": " + quoted(t));
            return true;
        case Kind::Decimal:
            if (!text(c, t))
                return false;
            return parse_decimal(t, v.decimal) || fail(c, bad + "decimal: " + quoted(t));
        case Kind::DateTime:
            if (!text(c, t))
                return false;
            return parse_datetime(t, v.datetime) || fail(c, bad + "date and time: " + quoted(t));
        case Kind::Object: {
            const ClassSpec* cls = find_class_spec(p->type);
            if (!cls)
                return fail(c, std::string("no class ") + p->type);
            auto obj = object(c, *cls);
            v.null = !obj;
            v.obj = obj;
            return obj != nullptr;
        }
        case Kind::List:
            return list(c, p, v);
        default:
            return fail(c, std::string("the property ") + p->managed + " is not read");
        }
    }

    bool list(xmlNode* element, const PropSpec* p, Value& v)
    {
        auto items = make_list(p->type);
        ElementKind kind;
        if (!list_element(items.get(), &kind))
            return fail(element, std::string("there is no list of ") + p->type);
        const ClassSpec* cls = kind == ElementKind::Class ? find_class_spec(p->type) : nullptr;
        const EnumSpec* e = kind == ElementKind::Enum ? find_enum_spec(p->type) : nullptr;
        for (xmlNode* c = element->children; c; c = c->next) {
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !is_blank(c->content))
                return fail(c, "<" + std::string(name_of(element)) + "> holds text; a list holds <item> elements");
            if (c->type != XML_ELEMENT_NODE)
                continue;
            if (c->ns || std::strcmp(name_of(c), "item") != 0)
                return fail(c, "<" + std::string(name_of(c)) + "> in a list; a list holds <item> elements");
            std::string t;
            if (kind == ElementKind::Class) {
                std::shared_ptr<Instance> item;
                if (!cls)
                    return fail(c, std::string("no class ") + p->type);
                if (!is_null(c) && !(item = object(c, *cls)))
                    return false;
                list_append(items.get(), item);
            } else if (!text(c, t)) {
                return false;
            } else if (kind == ElementKind::Enum) {
                int64_t value = 0;
                if (!parse_enum(e, t, value))
                    return fail(c, "<item> does not hold a member of " + std::string(p->type) + ": " + quoted(t));
                list_append_value(items.get(), static_cast<int32_t>(value));
            } else if (is_null(c)) {
                list_append_text(items.get(), nullptr);
            } else {
                std::u16string u = to_u16(t);
                list_append_text(items.get(), &u);
            }
        }
        v.null = false;
        v.obj = items;
        return true;
    }
};

}  // namespace

bool object_to_xml(Instance& obj, xmlNode* element, int depth, XmlFault& fault)
{
    Writer w{fault, {}};
    return w.props(obj, element, depth);
}

std::shared_ptr<Instance> object_from_xml(xmlNode* element, const ClassSpec& declared, XmlFault& fault)
{
    Reader r{fault};
    return r.object(element, declared);
}

const PropSpec* spec_prop(const ClassSpec& cls, const char* managed)
{
    return property_named(&cls, managed);
}

std::string format_decimal(const uint32_t d[4])
{
    unsigned __int128 m = (static_cast<unsigned __int128>(d[2]) << 64) | (static_cast<uint64_t>(d[1]) << 32) | d[0];
    int scale = static_cast<int>((d[3] >> 16) & 0xFF);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m);
    if (static_cast<int>(digits.size()) <= scale)
        digits.insert(0, static_cast<size_t>(scale + 1) - digits.size(), '0');
    if (scale > 0)
        digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    return (d[3] & 0x80000000u ? "-" : "") + digits;
}

bool parse_decimal(const std::string& text, uint32_t out[4])
{
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
    unsigned __int128 m = 0;
    size_t i = 0;
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    int scale = -1, count = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && scale < 0) {
            scale = 0;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        m = m * 10 + static_cast<unsigned>(c - '0');
        ++count;
        if (scale >= 0)
            ++scale;
        if (m >= limit || scale > 28)
            return false;
    }
    if (!count)
        return false;
    out[0] = static_cast<uint32_t>(m);
    out[1] = static_cast<uint32_t>(m >> 32);
    out[2] = static_cast<uint32_t>(m >> 64);
    out[3] = (static_cast<uint32_t>(scale < 0 ? 0 : scale) << 16) | (negative ? 0x80000000u : 0);
    return true;
}

std::string format_datetime(const int64_t dt[2], bool dates)
{
    int64_t ticks = dt[0] & kTicksMask;
    int kind = static_cast<int>(static_cast<uint64_t>(dt[0]) >> 62);
    int y, m, d;
    civil_from_days(ticks / kTicksPerDay - kDaysTo1970, y, m, d);
    int64_t rest = ticks % kTicksPerDay;
    char buf[64];
    if (dates && rest == 0 && kind == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        return buf;
    }
    int64_t seconds = rest / kTicksPerSecond, fraction = rest % kTicksPerSecond;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    std::string out = buf;
    if (fraction) {
        std::snprintf(buf, sizeof buf, ".%07lld", static_cast<long long>(fraction));
        std::string f = buf;
        while (f.back() == '0')
            f.pop_back();
        out += f;
    }
    if (kind == 1) {
        out += 'Z';
    } else if (kind >= 2) {
        int64_t minutes = dt[1] / (60 * kTicksPerSecond);
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', static_cast<int>(std::llabs(minutes) / 60),
                      static_cast<int>(std::llabs(minutes) % 60));
        out += buf;
    }
    return out;
}

std::string format_datetime(const int64_t dt[2], DateForm form)
{
    int64_t ticks = dt[0] & kTicksMask;
    if (form == DateForm::DateTime || ticks % kTicksPerDay != 0 || (form == DateForm::EndOfDay && ticks < kTicksPerDay))
        return format_datetime(dt);
    if (form == DateForm::Date) {
        std::string t = format_datetime(dt);   // YYYY-MM-DDT00:00:00, then the zone
        return t.substr(0, 10) + t.substr(19);
    }
    const int64_t before[2] = {dt[0] - kTicksPerDay, dt[1]};   // the kind's bits stay as they are
    std::string t = format_datetime(before);
    return t.substr(0, 11) + "24:00:00" + t.substr(19);
}

bool parse_datetime(const std::string& text, int64_t out[2], DateForm* form)
{
    const char* p = text.c_str();
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!digits(p, 4, y) || *p++ != '-' || !digits(p, 2, mo) || *p++ != '-' || !digits(p, 2, d))
        return false;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
        return false;
    int64_t fraction = 0;
    bool beyond = false;   // a digit other than 0 past the seventh of the fraction
    DateForm read = DateForm::Date;
    if (*p == 'T') {
        ++p;
        read = DateForm::DateTime;
        if (!digits(p, 2, h) || *p++ != ':' || !digits(p, 2, mi) || *p++ != ':' || !digits(p, 2, s))
            return false;
        if (h > 24 || mi > 59 || s > 59)
            return false;
        if (*p == '.') {
            ++p;
            // XML Schema allows any number of digits; a value holds ticks (seven), the rest is cut.
            int n = 0;
            for (; *p >= '0' && *p <= '9'; ++p, ++n) {
                if (n < 7)
                    fraction = fraction * 10 + (*p - '0');
                else
                    beyond = beyond || *p != '0';
            }
            if (!n)
                return false;
            for (; n < 7; ++n)
                fraction *= 10;
        }
        // XML Schema's 24:00:00 (only exactly) is the first instant of the next day
        if (h == 24 && (mi || s || fraction || beyond))
            return false;
        if (h == 24)
            read = DateForm::EndOfDay;
    }
    int64_t kind = 0, offset = 0;
    if (*p == 'Z') {
        kind = 1;
        ++p;
    } else if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1, oh, om;
        if (!digits(p, 2, oh) || *p++ != ':' || !digits(p, 2, om) || oh > 14 || om > 59 || (oh == 14 && om))
            return false;
        kind = 2;
        offset = sign * (oh * 60 + om) * 60 * kTicksPerSecond;
    }
    if (*p)
        return false;
    int64_t ticks = (days_from_civil(y, mo, d) + kDaysTo1970) * kTicksPerDay +
                    ((h * 60 + mi) * 60 + s) * kTicksPerSecond + fraction;
    if (ticks < 0 || ticks > kMaxTicks)
        return false;
    out[0] = ticks | static_cast<int64_t>(static_cast<uint64_t>(kind) << 62);
    out[1] = offset;
    if (form)
        *form = read;
    return true;
}

}  // namespace standin
