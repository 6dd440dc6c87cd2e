// The member table of an enumeration: its members by value, so that a value from managed code
// becomes its member with one look-up instead of a call of the enumeration type.
#include "py_enum_block.h"

namespace brelmo_gen {

bool EnumMemberTable::fill(PyObject* type, const EnumMember* members, int count)
{
    PyObject* map = PyObject_GetAttrString(type, "_value2member_map_");
    if (!map)
        return false;
    std::vector<std::pair<int32_t, PyObject*>> found;
    if (!fn_without_cxx_exception([&] { found.reserve(static_cast<size_t>(count)); return true; }, false)) {
        Py_DECREF(map);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        PyObject* key = PyLong_FromLong(members[i].value);
        if (!key) {
            Py_DECREF(map);
            return false;
        }
        PyObject* member = PyDict_Check(map) ? PyDict_GetItemWithError(map, key) : nullptr;
        Py_DECREF(key);
        if (!member) {
            if (PyErr_Occurred()) {
                Py_DECREF(map);
                return false;
            }
            continue;   // no member for this value: such values keep going through the type
        }
        Py_INCREF(member);   // held for the life of the process, as the type is
        found.emplace_back(members[i].value, member);   // room was made above
    }
    Py_DECREF(map);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (found.empty())
        return true;
    int64_t lo = found.front().first, hi = found.back().first;
    if (hi - lo < 4 * static_cast<int64_t>(found.size()) + 16) {
        bool made = fn_without_cxx_exception([&] {
            m_dense.assign(static_cast<size_t>(hi - lo + 1), nullptr);
            return true;
        }, false);
        if (!made) {
            for (const auto& f : found)
                Py_DECREF(f.second);
            return false;
        }
        m_min = static_cast<int32_t>(lo);
        for (const auto& f : found)
            m_dense[static_cast<size_t>(f.first - lo)] = f.second;
    } else {
        m_sparse = std::move(found);
    }
    return true;
}

PyObject* EnumMemberTable::find_sparse(int32_t value) const
{
    auto it = std::lower_bound(m_sparse.begin(), m_sparse.end(), value,
                               [](const std::pair<int32_t, PyObject*>& p, int32_t v) { return p.first < v; });
    return it != m_sparse.end() && it->first == value ? it->second : nullptr;
}

PyObject* fn_enum_member_by_call(PyObject* type, int32_t value)
{
    PyObject* v = PyLong_FromLong(value);
    if (!v)
        return nullptr;
    PyObject* member = PyObject_CallFunctionObjArgs(type, v, nullptr);
    Py_DECREF(v);
    return member;
}

}  // namespace brelmo_gen
