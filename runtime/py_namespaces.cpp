// The namespace modules of the tree. Their classes, enumerations and generic wrappers are added
// by the generated code that builds each module.
#include "py_base.h"

namespace {

PyObject* create_module(PyModuleDef& def)
{
    PyObject* m = PyModule_Create(&def);
    if (!m)
        PyShlErr_ModuleInitializationInternalError(-1003, def.m_name);
    return m;
}

#define BRELMO_MODULE_DEF(var, dotted) \
    PyModuleDef var = {PyModuleDef_HEAD_INIT, dotted, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

BRELMO_MODULE_DEF(wrpPy_mlds_FFFFFF_ofx, "brelmo.finance.ofx")
BRELMO_MODULE_DEF(wrpPy_mlds_FFFFFF_xbrl, "brelmo.finance.xbrl")

}  // namespace

PyObject* wrpPy_mlit_2FFE865C_ofx() { return create_module(wrpPy_mlds_FFFFFF_ofx); }
PyObject* wrpPy_mlit_1282A914_xbrl() { return create_module(wrpPy_mlds_FFFFFF_xbrl); }
