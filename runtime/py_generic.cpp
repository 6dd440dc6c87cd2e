// The module brelmo.finance._kestro._generic and the generic callback table.
#include "py_essential.h"

namespace {

PyModuleDef wrpPygn_mlds_FFFFFF_generic_wrappers = {
    PyModuleDef_HEAD_INIT, "brelmo.finance._kestro._generic", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

extern "C" intptr_t fn_clbk_generic_item_unavailable()
{
    PyErr_SetString(PyExc_SystemError, "generic item callback is not available");
    return 0;
}

void* m_generic_item_placeholder[1] = {reinterpret_cast<void*>(&fn_clbk_generic_item_unavailable)};

struct GenericTable {
    void* entries[394];
    GenericTable()
    {
        for (void*& e : entries)
            e = m_generic_item_placeholder;
    }
};

GenericTable m_all_py_generic_callbacks;

}  // namespace

PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers()
{
    PyObject* m = PyModule_Create(&wrpPygn_mlds_FFFFFF_generic_wrappers);
    if (!m)
        PyShlErr_ModuleInitializationInternalError(-1003, wrpPygn_mlds_FFFFFF_generic_wrappers.m_name);
    return m;
}

void** get_all_pygn_generic_callbacks()
{
    return m_all_py_generic_callbacks.entries;
}
