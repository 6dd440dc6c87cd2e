// The behaviour of the stand-in's constructors, methods, static members and collections.
#include "members.h"

#include "parts.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "generic_list.h"

namespace standin {

// Kept equal to "the script map is not empty" by standin_script, so script_of and control_of can
// skip building keys and searching while no control is set.
bool any_control = false;
bool logging_members = false;

std::shared_ptr<Object> new_instance_of(const char* managed)
{
    const ClassSpec* c = find_class_spec(managed);
    if (!c)
        return nullptr;
    return std::make_shared<Instance>(*c);
}

namespace {

// This map and the other tables in this namespace are allocated on first use and never destroyed.
// Code that runs during static initialisation or at exit can therefore still reach them.
std::map<std::string, std::string>& scripts()
{
    static auto* m = new std::map<std::string, std::string>();
    return *m;
}


std::map<std::string, Behaviour>& behaviours()
{
    static auto* m = new std::map<std::string, Behaviour>();
    return *m;
}

// Finds the behaviour registered for a member and caches the answer in the spec, including the
// answer that there is none. A behaviour registered under this key after that first successful
// lookup is not picked up.
Behaviour behaviour_of(const MemberSpec& m)
{
    if (!m.looked_up) {
        // The load has to come before the search, because a part registers its behaviours while it
        // is being loaded.
        if (!load_document_part())
            return nullptr;   // the failure is pending; the member is looked up again next time
        auto it = behaviours().find(m.key);
        // The spec is declared ahead of the Behaviour type, so it holds the function as an untyped
        // pointer. The return below casts it back to the same type, and it must be that exact type
        // for the call to be valid.
        m.behaviour = it == behaviours().end() ? nullptr : reinterpret_cast<const void*>(it->second);
        m.looked_up = true;
    }
    return reinterpret_cast<Behaviour>(const_cast<void*>(m.behaviour));
}

std::vector<std::string>& member_log()
{
    static auto* v = new std::vector<std::string>();
    return *v;
}

// The control of an entry: empty when none is set.
std::string script_of(const std::string& key)
{
    if (!any_control)
        return std::string();
    auto it = scripts().find(key);
    return it == scripts().end() ? std::string() : it->second;
}

// Only reports the failure. The caller still has to stop or return its result, which is what lets
// "raise-after" reuse it once the work is done.
void scripted_failure(const std::string& key)
{
    raise_managed("System.InvalidOperationException", "Scripted failure of " + key + ".");
}

std::string quoted(const std::u16string& text)
{
    return "'" + to_utf8(text) + "'";
}

// Cuts at the last dot, so "A.B.Item" becomes "Item"; a name without a dot comes back whole.
std::string short_type(const std::string& full)
{
    size_t dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

// Values of static fields that were changed at run time, by full name. static_field falls back to
// the spec's initial value for a name that has no entry here.
std::map<std::string, int64_t>& static_values()
{
    static auto* m = new std::map<std::string, int64_t>();
    return *m;
}

std::u16string& cache_folder()
{
    static auto* s = new std::u16string();
    return *s;
}

// The items of a collection object, made on first use.
std::shared_ptr<Object> items_of(Instance* inst)
{
    inst->refresh_items();
    // The list is stored in the instance and returned as a shared pointer, so appending to or
    // setting in the result changes the collection itself.
    if (!inst->items)
        inst->items = make_list(inst->cls->element);
    return inst->items;
}

// A new item for an Add method of a collection: the class the method names ("AddLabelLinkbaseRef"
// adds a LabelLinkbaseRef) when there is one, else the element class; string arguments are stored
// in the item's properties of the same name.
std::shared_ptr<Object> new_item(const MemberSpec& m, const std::string& element, Arg* args, int count)
{
    // Takes the text after the last underscore of the key. With "Refs.btp_AddLabelRef" entry
    // points at "_AddLabelRef", the comparison sees "Add", and entry + 4 leaves "LabelRef". A
    // plain "Add" leaves an empty name, which selects the element class.
    const char* entry = std::strrchr(m.key, '_');
    std::string named = entry && std::strncmp(entry + 1, "Add", 3) == 0 ? std::string(entry + 4) : std::string();
    const ClassSpec* cls = nullptr;
    if (!named.empty()) {
        // Keeps the trailing dot, so element "A.B.Ref" gives "A.B." and the candidate
        // "A.B.LabelRef". An element without a dot gives an empty prefix, since npos + 1 wraps to
        // 0.
        std::string ns = element.substr(0, element.rfind('.') + 1);
        const ClassSpec* candidate = find_class_spec(ns + named);
        const ClassSpec* base = find_class_spec(element);
        // A class that merely shares the name but does not derive from the element class is passed
        // over, so the list does not receive an item of a foreign type.
        if (candidate && base && derives_from(candidate, *base))
            cls = candidate;
    }
    if (!cls)
        cls = find_class_spec(element);
    if (!cls)
        return nullptr;
    auto item = std::make_shared<Instance>(*cls);
    // Only string arguments whose parameter names a property are stored; others are ignored
    // without a failure.
    for (int i = 0; i < count; ++i)
        if (m.params[i].sets && args[i].kind == Kind::Str)
            item->value(m.params[i].sets) = args[i].value;
    return item;
}

// Notes the collection that holds an item.
void held_by(const std::shared_ptr<Object>& item, handle collection)
{
    if (item)
        set_holder(item, resolve(collection));
}

// Appends either the object passed in or a newly built item, and answers the number list_append
// returns. A single object argument is the item itself; with any other argument list the arguments
// describe an item to build.
Outcome do_add(const MemberSpec& m, Instance* coll, handle self, Arg* args, int count)
{
    Outcome o;
    const char* element = coll->cls->element;
    std::shared_ptr<Object> item;
    if (count == 1 && args[0].kind == Kind::Object) {
        item = args[0].value.obj;   // the item given (null allowed)
    } else {
        item = new_item(m, element, args, count);
        if (!item) {
            raise_managed("System.NotSupportedException", std::string("Cannot create an item of ") + element + ".");
            o.failed = true;
            return o;
        }
    }
    auto list = items_of(coll);
    // The holder is found again from the collection's handle, because set_holder takes a shared
    // pointer and coll is only a raw one. A null item has no holder to note.
    held_by(item, self);
    o.value.null = false;
    o.value.number = static_cast<int64_t>(list_append(list.get(), item));
    return o;
}

// The default answer of a method of this result kind, or the scripted one.
Outcome result_of(const MemberSpec& m, const std::string& script)
{
    // Without a "value:" script the defaults are 0 or false, the empty string, no object, and an
    // empty list. "raise" and "nothing" never get here, as perform handles them first.
    Outcome o;
    std::string v;
    bool given = script.compare(0, 6, "value:") == 0;
    if (given)
        v = script.substr(6);
    switch (m.result) {
    case Kind::Bool:
    case Kind::Int32:
    case Kind::UInt16:
    case Kind::Enum:
        o.value.null = false;
        // Parses leading decimal digits, so "value:12" gives 12, while text that is not a number,
        // such as "value:true", gives 0 and so false.
        o.value.number = given ? std::strtoll(v.c_str(), nullptr, 10) : 0;
        break;
    case Kind::Str:
        // Only "value:null" makes the string null. With no script or with "value:" alone, v is
        // empty and the answer is an empty string that is not null.
        o.value.null = given && v == "null";
        if (!o.value.null)
            o.value.text = to_u16(v);
        break;
    case Kind::Object:
        if (given && v == "new") {
            if (const ClassSpec* c = find_class_spec(m.result_type)) {
                o.value.obj = std::make_shared<Instance>(*c);
                o.value.null = false;
            }
        }
        break;
    case Kind::List:
        // The list exists even when "value:new" names an element class that has no spec; it then
        // just stays empty.
        if (!(given && v == "null")) {
            o.value.obj = make_list(m.result_type);
            o.value.null = false;
            if (given && v == "new") {
                if (const ClassSpec* c = find_class_spec(m.result_type))
                    list_append(o.value.obj.get(), std::make_shared<Instance>(*c));
            }
        }
        break;
    default:
        break;
    }
    return o;
}

}  // namespace

// A second registration under the same key replaces the first. Safe to call from static
// constructors, since the map is created on demand.
void register_behaviour(const char* key, Behaviour b)
{
    behaviours()[key] = b;
}

// ---- arguments -------------------------------------------------------------------------------

Arg decode(const StringCell* cell)
{
    Arg a;
    a.kind = Kind::Str;
    // A missing cell and the length 0xFFFFFFFF both mean null; a length of 0 is an empty string,
    // which stays distinct from null.
    a.value.null = !cell || cell->length == 0xFFFFFFFFu;
    if (!a.value.null)
        a.value.text = decode_cell(*cell);
    // The log text is built only while logging is on, to spare ordinary calls the conversion.
    // Nothing but the log may depend on it.
    if (logging_members)
        a.text = a.value.null ? "null" : quoted(a.value.text);
    return a;
}

Arg decode(handle h)
{
    Arg a;
    a.kind = Kind::Object;
    // A zero handle is a legitimate null argument and leaves ok true; only a nonzero handle that
    // no longer resolves is refused.
    if (!h) {
        a.text = "null";
        return a;
    }
    a.value.obj = resolve(h);
    if (!a.value.obj) {
        // No failure is raised here. perform reports it later, where the parameter's name is known
        // and after the call has been logged.
        a.ok = false;
        a.text = "stale";
        return a;
    }
    a.value.null = false;
    if (logging_members)
        a.text = "<" + short_type(a.value.obj->type) + ">";
    return a;
}

Arg decode(int32_t n)
{
    Arg a;
    a.kind = Kind::Int32;
    a.value.null = false;
    a.value.number = n;
    if (logging_members)
        a.text = std::to_string(n);
    return a;
}

Arg decode(int64_t datetime)
{
    Arg a;
    a.kind = Kind::DateTime;
    a.value.null = false;
    a.value.datetime[0] = datetime;
    if (logging_members)
        a.text = "dt:" + std::to_string(datetime);
    return a;
}

Arg decode(const VariantCell* stream)
{
    Arg a;
    a.kind = Kind::Stream;
    // Keeps the caller's cell and not a copy, so a behaviour must not hold on to the pointer
    // beyond the call.
    a.stream = stream;
    if (!stream) {
        a.text = "stream:none";
        return a;
    }
    // A Python stream has no managed object behind it: value.obj stays empty although the argument
    // is not null, and a behaviour has to read it through the cell.
    if (stream->kind == 2) {
        a.text = "stream:python";
        a.value.null = false;
        return a;
    }
    // Any other kind carries a handle, which follows the rules for object arguments, so a stale
    // one clears ok here too.
    Arg h = decode(static_cast<handle>(stream->value));
    a.ok = h.ok;
    a.value = h.value;
    a.text = "stream:" + h.text;
    return a;
}

// ---- members ---------------------------------------------------------------------------------

Outcome perform(const MemberSpec& m, handle self, Arg* args, int count)
{
    // Logged before any control or check, so a call that fails or is scripted to do nothing still
    // appears in the log.
    if (logging_members) {
        std::string line = m.key;
        for (int i = 0; i < count; ++i)
            line += " " + args[i].text;
        member_log().push_back(line);
    }

    std::string script = script_of(m.key);
    if (script == "raise") {
        scripted_failure(m.key);
        return failed();
    }
    if (script == "nothing") {
        Outcome o;
        o.nothing = true;
        return o;
    }
    // "raise-after value:5" leaves "value:5" after the 12 characters of "raise-after ";
    // "raise-after" alone has only 11 and leaves an empty script, so the ordinary work runs.
    bool after = script.compare(0, 11, "raise-after") == 0;
    // "raise-after value:<v>" answers <v> and then fails
    std::string value_script = after ? script.substr(script.size() > 12 ? 12 : script.size()) : script;
    Instance* inst = nullptr;
    // The receiver is checked before the arguments, so when both are bad the failure is about the
    // receiver. Constructors and static members skip this and run with a null inst.
    if (m.on_object && !(inst = receiver(self, *m.cls)))
        return failed();
    for (int i = 0; i < count; ++i) {
        if (!args[i].ok) {
            raise_managed("System.ArgumentException", std::string("The handle given for ") + m.params[i].name +
                                                          " is not valid.");
            return failed();
        }
    }
    Outcome o;
    // A scripted value bypasses the behaviour and does not even load the document part. It changes
    // the answer of Does::Script members only; the other cases below do their normal work.
    Behaviour b = value_script.compare(0, 6, "value:") == 0 ? nullptr : behaviour_of(m);
    if (b) {
        o = b(m, inst, args, count);
        if (!o.declined) {
            if (after)
                scripted_failure(m.key);
            return o;
        }
        // Starts from a fresh outcome, so nothing a declining behaviour filled in leaks into the
        // default answer.
        o = Outcome();
    }
    switch (m.does) {
    case Does::Construct: {
        auto obj = std::make_shared<Instance>(*m.cls);
        // Copies the whole value, null flag included, into each property a parameter names;
        // parameters that set nothing are accepted and dropped.
        for (int i = 0; i < count; ++i)
            if (m.params[i].sets)
                obj->value(m.params[i].sets) = args[i].value;
        o.value.null = false;
        o.value.obj = obj;
        break;
    }
    case Does::CollectionAdd:
        o = do_add(m, inst, self, args, count);
        break;
    case Does::EnableService:
        cache_folder() = args[0].value.text;
        // The folder is kept apart from the on/off value. A null folder records 0, which makes
        // local_cache_folder answer the empty string.
        static_values()[std::string(m.cls->managed) + ".Enable"] = args[0].value.null ? 0 : 1;
        break;
    case Does::Script:
        o = result_of(m, value_script);
        break;
    }
    // The work above has already taken effect and its result is still returned; the failure is
    // pending on top of it.
    if (after)
        scripted_failure(m.key);
    return o;
}

// Each answer takes a new handle, even for an object that already has one. Failed, "nothing" and
// null outcomes carry no object and all become a null handle.
handle answer_handle(const Outcome& o)
{
    return o.value.obj ? new_handle(o.value.obj) : nullptr;
}

py_object* answer_str(const Outcome& o)
{
    // A null pointer means there is no Python object to return, while a null managed string is a
    // real answer and becomes None.
    if (o.failed || o.nothing)
        return nullptr;
    if (o.value.null)
        return py_none();
    return callbacks().str_builder(o.value.text.data(), static_cast<int>(o.value.text.size()));
}

void answer_list(const Outcome& o, const char*, CollectionCell* out)
{
    // Leaves the cell untouched when there is no list, so the caller has to initialise it
    // beforehand.
    if (!o.value.obj)
        return;
    out->kind = 0;
    out->h = new_handle(o.value.obj);
    // The key comes from the list object's own type name, which is why the declared element
    // parameter is not used.
    out->type_key = type_key(o.value.obj->type);
}

// ---- collections -----------------------------------------------------------------------------

void log_member(const char* owner, const char* entry, const std::string& args)
{
    if (logging_members)
        member_log().push_back(std::string(owner) + "." + entry + args);
}

int32_t collection_count(const ClassSpec& cls, handle h)
{
    Instance* c = receiver(h, cls);
    return c ? static_cast<int32_t>(list_count(items_of(c).get())) : 0;
}

int32_t collection_get(const ClassSpec& cls, handle h, int32_t index, handle* out)
{
    log_member(cls.managed, "btp_SqGetItem", " " + std::to_string(index));
    // The control is looked at before the handle, so a scripted answer comes even when the handle
    // is stale.
    Control control = control_of(cls.managed, "", "btp_SqGetItem");
    if (control == Control::Raise) {
        control_failure(cls.managed, "", "btp_SqGetItem");
        return -1;
    }
    if (control == Control::Nothing)
        return 5;   // an undocumented status, without a failure
    Instance* c = receiver(h, cls);
    if (!c)
        return -1;
    auto list = items_of(c);
    // Status 2 means the index is out of range and is returned without raising a failure; -1 goes
    // with a failure. The sign is tested first because a negative index would turn into a huge
    // size_t.
    if (index < 0 || static_cast<size_t>(index) >= list_count(list.get()))
        return 2;
    // Reading the same item twice gives two different handles that resolve to one object. A null
    // item is a success with a null handle.
    auto item = list_item(list.get(), static_cast<size_t>(index));
    *out = item ? new_handle(item) : nullptr;
    return 0;
}

int32_t collection_set(const ClassSpec& cls, handle h, int32_t index, handle item)
{
    log_member(cls.managed, "btp_SqSetItem", " " + std::to_string(index) + (item ? " <item>" : " null"));
    Instance* c = receiver(h, cls);
    if (!c)
        return -1;
    std::shared_ptr<Object> obj;
    // A null item is allowed and stores null. Any other must resolve and derive from the
    // collection's element class, and this is checked before the index, so a wrong item raises
    // even when the index is also out of range.
    if (item) {
        obj = resolve(item);
        if (!obj) {
            raise_managed("System.ArgumentException", "The handle is not valid.");
            return -1;
        }
        const ClassSpec* element = find_class_spec(c->cls->element);
        Instance* inst = obj->as_instance();
        if (!element || !inst || !derives_from(inst->cls, *element)) {
            raise_managed("System.ArgumentException", std::string("The value is not a ") + c->cls->element + ".");
            return -1;
        }
    }
    auto list = items_of(c);
    if (index < 0 || static_cast<size_t>(index) >= list_count(list.get()))
        return 2;
    // Done only after all checks, so a refused item does not get this collection as its holder.
    held_by(obj, h);
    list_set(list.get(), static_cast<size_t>(index), obj);
    return 0;
}

// ---- static fields ---------------------------------------------------------------------------

std::string local_cache_folder()
{
    return static_values()[std::string("Brelmo.Finance.Xbrl.LocalCacheService.Enable")] ? to_utf8(cache_folder())
                                                                                          : std::string();
}

int64_t static_field(const StaticFieldSpec& f)
{
    std::string script = script_of(f.key);
    // A field read has no effect to finish first, so both modes fail the same way and answer 0.
    if (script == "raise" || script == "raise-after") {
        scripted_failure(f.key);
        return 0;
    }
    auto it = static_values().find(f.full_name);
    return it == static_values().end() ? f.initial : it->second;
}

// ---- controls of entries that are not members ------------------------------------------------

Control control_of(const char* owner, const char* prefix, const char* member, int64_t* value)
{
    if (!any_control)
        return Control::None;
    // With owner "Refs", an empty prefix and member "btp_SqGetItem" the key is
    // "Refs.btp_SqGetItem".
    std::string s = script_of(std::string(owner) + "." + prefix + member);
    if (s == "raise")
        return Control::Raise;
    if (s == "nothing")
        return Control::Nothing;
    if (s == "raise-after")
        return Control::RaiseAfter;
    // A "value:" script counts only for callers that pass somewhere to put the number; for the
    // rest it is as if no control were set.
    if (value && s.compare(0, 6, "value:") == 0) {
        *value = std::strtoll(s.c_str() + 6, nullptr, 10);
        return Control::Value;
    }
    return Control::None;
}

void control_failure(const char* owner, const char* prefix, const char* member)
{
    scripted_failure(std::string(owner) + "." + prefix + member);
}

}  // namespace standin

STANDIN_EXPORT void standin_script(const char* key, const char* mode)
{
    if (mode)
        standin::scripts()[key] = mode;
    else
        standin::scripts().erase(key);
    // Recomputed after both branches. An empty mode string still stores an entry, so only a null
    // mode removes one and can turn the flag off.
    standin::any_control = !standin::scripts().empty();
}

// Switches the member log on (1) or off (0); it starts off.
STANDIN_EXPORT void standin_log_members(int on)
{
    standin::logging_members = on != 0;
}

// The member log as lines; with a buffer, copies it (cut to cap) and clears it.
STANDIN_EXPORT int standin_member_log(char* buf, int cap)
{
    std::string all;
    for (const std::string& line : standin::member_log())
        all += line + "\n";
    // The full length without the terminating zero, returned even when the copy is cut. A call
    // with a null buffer just measures and keeps the log; the buffer then needs this length plus
    // one.
    int n = static_cast<int>(all.size());
    if (buf && cap > 0) {
        standin::member_log().clear();
        // Leaves room for the zero: with n = 10 and cap = 5, four bytes are copied and buf[4] ends
        // the text. The whole log has been cleared by then, so the cut part cannot be read again.
        int k = n < cap - 1 ? n : cap - 1;
        std::memcpy(buf, all.data(), static_cast<size_t>(k));
        buf[k] = 0;
    }
    return n;
}

// Hands Python a new object of a catalog class (an instance with property storage) through the
// object-writing callback, wrapped in the type registered for its class; null for an unknown class.
STANDIN_EXPORT standin::py_object* standin_new_instance(const char* managed)
{
    void*** tables = standin::callbacks().static_tables;
    auto obj = standin::new_instance_of(managed);
    // Checked before new_handle, so a failed call leaves no live handle behind.
    if (!tables || !obj)
        return nullptr;
    auto write = reinterpret_cast<standin::py_object* (*)(standin::handle, int64_t)>(tables[1][0]);
    return write(standin::new_handle(obj), standin::type_key(managed));
}
