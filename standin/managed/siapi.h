// The stand-in's built-in interface classes (Brelmo.Kestro.Interop.SiApi*): managed values,
// collections, lists, arrays, array lists, enumerators and streams, and how they cross to Python
// through the handed-over callback tables.
#pragma once

#include <string>
#include <vector>

#include "runtime.h"

namespace standin {
namespace siapi {

// ---- the handed-over tables ----------------------------------------------------------------

enum Table { kRead = 0, kWrite = 1, kBuffer = 2, kTpo = 3, kIter = 4, kUcol = 5, kOlist = 6, kOseq = 7, kRawIo = 8 };

template <typename F>
F entry(Table table, int index)
{
    return reinterpret_cast<F>(callbacks().static_tables[table][index]);
}

void py_incref(py_object* obj);
void py_decref(py_object* obj);

// A value cell as the module fills it: a kind and a value (a Python object or a handle).
struct Cell {
    int32_t kind;
    void* value;
};

// The result cell of GetEnumerator.
struct ObjectOutCell {
    handle h;
    int64_t type_key;
};

// ---- managed values ------------------------------------------------------------------------

struct Value {
    enum Kind { None, Bool, Int, UInt, Double, Str, Obj } kind = None;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::u16string s;
    std::shared_ptr<Object> obj;
};

// Reads a value cell; false with the Python error set (or a managed failure reported).
bool from_cell(const Cell* cell, Value& out);
// A new Python object for the value; null with the Python error set.
py_object* to_python(const Value& v);
// Equality as the stand-in's collections use it: numbers by value, strings by text, objects by
// identity.
bool equal(const Value& a, const Value& b);
// Ordering for Sort: -1, 0 or 1; false when the two cannot be compared.
bool compare(const Value& a, const Value& b, int& order);

// ---- collections ---------------------------------------------------------------------------

enum class Flavor { List, Collection, ReadOnly, CollectionBase, Array, ArrayList };

struct Items : Object {
    Items(Flavor f, std::vector<Value> values);
    Flavor flavor;
    std::vector<Value> v;
    uint64_t version = 0;   // changes with every change, so enumerators notice
    bool fixed_size() const { return flavor == Flavor::Array; }
};

std::shared_ptr<Items> make_items(Flavor flavor, std::vector<Value> values);

// Reads a Python list (2), other sequence (3) or iterable (4) through the callbacks.
bool read_python_items(int source_kind, py_object* source, std::vector<Value>& out);

// ---- the call log of the entry points, for tests ---------------------------------------------

void note(const std::string& line);
template <typename... A>
void note(const char* entry, A... args)
{
    std::string line = entry;
    ((line += " " + std::to_string(args)), ...);
    note(line);
}

extern int g_disposals;

// One-shot misbehaviours, for tests of how the module copes with them.
bool misbehave(const char* what);

}  // namespace siapi
}  // namespace standin
