/*
 * Keeps the registries of class specs, enum specs and computed properties, and answers type
 * questions about objects behind handles from them. Registration fills the tables by name; a
 * lookup of a class or enum that misses asks for the assembly part to be loaded and then searches
 * again. Casts resolve a handle, take the class of its object and walk the base names up through
 * the same class table. A separate table links objects to their holders without keeping either
 * alive.
 */
#include "classes.h"

#include "parts.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace standin {

namespace {

// By managed name; the names are static data of the generated specs.
std::unordered_map<std::string_view, const ClassSpec*>& specs()
{
    static auto* m = new_table<std::unordered_map<std::string_view, const ClassSpec*>>(1024);
    return *m;
}

std::unordered_map<std::string_view, const EnumSpec*>& enum_specs()
{
    static auto* m = new_table<std::unordered_map<std::string_view, const EnumSpec*>>(128);
    return *m;
}

// Null has two meanings here: the handle resolves to nothing, which raises only when report is
// set, or it resolves to an object that is not an instance, which never raises here.
const ClassSpec* instance_class(handle h, bool report)
{
    auto obj = resolve(h);
    if (!obj) {
        if (report)
            raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
        return nullptr;
    }
    Instance* inst = obj->as_instance();
    return inst ? inst->cls : nullptr;
}

// The spec of a class's base, looked up by name once.
const ClassSpec* base_of(const ClassSpec& cls)
{
    if (!cls.base)
        return nullptr;
    static auto* bases = new_table<std::unordered_map<const ClassSpec*, const ClassSpec*>>(1024);
    auto it = bases->find(&cls);
    if (it != bases->end())
        return it->second;
    const ClassSpec* base = find_class_spec(cls.base);
    // Only a found base is cached, so a name that fails now is looked up again on the next call.
    if (base)
        bases->emplace(&cls, base);
    return base;
}

std::map<std::string, ComputedProperty>& computed_properties()
{
    // Allocated and never deleted, so the table stays usable while other static objects are
    // destroyed at exit.
    static auto* m = new std::map<std::string, ComputedProperty>();
    return *m;
}

}  // namespace

const ComputedProperty kComputedUnresolved = {nullptr, nullptr};

// A second registration under the same owner and name overwrites the entry in place. Map nodes do
// not move, so pointers that resolve_computed has stored in a PropSpec stay valid as more entries
// are added.
void register_computed(const char* owner, const char* managed, ComputedProperty c)
{
    computed_properties()[std::string(owner) + "." + managed] = c;
}

// Stores its answer in the property itself, with null meaning that no computed property is
// registered. The part is loaded before the search, so that a null is not recorded too early.
const ComputedProperty* resolve_computed(const PropSpec& p)
{
    if (!load_document_part())
        return nullptr;   // the failure is pending; the property is looked up again next time
    auto it = computed_properties().find(std::string(p.owner) + "." + p.managed);
    p.computed = it == computed_properties().end() ? nullptr : &it->second;
    return p.computed;
}

// The table keeps a view of the name and a pointer to the spec, not copies, so both must live as
// long as the table.
void register_class_spec(const ClassSpec& spec)
{
    specs()[spec.managed] = &spec;
}

void register_enum_spec(const EnumSpec& spec)
{
    enum_specs()[spec.managed] = &spec;
}

const EnumSpec* find_enum_spec(const std::string& managed)
{
    auto it = enum_specs().find(managed);
    // The search is repeated after a load because loading may have registered the name and changed
    // the table.
    if (it == enum_specs().end() && load_assembly_part(false))
        it = enum_specs().find(managed);
    return it == enum_specs().end() ? nullptr : it->second;
}

const char* enum_member_name(const EnumSpec* e, int64_t value)
{
    for (int i = 0; e && i < e->member_count; ++i)
        if (e->members[i].value == value)
            return e->members[i].name;
    return nullptr;
}

const ClassSpec* find_class_spec(const std::string& managed)
{
    auto it = specs().find(managed);
    if (it == specs().end() && load_assembly_part(false))
        it = specs().find(managed);
    return it == specs().end() ? nullptr : it->second;
}

// A class counts as deriving from itself, and specs are compared by address, not by name. The
// depth limit ends a chain of bases that loops: the class and at most 63 ancestors are compared.
bool derives_from(const ClassSpec* cls, const ClassSpec& target)
{
    for (int depth = 0; cls && depth < 64; ++depth) {
        if (cls == &target)
            return true;
        cls = base_of(*cls);
    }
    return false;
}

namespace {

struct HolderLink {
    std::weak_ptr<Object> self;   // tells a live object from a later one at the same address
    std::weak_ptr<Object> holder;
};

std::unordered_map<const Object*, HolderLink>& holder_links()
{
    static auto* m = new std::unordered_map<const Object*, HolderLink>();
    return *m;
}

// A sweep runs when the table exceeds twice this number. From 64, the 129th link triggers one; if
// 100 links survive, the next comes at the 201st.
size_t links_kept = 64;   // the links after the last sweep (at least 64)

}  // namespace

void set_holder(const std::shared_ptr<Object>& obj, const std::shared_ptr<Object>& holder)
{
    auto& links = holder_links();
    links[obj.get()] = HolderLink{obj, holder};
    if (links.size() > 2 * links_kept) {   // forget the links of objects that are gone
        for (auto it = links.begin(); it != links.end();)
            it = it->second.self.expired() ? links.erase(it) : std::next(it);
        links_kept = std::max<size_t>(64, links.size());
    }
}

std::shared_ptr<Object> holder_of(const Object& obj)
{
    auto& links = holder_links();
    auto it = links.find(&obj);
    if (it == links.end())
        return nullptr;
    // An expired link locks to null and so differs too. This drops the entry of a dead object
    // whose address the present one has taken over, rather than returning the wrong holder.
    if (it->second.self.lock().get() != &obj) {
        links.erase(it);
        return nullptr;
    }
    return it->second.holder.lock();
}

// A receiver of another class than the declaring one: an object of a derived class, or a failure.
Instance* other_receiver(Object* obj, const ClassSpec& declaring)
{
    Instance* inst = obj ? obj->as_instance() : nullptr;
    if (!obj) {
        raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
        return nullptr;
    }
    // An object that is not an instance skips this test and ends in the cast exception below.
    if (inst && derives_from(inst->cls, declaring))
        return inst;
    raise_managed("System.InvalidCastException",
                  "Unable to cast object of type '" + obj->type + "' to type '" + declaring.managed + "'.");
    return nullptr;
}

// Weak, so an ordinary definition linked into the program replaces it. This fallback is a bare
// object that carries only the list's type name.
__attribute__((weak)) std::shared_ptr<Object> make_list(const std::string& element_full_name)
{
    return std::make_shared<Object>("System.Collections.Generic.List`1[" + element_full_name + "]");
}

__attribute__((weak)) bool assign_list(std::shared_ptr<Object>&, const std::string&, const void*)
{
    raise_managed("System.NotSupportedException", "lists are not available in this build");
    return false;
}

int32_t unavailable_entry()
{
    raise_managed("System.NotSupportedException", "this entry point is not served by the stand-in");
    return 0;
}

py_object* py_none()
{
    return reinterpret_cast<py_object* (*)()>(callbacks().obj_api[0])();
}

int32_t class_type_of(const ClassSpec& c, handle* out)
{
    *out = new_handle(std::make_shared<TypeObject>(c.managed));
    return 1;
}

// Returns 1 on success, 0 when the object is of another class, with no exception raised here and
// out left unwritten, and -1 with an exception for a handle that does not resolve. A null handle
// casts successfully to null.
int32_t class_cast(const ClassSpec& c, handle obj, handle* out)
{
    if (!obj) {
        *out = nullptr;
        return 1;
    }
    auto o = resolve(obj);
    if (!o) {
        raise_managed("System.ArgumentException", "The handle is not valid.");
        return -1;
    }
    if (!derives_from(instance_class(obj, false), c))
        return 0;
    *out = new_handle(o);
    return 1;
}

int32_t class_cast_to(const ClassSpec& c, const VariantCell* cell, handle* out)
{
    if (cell->kind != 0) {
        raise_managed("System.InvalidCastException", "value types do not convert");
        return -1;
    }
    return class_cast(c, cell->value, out);
}

// Makes a new handle to the same object with no class check. Failure returns 0 with an exception
// pending, unlike class_cast, where 0 means a plain mismatch.
int32_t class_reinterpret(handle obj, handle* out)
{
    auto o = resolve(obj);
    if (!o) {
        raise_managed("System.ArgumentException", "The handle is not valid.");
        return 0;
    }
    *out = new_handle(o);
    return 1;
}

int32_t class_is_assignable(const ClassSpec& c, handle obj)
{
    return derives_from(instance_class(obj, false), c) ? 1 : 0;
}

int32_t enum_type_of(const EnumSpec& e, handle* out)
{
    *out = new_handle(std::make_shared<TypeObject>(e.managed));
    return 1;
}

int32_t enum_no_cast(const void*, int32_t*)
{
    return 0;
}

// The object only has to resolve; the result comes from the spec, not from the object.
int32_t enum_reinterpret(const EnumSpec& e, handle obj, int32_t* out)
{
    if (!resolve(obj)) {
        raise_managed("System.ArgumentException", "The handle is not valid.");
        return 0;
    }
    *out = e.first_value;
    return 1;
}

int32_t enum_as_uni(int32_t, handle* out)
{
    *out = nullptr;
    return 1;
}

int32_t enum_is_assignable(handle)
{
    return 0;
}

}  // namespace standin
