// Part of the test-only extension: records the order in which the extension module's own code
// fills the dictionaries of its modules and types, so that a test reads that order on every
// interpreter, including those whose dictionaries keep none.
//
// record_insertions(path) loads the module's library before it is imported and points its
// references to PyModule_AddObject, PyDict_SetItem, PyDict_SetItemString and PyType_Ready (the
// entries of its global offset table) at recording versions of them. A type readied records the
// names of its method, member and getset tables, in the order the interpreter adds them. Only
// the library's own calls are seen, whether the interpreter is one executable or a shared
// library. stop_recording() ends the recording; insertion_order(obj) answers the names put into
// the dictionary of a module or type, in the order of their first insertion.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

bool g_recording = false;
// Each dictionary seen is kept alive, so that no later dictionary takes its address.
std::unordered_map<PyObject*, std::vector<std::string>>* g_orders;

void record(PyObject* dict, const char* name)
{
    if (!g_recording || !dict || !name)
        return;
    auto it = g_orders->find(dict);
    if (it == g_orders->end()) {
        Py_INCREF(dict);
        it = g_orders->emplace(dict, std::vector<std::string>()).first;
    }
    for (const std::string& seen : it->second) {
        if (seen == name)
            return;
    }
    it->second.push_back(name);
}

int dict_set_item(PyObject* dict, PyObject* key, PyObject* value)
{
    int rc = PyDict_SetItem(dict, key, value);
    if (rc == 0 && PyUnicode_Check(key)) {
        const char* name = PyUnicode_AsUTF8(key);
        if (!name)
            PyErr_Clear();
        record(dict, name);
    }
    return rc;
}

int dict_set_item_string(PyObject* dict, const char* key, PyObject* value)
{
    int rc = PyDict_SetItemString(dict, key, value);
    if (rc == 0)
        record(dict, key);
    return rc;
}

int module_add_object(PyObject* module, const char* name, PyObject* value)
{
    PyObject* dict = PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;
    int rc = PyModule_AddObject(module, name, value);
    if (rc == 0)
        record(dict, name);
    return rc;
}

int type_ready(PyTypeObject* type)
{
    // The interpreter readies the bases first; a base readied here is recorded too, before.
    std::vector<PyTypeObject*> fresh;
    for (PyTypeObject* t = type; t && !(t->tp_flags & Py_TPFLAGS_READY); t = t->tp_base)
        fresh.insert(fresh.begin(), t);
    int rc = PyType_Ready(type);
    if (rc < 0)
        return rc;
    for (PyTypeObject* t : fresh) {
        for (PyMethodDef* m = t->tp_methods; m && m->ml_name; ++m)
            record(t->tp_dict, m->ml_name);
        for (PyMemberDef* m = t->tp_members; m && m->name; ++m)
            record(t->tp_dict, m->name);
        for (PyGetSetDef* g = t->tp_getset; g && g->name; ++g)
            record(t->tp_dict, g->name);
    }
    return rc;
}

struct Hook {
    const char* name;
    void* address;
};

const Hook kHooks[] = {
    {"PyDict_SetItem", reinterpret_cast<void*>(&dict_set_item)},
    {"PyDict_SetItemString", reinterpret_cast<void*>(&dict_set_item_string)},
    {"PyModule_AddObject", reinterpret_cast<void*>(&module_add_object)},
    {"PyType_Ready", reinterpret_cast<void*>(&type_ready)},
};

struct Target {
    uintptr_t base;
    int patched;
    bool failed;
};

// Points the relocated references of one loaded object to the hooks.
void patch_relocations(Target& target, const ElfW(Rela)* rela, size_t size, const ElfW(Sym)* symbols,
                       const char* strings)
{
    if (!rela)
        return;
    long page = sysconf(_SC_PAGESIZE);
    for (size_t i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
        unsigned type = ELF64_R_TYPE(rela[i].r_info);
        if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT)
            continue;
        const char* name = strings + symbols[ELF64_R_SYM(rela[i].r_info)].st_name;
        for (const Hook& hook : kHooks) {
            if (std::strcmp(name, hook.name) != 0)
                continue;
            void** slot = reinterpret_cast<void**>(target.base + rela[i].r_offset);
            uintptr_t start = reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(page - 1);
            if (mprotect(reinterpret_cast<void*>(start), page, PROT_READ | PROT_WRITE) != 0) {
                target.failed = true;
                return;
            }
            *slot = hook.address;
            ++target.patched;
        }
    }
}

int patch_object(struct dl_phdr_info* info, size_t, void* data)
{
    Target& target = *static_cast<Target*>(data);
    if (info->dlpi_addr != target.base)
        return 0;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
    if (!dynamic)
        return 1;
    // The loader may or may not have relocated the addresses of the dynamic section in place.
    auto address = [&](ElfW(Addr) a) { return a < target.base ? target.base + a : a; };
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela)* plt = nullptr;
    const ElfW(Rela)* rela = nullptr;
    size_t plt_size = 0, rela_size = 0;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr)); break;
        case DT_STRTAB: strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr)); break;
        case DT_JMPREL: plt = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: plt_size = d->d_un.d_val; break;
        case DT_RELA: rela = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr)); break;
        case DT_RELASZ: rela_size = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !strings)
        return 1;
    patch_relocations(target, plt, plt_size, symbols, strings);
    patch_relocations(target, rela, rela_size, symbols, strings);
    return 1;
}

}  // namespace

namespace insertion {

PyObject* record_insertions(PyObject*, PyObject* arg)
{
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(arg, &bytes))
        return nullptr;
    void* handle = dlopen(PyBytes_AS_STRING(bytes), RTLD_NOW | RTLD_LOCAL);
    Py_DECREF(bytes);
    if (!handle) {
        PyErr_Format(PyExc_OSError, "cannot load the module to record: %s", dlerror());
        return nullptr;
    }
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        PyErr_SetString(PyExc_OSError, "the module's library has no link map");
        return nullptr;
    }
    Target target = {static_cast<uintptr_t>(map->l_addr), 0, false};
    dl_iterate_phdr(patch_object, &target);
    if (target.failed || target.patched == 0) {
        PyErr_SetString(PyExc_OSError, "the module's references could not be redirected");
        return nullptr;
    }
    if (!g_orders)
        g_orders = new std::unordered_map<PyObject*, std::vector<std::string>>();
    g_recording = true;
    return PyLong_FromLong(target.patched);
}

PyObject* stop_recording(PyObject*, PyObject*)
{
    g_recording = false;
    Py_RETURN_NONE;
}

PyObject* insertion_order(PyObject*, PyObject* obj)
{
    PyObject* dict = nullptr;
    if (PyModule_Check(obj))
        dict = PyModule_GetDict(obj);
    else if (PyType_Check(obj))
        dict = reinterpret_cast<PyTypeObject*>(obj)->tp_dict;
    const std::vector<std::string>* names = nullptr;
    if (g_orders && dict) {
        auto it = g_orders->find(dict);
        if (it != g_orders->end())
            names = &it->second;
    }
    if (!names) {
        PyErr_Format(PyExc_LookupError, "no insertion into the dictionary of %R was recorded", obj);
        return nullptr;
    }
    PyObject* list = PyList_New(0);
    for (const std::string& name : *names) {
        PyObject* text = list ? PyUnicode_FromString(name.c_str()) : nullptr;
        if (!text || PyList_Append(list, text) < 0) {
            Py_XDECREF(text);
            Py_XDECREF(list);
            return nullptr;
        }
        Py_DECREF(text);
    }
    return list;
}

}  // namespace insertion
