// Iteration of managed enumerables and the behaviour of every Iter type.
#include "pygn_iter.h"

namespace brelmo_gn {

PyObject* fn_iterable_iter(void* get_enumerator, PyTypeObject* iter_type, PyObject* obj)
{
    PyObjectOutArg cell = {nullptr, 0};
    int32_t status = reinterpret_cast<int32_t (*)(void*, PyObjectOutArg*)>(get_enumerator)(clr_handle_of(obj), &cell);
    if (status < 0)
        return brelmo_interop::unexplained_failure("GetEnumerator");
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(cell, iter_type);
}

PyObject* IterBase::iter(PyObject* self)
{
    Py_INCREF(self);
    return self;
}

PyObject* IterBase::cast_from(PyObject*, PyObject*)
{
    return brelmo_gen::failed_cast();
}

PyObject* IterBase::reinterpret_obj(const GenericCommon& d, PyObject* x)
{
    return brelmo_gen::cannot_convert(x, d.type);
}

PyObject* IterBase::cast_as(const GenericCommon& d, PyObject* x)
{
    return fn_generic_cast_cell(d, kIterCastAs, x, fn_conv_py_obj_to_clr_gen_not_null_handle);
}

PyObject* IterBase::is_assignable(const GenericCommon& d, PyObject* x)
{
    if (!d.usable())
        return nullptr;
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_not_null_handle(x, &cell))
        Py_RETURN_FALSE;
    return fn_generic_answer(d.at<int32_t (*)(const VariantArg*)>(kIterIsAssignable)(&cell));
}

template <typename K>
PyObject* IterOps<K>::iternext(const GenericCommon& d, PyObject* (*to_py)(typename K::Out), PyObject* self)
{
    typename K::Out item = typename K::Out();
    int32_t status = d.at<int32_t (*)(void*, typename K::Out*)>(kMoveNext)(clr_handle_of(self), &item);
    if (status == 0)
        return to_py(item);
    if (status == 1)
        return nullptr;   // the end: the interpreter makes the StopIteration where one is needed
    return brelmo_interop::unexplained_failure("MoveNext");
}

template struct IterOps<ClassKind>;
template struct IterOps<EnumKind>;
template struct IterOps<StringKind>;

}  // namespace brelmo_gn
