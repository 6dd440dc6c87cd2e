// The built-in interface wrappers of brelmo.finance._kestro._interop: their type objects, the
// functions other wrapper families share with them, the stream argument converter, the buffer
// view and the slice helpers of older interpreters.
#pragma once

#include <string>

#include "py_essential.h"

// ---- the eleven types (filled when the library is loaded, readied by the interop module) ---
extern PyTypeObject wrpPye_tyds_IDisposableWrapper;
extern PyTypeObject wrpPye_tyds_IterWrapper;
extern PyTypeObject wrpPye_tyds_IterableWrapper;
extern PyTypeObject wrpPye_tyds_IColWrapper;
extern PyTypeObject wrpPye_tyds_IListWrapper;
extern PyTypeObject wrpPye_tyds_RoColBaseWrapper;
extern PyTypeObject wrpPye_tyds_ColBaseWrapper;
extern PyTypeObject wrpPye_tyds_ArrayWrapper;
extern PyTypeObject wrpPye_tyds_ArrListWrapper;
extern PyTypeObject wrpPye_tyds_ShlBufferView;
extern PyTypeObject wrpPye_tyds_StreamWrapper;

// A stream wrapper: the wrapper object and the wrapper's own closed flag (0 open, 1 closed).
struct PyShStreamObject {
    PyClrObject base;
    int32_t closed;
};

// A buffer view lent to a Python file object for one raw file callback. It owns the memory its
// data pointer names, so whatever the file keeps of it stays valid after the callback.
struct PyShlBufferView {
    PyObject_HEAD
    void* data;
    int64_t length;
    int32_t readonly;
};

// A new view over a copy of `length` bytes at `data` (zeroed when `data` is null); NULL on failure.
PyObject* fn_create_shlbuffer_view(const void* data, int64_t length, int readonly);

// ---- shared with the generic wrappers ------------------------------------------------------
PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject* ignored);
PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject* args);
PyObject* wrpPye_bltp_iterable_iter(PyObject* self);

// Own-table checks: true, with the binding message copied, when that one table failed to bind.
bool wrpPye_bltp_idisposable_is_not_valid(std::string& message);
bool wrpPye_bltp_iter_is_not_valid(std::string& message);
bool wrpPye_bltp_iterable_is_not_valid(std::string& message);
bool wrpPye_bltp_icollection_is_not_valid(std::string& message);
bool wrpPye_bltp_ilist_is_not_valid(std::string& message);

// True after raising the host-state errors when the type is refused.
bool wrpPye_uafn_colbase_invalidate();
bool wrpPye_uafn_rocolbase_invalidate();

// The stream argument converter ("O&"): fills a VariantArg of the stream form (kind 0 with a
// managed handle or null, kind 2 with a Python binary file). 1 on success, 0 with an error set.
int wrpPye_conv_py_to_clr_stream(PyObject* obj, void* cell);

// The interop module; NULL with ImportError pending.
PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers();

// ---- slices --------------------------------------------------------------------------------
#if PY_VERSION_HEX < 0x03070000
int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step);
Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t step);
#define PyShSlice_Unpack PyShlSlice_Unpack35
#define PyShSlice_AdjustIndices PyShlSlice_AdjustIndices35
#else
#define PyShSlice_Unpack PySlice_Unpack
#define PyShSlice_AdjustIndices PySlice_AdjustIndices
#endif

// Keeps an object that a callback handed to managed code through a value cell alive until the
// outermost call into managed code returns (released at once when no such call is running).
// False, with the item released and MemoryError set, when it cannot be kept.
bool fn_hold_callback_item(PyObject* item);
