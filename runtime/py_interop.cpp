// The module brelmo.finance._kestro._interop: the wrappers of the built-in managed interfaces.
#include "py_essential.h"

namespace {

PyModuleDef wrpPye_mlds_FFFFFF_interop = {
    PyModuleDef_HEAD_INIT, "brelmo.finance._kestro._interop", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers()
{
    PyObject* m = PyModule_Create(&wrpPye_mlds_FFFFFF_interop);
    if (!m)
        PyShlErr_ModuleInitializationInternalError(-1003, wrpPye_mlds_FFFFFF_interop.m_name);
    return m;
}
