// The behaviour of the stand-in's generic lists, enumerables and enumerators.
//
// Control (environment): BRELMO_STANDIN_LOG_GENERIC set (to anything) records every call of a
// list or enumerator entry point, with its numeric arguments, as
// "managed.call SiApiList_<H>.<Method> <args>".
#include "generic_list.h"

#include "parts.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace standin {

namespace {

std::string list_type_name(const GenericSpec& s)
{
    return std::string("System.Collections.Generic.List`1[") + s.element + "]";
}

std::string enumerator_type_name(const GenericSpec& s)
{
    return std::string("System.Collections.Generic.List`1+Enumerator[") + s.element + "]";
}

// By element type; the names are static data of the generated registrations.
std::unordered_map<std::string_view, const GenericSpec*>& specs()
{
    static auto* m = new_table<std::unordered_map<std::string_view, const GenericSpec*>>(512);
    return *m;
}

bool logging()
{
    static const bool on = std::getenv("BRELMO_STANDIN_LOG_GENERIC") != nullptr;
    return on;
}

// One element: a class object (null allowed), an enumeration value or a string (null allowed).
struct Item {
    bool null = true;
    std::shared_ptr<Object> obj;
    int32_t value = 0;
    std::u16string text;
};

struct ManagedList : Object {
    explicit ManagedList(const GenericSpec& s) : Object(list_type_name(s)), spec(&s) {}
    const GenericSpec* spec;
    std::vector<Item> items;
    uint64_t version = 0;   // changes with every change of the items
};

struct ManagedEnumerator : Object {
    ManagedEnumerator(const GenericSpec& s, std::shared_ptr<ManagedList> l)
        : Object(enumerator_type_name(s)), spec(&s), list(std::move(l)), version(list ? list->version : 0)
    {
    }
    const GenericSpec* spec;
    std::shared_ptr<ManagedList> list;   // null: an empty sequence
    uint64_t version;
    size_t next = 0;
};

void log_call(const ManagedList* l, const char* method, std::initializer_list<long long> args)
{
    if (!logging())
        return;
    std::string line = "managed.call ";
    const char* cls = l && l->spec->list_class ? l->spec->list_class : "SiApiList";
    const char* dot = std::strrchr(cls, '.');
    line += dot ? dot + 1 : cls;
    line += '.';
    line += method;
    for (long long a : args) {
        line += ' ';
        line += std::to_string(a);
    }
    record(line);
}

// The list of a handle, held for the call; null after reporting the failure.
std::shared_ptr<ManagedList> list_of(handle h)
{
    std::shared_ptr<Object> o = resolve(h);
    if (!o) {
        raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
        return nullptr;
    }
    auto l = std::dynamic_pointer_cast<ManagedList>(o);
    if (!l)
        raise_managed("System.InvalidCastException", "The object is not a managed list.");
    return l;
}

bool out_of_range(const ManagedList* l, int32_t index)
{
    return index < 0 || static_cast<size_t>(index) >= l->items.size();
}

void report_range(const char* what)
{
    raise_managed("System.ArgumentOutOfRangeException", std::string(what) + " was out of range.");
}

// A Python object reference managed code no longer needs.
void release_py(py_object* obj)
{
    if (obj)
        reinterpret_cast<void (*)(py_object*)>(callbacks().obj_api[2])(obj);
}

// ---- elements by kind -------------------------------------------------------------------------

// Code-point order of UTF-16 text (surrogate pairs sort above the rest of the BMP).
bool text_less(const std::u16string& a, const std::u16string& b)
{
    auto key = [](char16_t c) { return c >= 0xD800 ? (c >= 0xE000 ? c - 0x800 : c + 0x2000) : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return key(x) < key(y); });
}

template <ElementKind K>
struct Elem;

template <>
struct Elem<ElementKind::Class> {
    using In = handle;
    using Out = handle;
    using Cell = handle;
    static In in(Cell& c) { return c; }
    static bool read(In h, Item& it)
    {
        it = Item();
        if (!h)
            return true;
        it.obj = resolve(h);
        if (!it.obj) {
            raise_managed("System.ArgumentException", "The handle is not valid.");
            return false;
        }
        it.null = false;
        return true;
    }
    static Out write(const Item& it) { return it.null ? nullptr : new_handle(it.obj); }
    static bool unwritten(Out) { return false; }
    static bool equal(const Item& a, const Item& b) { return a.null == b.null && a.obj == b.obj; }
    static bool comparable(const std::vector<Item>& v) { return v.size() < 2; }
    static bool less(const Item&, const Item&) { return false; }
};

template <>
struct Elem<ElementKind::Enum> {
    using In = int32_t;
    using Out = int32_t;
    using Cell = int32_t;
    static In in(Cell& c) { return c; }
    static bool read(In v, Item& it)
    {
        it = Item();
        it.null = false;
        it.value = v;
        return true;
    }
    static Out write(const Item& it) { return it.value; }
    static bool unwritten(Out) { return false; }
    static bool equal(const Item& a, const Item& b) { return a.value == b.value; }
    static bool comparable(const std::vector<Item>&) { return true; }
    static bool less(const Item& a, const Item& b) { return a.value < b.value; }
};

template <>
struct Elem<ElementKind::String> {
    using In = const StringCell*;
    using Out = void*;
    using Cell = StringCell;
    static In in(Cell& c) { return &c; }
    static bool read(In cell, Item& it)
    {
        it = Item();
        if (cell->length == 0xFFFFFFFFu)
            return true;
        it.null = false;
        it.text = decode_cell(*cell);
        return true;
    }
    static Out write(const Item& it)
    {
        if (it.null)
            return py_none();
        return callbacks().str_builder(it.text.data(), static_cast<int>(it.text.size()));
    }
    static bool unwritten(Out o) { return o == nullptr; }   // the builder's error is pending
    static bool equal(const Item& a, const Item& b) { return a.null == b.null && a.text == b.text; }
    static bool comparable(const std::vector<Item>& v)
    {
        return v.size() < 2 || std::none_of(v.begin(), v.end(), [](const Item& i) { return i.null; });
    }
    static bool less(const Item& a, const Item& b) { return text_less(a.text, b.text); }
};

// Python semantics of a bound given to insert and index: counted from the end when negative,
// then clamped to the list.
size_t clamp_bound(int32_t bound, size_t n)
{
    long long b = bound;
    if (b < 0)
        b += static_cast<long long>(n);
    if (b < 0)
        b = 0;
    if (b > static_cast<long long>(n))
        b = static_cast<long long>(n);
    return static_cast<size_t>(b);
}

// The list of a source cell (a wrapped managed object) when it is a list of the same element type.
std::shared_ptr<ManagedList> same_list(const ManagedList* target, const VariantCell* source)
{
    if (!source || source->kind != 0 || !source->value)
        return nullptr;
    auto l = std::dynamic_pointer_cast<ManagedList>(resolve(source->value));
    return l && l->spec == target->spec ? l : nullptr;
}

template <ElementKind K>
struct ListEntriesOf {
    using E = Elem<K>;
    using In = typename E::In;
    using Out = typename E::Out;

    static int32_t SqLength(handle h)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqLength", {});
        if (silent_failure_requested("SqLength"))
            return -1;
        return l ? static_cast<int32_t>(l->items.size()) : -1;
    }
    static void Add(handle h, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "Add", {});
        Item it;
        if (l && E::read(e, it)) {
            l->items.push_back(std::move(it));
            ++l->version;
        }
    }
    static long find(const ManagedList* l, const Item& it, size_t from, size_t to)
    {
        for (size_t i = from; i < to && i < l->items.size(); ++i)
            if (E::equal(l->items[i], it))
                return static_cast<long>(i);
        return -1;
    }
    static int32_t Remove(handle h, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "Remove", {});
        Item it;
        if (!l || !E::read(e, it))
            return 0;
        long i = find(l.get(), it, 0, l->items.size());
        if (i < 0)
            return 0;
        l->items.erase(l->items.begin() + i);
        ++l->version;
        return 1;
    }
    static void Clear(handle h)
    {
        auto l = list_of(h);
        log_call(l.get(), "Clear", {});
        if (l) {
            l->items.clear();
            ++l->version;
        }
    }
    static int32_t SqContains(handle h, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqContains", {});
        Item it;
        return l && E::read(e, it) && find(l.get(), it, 0, l->items.size()) >= 0 ? 1 : 0;
    }
    static int32_t SqGetItem(handle h, int32_t index, Out* out)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqGetItem", {index});
        if (!l)
            return -1;
        if (out_of_range(l.get(), index))
            return 2;
        Item it = l->items[static_cast<size_t>(index)];   // a copy: writing calls back into Python
        *out = E::write(it);
        return 0;
    }
    static Out SqGetItemNoCheck(handle h, int32_t index)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqGetItemNoCheck", {index});
        if (!l)
            return Out();
        if (out_of_range(l.get(), index)) {
            report_range("Index");
            return Out();
        }
        Item it = l->items[static_cast<size_t>(index)];
        return E::write(it);
    }
    static int32_t SqSetItem(handle h, int32_t index, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqSetItem", {index});
        if (!l)
            return -1;
        if (out_of_range(l.get(), index))
            return 2;
        Item it;
        if (!E::read(e, it))
            return -1;
        l->items[static_cast<size_t>(index)] = std::move(it);
        ++l->version;
        return 0;
    }
    static void SqSetItemNoChek(handle h, int32_t index, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqSetItemNoChek", {index});
        if (!l)
            return;
        if (out_of_range(l.get(), index))
            return report_range("Index");
        Item it;
        if (E::read(e, it)) {
            l->items[static_cast<size_t>(index)] = std::move(it);
            ++l->version;
        }
    }
    static void Insert(handle h, int32_t index, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "Insert", {index});
        Item it;
        if (!l || !E::read(e, it))
            return;
        l->items.insert(l->items.begin() + static_cast<long>(clamp_bound(index, l->items.size())), std::move(it));
        ++l->version;
    }
    static int32_t RemoveAt(handle h, int32_t index)
    {
        auto l = list_of(h);
        log_call(l.get(), "RemoveAt", {index});
        if (!l)
            return -1;
        if (out_of_range(l.get(), index))
            return 2;
        l->items.erase(l->items.begin() + index);
        ++l->version;
        return 0;
    }
    static int32_t Pop(handle h, int32_t has_index, int32_t index, Out* out)
    {
        auto l = list_of(h);
        log_call(l.get(), "Pop", {has_index, index});
        if (!l)
            return -1;
        long long n = static_cast<long long>(l->items.size());
        if (n == 0)
            return 1;
        long long i = has_index ? index : n - 1;
        if (i < 0)
            i += n;
        if (i < 0 || i >= n)
            return 2;
        // The item is written out first and leaves the list only once it was: an item whose text
        // cannot be made a str stays where it is.
        Item it = l->items[static_cast<size_t>(i)];   // a copy: writing calls back into Python
        Out o = E::write(it);
        if (E::unwritten(o))
            return -1;
        l->items.erase(l->items.begin() + static_cast<long>(i));
        ++l->version;
        *out = o;
        return 0;
    }
    static int32_t SqInplaceConcat(handle h, const VariantCell* source)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqInplaceConcat", {source ? source->kind : -1});
        if (!l)
            return -1;
        auto src = same_list(l.get(), source);
        if (!src)
            return 0;
        std::vector<Item> copy = src->items;
        l->items.insert(l->items.end(), copy.begin(), copy.end());
        ++l->version;
        return 1;
    }
    static void SqInplaceRepeat(handle h, int32_t count)
    {
        auto l = list_of(h);
        log_call(l.get(), "SqInplaceRepeat", {count});
        if (!l)
            return;
        if (count <= 0) {
            l->items.clear();
        } else if (!l->items.empty()) {
            if (static_cast<long long>(l->items.size()) * count > INT32_MAX) {
                raise_managed("System.OutOfMemoryException", "Insufficient memory to continue the execution of the program.");
                return;
            }
            std::vector<Item> copy = l->items;
            for (int32_t k = 1; k < count; ++k)
                l->items.insert(l->items.end(), copy.begin(), copy.end());
        }
        ++l->version;
    }
    static int32_t MpSetItems(handle h, const VariantCell* source, int32_t start, int32_t count, int32_t step)
    {
        auto l = list_of(h);
        log_call(l.get(), "MpSetItems", {start, count, step});
        if (!l)
            return -1;
        auto src = same_list(l.get(), source);
        if (!src || static_cast<long long>(src->items.size()) != count)
            return 0;
        std::vector<Item> copy = src->items;
        for (int32_t k = 0; k < count; ++k) {
            long long i = static_cast<long long>(start) + static_cast<long long>(k) * step;
            if (i < 0 || i >= static_cast<long long>(l->items.size())) {
                report_range("Index");
                return -1;
            }
            l->items[static_cast<size_t>(i)] = copy[static_cast<size_t>(k)];
        }
        ++l->version;
        return 1;
    }
    static void MpRemoveItems(handle h, int32_t start, int32_t count, int32_t step)
    {
        auto l = list_of(h);
        log_call(l.get(), "MpRemoveItems", {start, count, step});
        if (!l || count <= 0)
            return;
        long long n = static_cast<long long>(l->items.size());
        if (step >= 0) {
            report_range("Step");
            return;
        }
        if (step == -1) {
            if (start < 0 || start + static_cast<long long>(count) > n)
                return report_range("Index");
            l->items.erase(l->items.begin() + start, l->items.begin() + start + count);
        } else {
            long long last = static_cast<long long>(start) + static_cast<long long>(count - 1) * step;
            if (start >= n || last < 0)
                return report_range("Index");
            for (int32_t k = 0; k < count; ++k)
                l->items.erase(l->items.begin() + (start + static_cast<long long>(k) * step));
        }
        ++l->version;
    }
    static void Reverse(handle h)
    {
        auto l = list_of(h);
        log_call(l.get(), "Reverse", {});
        if (l) {
            std::reverse(l->items.begin(), l->items.end());
            ++l->version;
        }
    }
    static void Sort(handle h, int32_t descending)
    {
        auto l = list_of(h);
        log_call(l.get(), "Sort", {descending});
        if (!l)
            return;
        if (!E::comparable(l->items)) {
            raise_managed("System.InvalidOperationException", "Failed to compare two elements in the array.");
            return;
        }
        if (descending)
            std::stable_sort(l->items.begin(), l->items.end(), [](const Item& a, const Item& b) { return E::less(b, a); });
        else
            std::stable_sort(l->items.begin(), l->items.end(), E::less);
        ++l->version;
    }
    static int32_t IndexBy(handle h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "IndexBy", {has_start, start, has_stop, stop});
        Item it;
        if (!l || !E::read(e, it))
            return -1;
        size_t n = l->items.size();
        size_t from = has_start ? clamp_bound(start, n) : 0;
        size_t to = has_stop ? clamp_bound(stop, n) : n;
        return static_cast<int32_t>(find(l.get(), it, from, to));
    }
    static int32_t CountOf(handle h, In e)
    {
        auto l = list_of(h);
        log_call(l.get(), "CountOf", {});
        Item it;
        if (!l || !E::read(e, it))
            return 0;
        return static_cast<int32_t>(std::count_if(l->items.begin(), l->items.end(),
                                                   [&](const Item& x) { return E::equal(x, it); }));
    }
    static void EnsureCapacity(handle h, int32_t count)
    {
        auto l = list_of(h);
        log_call(l.get(), "EnsureCapacity", {count});
        if (l && count < 0)
            report_range("Capacity");
    }

    static int32_t MoveNext(handle h, Out* out)
    {
        auto e = std::dynamic_pointer_cast<ManagedEnumerator>(resolve(h));
        if (logging())
            record("managed.call SiApiEnumerator.MoveNext");
        if (silent_failure_requested("MoveNext"))
            return -1;
        if (!e) {
            raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
            return -1;
        }
        if (e->list && e->list->version != e->version) {
            raise_managed("System.InvalidOperationException",
                          "Collection was modified; enumeration operation may not execute.");
            return -1;
        }
        if (!e->list || e->next >= e->list->items.size())
            return 1;
        Item it = e->list->items[e->next++];
        *out = E::write(it);
        return 0;
    }

    // Reads the items of a Python list (is_list) or sequence through the generic item callbacks.
    static bool read_python(const GenericSpec& s, py_object* seq, bool is_list, std::vector<Item>& items)
    {
        void*** tables = callbacks().generic_tables;
        using ListItem = int32_t (*)(py_object*, int32_t, typename E::Cell*);
        using SeqItem = int32_t (*)(py_object*, int32_t, py_object**, typename E::Cell*);
        auto list_item = reinterpret_cast<ListItem>(tables[s.callback][0]);
        auto seq_item = reinterpret_cast<SeqItem>(tables[generic_input_count() + s.callback][0]);
        for (int32_t i = 0; i < INT32_MAX; ++i) {
            typename E::Cell cell = typename E::Cell();
            py_object* item = nullptr;
            int32_t status = is_list ? list_item(seq, i, &cell) : seq_item(seq, i, &item, &cell);
            if (status == -2) {
                // The end: the IndexError the fetch raised is managed code's to clear.
                py_object* text = nullptr;
                StringCell text_cell = {0, 0, nullptr};
                if (callbacks().catch_and_clear(&text, &text_cell) == 0)
                    release_py(text);
                return true;
            }
            if (status != 0)
                return false;   // the refused item's error stays pending
            Item it;
            bool ok = E::read(E::in(cell), it);
            release_py(item);   // the item's value is copied: its reference goes back at once
            if (!ok)
                return false;
            items.push_back(std::move(it));
        }
        return true;
    }

    static const MethodEntry* list_table()
    {
        static const MethodEntry table[] = {
            {"SqLength", entry_fn(&SqLength)},
            {"Add", entry_fn(&Add)},
            {"Remove", entry_fn(&Remove)},
            {"Clear", entry_fn(&Clear)},
            {"SqContains", entry_fn(&SqContains)},
            {"SqGetItem", entry_fn(&SqGetItem)},
            {"SqGetItemNoCheck", entry_fn(&SqGetItemNoCheck)},
            {"SqSetItem", entry_fn(&SqSetItem)},
            {"SqSetItemNoChek", entry_fn(&SqSetItemNoChek)},
            {"Insert", entry_fn(&Insert)},
            {"RemoveAt", entry_fn(&RemoveAt)},
            {"Pop", entry_fn(&Pop)},
            {"SqInplaceConcat", entry_fn(&SqInplaceConcat)},
            {"SqInplaceRepeat", entry_fn(&SqInplaceRepeat)},
            {"MpSetItems", entry_fn(&MpSetItems)},
            {"MpRemoveItems", entry_fn(&MpRemoveItems)},
            {"Reverse", entry_fn(&Reverse)},
            {"Sort", entry_fn(&Sort)},
            {"IndexBy", entry_fn(&IndexBy)},
            {"CountOf", entry_fn(&CountOf)},
            {"EnsureCapacity", entry_fn(&EnsureCapacity)},
        };
        return table;
    }

    static const MethodEntry* enumerator_table()
    {
        static const MethodEntry table[] = {{"MoveNext", entry_fn(&MoveNext)}};
        return table;
    }
};

bool read_python(const GenericSpec& s, py_object* seq, bool is_list, std::vector<Item>& items)
{
    switch (s.kind) {
    case ElementKind::Class: return ListEntriesOf<ElementKind::Class>::read_python(s, seq, is_list, items);
    case ElementKind::Enum: return ListEntriesOf<ElementKind::Enum>::read_python(s, seq, is_list, items);
    default: return ListEntriesOf<ElementKind::String>::read_python(s, seq, is_list, items);
    }
}

const GenericSpec* spec_of(const std::string& element)
{
    auto it = specs().find(element);
    if (it == specs().end() && load_assembly_part(false))
        it = specs().find(element);
    return it == specs().end() ? nullptr : it->second;
}

struct ObjectOutCell {
    handle h;
    int64_t type_key;
};

}  // namespace

// ---- entry points that name the element type -----------------------------------------------------

int32_t GenericEntries::list_type_of(const GenericSpec& s, handle* out)
{
    *out = new_handle(std::make_shared<TypeObject>(list_type_name(s)));
    return 1;
}

int32_t GenericEntries::list_cast_to(const GenericSpec& s, const VariantCell* cell, handle* out)
{
    if (cell->kind != 0) {
        raise_managed("System.InvalidCastException", "value types do not convert");
        return -1;
    }
    if (!cell->value) {
        *out = nullptr;
        return 1;
    }
    return list_cast_as(s, cell->value, out);
}

int32_t GenericEntries::list_cast_as(const GenericSpec& s, handle obj, handle* out)
{
    auto o = resolve(obj);
    if (!o) {
        raise_managed("System.ArgumentException", "The handle is not valid.");
        return -1;
    }
    if (!list_is_assignable(s, obj))
        return 0;
    *out = new_handle(o);
    return 1;
}

int32_t GenericEntries::list_is_assignable(const GenericSpec& s, handle obj)
{
    auto* l = dynamic_cast<ManagedList*>(peek(obj));
    return l && l->spec == &s ? 1 : 0;
}

int32_t GenericEntries::get_enumerator(const GenericSpec& s, handle obj, void* out)
{
    auto o = resolve(obj);
    if (!o) {
        raise_managed("System.NullReferenceException", "Object reference not set to an instance of an object.");
        return -1;
    }
    if (logging())
        record(std::string("managed.call SiApiEnumerable_") + (std::strrchr(s.enumerable_class, '_') + 1) +
               ".GetEnumerator");
    // A collection class enumerates the list of its items; other objects enumerate nothing.
    std::shared_ptr<Object> source = o;
    if (Instance* inst = o->as_instance()) {
        inst->refresh_items();
        source = inst->items;
    }
    auto e = std::make_shared<ManagedEnumerator>(s, std::dynamic_pointer_cast<ManagedList>(source));
    auto* cell = static_cast<ObjectOutCell*>(out);
    cell->type_key = type_key(e->type);
    cell->h = new_handle(e);
    return 0;
}

int32_t GenericEntries::enumerator_type_of(const GenericSpec& s, handle* out)
{
    *out = new_handle(std::make_shared<TypeObject>(std::string("System.Collections.Generic.IEnumerator`1[") +
                                                   s.element + "]"));
    return 1;
}

int32_t GenericEntries::enumerator_cast_to(const GenericSpec& s, const VariantCell* cell, handle* out)
{
    if (cell->kind == 0 && !cell->value) {
        *out = nullptr;
        return 1;
    }
    return enumerator_cast_as(s, cell, out);
}

int32_t GenericEntries::enumerator_cast_as(const GenericSpec& s, const VariantCell* cell, handle* out)
{
    if (!enumerator_is_assignable(s, cell))
        return 0;
    *out = new_handle(resolve(cell->value));
    return 1;
}

int32_t GenericEntries::enumerator_is_assignable(const GenericSpec& s, const VariantCell* cell)
{
    if (cell->kind != 0)
        return 0;
    auto* e = dynamic_cast<ManagedEnumerator*>(peek(cell->value));
    return e && e->spec == &s ? 1 : 0;
}

// ---- registration and the lists of the generated classes ---------------------------------------

void register_generic(const GenericSpec& spec, const MethodEntry* list_entries, const MethodEntry* enumerable_entries,
                      const MethodEntry* enumerator_entries)
{
    // Every table is static data: registering one element type stores where its tables are.
    specs()[spec.element] = &spec;
    const MethodEntry* kinds_list;
    const MethodEntry* kinds_enumerator;
    switch (spec.kind) {
    case ElementKind::Class:
        kinds_list = ListEntriesOf<ElementKind::Class>::list_table();
        kinds_enumerator = ListEntriesOf<ElementKind::Class>::enumerator_table();
        break;
    case ElementKind::Enum:
        kinds_list = ListEntriesOf<ElementKind::Enum>::list_table();
        kinds_enumerator = ListEntriesOf<ElementKind::Enum>::enumerator_table();
        break;
    default:
        kinds_list = ListEntriesOf<ElementKind::String>::list_table();
        kinds_enumerator = ListEntriesOf<ElementKind::String>::enumerator_table();
        break;
    }
    if (spec.list_class) {
        register_methods(spec.list_class, kinds_list, 21);
        register_methods(spec.list_class, list_entries, 5);
    }
    register_methods(spec.enumerable_class, enumerable_entries, 1);
    register_methods(spec.enumerator_class, kinds_enumerator, 1);
    register_methods(spec.enumerator_class, enumerator_entries, 4);
}

size_t list_count(Object* list)
{
    auto* l = dynamic_cast<ManagedList*>(list);
    return l ? l->items.size() : 0;
}

std::shared_ptr<Object> list_item(Object* list, size_t index)
{
    auto* l = dynamic_cast<ManagedList*>(list);
    return l && index < l->items.size() ? l->items[index].obj : nullptr;
}

void list_set(Object* list, size_t index, std::shared_ptr<Object> item)
{
    auto* l = dynamic_cast<ManagedList*>(list);
    if (!l || index >= l->items.size())
        return;
    l->items[index].null = !item;
    l->items[index].obj = std::move(item);
    ++l->version;
}

size_t list_append(Object* list, std::shared_ptr<Object> item)
{
    auto* l = dynamic_cast<ManagedList*>(list);
    if (!l)
        return 0;
    Item it;
    it.null = !item;
    it.obj = std::move(item);
    l->items.push_back(std::move(it));
    ++l->version;
    return l->items.size() - 1;
}

bool list_element(Object* list, ElementKind* kind, std::string* element)
{
    auto* l = dynamic_cast<ManagedList*>(list);
    if (!l)
        return false;
    *kind = l->spec->kind;
    if (element)
        *element = l->spec->element;
    return true;
}

int32_t list_value(Object* list, size_t index)
{
    auto* l = dynamic_cast<ManagedList*>(list);
    return l && index < l->items.size() ? l->items[index].value : 0;
}

bool list_text(Object* list, size_t index, std::u16string& text)
{
    auto* l = dynamic_cast<ManagedList*>(list);
    if (!l || index >= l->items.size() || l->items[index].null)
        return false;
    text = l->items[index].text;
    return true;
}

void list_append_value(Object* list, int32_t value)
{
    if (auto* l = dynamic_cast<ManagedList*>(list)) {
        Item it;
        it.null = false;
        it.value = value;
        l->items.push_back(std::move(it));
        ++l->version;
    }
}

void list_append_text(Object* list, const std::u16string* text)
{
    if (auto* l = dynamic_cast<ManagedList*>(list)) {
        Item it;
        it.null = !text;
        if (text)
            it.text = *text;
        l->items.push_back(std::move(it));
        ++l->version;
    }
}

std::shared_ptr<Object> make_list(const std::string& element_full_name)
{
    const GenericSpec* s = spec_of(element_full_name);
    if (!s)
        return std::make_shared<Object>("System.Collections.Generic.List`1[" + element_full_name + "]");
    return std::make_shared<ManagedList>(*s);
}

bool assign_list(std::shared_ptr<Object>& slot, const std::string& element_full_name, const void* cell)
{
    const GenericSpec* s = spec_of(element_full_name);
    if (!s || !s->list_class) {
        raise_managed("System.NotSupportedException", "There is no list of " + element_full_name + ".");
        return false;
    }
    const auto* c = static_cast<const VariantCell*>(cell);
    switch (c->kind) {
    case 0: {
        if (!c->value) {
            slot.reset();
            return true;
        }
        auto l = std::dynamic_pointer_cast<ManagedList>(resolve(c->value));
        if (!l || l->spec != s) {
            raise_managed("System.InvalidCastException", "The value is not a list of " + element_full_name + ".");
            return false;
        }
        slot = l;
        return true;
    }
    case 2:
    case 3: {
        if (s->callback < 0) {
            raise_managed("System.NotSupportedException", "Python values are not taken for this list.");
            return false;
        }
        std::vector<Item> items;
        if (!read_python(*s, static_cast<py_object*>(c->value), c->kind == 2, items))
            return false;
        auto l = std::make_shared<ManagedList>(*s);
        l->items = std::move(items);
        slot = l;
        return true;
    }
    default:
        raise_managed("System.ArgumentException", "Unknown list argument kind " + std::to_string(c->kind) + ".");
        return false;
    }
}

}  // namespace standin

// ---- test access ---------------------------------------------------------------------------------

namespace standin {
namespace {

template <ElementKind K>
int32_t probe_item(const GenericSpec& s, bool is_list, py_object* seq, int32_t index, int64_t* value, void** item)
{
    using E = Elem<K>;
    void*** tables = callbacks().generic_tables;
    typename E::Cell cell = typename E::Cell();
    py_object* got = nullptr;
    int32_t status;
    if (is_list)
        status = reinterpret_cast<int32_t (*)(py_object*, int32_t, typename E::Cell*)>(tables[s.callback][0])(seq, index, &cell);
    else
        status = reinterpret_cast<int32_t (*)(py_object*, int32_t, py_object**, typename E::Cell*)>(
            tables[generic_input_count() + s.callback][0])(seq, index, &got, &cell);
    if (status == 0) {
        Item it;
        E::read(E::in(cell), it);
        *value = it.null ? -1 : K == ElementKind::Enum ? it.value : K == ElementKind::String ? static_cast<int64_t>(it.text.size()) : 1;
        *item = got;
    }
    return status;
}

}  // namespace
}  // namespace standin

using namespace standin;

// Calls entry `entry` of the generic callback table as managed code does, for item `index` of a
// Python list or sequence. Returns the status; on 0, *value describes the converted item (-1 for a
// null handle or string, 1 for an object, the value of an enumeration member, a string's length)
// and *item is the reference a sequence callback handed out (the caller releases it with
// standin_probe_generic_release). A pending error is cleared and its text written to buf.
STANDIN_EXPORT int standin_probe_generic_item(int entry, py_object* seq, int index, int64_t* value, void** item,
                                              char* buf, int cap)
{
    load_assembly_part(false);   // the element types are its registrations
    int inputs = generic_input_count();
    if (!callbacks().generic_tables || entry < 0 || entry >= 2 * inputs)
        return -100;
    int position = entry % inputs;
    const GenericSpec* s = nullptr;
    for (auto& e : specs())
        if (e.second->callback == position)
            s = e.second;
    if (!s)
        return -101;
    bool is_list = entry < inputs;
    int32_t status;
    switch (s->kind) {
    case ElementKind::Class: status = probe_item<ElementKind::Class>(*s, is_list, seq, index, value, item); break;
    case ElementKind::Enum: status = probe_item<ElementKind::Enum>(*s, is_list, seq, index, value, item); break;
    default: status = probe_item<ElementKind::String>(*s, is_list, seq, index, value, item); break;
    }
    py_object* text = nullptr;
    StringCell text_cell = {0xFFFFFFFFu, 0, nullptr};
    if (callbacks().catch_and_clear(&text, &text_cell) == 0 && buf && cap > 0) {
        std::string t = to_utf8(decode_cell(text_cell));
        size_t n = std::min(t.size(), static_cast<size_t>(cap - 1));
        std::memcpy(buf, t.data(), n);
        buf[n] = '\0';
    }
    release_py(text);
    return status;
}

STANDIN_EXPORT void standin_probe_generic_release(void* obj)
{
    release_py(static_cast<py_object*>(obj));
}
