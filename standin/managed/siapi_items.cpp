// Brelmo.Kestro.Interop.SiApi{Disposable,Enumerator,Enumerable,CntCollection,CntList,
// ReadOnlyCollectionBase,CollectionBase,Array,ArrayList}: the stand-in's managed collections and
// the entry points through which the module's wrappers use them.
//
// Where a managed list's behaviour is left open (negative or large indexes given to Insert, Pop
// and IndexBy, the order Sort uses), these lists do what a Python list does.
#include <algorithm>
#include <cstring>

#include "siapi.h"
#include "siapi_types.h"

namespace standin {
namespace siapi {

namespace {

std::vector<std::string>& call_log()
{
    static auto* v = new std::vector<std::string>();
    return *v;
}

std::string& misbehaviour()
{
    static auto* s = new std::string();
    return *s;
}

const char* flavor_type(Flavor f)
{
    switch (f) {
    case Flavor::List: return "Brelmo.Testing.ObjectList";
    case Flavor::Collection: return "Brelmo.Testing.ObjectCollection";
    case Flavor::ReadOnly: return "Brelmo.Testing.ReadOnlyItems";
    case Flavor::CollectionBase: return "Brelmo.Testing.Items";
    case Flavor::Array: return "System.Object[]";
    default: return "System.Collections.ArrayList";
    }
}

}  // namespace

int g_disposals = 0;

void note(const std::string& line)
{
    call_log().push_back(line);
}

bool misbehave(const char* what)
{
    if (misbehaviour() != what)
        return false;
    misbehaviour().clear();
    return true;
}

Items::Items(Flavor f, std::vector<Value> values) : Object(flavor_type(f)), flavor(f), v(std::move(values)) {}

std::shared_ptr<Items> make_items(Flavor flavor, std::vector<Value> values)
{
    return std::make_shared<Items>(flavor, std::move(values));
}

namespace {

// ---- enumerators ---------------------------------------------------------------------------

struct Enumerator : Object {
    explicit Enumerator(std::shared_ptr<Items> of)
        : Object("Brelmo.Testing.ItemsEnumerator"), items(std::move(of)), version(items->version) {}
    void dispose() override { ++g_disposals; }
    std::shared_ptr<Items> items;
    size_t next = 0;
    uint64_t version;
};

// ---- handles and arguments -----------------------------------------------------------------

void null_reference()
{
    raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
}

template <typename T>
std::shared_ptr<T> live(handle h)
{
    auto obj = std::dynamic_pointer_cast<T>(resolve(h));
    if (!obj)
        null_reference();
    return obj;
}

// The collection of a handle, held for the call: what an entry point does may call back into
// Python, and Python code may let the handle go.
std::shared_ptr<Items> items_of(handle h)
{
    return live<Items>(h);
}

bool fixed_size_refused(const std::shared_ptr<Items>& items)
{
    if (!items->fixed_size())
        return false;
    raise_managed("System.NotSupportedException", "Collection was of a fixed size.");
    return true;
}

void changed(const std::shared_ptr<Items>& items)
{
    ++items->version;
}

// A Python list index: negative counts from the end; clamped to [0, size] when `clamp`.
int64_t python_index(int64_t i, size_t size, bool clamp)
{
    int64_t n = static_cast<int64_t>(size);
    if (i < 0)
        i += n;
    if (clamp)
        i = i < 0 ? 0 : i > n ? n : i;
    return i;
}

// ---- the entry points ----------------------------------------------------------------------
//
// A value leaving a collection is destroyed only once the entry point is done with the collection:
// an object's last reference may be a stream over a Python file, whose release calls back into
// Python, and that code may change the collection. So a removal moves the value out to a local
// first. Likewise a value is copied before its Python object is made.

int32_t SqLength(handle h)
{
    if (misbehave("length-silent"))
        return -1;
    auto items = items_of(h);
    return items ? static_cast<int32_t>(items->v.size()) : -1;
}

int32_t SqContains(handle h, const Cell* cell)
{
    auto items = items_of(h);
    Value v;
    if (!items || !from_cell(cell, v))
        return 0;
    return std::any_of(items->v.begin(), items->v.end(), [&](const Value& x) { return equal(x, v); }) ? 1 : 0;
}

int32_t CountOf(handle h, const Cell* cell)
{
    auto items = items_of(h);
    Value v;
    if (!items || !from_cell(cell, v))
        return 0;
    return static_cast<int32_t>(std::count_if(items->v.begin(), items->v.end(), [&](const Value& x) { return equal(x, v); }));
}

int32_t SqGetItem(handle h, int32_t i, py_object** out)
{
    if (misbehave("getitem-silent"))
        return 5;
    auto items = items_of(h);
    if (!items)
        return -1;
    if (i < 0 || static_cast<size_t>(i) >= items->v.size())
        return 2;
    Value v = items->v[i];   // a copy: making the Python object calls back into Python
    *out = to_python(v);
    return *out ? 0 : -1;
}

py_object* SqGetItemNoCheck(handle h, int32_t i)
{
    auto items = items_of(h);
    if (!items)
        return nullptr;
    if (i < 0 || static_cast<size_t>(i) >= items->v.size()) {
        raise_managed("System.ArgumentOutOfRangeException", "Index was out of range.");
        return nullptr;
    }
    Value v = items->v[i];
    return to_python(v);
}

int32_t SqSetItem(handle h, int32_t i, const Cell* cell)
{
    auto items = items_of(h);
    Value v;
    if (!items || !from_cell(cell, v))
        return -1;
    if (i < 0 || static_cast<size_t>(i) >= items->v.size())
        return 2;
    std::swap(items->v[i], v);   // the replaced value goes on return
    changed(items);
    return 0;
}

void SqSetItemNoCheck(handle h, int32_t i, const Cell* cell)
{
    note("SqSetItemNoCheck", i);
    if (SqSetItem(h, i, cell) == 2)
        raise_managed("System.ArgumentOutOfRangeException", "Index was out of range.");
}

void Add(handle h, const Cell* cell)
{
    auto items = items_of(h);
    Value v;
    if (!items || fixed_size_refused(items) || !from_cell(cell, v))
        return;
    items->v.push_back(std::move(v));
    changed(items);
}

void Insert(handle h, int32_t i, const Cell* cell)
{
    auto items = items_of(h);
    Value v;
    if (!items || fixed_size_refused(items) || !from_cell(cell, v))
        return;
    items->v.insert(items->v.begin() + python_index(i, items->v.size(), true), std::move(v));
    changed(items);
}

int32_t Remove(handle h, const Cell* cell)
{
    auto items = items_of(h);
    Value v;
    if (!items || fixed_size_refused(items) || !from_cell(cell, v))
        return 0;
    auto it = std::find_if(items->v.begin(), items->v.end(), [&](const Value& x) { return equal(x, v); });
    if (it == items->v.end())
        return 0;
    Value gone = std::move(*it);
    items->v.erase(it);
    changed(items);
    return 1;
}

int32_t RemoveAt(handle h, int32_t i)
{
    auto items = items_of(h);
    if (!items || fixed_size_refused(items))
        return -1;
    if (i < 0 || static_cast<size_t>(i) >= items->v.size())
        return 2;
    Value gone = std::move(items->v[i]);
    items->v.erase(items->v.begin() + i);
    changed(items);
    return 0;
}

int32_t Pop(handle h, int32_t given, int32_t index, py_object** out)
{
    note("Pop", given, index);
    auto items = items_of(h);
    if (!items || fixed_size_refused(items))
        return -1;
    if (items->v.empty())
        return 1;
    int64_t i = given ? python_index(index, items->v.size(), false) : static_cast<int64_t>(items->v.size()) - 1;
    if (i < 0 || i >= static_cast<int64_t>(items->v.size()))
        return 2;
    // The item leaves the list before its Python object is made (which calls back into Python).
    Value v = std::move(items->v[i]);
    items->v.erase(items->v.begin() + i);
    changed(items);
    *out = to_python(v);
    return *out ? 0 : -1;
}

void Clear(handle h)
{
    auto items = items_of(h);
    if (!items || fixed_size_refused(items))
        return;
    std::vector<Value> gone;
    gone.swap(items->v);
    changed(items);
}

// The items of a whole managed collection offered in a handle cell, or null.
std::shared_ptr<Items> offered(const Cell* cell)
{
    return cell->kind == 0 ? std::dynamic_pointer_cast<Items>(resolve(cell->value)) : nullptr;
}

int32_t SqInplaceConcat(handle h, const Cell* cell)
{
    note("SqInplaceConcat");
    auto items = items_of(h);
    if (!items || fixed_size_refused(items))
        return -1;
    auto source = offered(cell);
    if (!source)
        return 0;
    std::vector<Value> copy = source->v;   // the source may be the target
    items->v.insert(items->v.end(), copy.begin(), copy.end());
    changed(items);
    return 1;
}

void SqInplaceRepeat(handle h, int32_t n)
{
    note("SqInplaceRepeat", n);
    auto items = items_of(h);
    if (!items || fixed_size_refused(items))
        return;
    std::vector<Value> once = items->v;
    items->v.clear();
    for (int32_t k = 0; k < n; ++k)
        items->v.insert(items->v.end(), once.begin(), once.end());
    changed(items);
}

int32_t MpSetItems(handle h, const Cell* cell, int32_t start, int32_t n, int32_t step)
{
    note("MpSetItems", start, n, step);
    auto items = items_of(h);
    if (!items)
        return -1;
    auto source = offered(cell);
    if (!source || source->v.size() != static_cast<size_t>(n))
        return 0;
    // The positions were worked out from a length read before Python code ran (a slice bound's
    // __index__, say), which may have changed the list since: all are checked before any write.
    for (int32_t k = 0; k < n; ++k) {
        int64_t i = start + static_cast<int64_t>(k) * step;
        if (i < 0 || i >= static_cast<int64_t>(items->v.size())) {
            raise_managed("System.ArgumentOutOfRangeException", "Index was out of range.");
            return -1;
        }
    }
    std::vector<Value> copy = source->v;   // the source may be the target
    for (int32_t k = 0; k < n; ++k)
        std::swap(items->v[static_cast<size_t>(start + static_cast<int64_t>(k) * step)], copy[k]);
    changed(items);
    return 1;
}

// Removes `count` items from `start` on, `step` apart (a negative step walks backwards).
void remove_run(handle h, int32_t start, int32_t count, int32_t step)
{
    auto items = items_of(h);
    if (!items || fixed_size_refused(items))
        return;
    std::vector<bool> gone(items->v.size(), false);
    for (int64_t k = 0, i = start; k < count; ++k, i += step) {
        if (i < 0 || i >= static_cast<int64_t>(items->v.size())) {
            raise_managed("System.ArgumentOutOfRangeException", "Index was out of range.");
            return;
        }
        gone[static_cast<size_t>(i)] = true;
    }
    std::vector<Value> kept;
    for (size_t i = 0; i < items->v.size(); ++i)
        if (!gone[i])
            kept.push_back(std::move(items->v[i]));
    items->v.swap(kept);
    changed(items);
}

void MpRemoveItems(handle h, int32_t start, int32_t count, int32_t step)
{
    note("MpRemoveItems", start, count, step);
    remove_run(h, start, count, step);
}

// The array list names a contiguous run by its first item.
void ArrayListMpRemoveItems(handle h, int32_t start, int32_t count, int32_t step)
{
    note("MpRemoveItems", start, count, step);
    if (step == -1)
        remove_run(h, start, count, 1);
    else
        remove_run(h, start, count, step);
}

void Reverse(handle h)
{
    if (auto items = items_of(h)) {
        std::reverse(items->v.begin(), items->v.end());
        changed(items);
    }
}

void Sort(handle h, int32_t reversed)
{
    note("Sort", reversed);
    auto items = items_of(h);
    if (!items)
        return;
    bool comparable = true;
    std::vector<Value> sorted = items->v;
    // Stable, and a reversed sort keeps equal items in their order, as a Python list does.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Value& a, const Value& b) {
        int order = 0;
        if (!compare(a, b, order))
            comparable = false;
        return reversed ? order > 0 : order < 0;
    });
    if (!comparable) {
        raise_managed("System.InvalidOperationException", "Failed to compare two elements in the array.");
        return;
    }
    items->v.swap(sorted);
    changed(items);
}

int32_t IndexBy(handle h, int32_t start_given, int32_t start, int32_t stop_given, int32_t stop, const Cell* cell)
{
    note("IndexBy", start_given, start, stop_given, stop);
    auto items = items_of(h);
    Value v;
    if (!items || !from_cell(cell, v))
        return -1;
    size_t size = items->v.size();
    int64_t from = start_given ? python_index(start, size, true) : 0;
    int64_t to = stop_given ? python_index(stop, size, true) : static_cast<int64_t>(size);
    for (int64_t i = from; i < to; ++i)
        if (equal(items->v[static_cast<size_t>(i)], v))
            return static_cast<int32_t>(i);
    return -1;
}

void EnsureCapacity(handle h, int32_t n)
{
    note("EnsureCapacity", n);
    if (auto items = items_of(h)) {
        if (n < 0)
            raise_managed("System.ArgumentOutOfRangeException", "Capacity must not be negative.");
        else
            items->v.reserve(items->v.size() + static_cast<size_t>(n));
    }
}

int32_t GetEnumerator(handle h, ObjectOutCell* out)
{
    auto items = items_of(h);
    if (!items)
        return -1;
    if (misbehave("no-enumerator"))
        return 0;
    auto e = std::make_shared<Enumerator>(std::static_pointer_cast<Items>(resolve(h)));
    out->h = new_handle(e);
    out->type_key = type_key(e->type);
    return 0;
}

int32_t MoveNext(handle h, py_object** out)
{
    if (misbehave("movenext-silent"))
        return 7;
    auto e = live<Enumerator>(h);
    if (!e)
        return -1;
    if (e->version != e->items->version) {
        raise_managed("System.InvalidOperationException",
                      "Collection was modified; enumeration operation may not execute.");
        return -1;
    }
    if (e->next >= e->items->v.size())
        return 1;
    Value v = e->items->v[e->next++];
    *out = to_python(v);
    return *out ? 0 : -1;
}

// CreateInstanceFromPy*: a managed list read from a Python list, sequence or iterable.
template <int SourceKind>
int32_t CreateInstance(py_object* source, handle* out)
{
    std::vector<Value> values;
    if (!read_python_items(SourceKind, source, values))
        return -1;
    *out = new_handle(make_items(Flavor::List, std::move(values)));
    return 0;
}

// ---- the classes ---------------------------------------------------------------------------

bool is_items(const Object* o, std::initializer_list<Flavor> flavors)
{
    auto* items = dynamic_cast<const Items*>(o);
    return items && std::find(flavors.begin(), flavors.end(), items->flavor) != flavors.end();
}

struct DisposableIfc {
    static constexpr const char* type = "System.IDisposable";
    static bool matches(const Object* o) { return dynamic_cast<const Enumerator*>(o) || is_stream(o); }
};
struct EnumeratorIfc {
    static constexpr const char* type = "System.Collections.IEnumerator";
    static bool matches(const Object* o) { return dynamic_cast<const Enumerator*>(o); }
};
struct EnumerableIfc {
    static constexpr const char* type = "System.Collections.IEnumerable";
    static bool matches(const Object* o) { return dynamic_cast<const Items*>(o); }
};
struct CollectionIfc {
    static constexpr const char* type = "System.Collections.ICollection";
    static bool matches(const Object* o) { return dynamic_cast<const Items*>(o); }
};
struct ListIfc {
    static constexpr const char* type = "System.Collections.IList";
    static bool matches(const Object* o)
    {
        return is_items(o, {Flavor::List, Flavor::CollectionBase, Flavor::Array, Flavor::ArrayList});
    }
};
struct ReadOnlyIfc {
    static constexpr const char* type = "System.Collections.ReadOnlyCollectionBase";
    static bool matches(const Object* o) { return is_items(o, {Flavor::ReadOnly}); }
};
struct CollectionBaseIfc {
    static constexpr const char* type = "System.Collections.CollectionBase";
    static bool matches(const Object* o) { return is_items(o, {Flavor::CollectionBase}); }
};
struct ArrayIfc {
    static constexpr const char* type = "System.Array";
    static bool matches(const Object* o) { return is_items(o, {Flavor::Array}); }
};
struct ArrayListIfc {
    static constexpr const char* type = "System.Collections.ArrayList";
    static bool matches(const Object* o) { return is_items(o, {Flavor::ArrayList}); }
};

#define E(name) {#name, reinterpret_cast<void*>(&name)}
#define CREATE(name, kind) {#name, reinterpret_cast<void*>(&CreateInstance<kind>)}

const MethodEntry kDisposable[] = {BRELMO_SIAPI_TYPE_ENTRIES(DisposableIfc)};
const MethodEntry kEnumerator[] = {E(MoveNext), BRELMO_SIAPI_TYPE_ENTRIES(EnumeratorIfc)};
const MethodEntry kEnumerable[] = {E(GetEnumerator), CREATE(CreateInstanceFromPyIterable, 4),
                                   BRELMO_SIAPI_TYPE_ENTRIES(EnumerableIfc)};
const MethodEntry kCollection[] = {E(SqLength), E(SqContains), E(CountOf), CREATE(CreateInstanceFromPyList, 2),
                                   CREATE(CreateInstanceFromPyIterable, 4), BRELMO_SIAPI_TYPE_ENTRIES(CollectionIfc)};
const MethodEntry kList[] = {
    E(SqGetItem), E(SqGetItemNoCheck), E(SqSetItem), E(SqSetItemNoCheck), E(Add), E(Insert), E(Remove), E(RemoveAt),
    E(Pop), E(Clear), E(SqInplaceConcat), E(SqInplaceRepeat), E(MpSetItems), E(MpRemoveItems), E(Reverse), E(Sort),
    E(IndexBy), E(SqContains), E(CountOf), CREATE(CreateInstanceFromPyList, 2),
    CREATE(CreateInstanceFromPySequence, 3), BRELMO_SIAPI_TYPE_ENTRIES(ListIfc)};
const MethodEntry kReadOnly[] = {CREATE(CreateInstanceFromPyList, 2), CREATE(CreateInstanceFromPySequence, 3),
                                 BRELMO_SIAPI_TYPE_ENTRIES(ReadOnlyIfc), BRELMO_SIAPI_REINTERPRET(ReadOnlyIfc)};
const MethodEntry kCollectionBase[] = {CREATE(CreateInstanceFromPyList, 2), CREATE(CreateInstanceFromPySequence, 3),
                                       BRELMO_SIAPI_TYPE_ENTRIES(CollectionBaseIfc),
                                       BRELMO_SIAPI_REINTERPRET(CollectionBaseIfc)};
const MethodEntry kArray[] = {
    E(SqLength), E(SqContains), E(SqGetItem), E(SqGetItemNoCheck), E(SqSetItem), {"SqSetItemNoChek", reinterpret_cast<void*>(&SqSetItemNoCheck)},
    E(MpSetItems), E(Reverse), E(Sort), E(IndexBy), E(CountOf), CREATE(CreateInstanceFromPyList, 2),
    CREATE(CreateInstanceFromPySequence, 3), BRELMO_SIAPI_TYPE_ENTRIES(ArrayIfc), BRELMO_SIAPI_REINTERPRET(ArrayIfc)};
const MethodEntry kArrayList[] = {
    E(SqLength), E(Add), E(Remove), E(Clear), E(SqContains), E(SqGetItem), E(SqGetItemNoCheck), E(SqSetItem),
    {"SqSetItemNoChek", reinterpret_cast<void*>(&SqSetItemNoCheck)}, E(Insert), E(RemoveAt), E(Pop),
    E(SqInplaceConcat), E(SqInplaceRepeat), E(MpSetItems), {"MpRemoveItems", reinterpret_cast<void*>(&ArrayListMpRemoveItems)},
    E(Reverse), E(Sort), E(IndexBy), E(CountOf), E(EnsureCapacity), CREATE(CreateInstanceFromPyList, 2),
    CREATE(CreateInstanceFromPySequence, 3), BRELMO_SIAPI_TYPE_ENTRIES(ArrayListIfc),
    BRELMO_SIAPI_REINTERPRET(ArrayListIfc)};

ClassRegistration r1("Brelmo.Kestro.Interop.SiApiDisposable", kDisposable);
ClassRegistration r2("Brelmo.Kestro.Interop.SiApiEnumerator", kEnumerator);
ClassRegistration r3("Brelmo.Kestro.Interop.SiApiEnumerable", kEnumerable);
ClassRegistration r4("Brelmo.Kestro.Interop.SiApiCntCollection", kCollection);
ClassRegistration r5("Brelmo.Kestro.Interop.SiApiCntList", kList);
ClassRegistration r6("Brelmo.Kestro.Interop.SiApiReadOnlyCollectionBase", kReadOnly);
ClassRegistration r7("Brelmo.Kestro.Interop.SiApiCollectionBase", kCollectionBase);
ClassRegistration r8("Brelmo.Kestro.Interop.SiApiArray", kArray);
ClassRegistration r9("Brelmo.Kestro.Interop.SiApiArrayList", kArrayList);

// Wraps a new handle to the object as the list wrapper of its kind (arrays and array lists as
// theirs); other objects travel in a list wrapper, to be cast by the test.
py_object* hand_over(std::shared_ptr<Object> obj)
{
    auto* items = dynamic_cast<Items*>(obj.get());
    int which = items && items->flavor == Flavor::Array ? 10 : items && items->flavor == Flavor::ArrayList ? 9 : 8;
    return entry<py_object* (*)(handle)>(kOlist, which)(new_handle(std::move(obj)));
}

}  // namespace

py_object* hand_over_object(std::shared_ptr<Object> obj)
{
    return hand_over(std::move(obj));
}

}  // namespace siapi
}  // namespace standin

using namespace standin::siapi;

// A new managed collection of the named flavor ("list", "collection", "readonly", "colbase",
// "array", "arraylist") holding the items of a Python list (2), sequence (3) or iterable (4),
// read through the module's callbacks; handed to Python through the list-writing callbacks.
STANDIN_EXPORT standin::py_object* standin_interop_new(const char* flavor, int source_kind, standin::py_object* source)
{
    static const struct {
        const char* name;
        Flavor flavor;
    } kFlavors[] = {{"list", Flavor::List}, {"collection", Flavor::Collection}, {"readonly", Flavor::ReadOnly},
                    {"colbase", Flavor::CollectionBase}, {"array", Flavor::Array}, {"arraylist", Flavor::ArrayList}};
    for (const auto& f : kFlavors) {
        if (std::strcmp(f.name, flavor) == 0) {
            std::vector<Value> values;
            if (!read_python_items(source_kind, source, values))
                return nullptr;
            return hand_over(make_items(f.flavor, std::move(values)));
        }
    }
    standin::raise_managed("System.ArgumentException", std::string("unknown flavor ") + flavor);
    return nullptr;
}

// The entry points called since the last call, one per line, written into buf; clears the log.
STANDIN_EXPORT int standin_interop_log(char* buf, int cap)
{
    std::string text;
    for (const std::string& line : standin::siapi::call_log())
        text += line + "\n";
    standin::siapi::call_log().clear();
    int n = static_cast<int>(text.size()) < cap - 1 ? static_cast<int>(text.size()) : cap - 1;
    if (n >= 0) {
        std::memcpy(buf, text.data(), static_cast<size_t>(n));
        buf[n] = '\0';
    }
    return n;
}

STANDIN_EXPORT int standin_interop_disposals()
{
    return g_disposals;
}

// Makes the next matching entry point misbehave once: "length-silent" (SqLength fails without
// an error), "getitem-silent" (SqGetItem answers an undocumented status), "movenext-silent"
// (MoveNext does), "no-enumerator" (GetEnumerator gives none), "typeof-fails-holding" and
// "cast-fails-holding" (btp_TypeOf, btp_CastTo or btp_CastAs report a failure after writing a
// new handle to their out cell).
STANDIN_EXPORT void standin_interop_misbehave(const char* what)
{
    standin::siapi::misbehaviour() = what ? what : "";
}
