// The handle table: every handle the managed side gives out names one slot; a slot's generation
// changes when its handle is released, so a stale handle is recognised instead of followed.
#include <vector>

#include "runtime.h"

namespace standin {

namespace {

struct Slot {
    std::shared_ptr<Object> obj;
    uint32_t generation = 1;
};

struct Table {
    std::vector<Slot> slots;
    std::vector<uint32_t> free_slots;
    int live = 0;
};

Table& table()
{
    static auto* t = new Table();
    return *t;
}

// Handle bits: slot index + 1 in the high 32 bits, generation in the low 32 bits.
handle encode(uint32_t index, uint32_t generation)
{
    return reinterpret_cast<handle>((static_cast<uintptr_t>(index + 1) << 32) | generation);
}

Slot* find(handle h)
{
    uintptr_t bits = reinterpret_cast<uintptr_t>(h);
    uint32_t index1 = static_cast<uint32_t>(bits >> 32);
    uint32_t generation = static_cast<uint32_t>(bits);
    Table& t = table();
    if (index1 == 0 || index1 > t.slots.size())
        return nullptr;
    Slot& s = t.slots[index1 - 1];
    if (!s.obj || s.generation != generation)
        return nullptr;
    return &s;
}

}  // namespace

handle new_handle(std::shared_ptr<Object> obj)
{
    Table& t = table();
    uint32_t index;
    if (!t.free_slots.empty()) {
        index = t.free_slots.back();
        t.free_slots.pop_back();
    } else {
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& s = t.slots[index];
    s.obj = std::move(obj);
    ++t.live;
    return encode(index, s.generation);
}

std::shared_ptr<Object> resolve(handle h)
{
    Slot* s = find(h);
    return s ? s->obj : nullptr;
}

Object* peek(handle h)
{
    Slot* s = find(h);
    return s ? s->obj.get() : nullptr;
}

bool release(handle h)
{
    Slot* s = find(h);
    if (!s)
        return false;
    Table& t = table();
    // The object goes only once the table is consistent again: its destruction may call back into
    // Python (a stream over a Python file lets the file go), and that code may make and release
    // handles of its own, moving the slots.
    std::shared_ptr<Object> gone = std::move(s->obj);
    ++s->generation;
    t.free_slots.push_back(static_cast<uint32_t>(s - t.slots.data()));
    --t.live;
    return true;
}

int live_objects = 0;

int live_handles()
{
    return table().live;
}

int64_t type_key(const std::string& type_name)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : type_name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<int64_t>(h);
}

}  // namespace standin
