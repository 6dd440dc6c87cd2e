#include "document_part.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace standin {

namespace {

constexpr const char* kDocumentPart = "libstandin_documents.so";

size_t g_limit = size_t(256) << 20;
size_t g_dom_limit = size_t(64) << 20;
bool g_loaded = false;

// The part lies beside the runtime's own file (a linked runtime is followed to its file).
std::string part_path()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&load_document_part), &info) || !info.dli_fname)
        return kDocumentPart;
    std::string runtime = info.dli_fname;
    if (char* real = realpath(info.dli_fname, nullptr)) {
        runtime = real;
        std::free(real);
    }
    size_t slash = runtime.rfind('/');
    return slash == std::string::npos ? std::string(kDocumentPart) : runtime.substr(0, slash + 1) + kDocumentPart;
}

}  // namespace

bool load_document_part()
{
    // Entries are called with the interpreter lock held, one at a time.
    if (g_loaded)
        return true;
    std::string path = part_path();
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        const char* why = dlerror();
        raise_managed("System.IO.FileNotFoundException",
                      "Could not load the document part '" + path + "': " + (why ? why : "unknown error"));
        return false;
    }
    g_loaded = true;
    record("managed.load " + std::string(kDocumentPart));
    return true;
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
    standin::g_limit = bytes > 0 ? static_cast<size_t>(bytes) : size_t(256) << 20;
    return before;
}

STANDIN_EXPORT void standin_dom_document_limit(long long bytes)
{
    // the parser takes sizes as an int
    standin::g_dom_limit = bytes > 0 && bytes < INT32_MAX ? static_cast<size_t>(bytes) : size_t(64) << 20;
}
