/*
 * Holds one library handle and hands it over by move, so that a single object is left to close it.
 * try_load drops the current library, then looks for the module in the process before loading it,
 * and load turns its failure into an exception. The destructor and move assignment release through
 * free, which obeys the can-free flag.
 */
#include "dynamic_library.h"

#include <stdexcept>

#include "host_trace.h"

namespace brelmo {

DynamicLibrary::~DynamicLibrary()
{
    free();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_can_free(other.m_can_free), m_handle(other.m_handle), m_first_load(other.m_first_load)
{
    // Otherwise the moved-from object's destructor could close the library this object now holds.
    other.m_handle = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other) {
        free();
        m_handle = other.m_handle;
        m_first_load = other.m_first_load;
        other.m_handle = nullptr;
    }
    return *this;
}

DynamicLibrary DynamicLibrary::load(const std::string& path)
{
    DynamicLibrary library;
    if (!library.try_load(path))
        throw std::runtime_error("DynamicLibrary::load");
    return library;
}

bool DynamicLibrary::try_load(const std::string& path)
{
    // A library that may not be freed stays loaded; this object lets go of it all the same.
    free();
    // A failed attempt thus ends with null and false, not with the previous library's values.
    m_handle = nullptr;
    m_first_load = false;
    trace::verbose("Try get module...");
    pal::dll_t handle = nullptr;
    if (pal::get_module(path, &handle)) {
        m_handle = handle;
        trace::verbose("Using existed module...");
        return true;
    }
    trace::verbose("No existed module...");
    handle = pal::load_library(path);
    if (handle != nullptr) {
        m_handle = handle;
        m_first_load = true;
        return true;
    }
    trace::verbose("No module...");
    trace::verbose("No: '%s'", path.c_str());
    return false;
}

bool DynamicLibrary::free()
{
    if (m_handle == nullptr)
        return false;
    // With freeing forbidden the handle stays set and the result is still true.
    if (m_can_free) {
        pal::free_library(m_handle);
        m_handle = nullptr;
    }
    return true;
}

}  // namespace brelmo
