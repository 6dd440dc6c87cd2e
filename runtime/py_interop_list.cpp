// The collection, list, array and array-list wrappers: len(), `in`, `+`, `*`, indexing, slicing,
// item and slice assignment and deletion, and the methods of a Python list, carried out by
// managed code. One set of templates serves the six types; an Ops struct says where a type's
// length and items come from and how it deletes.
#include <climits>

#include "py_interop_types.h"
#include "pygn_base.h"

using namespace brelmo_interop;
using brelmo_gn::fn_concat_items;
using brelmo_gn::has_sequence_length;
using brelmo_gn::managed_source;
using brelmo_gn::source_size;

namespace {

// Chosen per type at compile time and read by sq_ass_item and delete_slice. The first two differ
// in the start sent to MpRemoveItems for a run of neighbours: deleting items 2 to 4 sends start 4
// for Backwards and start 2 for ArrayList, both with count 3 and step -1.
enum class Deletion {
    Backwards,   // a run is named by its last item and a negative step
    ArrayList,   // a contiguous run is named by its first item
    Refused,     // arrays keep their size
};

// Collections: counted and enumerated only.
struct IColOps {
    using Len = ICol;
    using T = ICol;
    // Makes fetch_all walk one managed enumerator, because this table is not addressed by index.
    static constexpr bool by_index = false;
};

// Lists: addressed by index, their length from `Len`, their items from `T`.
template <typename L, typename Tbl, typename Set, Deletion D, bool Ensure>
struct ListOps {
    using Len = L;
    using T = Tbl;
    using SetNoCheck = Set;
    static constexpr bool by_index = true;
    static constexpr Deletion deletion = D;
    // When true, extend announces the size of a sized source through EnsureCapacity before it
    // appends.
    static constexpr bool ensure_capacity = Ensure;
};

using IListOps = ListOps<ICol, IList, SqSetItemNoCheck, Deletion::Backwards, false>;
using ArrayOps = ListOps<Array, Array, SqSetItemNoChek, Deletion::Refused, false>;
using ArrListOps = ListOps<ArrList, ArrList, SqSetItemNoChek, Deletion::ArrayList, true>;

// The table that item operations go to. sq_length asks O::Len instead, and the two differ for
// IListOps: its length comes from ICol, the rest from IList.
template <typename O>
const typename O::T& table()
{
    return O::T::get_instance();
}

// Managed code carries 32 bits; an index beyond them names no item, and saturating keeps it so
// (no list holds more than 2**31 - 1 items).
int32_t clamp32(Py_ssize_t v)
{
    // A plain cast would wrap: -2**40 would turn into 0, a valid index, while saturating gives
    // INT32_MIN, which stays negative.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Subclasses are excluded because they may override how their items are read; for the exact types
// the stored items can be taken directly with the PySequence_Fast macros.
bool is_exact_list_or_tuple(PyObject* obj)
{
    return PyList_CheckExact(obj) || PyTuple_CheckExact(obj);
}

// Returns null so that a method can raise and return in one statement; callers with an int or bool
// result ignore the value and return their own failure code.
PyObject* value_error(const char* text)
{
    PyErr_SetString(PyExc_ValueError, text);
    return nullptr;
}

// Ends methods whose managed call gives no usable result: a pending Python error is then the sole
// sign of failure.
PyObject* none_unless_error()
{
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* bad_key(PyObject* key)
{
    PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
    return nullptr;
}

PyObject* index_error()
{
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
}

// ---- length, membership, counting ----------------------------------------------------------

template <typename O>
Py_ssize_t sq_length(PyObject* self)
{
    // The managed count is 32 bits wide, so every length returned here fits an int32_t. The index
    // casts in fetch_all and mp_subscript rely on that.
    int32_t n = O::Len::get_instance().template call<SqLength>(clr_handle_of(self));
    if (n < 0 || PyErr_Occurred()) {
        unexplained_failure("SqLength");
        return -1;
    }
    return n;
}

template <typename O>
PyObject* length(PyObject* self, void*)
{
    Py_ssize_t n = sq_length<O>(self);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

template <typename O>
int sq_contains(PyObject* self, PyObject* value)
{
    // The cell refers to the value without owning it. The caller's reference to `value` lasts for
    // the whole managed call, so nothing has to be released afterwards.
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_variant_to_clr_variant(value, &cell))
        return -1;
    int32_t r = table<O>().template call<SqContains>(clr_handle_of(self), &cell);
    // The error is tested first, since r means nothing once one is pending. Other nonzero results
    // become 1, because the slot's contract is 1, 0 or -1.
    return PyErr_Occurred() ? -1 : r != 0;
}

template <typename O>
PyObject* contains(PyObject* self, PyObject* value)
{
    // Goes through the slot so that x.contains(v) and `v in x` give the same answer; -1 turns into
    // null with the error left pending.
    int r = sq_contains<O>(self, value);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

template <typename O>
PyObject* count(PyObject* self, PyObject* value)
{
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_variant_to_clr_variant(value, &cell))
        return nullptr;
    int32_t r = table<O>().template call<CountOf>(clr_handle_of(self), &cell);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}

// ---- fetching all items ----------------------------------------------------------------------

// Hands the `length` items of self, in order, to put(i, item), which takes the reference: by
// index for lists, by one managed enumerator for collections (which must yield exactly `length`).
template <typename O, typename Put>
bool fetch_all(PyObject* self, Py_ssize_t length, Put put)
{
    // `if constexpr` keeps the unused branch from being instantiated, so a table that is merely
    // enumerated need not offer SqGetItemNoCheck.
    if constexpr (O::by_index) {
        for (Py_ssize_t i = 0; i < length; ++i) {
            PyObject* item = table<O>().template call<SqGetItemNoCheck>(clr_handle_of(self), static_cast<int32_t>(i));
            // An item can arrive together with a pending error. That counts as failure too, and
            // the reference has to be dropped here because put does not get it.
            if (!item || PyErr_Occurred()) {
                Py_XDECREF(item);
                unexplained_failure("SqGetItemNoCheck");
                return false;
            }
            put(i, item);
        }
        return true;
    } else {
        // The same function serves as the wrapper's tp_iter, so the order of items matches a
        // Python `for` loop over self.
        PyObject* it = wrpPye_bltp_iterable_iter(self);
        // PyIter_Next requires a real iterator, so the type is checked before the first step.
        if (!it || !PyIter_Check(it)) {
            Py_XDECREF(it);
            if (!PyErr_Occurred())
                value_error("the collection was modified during the operation");
            return false;
        }
        bool ok = true;
        // PyIter_Next returns null both at the end and on error. Either one before `length` items
        // stops the loop, and the items already given to put stay with the caller's list.
        for (Py_ssize_t i = 0; ok && i < length; ++i) {
            PyObject* item = PyIter_Next(it);
            if (item)
                put(i, item);
            else
                ok = false;
        }
        if (ok) {
            // One step past the expected end detects a collection that holds more than its count
            // said. With length 3 and a fourth item the operation fails; without this step the
            // result would silently lack that item.
            PyObject* extra = PyIter_Next(it);
            ok = !extra && !PyErr_Occurred();
            Py_XDECREF(extra);
        }
        Py_DECREF(it);
        // A wrong number of items leaves no Python error behind, so one is set here; an error
        // raised by the enumerator itself is kept.
        if (!ok && !PyErr_Occurred())
            value_error("argument must be iterable or sequence");
        return ok;
    }
}

// A new list of the items of self followed by `extra` empty slots; NULL on failure.
template <typename O>
PyObject* items_and_room(PyObject* self, Py_ssize_t length, Py_ssize_t extra)
{
    // Slots start out null. The first `length` are filled below, and the last `extra` are still
    // null on return, so the caller must fill them before the list reaches Python code.
    PyObject* list = PyList_New(length + extra);
    if (!list)
        return nullptr;
    // PyList_SET_ITEM takes over the reference, which is what put must do.
    bool ok = fetch_all<O>(self, length, [list](Py_ssize_t i, PyObject* item) { PyList_SET_ITEM(list, i, item); });
    if (!ok) {
        // Releasing a partly filled list is fine: list deallocation skips null slots and drops the
        // items already stored.
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

// ---- repeat, copy, concatenation --------------------------------------------------------------

template <typename O>
PyObject* sq_repeat(PyObject* self, Py_ssize_t n)
{
    // The result is a new Python list, not a managed one; self is not changed. A negative count
    // behaves like 0 and gives an empty list.
    Py_ssize_t length = sq_length<O>(self);
    if (length < 0)
        return nullptr;
    Py_ssize_t k = n > 0 ? n : 0;
    // Dividing instead of multiplying keeps the test itself from overflowing; k is checked first
    // to avoid a division by zero.
    if (k && length > PY_SSIZE_T_MAX / k)
        return PyErr_NoMemory();
    PyObject* list = PyList_New(length * k);
    if (!list)
        return nullptr;
    // Fetches each item once and places its copies `length` slots apart. With length 3 and k = 2,
    // item 1 lands in slots 1 and 4.
    bool ok = fetch_all<O>(self, length, [list, length, k](Py_ssize_t i, PyObject* item) {
        // The list has no slots when k is 0, so the fetched item must be released instead of
        // stored.
        if (k == 0) {
            Py_DECREF(item);
            return;
        }
        PyList_SET_ITEM(list, i, item);
        for (Py_ssize_t j = 1; j < k; ++j) {
            // The fetched reference went into the first slot; each further slot needs one of its
            // own.
            Py_INCREF(item);
            PyList_SET_ITEM(list, i + j * length, item);
        }
    });
    if (!ok) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

template <typename O>
PyObject* copy(PyObject* self, PyObject*)
{
    // Repeating once gives a shallow copy: a Python list of the same items.
    return sq_repeat<O>(self, 1);
}

template <typename O>
PyObject* sq_concat(PyObject* self, PyObject* other)
{
    Py_ssize_t length = sq_length<O>(self);
    if (length < 0)
        return nullptr;
    // Builds the left operand on request: the items of self followed by `room` null slots for the
    // items of the other operand. Null with an error set if the items cannot be fetched.
    auto own = [self, length](Py_ssize_t room) { return items_and_room<O>(self, length, room); };
    return fn_concat_items(other, length, own);
}

// ---- reading items -------------------------------------------------------------------------

template <typename O>
PyObject* sq_item(PyObject* self, Py_ssize_t i)
{
    PyObject* out = nullptr;
    // Status 0 comes with a new reference in `out`, and status 2 means that no such item exists.
    // The index is clamped, not cast, so a huge one cannot wrap round to an existing item.
    int32_t r = table<O>().template call<SqGetItem>(clr_handle_of(self), clamp32(i), &out);
    if (!PyErr_Occurred()) {
        if (r == 0 && out)
            return out;
        if (r == 2)
            return index_error();
    }
    // `out` may have been filled before the failure, so it is released here.
    Py_XDECREF(out);
    return unexplained_failure("SqGetItem");
}

template <typename O>
PyObject* mp_subscript(PyObject* self, PyObject* key)
{
    Py_ssize_t length = sq_length<O>(self);
    if (length < 0)
        return nullptr;
    if (PyIndex_Check(key)) {
        // An integer too large for Py_ssize_t raises IndexError instead of being clipped. As -1 is
        // also a valid result, the pending error tells the two apart.
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return nullptr;
        // The mapping slot receives the key as written, so negative indices are resolved here.
        // With length 5, -1 becomes 4, while -7 becomes -2 and is passed on still negative.
        return sq_item<O>(self, i < 0 ? i + length : i);
    }
    if (!PySlice_Check(key))
        return bad_key(key);
    Py_ssize_t start, stop, step;
    if (PyShSlice_Unpack(key, &start, &stop, &step) < 0)
        return nullptr;
    // Clips start and stop to the length and returns the number of selected items. For length 10
    // and [8:2:-2] it gives n = 3, and the loop reads items 8, 6 and 4.
    Py_ssize_t n = PyShSlice_AdjustIndices(length, &start, &stop, step);
    PyObject* list = PyList_New(n > 0 ? n : 0);
    // A failed PyList_New and a failed fetch both leave `list` null, which ends the loop and makes
    // the method return null.
    for (Py_ssize_t k = 0; list && k < n; ++k) {
        PyObject* item = table<O>().template call<SqGetItemNoCheck>(clr_handle_of(self), static_cast<int32_t>(start + k * step));
        if (!item || PyErr_Occurred()) {
            Py_XDECREF(item);
            Py_CLEAR(list);
            unexplained_failure("SqGetItemNoCheck");
        } else {
            PyList_SET_ITEM(list, k, item);
        }
    }
    return list;
}

// ---- writing and deleting items --------------------------------------------------------------

// The status of an item write or removal: 0 done, 2 no such index, else a managed failure.
int item_status(int32_t r, const char* entry)
{
    // Shared by SqSetItem and RemoveAt, which use the same status codes; `entry` names the one
    // that was called for the error report. The result is already in the form that the assignment
    // slots return.
    if (!PyErr_Occurred()) {
        if (r == 0)
            return 0;
        if (r == 2) {
            index_error();
            return -1;
        }
    }
    unexplained_failure(entry);
    return -1;
}

template <typename O>
int sq_ass_item(PyObject* self, Py_ssize_t i, PyObject* value)
{
    // Python calls this slot with a null value for `del x[i]`. Types with a fixed size raise
    // ValueError before managed code is reached.
    if (!value) {
        if constexpr (O::deletion == Deletion::Refused) {
            value_error("elements removing not supported");
            return -1;
        } else {
            return item_status(table<O>().template call<RemoveAt>(clr_handle_of(self), clamp32(i)), "RemoveAt");
        }
    }
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_variant_to_clr_variant(value, &cell))
        return -1;
    return item_status(table<O>().template call<SqSetItem>(clr_handle_of(self), clamp32(i), &cell), "SqSetItem");
}

// Removes the n items start, start + step, ... with one managed call, after restating the run in
// the form that the type's MpRemoveItems takes.
template <typename O>
int delete_slice(PyObject* self, Py_ssize_t start, Py_ssize_t step, Py_ssize_t n)
{
    if constexpr (O::deletion == Deletion::Refused) {
        value_error("elements removing not supported");
        return -1;
    } else {
        // A forward run is turned round to begin at its last item. Start 1, step 2 and n = 3
        // select items 1, 3 and 5, and become start 5 and step -2.
        if (step > 0) {
            start += step * (n - 1);
            step = -step;
        }
        // Moves the start of a contiguous run from its last item to its first: start 4 with n = 3
        // becomes 2. The step stays -1. A slice written backwards, such as [4:1:-1], arrives here
        // with start 4 as well.
        if (O::deletion == Deletion::ArrayList && step == -1)
            start -= n - 1;
        // An empty slice can push start below zero: start 0, step 1 and n = 0 give -1 above. The
        // call is then made with start 0 and count 0.
        if (start < 0)
            start = 0;
        table<O>().template call<MpRemoveItems>(clr_handle_of(self), static_cast<int32_t>(start),
                                                static_cast<int32_t>(n), static_cast<int32_t>(step));
        return PyErr_Occurred() ? -1 : 0;
    }
}

// Writes the n items of `items` (a tuple or list) to start, start + step, ...
template <typename O>
int write_items(PyObject* self, PyObject* items, Py_ssize_t start, Py_ssize_t step, Py_ssize_t n)
{
    // Items are converted and written one at a time, so a failure at item k leaves the k items
    // before it written. `items` must hold at least n entries and stay alive throughout, since its
    // items are borrowed.
    for (Py_ssize_t k = 0; k < n; ++k) {
        VariantArg cell = {0, nullptr};
        if (!fn_conv_py_variant_to_clr_variant(PySequence_Fast_GET_ITEM(items, k), &cell))
            return -1;
        // The entry differs by type, hence the name from O. The unchecked form is enough because
        // start, step and n come from PyShSlice_AdjustIndices, which keeps the positions inside
        // the length.
        table<O>().template call<typename O::SetNoCheck>(clr_handle_of(self), static_cast<int32_t>(start + k * step), &cell);
        if (PyErr_Occurred())
            return -1;
    }
    return 0;
}

int size_mismatch(Py_ssize_t given, Py_ssize_t n)
{
    PyErr_Format(PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd", given, n);
    return -1;
}

// Replaces exactly n items. Unlike a Python list, the target does not grow or shrink even for step
// 1: assigning one item to x[1:3] raises ValueError. The routes are tried in order: exact list or
// tuple, one managed call for the whole source, then item by item.
template <typename O>
int assign_slice(PyObject* self, PyObject* value, Py_ssize_t start, Py_ssize_t step, Py_ssize_t n)
{
    if (is_exact_list_or_tuple(value)) {
        // A snapshot: what the writes do cannot change the items being written.
        PyObject* items = PySequence_Tuple(value);
        if (!items)
            return -1;
        // The size is compared before the first write, so a mismatch leaves the target unchanged.
        int rc = PyTuple_GET_SIZE(items) != n ? size_mismatch(PyTuple_GET_SIZE(items), n)
                                              : write_items<O>(self, items, start, step, n);
        Py_DECREF(items);
        return rc;
    }
    // The size check needs a length up front, so a source that cannot tell its length is refused
    // even if it can be iterated.
    if (!has_sequence_length(value)) {
        PyErr_SetString(PyExc_TypeError, "must assign iterable to extended slice");
        return -1;
    }
    Py_ssize_t m = source_size(value);
    if (m < 0)
        return -1;
    if (m != n)
        return size_mismatch(m, n);
    VariantArg whole = {0, nullptr};
    if (managed_source(value, &whole)) {
        // A result of 1 means that managed code wrote the whole slice. With another result and no
        // error, the items are copied one by one below.
        int32_t r = table<O>().template call<MpSetItems>(clr_handle_of(self), &whole, static_cast<int32_t>(start),
                                                         static_cast<int32_t>(n), static_cast<int32_t>(step));
        if (PyErr_Occurred())
            return -1;
        if (r == 1)
            return 0;
    }
    // Read the whole source before the first write: it may be the target itself.
    PyObject* items = PyList_New(n);
    // Reading while writing would go wrong for overlapping data: assigning the items 1, 2, 3 to
    // their own reversed slice would give 1, 2, 1 instead of 3, 2, 1.
    for (Py_ssize_t k = 0; items && k < n; ++k) {
        PyObject* item = PySequence_GetItem(value, k);
        if (!item)
            Py_CLEAR(items);
        else
            PyList_SET_ITEM(items, k, item);
    }
    if (!items)
        return -1;
    int rc = write_items<O>(self, items, start, step, n);
    Py_DECREF(items);
    return rc;
}

template <typename O>
int mp_ass_subscript(PyObject* self, PyObject* key, PyObject* value)
{
    // The length is needed for both kinds of key: to resolve a negative index and to clip a slice.
    Py_ssize_t length = sq_length<O>(self);
    if (length < 0)
        return -1;
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return -1;
        return sq_ass_item<O>(self, i < 0 ? i + length : i, value);
    }
    if (!PySlice_Check(key)) {
        bad_key(key);
        return -1;
    }
    Py_ssize_t start, stop, step;
    if (PyShSlice_Unpack(key, &start, &stop, &step) < 0)
        return -1;
    Py_ssize_t n = PyShSlice_AdjustIndices(length, &start, &stop, step);
    // A null value means `del x[a:b]`. n may be 0 here, which delete_slice allows for.
    if (!value)
        return delete_slice<O>(self, start, step, n);
    return assign_slice<O>(self, value, start, step, n);
}

// ---- the methods of a Python list ------------------------------------------------------------

int variant_arg(PyObject* obj, void* cell)
{
    // Adapts the conversion to the void* signature that "O&" in PyArg_ParseTuple calls. A zero
    // result makes the parse fail with the error the conversion has set.
    return fn_conv_py_variant_to_clr_variant(obj, static_cast<VariantArg*>(cell));
}

template <typename O>
PyObject* append(PyObject* self, PyObject* value)
{
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_variant_to_clr_variant(value, &cell))
        return nullptr;
    table<O>().template call<Add>(clr_handle_of(self), &cell);
    return none_unless_error();
}

template <typename O>
PyObject* insert(PyObject* self, PyObject* args)
{
    Py_ssize_t i;
    VariantArg cell = {0, nullptr};
    if (!PyArg_ParseTuple(args, "nO&:insert", &i, variant_arg, &cell))
        return nullptr;
    // The position is not resolved against the length here: a negative one reaches Insert as
    // given, apart from the clamp.
    table<O>().template call<Insert>(clr_handle_of(self), clamp32(i), &cell);
    return none_unless_error();
}

template <typename O>
bool ensure_capacity(PyObject* self, Py_ssize_t m)
{
    if constexpr (O::ensure_capacity) {
        // Lets the managed list grow once rather than repeatedly during the appends. The types
        // without this entry compile to the branch that does nothing.
        table<O>().template call<EnsureCapacity>(clr_handle_of(self), clamp32(m));
        return !PyErr_Occurred();
    } else {
        return true;
    }
}

// Appends one item and releases it.
template <typename O>
bool append_consumed(PyObject* self, PyObject* item)
{
    // `r` is None or null, and after its release the pointer is merely compared, not used. The
    // item is released on both outcomes, so callers hand over a reference of their own.
    PyObject* r = append<O>(self, item);
    Py_DECREF(item);
    Py_XDECREF(r);
    return r != nullptr;
}

// Tries the cheapest route first: the whole source in one managed call, then the stored items of
// an exact list or tuple, then indexed reads of a sized source, and last plain iteration. If one
// of the item-by-item routes fails, the items appended so far stay in the list.
template <typename O>
PyObject* extend(PyObject* self, PyObject* source)
{
    VariantArg whole = {0, nullptr};
    if (managed_source(source, &whole)) {
        int32_t r = table<O>().template call<SqInplaceConcat>(clr_handle_of(self), &whole);
        if (PyErr_Occurred())
            return nullptr;
        // Another result without an error means that the source was not taken as a whole, and the
        // routes below handle it.
        if (r == 1)
            Py_RETURN_NONE;
    }
    if (is_exact_list_or_tuple(source)) {
        if (!ensure_capacity<O>(self, PySequence_Fast_GET_SIZE(source)))
            return nullptr;
        // The size is read again on each pass because converting an item may run Python code that
        // shortens the source list.
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(source); ++j) {
            PyObject* item = PySequence_Fast_GET_ITEM(source, j);
            // The item is borrowed from the source, which may drop it during the append. The added
            // reference keeps it alive and is the one that append_consumed releases.
            Py_INCREF(item);
            if (!append_consumed<O>(self, item))
                return nullptr;
        }
        Py_RETURN_NONE;
    }
    if (has_sequence_length(source)) {
        Py_ssize_t m = source_size(source);
        if (m < 0 || !ensure_capacity<O>(self, m))
            return nullptr;
        // m is fixed before the first append, so a source that grows with the target ends after
        // its original items: three items extended by themselves give six, not an endless loop.
        for (Py_ssize_t j = 0; j < m; ++j) {
            PyObject* item = PySequence_GetItem(source, j);
            if (!item || !append_consumed<O>(self, item))
                return nullptr;
        }
        Py_RETURN_NONE;
    }
    if (!PyShlObject_HasIter(source))
        return value_error("argument must be iterable or sequence");
    PyObject* it = PyObject_GetIter(source);
    if (!it)
        return PyErr_Occurred() ? nullptr : value_error("argument must be iterable");
    // The loop ends on exhaustion, on an error in the iterator and on a failed append. The last
    // two leave an error pending, which none_unless_error turns into null.
    while (PyObject* item = PyIter_Next(it)) {
        if (!append_consumed<O>(self, item))
            break;
    }
    Py_DECREF(it);
    return none_unless_error();
}

// An in-place slot must return a new reference to its result. Returning self keeps the variable in
// `x += y` bound to the same wrapper.
PyObject* self_unless_error(PyObject* self)
{
    if (PyErr_Occurred())
        return nullptr;
    Py_INCREF(self);
    return self;
}

template <typename O>
PyObject* sq_inplace_concat(PyObject* self, PyObject* source)
{
    PyObject* r = extend<O>(self, source);
    if (!r)
        return nullptr;
    // extend returns None, while the slot has to return self.
    Py_DECREF(r);
    return self_unless_error(self);
}

template <typename O>
PyObject* sq_inplace_repeat(PyObject* self, Py_ssize_t n)
{
    if (n > 1) {
        // Refuse a size that cannot exist before managed code allocates anything.
        Py_ssize_t length = sq_length<O>(self);
        if (length < 0)
            return nullptr;
        // Division avoids an overflow in the test. For length 3 and n = 1000000000, INT32_MAX / n
        // is 2, so the request is refused. An empty list passes with any n, as its size stays 0.
        if (length > 0 && length > INT32_MAX / n)
            return PyErr_NoMemory();
    }
    table<O>().template call<SqInplaceRepeat>(clr_handle_of(self), clamp32(n));
    return self_unless_error(self);
}

template <typename O>
PyObject* remove(PyObject* self, PyObject* value)
{
    VariantArg cell = {0, nullptr};
    if (!fn_conv_py_variant_to_clr_variant(value, &cell))
        return nullptr;
    int32_t r = table<O>().template call<Remove>(clr_handle_of(self), &cell);
    if (PyErr_Occurred())
        return nullptr;
    // Zero means that no equal item was found; the message is the one Python's own list uses.
    if (!r)
        return value_error("list.remove(x): x not in list");
    Py_RETURN_NONE;
}

template <typename O>
PyObject* pop(PyObject* self, PyObject* args)
{
    // The argument count is sent along with the index because pop() and pop(0) both carry index 0
    // and must be told apart.
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "pop", 0, 1))
        return nullptr;
    Py_ssize_t index = 0;
    if (given == 1 && !fn_conv_py_optional_to_ssize_t(args, &index))
        return nullptr;
    PyObject* out = nullptr;
    int32_t r = table<O>().template call<Pop>(clr_handle_of(self), static_cast<int32_t>(given), clamp32(index), &out);
    if (!PyErr_Occurred()) {
        if (r == 0 && out)
            return out;
        // Status 1 is an empty list and 2 an index outside it; both raise IndexError, as a Python
        // list does.
        if (r == 1 || r == 2) {
            PyErr_SetString(PyExc_IndexError, r == 1 ? "pop from empty list" : "pop index out of range");
            return nullptr;
        }
    }
    Py_XDECREF(out);
    return unexplained_failure("Pop");
}

template <typename O>
PyObject* clear(PyObject* self, PyObject*)
{
    table<O>().template call<Clear>(clr_handle_of(self));
    return none_unless_error();
}

template <typename O>
PyObject* reverse(PyObject* self, PyObject*)
{
    table<O>().template call<Reverse>(clr_handle_of(self));
    return none_unless_error();
}

template <typename O>
PyObject* index(PyObject* self, PyObject* args)
{
    VariantArg cell = {0, nullptr};
    Py_ssize_t start = 0, stop = 0;
    if (!PyArg_ParseTuple(args, "O&|nn:index", variant_arg, &cell, &start, &stop))
        return nullptr;
    // `given` counts the value too, so start is present from 2 and stop from 3. The flags are
    // needed because 0 is also a legal bound: index(v, 2) sends 1, 2, 0, 0, meaning a start of 2
    // and no stop.
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    int32_t r = table<O>().template call<IndexBy>(clr_handle_of(self), given >= 2 ? 1 : 0, clamp32(start),
                                                  given >= 3 ? 1 : 0, clamp32(stop), &cell);
    if (PyErr_Occurred())
        return nullptr;
    if (r < 0)
        return value_error("value is not in list");
    return PyLong_FromLong(r);
}

template <typename O>
PyObject* sort(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"key", "reverse", nullptr};
    PyObject* key = Py_None;
    int reversed = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Op:sort", const_cast<char**>(keywords), &key, &reversed))
        return nullptr;
    // Managed code receives nothing but the direction, so a key function is refused rather than
    // ignored; an explicit key=None is accepted.
    if (key != Py_None)
        return value_error("custom sorting key is not supported");
    table<O>().template call<Sort>(clr_handle_of(self), reversed);
    return none_unless_error();
}

// ---- slot sets, method tables, types ---------------------------------------------------------

template <typename O>
PySequenceMethods collection_set = {sq_length<O>, sq_concat<O>, sq_repeat<O>, nullptr, nullptr,
                                    nullptr, nullptr, sq_contains<O>, nullptr, nullptr};

// Builds the sequence slots of an indexed type. Without the in-place slots Python falls back to
// sq_concat and sq_repeat, so `a += b` on an array wrapper binds `a` to a new Python list and
// leaves the array as it was.
template <typename O, bool InPlace>
PySequenceMethods make_list_set()
{
    // The order follows the fields of PySequenceMethods; the null entries on either side of
    // sq_ass_item are slice slots that Python 3 no longer uses.
    PySequenceMethods s = {sq_length<O>, sq_concat<O>, sq_repeat<O>, sq_item<O>, nullptr, sq_ass_item<O>,
                           nullptr, sq_contains<O>, nullptr, nullptr};
    if constexpr (InPlace) {
        s.sq_inplace_concat = sq_inplace_concat<O>;
        s.sq_inplace_repeat = sq_inplace_repeat<O>;
    }
    return s;
}

// One object per combination, whose address goes into the type. _IListWrapper and _ColBaseWrapper
// therefore share the same slots.
template <typename O, bool InPlace>
PySequenceMethods list_set = make_list_set<O, InPlace>();

// Python tries these slots before the sequence ones for x[key], which is how slices and negative
// indices reach mp_subscript. PySequence_GetItem uses sq_item instead.
template <typename O>
PyMappingMethods list_mapping = {sq_length<O>, mp_subscript<O>, mp_ass_subscript<O>};

// The null setter makes `length` read-only; the empty entry ends the table.
template <typename O>
PyGetSetDef length_getset[] = {
    {const_cast<char*>("length"), length<O>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These macros use one word both as the Python method name and as the template's name, so renaming
// a template renames the method seen from Python.
#define M_O(name, O) {#name, name<O>, METH_O, nullptr}
#define M_N(name, O) {#name, name<O>, METH_NOARGS, nullptr}
#define M_V(name, O) {#name, name<O>, METH_VARARGS, nullptr}
// sort takes a third argument for keywords, so its type differs from PyCFunction. The cast through
// void (*)() avoids a compiler warning about mismatched function types, and METH_KEYWORDS makes
// Python call it with all three arguments.
#define M_SORT(O) {"sort", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sort<O>)), METH_VARARGS | METH_KEYWORDS, nullptr}

PyMethodDef icol_methods[] = {M_O(count, IColOps), M_N(copy, IColOps), M_O(contains, IColOps), BRELMO_INTEROP_GET_TYPE,
                              BRELMO_INTEROP_CASTS(IColKind)};
// The same methods as icol_methods; the tables differ in the kind given to the casts.
PyMethodDef rocolbase_methods[] = {M_O(count, IColOps), M_N(copy, IColOps), M_O(contains, IColOps),
                                   BRELMO_INTEROP_GET_TYPE, BRELMO_INTEROP_CASTS(RoColBaseKind)};

#define LIST_METHODS(O)                                                                                  \
    M_O(append, O), M_V(insert, O), M_O(extend, O), M_O(remove, O), M_V(pop, O), M_N(clear, O),           \
        M_V(index, O), M_O(count, O), M_O(contains, O), M_SORT(O), M_N(reverse, O), M_N(copy, O),         \
        BRELMO_INTEROP_GET_TYPE

PyMethodDef ilist_methods[] = {LIST_METHODS(IListOps), BRELMO_INTEROP_CASTS(IListKind)};
PyMethodDef colbase_methods[] = {LIST_METHODS(IListOps), BRELMO_INTEROP_CASTS(ColBaseKind)};
// An array keeps its size, so the methods that add or remove items are left out; those that
// reorder or search remain.
PyMethodDef array_methods[] = {M_V(index, ArrayOps), M_O(count, ArrayOps), M_SORT(ArrayOps), M_N(reverse, ArrayOps),
                               M_N(copy, ArrayOps), M_O(contains, ArrayOps), BRELMO_INTEROP_GET_TYPE,
                               BRELMO_INTEROP_CASTS(ArrayKind)};
// Offers the same methods as LIST_METHODS, instantiated for ArrListOps, so extend also reserves
// capacity here.
PyMethodDef arrlist_methods[] = {
    M_O(extend, ArrListOps), M_O(append, ArrListOps), M_V(insert, ArrListOps), M_O(remove, ArrListOps),
    M_V(pop, ArrListOps), M_N(clear, ArrListOps), M_V(index, ArrListOps), M_O(count, ArrListOps), M_SORT(ArrListOps),
    M_N(reverse, ArrListOps), M_N(copy, ArrListOps), M_O(contains, ArrListOps), BRELMO_INTEROP_GET_TYPE,
    BRELMO_INTEROP_CASTS(ArrListKind)};

// K selects the constructor, and O the source of the `length` property. A null mapping leaves the
// type without subscripts.
template <typename K, typename O>
WrapperTypeSpec collection_type(const char* name, PySequenceMethods* sequence, PyMappingMethods* mapping,
                                PyMethodDef* methods)
{
    return {name, sizeof(PyClrObject), tp_new<K>, wrpPye_bltp_iterable_iter, nullptr, sequence, mapping, methods,
            length_getset<O>};
}

}  // namespace

PyTypeObject wrpPye_tyds_IColWrapper = make_wrapper_type(collection_type<IColKind, IColOps>(
    "brelmo.finance._kestro._interop._IColWrapper", &collection_set<IColOps>, nullptr, icol_methods));
PyTypeObject wrpPye_tyds_IListWrapper = make_wrapper_type(collection_type<IListKind, IListOps>(
    "brelmo.finance._kestro._interop._IListWrapper", &list_set<IListOps, true>, &list_mapping<IListOps>,
    ilist_methods));
// Uses the slots of the plain collection, so this wrapper supports len(), `in`, `+` and `*` but
// not indexing.
PyTypeObject wrpPye_tyds_RoColBaseWrapper = make_wrapper_type(collection_type<RoColBaseKind, IColOps>(
    "brelmo.finance._kestro._interop._RoColBaseWrapper", &collection_set<IColOps>, nullptr, rocolbase_methods));
PyTypeObject wrpPye_tyds_ColBaseWrapper = make_wrapper_type(collection_type<ColBaseKind, IListOps>(
    "brelmo.finance._kestro._interop._ColBaseWrapper", &list_set<IListOps, true>, &list_mapping<IListOps>,
    colbase_methods));
// The false argument leaves out in-place `+=` and `*=`, which would have to change the size of the
// array.
PyTypeObject wrpPye_tyds_ArrayWrapper = make_wrapper_type(collection_type<ArrayKind, ArrayOps>(
    "brelmo.finance._kestro._interop._ArrayWrapper", &list_set<ArrayOps, false>, &list_mapping<ArrayOps>,
    array_methods));
PyTypeObject wrpPye_tyds_ArrListWrapper = make_wrapper_type(collection_type<ArrListKind, ArrListOps>(
    "brelmo.finance._kestro._interop._ArrListWrapper", &list_set<ArrListOps, true>, &list_mapping<ArrListOps>,
    arrlist_methods));

// ---- slices on interpreters without PySlice_Unpack -----------------------------------------

#if PY_VERSION_HEX < 0x03070000
int PyShlSlice_Unpack35(PyObject* obj, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step)
{
    PySliceObject* s = reinterpret_cast<PySliceObject*>(obj);
    if (s->step == Py_None) {
        *step = 1;
    } else {
        if (!_PyEval_SliceIndex(s->step, step))
            return -1;
        if (*step == 0) {
            PyErr_SetString(PyExc_ValueError, "slice step cannot be zero");
            return -1;
        }
        // Keeps -step representable, since negating PY_SSIZE_T_MIN would overflow in
        // PyShlSlice_AdjustIndices35.
        if (*step < -PY_SSIZE_T_MAX)
            *step = -PY_SSIZE_T_MAX;
    }
    // An omitted bound becomes an extreme value that the adjust step clips to the real length, so
    // the length is not needed yet.
    if (s->start == Py_None)
        *start = *step < 0 ? PY_SSIZE_T_MAX : 0;
    else if (!_PyEval_SliceIndex(s->start, start))
        return -1;
    // For a negative step the default has to lie before item 0. A stop of -1 would not do, because
    // the adjust step would read it as the last item.
    if (s->stop == Py_None)
        *stop = *step < 0 ? PY_SSIZE_T_MIN : PY_SSIZE_T_MAX;
    else if (!_PyEval_SliceIndex(s->stop, stop))
        return -1;
    return 0;
}

Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t step)
{
    // Resolves one bound. For length 5 and [::-1], start goes from PY_SSIZE_T_MAX to 4, and stop
    // from PY_SSIZE_T_MIN to -1, the position just before the first item.
    auto adjust = [length, step](Py_ssize_t* v) {
        if (*v < 0) {
            *v += length;
            if (*v < 0)
                *v = step < 0 ? -1 : 0;
        } else if (*v >= length) {
            *v = step < 0 ? length - 1 : length;
        }
    };
    adjust(start);
    adjust(stop);
    // Counts the items by rounding up the distance divided by the step. Start 4, stop -1 and step
    // -1 give (4 + 1 - 1) / 1 + 1 = 5; start 1, stop 8 and step 3 give 6 / 3 + 1 = 3, for items 1,
    // 4 and 7.
    if (step < 0)
        return *stop < *start ? (*start - *stop - 1) / (-step) + 1 : 0;
    return *start < *stop ? (*stop - *start - 1) / step + 1 : 0;
}
#endif
