// Managed values read from and written to Python through the handed-over value callback tables,
// exactly as managed code does: tables 0 (read), 1 (write) and 2 (buffer).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime.h"

using namespace standin;

namespace {

// F must match the real signature of the entry, since the cast checks nothing. The tables must be
// present before this is called.
template <typename F>
F entry(int table, int index)
{
    return reinterpret_cast<F>(callbacks().static_tables[table][index]);
}

// Filled by the buffer callback. `acquired` is separate from that callback's result and tells
// whether the view has to be released.
struct BytesCell {
    uint32_t acquired;
    int32_t length;
    const void* data;
};

py_object* echo_bytes(py_object* obj)
{
    // The view's size is asked of the module, because its layout is not known here; the storage is
    // then initialised by entry 1 before use.
    int size = entry<int (*)()>(2, 0)();
    std::vector<unsigned char> view(static_cast<size_t>(size));
    entry<void (*)(void*)>(2, 1)(view.data());
    BytesCell cell = {0, 0, nullptr};
    int ok = entry<int (*)(py_object*, void*, BytesCell*)>(2, 2)(obj, view.data(), &cell);
    std::vector<char> copy;
    // The bytes are copied while the view is still held, as `data` may not be valid once it is
    // released.
    if (ok)
        copy.assign(static_cast<const char*>(cell.data), static_cast<const char*>(cell.data) + cell.length);
    // Release depends on `acquired`, not on `ok`, so a read that fails after taking the buffer
    // still gives it back.
    if (cell.acquired)
        entry<void (*)(void*)>(2, 3)(view.data());
    if (!ok)
        return nullptr;
    return callbacks().bytes_builder(copy.data(), static_cast<int>(copy.size()));
}

}  // namespace

// Reads a Python value of the given variant kind into a managed value and writes that value back
// to Python: a round trip through the module's callbacks. Null with the Python error on failure.
STANDIN_EXPORT py_object* standin_probe_echo(int kind, py_object* obj)
{
    // The entry helper indexes the tables without a check, so this test has to come before the
    // switch.
    if (!callbacks().static_tables)
        return nullptr;
    switch (kind) {
    case 3: {
        StringCell cell = {0, 0, nullptr};
        if (!entry<int (*)(py_object*, StringCell*)>(0, 0)(obj, &cell))
            return nullptr;
        std::u16string u = decode_cell(cell);
        return callbacks().str_builder(u.data(), static_cast<int>(u.size()));
    }
    case 4:
        return echo_bytes(obj);
    case 5:
        return entry<py_object* (*)(uint8_t)>(1, 1)(entry<bool (*)(py_object*)>(0, 1)(obj) ? 1 : 0);
    case 6: {
        int64_t v = 0;
        // The reader's result picks the writer: 1 for int32, 2 for int64, 3 for uint64. With 3, v
        // = -1 stands for 18446744073709551615, which the cast restores.
        switch (entry<int (*)(py_object*, int64_t*)>(0, 2)(obj, &v)) {
        case 1: return entry<py_object* (*)(int32_t)>(1, 2)(static_cast<int32_t>(v));
        case 2: return entry<py_object* (*)(int64_t)>(1, 4)(v);
        case 3: return entry<py_object* (*)(uint64_t)>(1, 5)(static_cast<uint64_t>(v));
        default: return nullptr;
        }
    }
    case 7: {
        double d = 0;
        if (!entry<int (*)(py_object*, double*)>(0, 3)(obj, &d))
            return nullptr;
        return entry<py_object* (*)(double)>(1, 6)(d);
    }
    case 8:
    case 9: {
        // Both kinds fill the same four-word cell and share writer 7; only the reader differs.
        uint32_t cell[4] = {0, 0, 0, 0};
        if (!entry<int (*)(py_object*, uint32_t*)>(0, kind == 8 ? 4 : 5)(obj, cell))
            return nullptr;
        return entry<py_object* (*)(uint32_t*)>(1, 7)(cell);
    }
    case 10:
    case 12: {
        int64_t cell[2] = {0, 0};
        // Here the result is more than success or failure: 1 selects writer 8 and 2 selects writer
        // 9, while any other value ends with null.
        int r = entry<int (*)(py_object*, int64_t*)>(0, kind == 10 ? 6 : 8)(obj, cell);
        if (r == 1)
            return entry<py_object* (*)(const int64_t*)>(1, 8)(cell);
        if (r == 2)
            return entry<py_object* (*)(const int64_t*)>(1, 9)(cell);
        return nullptr;
    }
    case 11: {
        // Uses the same two-word cell and writer 8 as above, but its reader only reports success
        // or failure.
        int64_t cell[2] = {0, 0};
        if (!entry<int (*)(py_object*, int64_t*)>(0, 7)(obj, cell))
            return nullptr;
        return entry<py_object* (*)(const int64_t*)>(1, 8)(cell);
    }
    case 13: {
        int64_t ticks = 0;
        if (!entry<int (*)(py_object*, int64_t*)>(0, 9)(obj, &ticks))
            return nullptr;
        return entry<py_object* (*)(int64_t)>(1, 10)(ticks);
    }
    case 14: {
        unsigned char guid[16];
        // Any byte the reader does not write stays 0xEE and shows up in the echoed value.
        std::memset(guid, 0xEE, sizeof(guid));
        entry<void (*)(py_object*, unsigned char*)>(0, 10)(obj, guid);
        return entry<py_object* (*)(const unsigned char*)>(1, 12)(guid);
    }
    default:
        // Kinds outside 3 to 14 end here, including the list and tuple kinds 15 and 16 that the
        // collections accept.
        raise_managed("System.ArgumentException", "no such value kind");
        return nullptr;
    }
}

// The address of entry `index` of static callback table `table`, as managed code reads it.
STANDIN_EXPORT void* standin_static_entry(int table, int index)
{
    // Only missing tables are answered with null; `table` and `index` must lie within the tables.
    void*** tables = callbacks().static_tables;
    return tables ? tables[table][index] : nullptr;
}
