#include "probe.h"

namespace probe {

std::vector<PyMethodDef>& functions()
{
    static auto* v = new std::vector<PyMethodDef>();
    return *v;
}

namespace {

// start() links the sibling modules and starts the runtime host as the module's import does, so
// that the probe, imported alone, is the module that managed code calls back.
PyObject* start(PyObject*, PyObject*)
{
    if (wrpPyl_ciap_D88DF7AB_finance() < 0 || wrpPyl_link_pygc() < 0
        || initialize_clr_host("WrpInterop.Brelmo.Finance", "brelmo") < 0)
        return nullptr;
    Py_RETURN_NONE;
}

const PyMethodDef kFunctions[] = {
    {"start", start, METH_NOARGS, nullptr},
};
ProbeFunctions registration(kFunctions);

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_brelmo_probe", nullptr, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace probe

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__brelmo_probe()
{
    fn_intern_identifiers();
    std::vector<PyMethodDef>& f = probe::functions();
    f.push_back({nullptr, nullptr, 0, nullptr});
    probe::module_def.m_methods = f.data();
    return PyModule_Create(&probe::module_def);
}
