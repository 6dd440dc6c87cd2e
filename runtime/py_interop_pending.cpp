// Stand-ins for the interface wrapper types until the interop module defines them (weak: the
// interop module's own definitions replace these).
#include "py_essential.h"

namespace {

PyTypeObject make_pending(const char* name)
{
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = name;
    t.tp_basicsize = sizeof(PyClrObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    return t;
}

}  // namespace

__attribute__((weak)) PyTypeObject wrpPye_tyds_IterableWrapper = make_pending("brelmo.finance._kestro._interop._IterableWrapper");
