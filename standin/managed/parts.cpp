/*
 * Loads two companion shared libraries on demand from the directory of the runtime's own file, and
 * keeps the document size limits and an input count for other code to read. The document library
 * is opened only after the assembly library. A library that loads is marked and not opened again,
 * while a failed attempt keeps its reason, is raised as a managed FileNotFoundException where
 * reporting is asked for, and is tried again on the next call.
 */
#include "parts.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace standin {

namespace {

struct Part {
    const char* file;
    bool loaded;
    std::string failure;   // why the last attempt failed
};

Part g_assembly = {"libstandin_assembly.so", false, {}};
Part g_documents = {"libstandin_documents.so", false, {}};

constexpr size_t kDefaultLimit = size_t(256) << 20;
constexpr size_t kDefaultDomLimit = size_t(64) << 20;
size_t g_limit = kDefaultLimit;
size_t g_dom_limit = kDefaultDomLimit;
int g_generic_inputs = 0;

// The parts lie beside the runtime's own file (a linked runtime is followed to its file).
std::string part_path(const char* file)
{
    Dl_info info;
    // Any function of this library would do as the address to look up. If the lookup fails, the
    // bare file name is returned and dlopen uses its own search path.
    if (!dladdr(reinterpret_cast<void*>(&load_document_part), &info) || !info.dli_fname)
        return file;
    std::string runtime = info.dli_fname;
    if (char* real = realpath(info.dli_fname, nullptr)) {
        runtime = real;
        std::free(real);
    }
    size_t slash = runtime.rfind('/');
    return slash == std::string::npos ? std::string(file) : runtime.substr(0, slash + 1) + file;
}

// Entries are called with the interpreter lock held, one at a time; loading runs no Python code.
bool load(Part& part)
{
    if (part.loaded)
        return true;
    std::string path = part_path(part.file);
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        // Read once into a variable, because dlerror clears the message when it is called.
        const char* why = dlerror();
        part.failure = "Could not load the part '" + path + "': " + (why ? why : "unknown error");
        return false;
    }
    part.loaded = true;
    record("managed.load " + std::string(part.file));
    return true;
}

}  // namespace

bool load_assembly_part(bool report)
{
    if (load(g_assembly))
        return true;
    if (report)
        raise_managed("System.IO.FileNotFoundException", g_assembly.failure);
    return false;
}

bool load_document_part()
{
    if (!load_assembly_part(true))
        return false;
    if (load(g_documents))
        return true;
    raise_managed("System.IO.FileNotFoundException", g_documents.failure);
    return false;
}

void register_generic_input_count(int count)
{
    g_generic_inputs = count;
}

int generic_input_count()
{
    return g_generic_inputs;
}

size_t document_limit()
{
    return g_limit;
}

size_t dom_document_limit()
{
    return g_dom_limit;
}

}  // namespace standin

STANDIN_EXPORT long long standin_document_limit(long long bytes)
{
    long long before = static_cast<long long>(standin::g_limit);
    // Zero or a negative number restores the default of 256 << 20 = 268435456 bytes. The previous
    // limit is returned, so a caller can put it back.
    standin::g_limit = bytes > 0 ? static_cast<size_t>(bytes) : standin::kDefaultLimit;
    return before;
}

STANDIN_EXPORT void standin_dom_document_limit(long long bytes)
{
    // the parser takes sizes as an int
    standin::g_dom_limit = bytes > 0 && bytes < INT32_MAX ? static_cast<size_t>(bytes) : standin::kDefaultDomLimit;
}
