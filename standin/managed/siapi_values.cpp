// Managed values of the stand-in's collections: read from the module's value cells and written
// back as Python objects through the handed-over tables; Python lists, sequences and iterables
// read through the collection callbacks.
#include <cstring>

#include "siapi.h"

namespace standin {
namespace siapi {

// Slot 1 of obj_api takes a reference and slot 2, used by py_decref, gives it back. Each call here
// needs a matching py_decref, on failing paths too.
void py_incref(py_object* obj)
{
    reinterpret_cast<void (*)(py_object*)>(callbacks().obj_api[1])(obj);
}

void py_decref(py_object* obj)
{
    reinterpret_cast<void (*)(py_object*)>(callbacks().obj_api[2])(obj);
}

namespace {

// Reads `count` items, item i through read(i, cell); the cells are converted at once.
template <typename Read>
bool read_cells(int32_t count, std::vector<Value>& out, Read read)
{
    // A negative count fails before any item is read, while a count of zero succeeds and adds
    // nothing.
    if (count < 0)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        Cell cell = {0, nullptr};
        Value v;
        // Items read before a failure stay in `out`, so a caller that gets false has to discard
        // them, as from_cell does with its local vector.
        if (read(i, &cell) != 0 || !from_cell(&cell, v))
            return false;
        out.push_back(std::move(v));
    }
    return true;
}

// Bool counts as a number, so true equals 1 and 1.0 as it does in Python.
bool is_number(const Value& v)
{
    return v.kind == Value::Bool || v.kind == Value::Int || v.kind == Value::UInt || v.kind == Value::Double;
}

// Brings all number kinds to one type. Where long double has a 64-bit mantissa, as on x86-64
// Linux, every int64 and uint64 stays exact: 9007199254740993 remains different from the double
// 9007199254740992.
long double number(const Value& v)
{
    switch (v.kind) {
    case Value::Bool:
    case Value::Int: return static_cast<long double>(v.i);
    case Value::UInt: return static_cast<long double>(v.u);
    default: return v.d;
    }
}

}  // namespace

// Kind 2 reads a list and 3 a sequence, both by count and index; any other kind goes through an
// iterator. Items are appended to `out`.
bool read_python_items(int source_kind, py_object* source, std::vector<Value>& out)
{
    // The source may be lent by a cell that points into another Python list; the callbacks run
    // Python code, which may take it out of there: it is held while it is read.
    struct Held {
        py_object* obj;
        // The destructor gives the reference back on every return below, failures included.
        ~Held() { py_decref(obj); }
    } held{source};
    py_incref(held.obj);
    if (source_kind == 2) {
        // The count is asked for once, so items that callbacks append to the list meanwhile are
        // not read.
        int32_t n = entry<int32_t (*)(py_object*)>(kUcol, 0)(source);
        return read_cells(n, out, [source](int32_t i, Cell* c) {
            return entry<int32_t (*)(py_object*, int32_t, Cell*)>(kOlist, 0)(source, i, c);
        });
    }
    if (source_kind == 3) {
        int32_t n = entry<int32_t (*)(py_object*)>(kUcol, 4)(source);
        return read_cells(n, out, [source](int32_t i, Cell* c) {
            return entry<int32_t (*)(py_object*, int32_t, Cell*)>(kOseq, 0)(source, i, c);
        });
    }
    py_object* it = entry<py_object* (*)(py_object*)>(kUcol, 6)(source);
    if (!it)
        return false;
    bool ok = true;
    for (;;) {
        py_object* item = nullptr;
        Cell cell = {0, nullptr};
        // 0 delivers an item, 1 marks the normal end, and anything else is a failure.
        int32_t r = entry<int32_t (*)(py_object*, py_object**, Cell*)>(kIter, 0)(it, &item, &cell);
        if (r == 1)
            break;
        Value v;
        ok = r == 0 && from_cell(&cell, v);
        // The item is released before `ok` is tested, so a failed conversion does not leak it.
        if (item)
            py_decref(item);   // the cell has been read
        if (!ok)
            break;
        out.push_back(std::move(v));
    }
    py_decref(it);
    return ok;
}

// Text and numbers are copied out of the cell and objects are shared, so the value outlives the
// cell.
bool from_cell(const Cell* cell, Value& out)
{
    switch (cell->kind) {
    case 0:
        out.kind = Value::None;
        return true;
    case 1: {
        out.obj = resolve(cell->value);
        if (!out.obj) {
            raise_managed("System.ArgumentException", "The handle is not valid.");
            return false;
        }
        out.kind = Value::Obj;
        return true;
    }
    case 3: {
        StringCell s = {0, 0, nullptr};
        if (!entry<int (*)(void*, StringCell*)>(kRead, 0)(cell->value, &s))
            return false;
        out.kind = Value::Str;
        out.s = decode_cell(s);
        return true;
    }
    case 5:
        out.kind = Value::Bool;
        out.i = entry<bool (*)(void*)>(kRead, 1)(cell->value) ? 1 : 0;
        return true;
    case 6: {
        int64_t v = 0;
        // A result of 3 means the 64 bits are unsigned. The value 18446744073709551615 then
        // arrives as v = -1, and copying the bits into `u` restores it.
        int r = entry<int (*)(void*, int64_t*)>(kRead, 2)(cell->value, &v);
        if (r == 0)
            return false;
        out.kind = r == 3 ? Value::UInt : Value::Int;
        out.i = v;
        std::memcpy(&out.u, &v, sizeof(v));
        return true;
    }
    case 7:
        out.kind = Value::Double;
        return entry<int (*)(void*, double*)>(kRead, 3)(cell->value, &out.d) != 0;
    case 15:
    case 16: {
        // A Python list or tuple item becomes a managed list of its own.
        std::vector<Value> values;
        // Nested lists recurse through read_python_items and read_cells back to here, so [1, [2,
        // 3]] yields a managed list holding another.
        if (!read_python_items(cell->kind == 15 ? 2 : 3, cell->value, values))
            return false;
        out.kind = Value::Obj;
        out.obj = make_items(Flavor::List, std::move(values));
        return true;
    }
    default:
        raise_managed("System.NotSupportedException",
                      "The stand-in collections do not hold values of kind " + std::to_string(cell->kind) + ".");
        return false;
    }
}

py_object* to_python(const Value& v)
{
    switch (v.kind) {
    case Value::None: return reinterpret_cast<py_object* (*)()>(callbacks().obj_api[0])();
    case Value::Bool: return entry<py_object* (*)(uint8_t)>(kWrite, 1)(v.i ? 1 : 0);
    case Value::Int:
        // Values in the 32-bit range use the int32 writer: 2147483647 goes through slot 2,
        // 2147483648 through slot 4.
        if (v.i >= INT32_MIN && v.i <= INT32_MAX)
            return entry<py_object* (*)(int32_t)>(kWrite, 2)(static_cast<int32_t>(v.i));
        return entry<py_object* (*)(int64_t)>(kWrite, 4)(v.i);
    case Value::UInt: return entry<py_object* (*)(uint64_t)>(kWrite, 5)(v.u);
    case Value::Double: return entry<py_object* (*)(double)>(kWrite, 6)(v.d);
    // The size passed is the number of UTF-16 units, not bytes, so a character outside the basic
    // plane counts as two.
    case Value::Str: return callbacks().str_builder(v.s.data(), static_cast<int>(v.s.size()));
    case Value::Obj: break;
    }
    handle h = new_handle(v.obj);
    if (auto* items = dynamic_cast<Items*>(v.obj.get())) {
        // Collections have a builder for each flavour, 8 being the one for flavours other than
        // Array and ArrayList. Other objects go to the general writer below, with a key made from
        // their type name.
        int which = items->flavor == Flavor::Array ? 10 : items->flavor == Flavor::ArrayList ? 9 : 8;
        return entry<py_object* (*)(handle)>(kOlist, which)(h);
    }
    return entry<py_object* (*)(handle, int64_t)>(kWrite, 0)(h, type_key(v.obj->type));
}

// Numbers compare by value across kinds. Objects compare by identity, so two managed lists with
// the same items are unequal.
bool equal(const Value& a, const Value& b)
{
    if (is_number(a) && is_number(b))
        return number(a) == number(b);
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Value::None: return true;
    case Value::Str: return a.s == b.s;
    default: return a.obj == b.obj;
    }
}

// Returns false, leaving `order` untouched, when the pair has no order, such as a number and a
// string.
bool compare(const Value& a, const Value& b, int& order)
{
    if (is_number(a) && is_number(b)) {
        long double x = number(a), y = number(b);
        order = x < y ? -1 : y < x ? 1 : 0;
        return true;
    }
    // Comparing UTF-16 units directly would put U+1F600, whose first unit is 0xD83D, before
    // U+FFFD.
    if (a.kind == Value::Str && b.kind == Value::Str) {
        // UTF-8 bytes sort as code points do, as Python compares strs.
        order = to_utf8(a.s).compare(to_utf8(b.s));
        order = order < 0 ? -1 : order > 0 ? 1 : 0;
        return true;
    }
    return false;
}

}  // namespace siapi
}  // namespace standin
