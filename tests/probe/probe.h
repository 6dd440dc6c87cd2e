// The test-only probe extension `_brelmo_probe`: the module's runtime built into a module of its
// own, whose functions call the runtime's converters and callbacks directly. Each probe source
// adds its functions with a ProbeFunctions object.
#pragma once

#include "py_base.h"

#include <vector>

namespace probe {

std::vector<PyMethodDef>& functions();

struct ProbeFunctions {
    template <size_t N>
    explicit ProbeFunctions(const PyMethodDef (&defs)[N])
    {
        for (const PyMethodDef& d : defs)
            functions().push_back(d);
    }
};

}  // namespace probe
