// Descriptor types of static fields and of methods added to enumeration types.
#include "py_base.h"

PyTypeObject wrpPye_tyds_FFFFFFFF_FieldDescr = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject wrpPye_tyds_FFFFFFFF_MixMethodDescr = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

struct TypesFilled {
    TypesFilled()
    {
        PyTypeObject& f = wrpPye_tyds_FFFFFFFF_FieldDescr;
        f.tp_name = "brelmo.finance._FieldDescrType";
        f.tp_basicsize = sizeof(PyObject);
        f.tp_flags = Py_TPFLAGS_DEFAULT;
        PyTypeObject& m = wrpPye_tyds_FFFFFFFF_MixMethodDescr;
        m.tp_name = "brelmo.finance._MixMethodDescrType";
        m.tp_basicsize = sizeof(PyObject);
        m.tp_flags = Py_TPFLAGS_DEFAULT;
    }
} types_filled;

}  // namespace
