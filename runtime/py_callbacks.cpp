// The static callback tables handed to managed code. Managed code reads them by position: the
// order of the tables and of the entries in each is fixed.
#include "py_base.h"

extern "C" {
// Publishes the callbacks as a two-level table: an outer array points to one inner array per
// group, and each inner array holds plain function addresses. Callbacks declared here come from
// elsewhere in the runtime, while the rest get a weak definition that sets an error, so every slot
// has something to call. The tables carry no names, signatures or lengths, so managed code must
// agree with this order and with each callback's parameters.
int fn_get_sizeof_py_byffer();
void fn_create_py_byffer(Py_buffer*);
int fn_read_py_buffer_view(PyObject*, Py_buffer*, PyBytesArg*);
void fn_release_py_buffer(Py_buffer*);
int fn_read_py_string(PyObject*, PyStringArg*);
}

namespace {

// Entries whose callbacks are not part of this build: managed code that calls one gets a failure
// result (0 or null) with SystemError naming the callback. Each is a weak definition, replaced by
// the real callback wherever the runtime defines it.
#define BRELMO_UNAVAILABLE(name)                                                              \
    extern "C" __attribute__((weak, visibility("default"))) intptr_t name()                   \
    {                                                                                         \
        PyErr_SetString(PyExc_SystemError, "callback '" #name "' is not available");          \
        return 0;                                                                             \
    }

}  // namespace

// The expanded functions declare no parameters and read none, whatever the caller passes. As 0 or
// null may also be a proper result, a caller has to check for a pending Python error to tell a
// failure apart. They set that error through the interpreter, so the GIL must be held. C linkage
// keeps the symbol equal to the name, which lets a real definition of that name take its place at
// link time.
BRELMO_UNAVAILABLE(fn_read_py_bool)
BRELMO_UNAVAILABLE(fn_read_py_vers_long)
BRELMO_UNAVAILABLE(fn_read_py_double)
BRELMO_UNAVAILABLE(fn_read_py_decimal)
BRELMO_UNAVAILABLE(fn_read_py_decimal_tuple)
BRELMO_UNAVAILABLE(fn_read_py_vers_datetime)
BRELMO_UNAVAILABLE(fn_read_py_vers_date)
BRELMO_UNAVAILABLE(fn_read_py_vers_time)
BRELMO_UNAVAILABLE(fn_read_py_datetimedelta)
BRELMO_UNAVAILABLE(fn_read_py_guid)
BRELMO_UNAVAILABLE(fn_write_py_tpo)
BRELMO_UNAVAILABLE(fn_write_py_bool)
BRELMO_UNAVAILABLE(fn_write_py_long)
BRELMO_UNAVAILABLE(fn_write_py_ulong)
BRELMO_UNAVAILABLE(fn_write_py_longlong)
BRELMO_UNAVAILABLE(fn_write_py_ulonglong)
BRELMO_UNAVAILABLE(fn_write_py_double)
BRELMO_UNAVAILABLE(fn_write_py_decimal)
BRELMO_UNAVAILABLE(fn_write_py_date_time)
BRELMO_UNAVAILABLE(fn_write_py_date_time_offset)
BRELMO_UNAVAILABLE(fn_write_py_datetimedelta)
BRELMO_UNAVAILABLE(fn_write_py_timezone)
BRELMO_UNAVAILABLE(fn_write_py_guid)
BRELMO_UNAVAILABLE(fn_write_py_char)
BRELMO_UNAVAILABLE(fn_try_write_py_tpo)
BRELMO_UNAVAILABLE(fn_clbk_iter_next)
BRELMO_UNAVAILABLE(fn_clbk_ucol_list_length)
BRELMO_UNAVAILABLE(fn_clbk_ucol_list_longlength)
BRELMO_UNAVAILABLE(fn_clbk_ucol_remove_at)
BRELMO_UNAVAILABLE(fn_clbk_ucol_clear)
BRELMO_UNAVAILABLE(fn_clbk_ucol_sequence_length)
BRELMO_UNAVAILABLE(fn_clbk_ucol_sequence_longlength)
BRELMO_UNAVAILABLE(fn_clbk_ucol_get_enumerator)
BRELMO_UNAVAILABLE(fn_clbk_ucol_object_length)
BRELMO_UNAVAILABLE(fn_clbk_ucol_create_fast_list)
BRELMO_UNAVAILABLE(fn_clbk_ucol_create_fast_longlist)
BRELMO_UNAVAILABLE(fn_clbk_ucol_get_unicode_bytes)
BRELMO_UNAVAILABLE(fn_clbk_olist_get_item)
BRELMO_UNAVAILABLE(fn_clbk_olist_set_item)
BRELMO_UNAVAILABLE(fn_clbk_olist_add)
BRELMO_UNAVAILABLE(fn_clbk_olist_insert)
BRELMO_UNAVAILABLE(fn_clbk_olist_remove)
BRELMO_UNAVAILABLE(fn_clbk_olist_contains)
BRELMO_UNAVAILABLE(fn_clbk_olist_index_of)
BRELMO_UNAVAILABLE(fn_clbk_olist_set_fast_item)
BRELMO_UNAVAILABLE(fn_clbk_olist_write_clr_ilist)
BRELMO_UNAVAILABLE(fn_clbk_olist_write_clr_arrlist)
BRELMO_UNAVAILABLE(fn_clbk_olist_write_clr_array)
BRELMO_UNAVAILABLE(fn_clbk_oseq_get_item)
BRELMO_UNAVAILABLE(fn_clbk_oseq_contains)
BRELMO_UNAVAILABLE(fn_clbk_oseq_index_of)
BRELMO_UNAVAILABLE(fn_clbk_rawio_write)
BRELMO_UNAVAILABLE(fn_clbk_rawio_write_byte)
BRELMO_UNAVAILABLE(fn_clbk_rawio_read)
BRELMO_UNAVAILABLE(fn_clbk_rawio_readbyte)
BRELMO_UNAVAILABLE(fn_clbk_rawio_seek)
BRELMO_UNAVAILABLE(fn_clbk_rawio_flush)
BRELMO_UNAVAILABLE(fn_clbk_rawio_close)
BRELMO_UNAVAILABLE(fn_clbk_rawio_readable)
BRELMO_UNAVAILABLE(fn_clbk_rawio_writable)
BRELMO_UNAVAILABLE(fn_clbk_rawio_seekable)
BRELMO_UNAVAILABLE(fn_clbk_rawio_tell)
BRELMO_UNAVAILABLE(fn_clbk_rawio_length)

namespace {


// Deduces each callback's own signature, so one helper can erase them all to void*; the caller
// must restore the right signature before calling.
template <typename F>
void* fp(F f)
{
    return reinterpret_cast<void*>(f);
}

#define F(name) fp(&name)

// The stated size makes an extra entry a compile error, but a dropped one would shift those after
// it and leave a null pointer at the end. This holds for the tables below too.
void* m_py_read_callbacks[11] = {
    F(fn_read_py_string), F(fn_read_py_bool), F(fn_read_py_vers_long), F(fn_read_py_double), F(fn_read_py_decimal),
    F(fn_read_py_decimal_tuple), F(fn_read_py_vers_datetime), F(fn_read_py_vers_date), F(fn_read_py_vers_time),
    F(fn_read_py_datetimedelta), F(fn_read_py_guid),
};

void* m_py_write_callbacks[14] = {
    F(fn_write_py_tpo), F(fn_write_py_bool), F(fn_write_py_long), F(fn_write_py_ulong), F(fn_write_py_longlong),
    F(fn_write_py_ulonglong), F(fn_write_py_double), F(fn_write_py_decimal), F(fn_write_py_date_time),
    F(fn_write_py_date_time_offset), F(fn_write_py_datetimedelta), F(fn_write_py_timezone), F(fn_write_py_guid),
    F(fn_write_py_char),
};

// Three of these take a Py_buffer by pointer and none returns one, so the caller supplies the
// storage, with the size asked from entry 0.
void* m_py_buffer_callbacks[4] = {
    F(fn_get_sizeof_py_byffer), F(fn_create_py_byffer), F(fn_read_py_buffer_view), F(fn_release_py_buffer),
};

// A single callback still gets an array, so that it is reached by the same two lookups as the
// others.
void* m_py_tpo_api_callbacks[1] = {F(fn_try_write_py_tpo)};

void* m_py_iter_callbacks[1] = {F(fn_clbk_iter_next)};

void* m_py_ucol_callbacks[11] = {
    F(fn_clbk_ucol_list_length), F(fn_clbk_ucol_list_longlength), F(fn_clbk_ucol_remove_at), F(fn_clbk_ucol_clear),
    F(fn_clbk_ucol_sequence_length), F(fn_clbk_ucol_sequence_longlength), F(fn_clbk_ucol_get_enumerator),
    F(fn_clbk_ucol_object_length), F(fn_clbk_ucol_create_fast_list), F(fn_clbk_ucol_create_fast_longlist),
    F(fn_clbk_ucol_get_unicode_bytes),
};

void* m_py_olist_callbacks[11] = {
    F(fn_clbk_olist_get_item), F(fn_clbk_olist_set_item), F(fn_clbk_olist_add), F(fn_clbk_olist_insert), F(fn_clbk_olist_remove),
    F(fn_clbk_olist_contains), F(fn_clbk_olist_index_of), F(fn_clbk_olist_set_fast_item), F(fn_clbk_olist_write_clr_ilist),
    F(fn_clbk_olist_write_clr_arrlist), F(fn_clbk_olist_write_clr_array),
};

// Positions are not shared between tables: the contains callback is entry 1 here but entry 5 in
// m_py_olist_callbacks, and index_of is 2 here but 6 there.
void* m_py_oseq_callbacks[3] = {F(fn_clbk_oseq_get_item), F(fn_clbk_oseq_contains), F(fn_clbk_oseq_index_of)};

void* m_py_rawio_callbacks[12] = {
    F(fn_clbk_rawio_write), F(fn_clbk_rawio_write_byte), F(fn_clbk_rawio_read), F(fn_clbk_rawio_readbyte), F(fn_clbk_rawio_seek),
    F(fn_clbk_rawio_flush), F(fn_clbk_rawio_close), F(fn_clbk_rawio_readable), F(fn_clbk_rawio_writable),
    F(fn_clbk_rawio_seekable), F(fn_clbk_rawio_tell), F(fn_clbk_rawio_length),
};

// Each inner array decays to a pointer to its first entry, so a reader casts the outer entry back
// to void** before indexing again. Outer entry 8 is the rawio table and its entry 5 is
// fn_clbk_rawio_flush. Inserting a group or callback anywhere but at the end moves the later ones
// to new positions.
void* m_all_py_wrapper_callbacks[9] = {
    m_py_read_callbacks, m_py_write_callbacks, m_py_buffer_callbacks, m_py_tpo_api_callbacks,
    m_py_iter_callbacks, m_py_ucol_callbacks, m_py_olist_callbacks, m_py_oseq_callbacks, m_py_rawio_callbacks,
};

}  // namespace

// The pointer refers to static storage: it is the same on each call, must not be freed, and is
// valid while the library stays loaded. The call uses no Python API, so it does not need the GIL.
void** get_all_py_wrapper_callbacks()
{
    return m_all_py_wrapper_callbacks;
}
