// The behaviour of every List type: sequence and mapping slots, methods, casts and the argument
// converter, written once and compiled once per element kind.
#include "pygn_list.h"

#include <type_traits>
#include <vector>

namespace brelmo_gn {

namespace {

// The entry points of one List type, each with the signature its element kind gives it.
struct Calls {
    const ListCommon& d;

    template <typename Fn>
    Fn at(int index) const
    {
        return d.at<Fn>(index);
    }
    int32_t sq_length(void* l) const { return at<int32_t (*)(void*)>(kSqLength)(l); }
    void clear(void* l) const { at<void (*)(void*)>(kClear)(l); }
    int32_t remove_at(void* l, int32_t i) const { return at<int32_t (*)(void*, int32_t)>(kRemoveAt)(l, i); }
    int32_t sq_inplace_concat(void* l, const VariantArg* src) const
    {
        return at<int32_t (*)(void*, const VariantArg*)>(kSqInplaceConcat)(l, src);
    }
    void sq_inplace_repeat(void* l, int32_t n) const { at<void (*)(void*, int32_t)>(kSqInplaceRepeat)(l, n); }
    int32_t mp_subscript(void* l, const VariantArg* src, int32_t start, int32_t count, int32_t step) const
    {
        return at<int32_t (*)(void*, const VariantArg*, int32_t, int32_t, int32_t)>(kMpSetItems)(l, src, start, count, step);
    }
    void mp_remove(void* l, int32_t start, int32_t count, int32_t step) const
    {
        at<void (*)(void*, int32_t, int32_t, int32_t)>(kMpRemoveItems)(l, start, count, step);
    }
    void reverse(void* l) const { at<void (*)(void*)>(kReverse)(l); }
    void sort(void* l, int32_t descending) const { at<void (*)(void*, int32_t)>(kSort)(l, descending); }
    void ensure_capacity(void* l, int32_t n) const { at<void (*)(void*, int32_t)>(kEnsureCapacity)(l, n); }
    int32_t btp_ReInterpretObj(void* o, void** out) const
    {
        return at<int32_t (*)(void*, void**)>(kListReInterpretObj)(o, out);
    }
    int32_t btp_CastAs(void* o, void** out) const { return at<int32_t (*)(void*, void**)>(kListCastAs)(o, out); }
    int32_t btp_IsAssignable(void* o) const { return at<int32_t (*)(void*)>(kListIsAssignable)(o); }
};

template <typename K>
struct ElementCalls : Calls {
    using In = typename K::In;
    using Out = typename K::Out;
    void add(void* l, In e) const { at<void (*)(void*, In)>(kAdd)(l, e); }
    int32_t remove(void* l, In e) const { return at<int32_t (*)(void*, In)>(kRemove)(l, e); }
    int32_t sq_contains(void* l, In e) const { return at<int32_t (*)(void*, In)>(kSqContains)(l, e); }
    int32_t sq_item(void* l, int32_t i, Out* out) const { return at<int32_t (*)(void*, int32_t, Out*)>(kSqGetItem)(l, i, out); }
    Out sq_item_nocheck(void* l, int32_t i) const { return at<Out (*)(void*, int32_t)>(kSqGetItemNoCheck)(l, i); }
    int32_t sq_ssitem(void* l, int32_t i, In e) const { return at<int32_t (*)(void*, int32_t, In)>(kSqSetItem)(l, i, e); }
    void sq_ssitem_nocheck(void* l, int32_t i, In e) const { at<void (*)(void*, int32_t, In)>(kSqSetItemNoChek)(l, i, e); }
    void insert(void* l, int32_t i, In e) const { at<void (*)(void*, int32_t, In)>(kInsert)(l, i, e); }
    int32_t pop(void* l, int32_t has_index, int32_t i, Out* out) const
    {
        return at<int32_t (*)(void*, int32_t, int32_t, Out*)>(kPop)(l, has_index, i, out);
    }
    int32_t index_by(void* l, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop, In e) const
    {
        return at<int32_t (*)(void*, int32_t, int32_t, int32_t, int32_t, In)>(kIndexBy)(l, has_start, start, has_stop, stop, e);
    }
    int32_t count_of(void* l, In e) const { return at<int32_t (*)(void*, In)>(kCountOf)(l, e); }
};

PyObject* none_or_error()
{
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

// The length as managed code gives it; false with an error set when it cannot be had.
bool read_length(const Calls& c, void* l, Py_ssize_t* n)
{
    int32_t count = c.sq_length(l);
    if (count < 0) {
        brelmo_interop::unexplained_failure("SqLength");
        return false;
    }
    *n = count;
    return true;
}

PyObject* index_error()
{
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
}

PyObject* wrong_slice_size(Py_ssize_t size, Py_ssize_t count)
{
    PyErr_Format(PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd", size, count);
    return nullptr;
}

// The work of one call on the list of one List object, by element kind.
template <typename K>
struct Work {
    using Cell = typename K::Cell;
    using Out = typename K::Out;

    const ListDesc<K>& d;
    void* l;
    ElementCalls<K> c;

    Work(const ListDesc<K>& desc, PyObject* self) : d(desc), l(clr_handle_of(self)), c{{desc}} {}

    bool to_clr(PyObject* value, Cell* cell) const
    {
        *cell = K::empty();
        return d.conv.to_clr(value, cell) == 1;
    }

    // An element managed code handed out, converted; null on failure, the element released.
    PyObject* take(Out r) const
    {
        PyObject* item = d.conv.to_py(r);
        if (!item)
            K::drop(r);
        return item;
    }

    // The element at an index inside the list, converted; null on failure.
    PyObject* fetch(int32_t i) const
    {
        Out r = c.sq_item_nocheck(l, i);
        if (PyErr_Occurred()) {
            K::drop(r);
            return nullptr;
        }
        return take(r);
    }

    // Fills positions 0 to n - 1 of a new list with the List's own elements.
    bool fill(PyObject* result, Py_ssize_t n) const
    {
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = fetch(static_cast<int32_t>(i));
            if (!item)
                return false;
            PyList_SET_ITEM(result, i, item);
        }
        return true;
    }

    // A new list of the elements start, start + step, ... (count of them).
    PyObject* slice(Py_ssize_t start, Py_ssize_t count, Py_ssize_t step) const
    {
        if (count <= 0)
            return PyList_New(0);
        PyObject* result = PyList_New(count);
        if (!result)
            return nullptr;
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* item = fetch(static_cast<int32_t>(start + k * step));
            if (!item) {
                Py_DECREF(result);
                return nullptr;
            }
            PyList_SET_ITEM(result, k, item);
        }
        return result;
    }

    PyObject* get(Py_ssize_t i) const
    {
        if (!fits32(i))
            return index_error();
        Out out = Out();
        int32_t status = c.sq_item(l, static_cast<int32_t>(i), &out);
        if (status == 0)
            return take(out);
        if (status == 2)
            return index_error();
        return brelmo_interop::unexplained_failure("SqGetItem");
    }

    // Writes (value) or deletes (null) the item at an index already counted from the start.
    int set(Py_ssize_t i, PyObject* value) const
    {
        int32_t status;
        if (value) {
            Cell cell;
            if (!to_clr(value, &cell))
                return -1;
            if (!fits32(i))
                return index_error(), -1;
            status = c.sq_ssitem(l, static_cast<int32_t>(i), K::arg(cell));
        } else {
            if (!fits32(i))
                return index_error(), -1;
            status = c.remove_at(l, static_cast<int32_t>(i));
        }
        if (status == 0)
            return 0;
        if (status == 2)
            return index_error(), -1;
        brelmo_interop::unexplained_failure(value ? "SqSetItem" : "RemoveAt");
        return -1;
    }

    // Converts a value and stores it at an index the caller has checked.
    bool store(Py_ssize_t i, PyObject* value) const
    {
        return with_element(value, [&](typename K::In e) { c.sq_ssitem_nocheck(l, static_cast<int32_t>(i), e); });
    }

    // Converts the value and hands it to `call`; false when the conversion fails or managed code
    // leaves an error pending.
    template <typename Call>
    bool with_element(PyObject* value, Call call) const
    {
        Cell cell;
        if (!to_clr(value, &cell))
            return false;
        call(K::arg(cell));
        return !PyErr_Occurred();
    }

    bool add(PyObject* value) const
    {
        return with_element(value, [this](typename K::In e) { c.add(l, e); });
    }

    int assign_slice(Py_ssize_t start, Py_ssize_t count, Py_ssize_t step, PyObject* value) const
    {
        if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
            // A snapshot: Python code run during the writes cannot change the items being written.
            PyObject* seq = PySequence_Tuple(value);
            if (!seq)
                return -1;
            Py_ssize_t m = PyTuple_GET_SIZE(seq);
            bool ok = m == count || wrong_slice_size(m, count);
            for (Py_ssize_t k = 0; ok && k < count; ++k)
                ok = store(start + k * step, PyTuple_GET_ITEM(seq, k));
            Py_DECREF(seq);
            return ok ? 0 : -1;
        }
        if (!has_sequence_length(value)) {
            PyErr_SetString(PyExc_TypeError, "must assign iterable to extended slice");
            return -1;
        }
        Py_ssize_t m = source_size(value);
        if (m < 0)
            return -1;
        if (m != count)
            return wrong_slice_size(m, count), -1;
        VariantArg source = {0, nullptr};
        if (managed_source(value, &source)) {
            int32_t done = c.mp_subscript(l, &source, static_cast<int32_t>(start), static_cast<int32_t>(count),
                                          static_cast<int32_t>(step));
            if (PyErr_Occurred())
                return -1;
            if (done == 1)
                return 0;
        }
        // The source is read whole before the first store: it may be this very list.
        std::vector<PyObject*> items;
        bool ok = fn_without_cxx_exception([&] { items.reserve(static_cast<size_t>(count)); return true; }, false);
        for (Py_ssize_t k = 0; ok && k < count; ++k) {
            PyObject* item = PySequence_GetItem(value, k);
            if (item)
                items.push_back(item);
            ok = item != nullptr;
        }
        for (Py_ssize_t k = 0; ok && k < count; ++k)
            ok = store(start + k * step, items[static_cast<size_t>(k)]);
        for (PyObject* item : items)
            Py_DECREF(item);
        return ok ? 0 : -1;
    }

    // Gives a popped element that could not be converted back to the place it had, so that a
    // failed `pop` leaves the list as it was; the conversion's error stays the one raised. A string
    // element is never handed out unconverted (managed code makes the str), so none comes back.
    void put_back(bool has_index, Py_ssize_t index, Out out) const
    {
        if constexpr (std::is_same<typename K::In, Out>::value) {
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            Py_ssize_t n = 0;
            if (read_length(c, l, &n))
                c.insert(l, clamp32(!has_index ? n : index < 0 ? index + n + 1 : index), out);
            K::drop(out);
            if (PyErr_Occurred())
                _PyErr_ChainExceptions(type, value, tb);
            else
                PyErr_Restore(type, value, tb);
        }
    }

    int delete_slice(Py_ssize_t start, Py_ssize_t count, Py_ssize_t step) const
    {
        if (step > 0) {
            start += (count - 1) * step;
            step = -step;
        }
        if (step == -1)
            start -= count - 1;
        if (start < 0)
            start = 0;
        c.mp_remove(l, static_cast<int32_t>(start), static_cast<int32_t>(count), static_cast<int32_t>(step));
        return PyErr_Occurred() ? -1 : 0;
    }
};

// A step that selects at most one item may lie beyond 32 bits; its sign is all that matters then.
Py_ssize_t managed_step(Py_ssize_t step)
{
    if (step > INT32_MAX || step < -INT32_MAX)
        return step > 0 ? 1 : -1;
    return step;
}

// A subscript of a List: an index counted from the start, or a clamped slice.
struct Subscript {
    enum Kind { kFailed, kIndex, kSlice };
    Py_ssize_t start = 0;
    Py_ssize_t count = 0;
    Py_ssize_t step = 0;
};

// The beginning both mapping slots share: the length first, whatever the key, then the key.
Subscript::Kind read_subscript(const Calls& c, void* l, PyObject* key, Subscript* k)
{
    Py_ssize_t n = 0;
    if (!read_length(c, l, &n))
        return Subscript::kFailed;
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return Subscript::kFailed;
        k->start = i < 0 ? i + n : i;
        return Subscript::kIndex;
    }
    if (PySlice_Check(key)) {
        k->count = slice_indices(key, n, &k->start, &k->step);
        return k->count < 0 ? Subscript::kFailed : Subscript::kSlice;
    }
    PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
    return Subscript::kFailed;
}

}  // namespace

// ---- operations that do not touch elements ---------------------------------------------------

bool ListBase::is_not_valid(const ListCommon& d, std::string& message)
{
    const PyHostState& s = d.state();
    if (s.not_valid)
        message = s.message;
    return s.not_valid;
}

Py_ssize_t ListBase::sq_length(const ListCommon& d, PyObject* self)
{
    Py_ssize_t n = 0;
    return read_length(Calls{d}, clr_handle_of(self), &n) ? n : -1;
}

PyObject* ListBase::length(const ListCommon& d, PyObject* self)
{
    Py_ssize_t n = sq_length(d, self);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject* ListBase::sq_inplace_repeat(const ListCommon& d, PyObject* self, Py_ssize_t count)
{
    Calls c{d};
    void* l = clr_handle_of(self);
    if (count > 0) {
        // A managed list holds at most 2**31 - 1 elements: a larger result cannot exist.
        Py_ssize_t n = 0;
        if (!read_length(c, l, &n))
            return nullptr;
        if (n != 0 && count > INT32_MAX / n)
            return PyErr_NoMemory();
    }
    c.sq_inplace_repeat(l, clamp32(count));
    if (PyErr_Occurred())
        return nullptr;
    Py_INCREF(self);
    return self;
}

PyObject* ListBase::clear(const ListCommon& d, PyObject* self)
{
    Calls{d}.clear(clr_handle_of(self));
    return none_or_error();
}

PyObject* ListBase::reverse(const ListCommon& d, PyObject* self)
{
    Calls{d}.reverse(clr_handle_of(self));
    return none_or_error();
}

PyObject* ListBase::sort(const ListCommon& d, PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* const keywords[] = {"key", "reverse", nullptr};
    PyObject* key = nullptr;
    int descending = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Op", const_cast<char**>(keywords), &key, &descending))
        return nullptr;
    if (key && key != Py_None) {
        PyErr_SetString(PyExc_ValueError, "custom sorting key is not supported");
        return nullptr;
    }
    Calls{d}.sort(clr_handle_of(self), descending ? 1 : 0);
    return none_or_error();
}

PyObject* ListBase::cast_from(PyObject*, PyObject*)
{
    return brelmo_gen::failed_cast();
}

PyObject* ListBase::reinterpret_obj(const ListCommon& d, PyObject* x)
{
    if (!d.usable())
        return nullptr;
    clr_handle h = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_05C8CB31_Object(x, &h))
        return brelmo_gen::reinterpret_refused(x);
    void* out = nullptr;
    Calls{d}.btp_ReInterpretObj(h, &out);
    return brelmo_gen::call_result(out, [&d](clr_handle o) { return fn_conv_clr_clsobj_to_py_clsobj(o, d.type); });
}

PyObject* ListBase::cast_as(const ListCommon& d, PyObject* x)
{
    if (!d.usable())
        return nullptr;
    clr_handle h = nullptr;
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(x, &h))
        return brelmo_gen::failed_cast();
    void* out = nullptr;
    int32_t status = Calls{d}.btp_CastAs(h, &out);
    return fn_generic_cast_result(d, status, out);
}

PyObject* ListBase::is_assignable(const ListCommon& d, PyObject* x)
{
    if (!d.usable())
        return nullptr;
    clr_handle h = nullptr;
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(x, &h))
        Py_RETURN_FALSE;
    return fn_generic_answer(Calls{d}.btp_IsAssignable(h));
}

int ListBase::conv_py_to_clr(const ListCommon& d, PyObject* obj, VariantArg* out)
{
    if (obj == Py_None) {
        *out = {0, nullptr};
        return 1;
    }
    if (PyObject_TypeCheck(obj, d.type)) {
        *out = {0, clr_handle_of(obj)};
        return 1;
    }
    clr_handle h = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &h)) {
        if (!d.usable())
            return 0;
        int32_t yes = Calls{d}.btp_IsAssignable(h);
        if (PyErr_Occurred())
            return 0;
        if (yes) {
            *out = {0, h};
            return 1;
        }
    } else if (PyList_Check(obj)) {
        *out = {2, obj};
        return 1;
    } else if (has_sequence_length(obj)) {
        *out = {3, obj};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "can't build List value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

// ---- operations that convert elements --------------------------------------------------------

template <typename K>
int ListOps<K>::sq_contains(const D& d, PyObject* self, PyObject* value)
{
    Work<K> w(d, self);
    int32_t found = 0;
    if (!w.with_element(value, [&](typename K::In e) { found = w.c.sq_contains(w.l, e); }))
        return -1;
    return found != 0;
}

template <typename K>
PyObject* ListOps<K>::contains(const D& d, PyObject* self, PyObject* value)
{
    int found = sq_contains(d, self, value);
    return found < 0 ? nullptr : PyBool_FromLong(found);
}

template <typename K>
PyObject* ListOps<K>::sq_item(const D& d, PyObject* self, Py_ssize_t index)
{
    return Work<K>(d, self).get(index);
}

template <typename K>
int ListOps<K>::sq_ass_item(const D& d, PyObject* self, Py_ssize_t index, PyObject* value)
{
    return Work<K>(d, self).set(index, value);
}

template <typename K>
PyObject* ListOps<K>::sq_concat(const D& d, PyObject* self, PyObject* other)
{
    Work<K> w(d, self);
    Py_ssize_t n = 0;
    if (!read_length(w.c, w.l, &n))
        return nullptr;
    auto own = [&w, n](Py_ssize_t room) -> PyObject* {
        PyObject* result = PyList_New(n + room);
        if (result && !w.fill(result, n))
            Py_CLEAR(result);
        return result;
    };
    return fn_concat_items(other, n, own);
}

template <typename K>
PyObject* ListOps<K>::sq_repeat(const D& d, PyObject* self, Py_ssize_t count)
{
    Work<K> w(d, self);
    Py_ssize_t n = 0;
    if (!read_length(w.c, w.l, &n))
        return nullptr;
    if (count <= 0 || n == 0)
        return PyList_New(0);
    if (count > PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*)) / n)
        return PyErr_NoMemory();
    PyObject* result = PyList_New(n * count);
    if (!result)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = w.fetch(static_cast<int32_t>(i));
        if (!item) {
            Py_DECREF(result);
            return nullptr;
        }
        PyList_SET_ITEM(result, i, item);
        for (Py_ssize_t k = 1; k < count; ++k) {
            Py_INCREF(item);
            PyList_SET_ITEM(result, i + k * n, item);
        }
    }
    return result;
}

template <typename K>
PyObject* ListOps<K>::mp_subscript(const D& d, PyObject* self, PyObject* key)
{
    Work<K> w(d, self);
    Subscript k;
    switch (read_subscript(w.c, w.l, key, &k)) {
    case Subscript::kIndex: return w.get(k.start);
    case Subscript::kSlice: return w.slice(k.start, k.count, k.step);
    default: return nullptr;
    }
}

template <typename K>
int ListOps<K>::mp_ass_subscript(const D& d, PyObject* self, PyObject* key, PyObject* value)
{
    Work<K> w(d, self);
    Subscript k;
    switch (read_subscript(w.c, w.l, key, &k)) {
    case Subscript::kIndex: return w.set(k.start, value);
    case Subscript::kSlice:
        k.step = managed_step(k.step);
        return value ? w.assign_slice(k.start, k.count, k.step, value) : w.delete_slice(k.start, k.count, k.step);
    default: return -1;
    }
}

template <typename K>
PyObject* ListOps<K>::append(const D& d, PyObject* self, PyObject* value)
{
    return Work<K>(d, self).add(value) ? none_or_error() : nullptr;
}

template <typename K>
PyObject* ListOps<K>::extend(const D& d, PyObject* self, PyObject* x)
{
    Work<K> w(d, self);
    VariantArg source = {0, nullptr};
    if (managed_source(x, &source)) {
        int32_t done = w.c.sq_inplace_concat(w.l, &source);
        if (PyErr_Occurred())
            return nullptr;
        if (done == 1)
            Py_RETURN_NONE;
    }
    if (PyList_CheckExact(x) || PyTuple_CheckExact(x)) {
        w.c.ensure_capacity(w.l, clamp32(PySequence_Fast_GET_SIZE(x)));
        bool ok = !PyErr_Occurred();
        // The size is asked again and each item owned while it is added: Python code run meanwhile
        // may change the list.
        for (Py_ssize_t i = 0; ok && i < PySequence_Fast_GET_SIZE(x); ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(x, i);
            Py_INCREF(item);
            ok = w.add(item);
            Py_DECREF(item);
        }
        return ok ? none_or_error() : nullptr;
    }
    if (has_sequence_length(x)) {
        Py_ssize_t n = source_size(x);
        if (n < 0)
            return nullptr;
        w.c.ensure_capacity(w.l, clamp32(n));
        bool ok = !PyErr_Occurred();
        for (Py_ssize_t i = 0; ok && i < n; ++i) {
            PyObject* item = PySequence_GetItem(x, i);
            ok = item && w.add(item);
            Py_XDECREF(item);
        }
        return ok ? none_or_error() : nullptr;
    }
    if (!PyShlObject_HasIter(x)) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return nullptr;
    }
    PyObject* it = PyObject_GetIter(x);
    if (!it) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "argument must be iterable");
        return nullptr;
    }
    bool ok = true;
    while (ok) {
        PyObject* item = PyIter_Next(it);
        if (!item)
            break;
        ok = w.add(item);
        Py_DECREF(item);
    }
    Py_DECREF(it);
    return ok ? none_or_error() : nullptr;
}

template <typename K>
PyObject* ListOps<K>::sq_inplace_concat(const D& d, PyObject* self, PyObject* other)
{
    PyObject* r = extend(d, self, other);
    if (!r)
        return nullptr;
    Py_DECREF(r);
    Py_INCREF(self);
    return self;
}

template <typename K>
PyObject* ListOps<K>::insert(const D& d, PyObject* self, PyObject* args)
{
    Py_ssize_t index = 0;
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "nO", &index, &value))
        return nullptr;
    Work<K> w(d, self);
    if (!w.with_element(value, [&](typename K::In e) { w.c.insert(w.l, clamp32(index), e); }))
        return nullptr;
    Py_RETURN_NONE;
}

template <typename K>
PyObject* ListOps<K>::remove(const D& d, PyObject* self, PyObject* value)
{
    Work<K> w(d, self);
    int32_t removed = 0;
    if (!w.with_element(value, [&](typename K::In e) { removed = w.c.remove(w.l, e); }))
        return nullptr;
    if (!removed) {
        PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
        return nullptr;
    }
    Py_RETURN_NONE;
}

template <typename K>
PyObject* ListOps<K>::pop(const D& d, PyObject* self, PyObject* args)
{
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "pop", 0, 1))
        return nullptr;
    Py_ssize_t index = 0;
    if (given == 1 && !fn_conv_py_optional_to_ssize_t(args, &index))
        return nullptr;
    if (!fits32(index)) {
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
        return nullptr;
    }
    Work<K> w(d, self);
    typename K::Out out = typename K::Out();
    int32_t status = w.c.pop(w.l, static_cast<int32_t>(given), static_cast<int32_t>(index), &out);
    switch (status) {
    case 0:
        if (PyObject* item = d.conv.to_py(out))
            return item;
        w.put_back(given != 0, index, out);
        return nullptr;
    case 1:
        PyErr_SetString(PyExc_IndexError, "pop from empty list");
        return nullptr;
    case 2:
        PyErr_SetString(PyExc_IndexError, "pop index out of range");
        return nullptr;
    default:
        return brelmo_interop::unexplained_failure("Pop");
    }
}

template <typename K>
PyObject* ListOps<K>::index(const D& d, PyObject* self, PyObject* args)
{
    PyObject *value = nullptr, *start_obj = nullptr, *stop_obj = nullptr;
    if (!PyArg_ParseTuple(args, "O|OO", &value, &start_obj, &stop_obj))
        return nullptr;
    Work<K> w(d, self);
    typename K::Cell cell;
    if (!w.to_clr(value, &cell))
        return nullptr;
    Py_ssize_t start = 0, stop = 0;
    if ((start_obj && !PyArg_Parse(start_obj, "n", &start)) || (stop_obj && !PyArg_Parse(stop_obj, "n", &stop)))
        return nullptr;
    int32_t found = w.c.index_by(w.l, start_obj ? 1 : 0, clamp32(start), stop_obj ? 1 : 0, clamp32(stop), K::arg(cell));
    if (PyErr_Occurred())
        return nullptr;
    if (found < 0) {
        PyErr_SetString(PyExc_ValueError, "value is not in list");
        return nullptr;
    }
    return PyLong_FromLong(found);
}

template <typename K>
PyObject* ListOps<K>::count(const D& d, PyObject* self, PyObject* value)
{
    Work<K> w(d, self);
    int32_t n = 0;
    if (!w.with_element(value, [&](typename K::In e) { n = w.c.count_of(w.l, e); }))
        return nullptr;
    return PyLong_FromLong(n);
}

template <typename K>
PyObject* ListOps<K>::copy(const D& d, PyObject* self)
{
    Work<K> w(d, self);
    Py_ssize_t n = 0;
    if (!read_length(w.c, w.l, &n))
        return nullptr;
    return w.slice(0, n, 1);
}

template struct ListOps<ClassKind>;
template struct ListOps<EnumKind>;
template struct ListOps<StringKind>;

// ---- item callbacks --------------------------------------------------------------------------

namespace {

int32_t fetch_failed()
{
    return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
}

}  // namespace

template <typename K>
int32_t ItemCallbacks<K>::pylist_get_item(ToClr to_clr, PyObject* list, int32_t index, typename K::Cell* out)
{
    PyObject* item = PyList_GetItem(list, index);   // borrowed from the list's own storage
    if (!item)
        return fetch_failed();
    return to_clr(item, out) == 1 ? 0 : -1;
}

template <typename K>
int32_t ItemCallbacks<K>::pyseq_get_item(ToClr to_clr, PyObject* seq, int32_t index, PyObject** item,
                                         typename K::Cell* out)
{
    PyObject* got = PySequence_GetItem(seq, index);
    if (!got)
        return fetch_failed();
    if (to_clr(got, out) != 1) {
        Py_DECREF(got);
        return -1;
    }
    *item = got;
    return 0;
}

template struct ItemCallbacks<ClassKind>;
template struct ItemCallbacks<EnumKind>;
template struct ItemCallbacks<StringKind>;

}  // namespace brelmo_gn
