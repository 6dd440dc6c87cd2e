// An owned handle of a shared library loaded from a full path.
#pragma once

#include <string>

#include "pal.h"

namespace brelmo {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    // Frees this object's own library first; the can-free flag stays this object's.
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The library at `path`, already in the process or loaded now. Throws
    // std::runtime_error("DynamicLibrary::load") when there is none.
    static DynamicLibrary load(const std::string& path);

    // Joins the library at `path` if the process has it, otherwise loads it. False when neither works.
    bool try_load(const std::string& path);

    // Closes the library if freeing is allowed; returns whether there was a handle.
    bool free();

    void set_can_free(bool can_free) { m_can_free = can_free; }
    // True when this object's own load brought the library into the process.
    bool is_first_load() const { return m_first_load; }
    pal::dll_t handle() const { return m_handle; }
    void* get_symbol(const char* name) const { return pal::get_symbol(m_handle, name); }

private:
    bool m_can_free = true;
    pal::dll_t m_handle = nullptr;
    bool m_first_load = false;
};

}  // namespace brelmo
