// The static callback tables handed to managed code. Managed code reads them by position: the
// order of the tables and of the entries in each is fixed.
#include "py_base.h"

extern "C" {
int fn_get_sizeof_py_byffer();
void fn_create_py_byffer(Py_buffer*);
int fn_read_py_buffer_view(PyObject*, Py_buffer*, PyBytesArg*);
void fn_release_py_buffer(Py_buffer*);
int fn_read_py_string(PyObject*, PyStringArg*);
}

namespace {

// An entry whose callback is not part of this build yet: managed code that calls it gets a
// failure result (0 or null) with SystemError naming the callback.
template <const char* Name>
intptr_t unavailable_callback()
{
    PyErr_Format(PyExc_SystemError, "callback '%s' is not available", Name);
    return 0;
}

#define BRELMO_UNAVAILABLE(name)        \
    constexpr char name##_text[] = #name; \
    void* const name = reinterpret_cast<void*>(&unavailable_callback<name##_text>);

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

template <typename F>
void* fp(F f)
{
    return reinterpret_cast<void*>(f);
}

void* m_py_read_callbacks[11] = {
    fp(&fn_read_py_string), fn_read_py_bool, fn_read_py_vers_long, fn_read_py_double, fn_read_py_decimal,
    fn_read_py_decimal_tuple, fn_read_py_vers_datetime, fn_read_py_vers_date, fn_read_py_vers_time,
    fn_read_py_datetimedelta, fn_read_py_guid,
};

void* m_py_write_callbacks[14] = {
    fn_write_py_tpo, fn_write_py_bool, fn_write_py_long, fn_write_py_ulong, fn_write_py_longlong,
    fn_write_py_ulonglong, fn_write_py_double, fn_write_py_decimal, fn_write_py_date_time,
    fn_write_py_date_time_offset, fn_write_py_datetimedelta, fn_write_py_timezone, fn_write_py_guid,
    fn_write_py_char,
};

void* m_py_buffer_callbacks[4] = {
    fp(&fn_get_sizeof_py_byffer), fp(&fn_create_py_byffer), fp(&fn_read_py_buffer_view), fp(&fn_release_py_buffer),
};

void* m_py_tpo_api_callbacks[1] = {fn_try_write_py_tpo};

void* m_py_iter_callbacks[1] = {fn_clbk_iter_next};

void* m_py_ucol_callbacks[11] = {
    fn_clbk_ucol_list_length, fn_clbk_ucol_list_longlength, fn_clbk_ucol_remove_at, fn_clbk_ucol_clear,
    fn_clbk_ucol_sequence_length, fn_clbk_ucol_sequence_longlength, fn_clbk_ucol_get_enumerator,
    fn_clbk_ucol_object_length, fn_clbk_ucol_create_fast_list, fn_clbk_ucol_create_fast_longlist,
    fn_clbk_ucol_get_unicode_bytes,
};

void* m_py_olist_callbacks[11] = {
    fn_clbk_olist_get_item, fn_clbk_olist_set_item, fn_clbk_olist_add, fn_clbk_olist_insert, fn_clbk_olist_remove,
    fn_clbk_olist_contains, fn_clbk_olist_index_of, fn_clbk_olist_set_fast_item, fn_clbk_olist_write_clr_ilist,
    fn_clbk_olist_write_clr_arrlist, fn_clbk_olist_write_clr_array,
};

void* m_py_oseq_callbacks[3] = {fn_clbk_oseq_get_item, fn_clbk_oseq_contains, fn_clbk_oseq_index_of};

void* m_py_rawio_callbacks[12] = {
    fn_clbk_rawio_write, fn_clbk_rawio_write_byte, fn_clbk_rawio_read, fn_clbk_rawio_readbyte, fn_clbk_rawio_seek,
    fn_clbk_rawio_flush, fn_clbk_rawio_close, fn_clbk_rawio_readable, fn_clbk_rawio_writable,
    fn_clbk_rawio_seekable, fn_clbk_rawio_tell, fn_clbk_rawio_length,
};

void* m_all_py_wrapper_callbacks[9] = {
    m_py_read_callbacks, m_py_write_callbacks, m_py_buffer_callbacks, m_py_tpo_api_callbacks,
    m_py_iter_callbacks, m_py_ucol_callbacks, m_py_olist_callbacks, m_py_oseq_callbacks, m_py_rawio_callbacks,
};

// The generic table: the list item callbacks of every element type that accepts Python input,
// then their sequence item callbacks, each a one-entry table.
constexpr int kGenericElementTypes = 197;
BRELMO_UNAVAILABLE(fn_clbk_generic_item)
void* m_generic_item_placeholder[1] = {fn_clbk_generic_item};

struct GenericTable {
    void* entries[2 * kGenericElementTypes];
    GenericTable()
    {
        for (void*& e : entries)
            e = m_generic_item_placeholder;
    }
};

GenericTable m_all_py_generic_callbacks;

}  // namespace

void** get_all_py_wrapper_callbacks()
{
    return m_all_py_wrapper_callbacks;
}

void** get_all_pygn_generic_callbacks()
{
    return m_all_py_generic_callbacks.entries;
}
