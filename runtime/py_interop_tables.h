// The entry-point tables of the built-in interface classes of the interop assembly, the aggregate
// host states of their wrapper types, and the scope that every call into managed code through
// these tables runs in.
//
// A table is one line of data: the managed class and the entry points in binding order. Each
// entry point is a small struct naming the managed method and its native signature, so a call
// reads `PyHost_ph_IList::get_instance().call<SqGetItem>(handle, index, &out)`.
#pragma once

#include <string>

#include "exchange_host.h"
#include "py_essential.h"

namespace brelmo_interop {

// ---- calls into managed code ---------------------------------------------------------------

// Marks a call into managed code. Objects that callbacks keep alive for managed code while it
// reads the value cells they filled (fn_hold_callback_item) are released when the outermost
// call ends.
class ManagedCall {
public:
    ManagedCall();
    ~ManagedCall();
    ManagedCall(const ManagedCall&) = delete;
    ManagedCall& operator=(const ManagedCall&) = delete;
};

// ---- entry points --------------------------------------------------------------------------

#define BRELMO_ENTRY(Name, Signature)                         \
    struct Name {                                             \
        static constexpr const char* name = #Name;            \
        using fn = Signature;                                 \
    };

using VCell = const VariantArg*;

// The type entry points.
struct IsAssignable { static constexpr const char* name = "btp_IsAssignable"; using fn = int32_t (*)(VCell); };
struct TypeOf { static constexpr const char* name = "btp_TypeOf"; using fn = int32_t (*)(void**); };
struct CastTo { static constexpr const char* name = "btp_CastTo"; using fn = int32_t (*)(VCell, void**); };
struct CastAs { static constexpr const char* name = "btp_CastAs"; using fn = int32_t (*)(VCell, void**); };
struct ReInterpretObj { static constexpr const char* name = "btp_ReInterpretObj"; using fn = int32_t (*)(void*, void**); };

// Bound so that a class lacking one is refused; nothing calls them.
BRELMO_ENTRY(CreateInstanceFromPyList, int32_t (*)(PyObject*, void**))
BRELMO_ENTRY(CreateInstanceFromPySequence, int32_t (*)(PyObject*, void**))
BRELMO_ENTRY(CreateInstanceFromPyIterable, int32_t (*)(PyObject*, void**))

// Enumeration.
BRELMO_ENTRY(MoveNext, int32_t (*)(void*, PyObject**))
BRELMO_ENTRY(GetEnumerator, int32_t (*)(void*, PyObjectOutArg*))

// Collections, lists, arrays and array lists.
BRELMO_ENTRY(SqLength, int32_t (*)(void*))
BRELMO_ENTRY(SqContains, int32_t (*)(void*, VCell))
BRELMO_ENTRY(CountOf, int32_t (*)(void*, VCell))
BRELMO_ENTRY(SqGetItem, int32_t (*)(void*, int32_t, PyObject**))
BRELMO_ENTRY(SqGetItemNoCheck, PyObject* (*)(void*, int32_t))
BRELMO_ENTRY(SqSetItem, int32_t (*)(void*, int32_t, VCell))
BRELMO_ENTRY(SqSetItemNoCheck, void (*)(void*, int32_t, VCell))
BRELMO_ENTRY(SqSetItemNoChek, void (*)(void*, int32_t, VCell))   // the array classes' spelling
BRELMO_ENTRY(Add, void (*)(void*, VCell))
BRELMO_ENTRY(Insert, void (*)(void*, int32_t, VCell))
BRELMO_ENTRY(Remove, int32_t (*)(void*, VCell))
BRELMO_ENTRY(RemoveAt, int32_t (*)(void*, int32_t))
BRELMO_ENTRY(Pop, int32_t (*)(void*, int32_t, int32_t, PyObject**))
BRELMO_ENTRY(Clear, void (*)(void*))
BRELMO_ENTRY(SqInplaceConcat, int32_t (*)(void*, VCell))
BRELMO_ENTRY(SqInplaceRepeat, void (*)(void*, int32_t))
BRELMO_ENTRY(MpSetItems, int32_t (*)(void*, VCell, int32_t, int32_t, int32_t))
BRELMO_ENTRY(MpRemoveItems, void (*)(void*, int32_t, int32_t, int32_t))
BRELMO_ENTRY(Reverse, void (*)(void*))
BRELMO_ENTRY(Sort, void (*)(void*, int32_t))
BRELMO_ENTRY(IndexBy, int32_t (*)(void*, int32_t, int32_t, int32_t, int32_t, VCell))
BRELMO_ENTRY(EnsureCapacity, void (*)(void*, int32_t))

// Streams.
BRELMO_ENTRY(CanRead, int32_t (*)(void*))
BRELMO_ENTRY(CanSeek, int32_t (*)(void*))
BRELMO_ENTRY(CanWrite, int32_t (*)(void*))
BRELMO_ENTRY(Length, int64_t (*)(void*))
BRELMO_ENTRY(Position, int64_t (*)(void*))
BRELMO_ENTRY(Close, void (*)(void*))
BRELMO_ENTRY(Flush, void (*)(void*))
BRELMO_ENTRY(Read, int32_t (*)(void*, void*, int32_t))
BRELMO_ENTRY(Seek, int64_t (*)(void*, int64_t, int32_t))
BRELMO_ENTRY(SetLength, int64_t (*)(void*, int32_t, int64_t))
BRELMO_ENTRY(Write, void (*)(void*, const void*, int32_t))

#undef BRELMO_ENTRY

template <typename E, typename... Es>
struct index_of;
template <typename E, typename... Es>
struct index_of<E, E, Es...> {
    static constexpr int value = 0;
};
template <typename E, typename F, typename... Es>
struct index_of<E, F, Es...> {
    static constexpr int value = 1 + index_of<E, Es...>::value;
};

// ---- tables --------------------------------------------------------------------------------

// The process-wide table of one managed class: bound in binding order on first use, up to the
// first entry point that is missing; a failed binding keeps its message and is never retried.
template <const char* Class, typename... Entries>
class PyHostPh {
public:
    static constexpr const char* class_name = Class;

    static const PyHostPh& get_instance()
    {
        // Binding asks the runtime host only; no Python code runs here.
        static const PyHostPh table;
        return table;
    }

    bool is_not_valid() const { return m_not_valid; }
    const std::string& error_msg() const { return m_error_msg; }

    template <typename E, typename... Args>
    auto call(Args... args) const
    {
        ManagedCall scope;
        return reinterpret_cast<typename E::fn>(m_slots[index_of<E, Entries...>::value])(args...);
    }

private:
    PyHostPh() : m_assembly(brelmo::ExchangeHost::get_instance().get_assembly_name())
    {
        const char* names[] = {Entries::name...};
        for (size_t i = 0; i < sizeof...(Entries); ++i) {
            if (!set_method_ptr(names[i], &m_slots[i]))
                break;
        }
    }

    bool set_method_ptr(const char* method, void** slot)
    {
        if (brelmo::set_method_ptr(m_assembly, Class, method, slot, m_error_msg))
            return true;
        m_not_valid = true;
        return false;
    }

    const char* m_assembly;
    void* m_slots[sizeof...(Entries)] = {};
    bool m_not_valid = false;
    std::string m_error_msg;
};

inline constexpr char kSiApiDisposable[] = "Brelmo.Kestro.Interop.SiApiDisposable";
inline constexpr char kSiApiEnumerator[] = "Brelmo.Kestro.Interop.SiApiEnumerator";
inline constexpr char kSiApiEnumerable[] = "Brelmo.Kestro.Interop.SiApiEnumerable";
inline constexpr char kSiApiCntCollection[] = "Brelmo.Kestro.Interop.SiApiCntCollection";
inline constexpr char kSiApiCntList[] = "Brelmo.Kestro.Interop.SiApiCntList";
inline constexpr char kSiApiReadOnlyCollectionBase[] = "Brelmo.Kestro.Interop.SiApiReadOnlyCollectionBase";
inline constexpr char kSiApiCollectionBase[] = "Brelmo.Kestro.Interop.SiApiCollectionBase";
inline constexpr char kSiApiArray[] = "Brelmo.Kestro.Interop.SiApiArray";
inline constexpr char kSiApiArrayList[] = "Brelmo.Kestro.Interop.SiApiArrayList";
inline constexpr char kSiApiStream[] = "Brelmo.Kestro.Interop.SiApiStream";

using Disposable = PyHostPh<kSiApiDisposable, IsAssignable, TypeOf, CastTo, CastAs>;
using Iter = PyHostPh<kSiApiEnumerator, MoveNext, IsAssignable, TypeOf, CastTo, CastAs>;
using Iterable = PyHostPh<kSiApiEnumerable, GetEnumerator, CreateInstanceFromPyIterable, IsAssignable, TypeOf,
                          CastTo, CastAs>;
using ICol = PyHostPh<kSiApiCntCollection, SqLength, SqContains, CountOf, CreateInstanceFromPyList,
                      CreateInstanceFromPyIterable, IsAssignable, TypeOf, CastTo, CastAs>;
using IList = PyHostPh<kSiApiCntList, SqGetItem, SqGetItemNoCheck, SqSetItem, SqSetItemNoCheck, Add, Insert,
                       Remove, RemoveAt, Pop, Clear, SqInplaceConcat, SqInplaceRepeat, MpSetItems, MpRemoveItems,
                       Reverse, Sort, IndexBy, SqContains, CountOf, CreateInstanceFromPyList,
                       CreateInstanceFromPySequence, IsAssignable, TypeOf, CastTo, CastAs>;
using RoColBase = PyHostPh<kSiApiReadOnlyCollectionBase, CreateInstanceFromPyList, CreateInstanceFromPySequence,
                           IsAssignable, TypeOf, CastTo, ReInterpretObj, CastAs>;
using ColBase = PyHostPh<kSiApiCollectionBase, CreateInstanceFromPyList, CreateInstanceFromPySequence,
                         IsAssignable, TypeOf, CastTo, ReInterpretObj, CastAs>;
using Array = PyHostPh<kSiApiArray, SqLength, SqContains, SqGetItem, SqGetItemNoCheck, SqSetItem, SqSetItemNoChek,
                       MpSetItems, Reverse, Sort, IndexBy, CountOf, CreateInstanceFromPyList,
                       CreateInstanceFromPySequence, IsAssignable, TypeOf, CastTo, ReInterpretObj, CastAs>;
using ArrList = PyHostPh<kSiApiArrayList, SqLength, Add, Remove, Clear, SqContains, SqGetItem, SqGetItemNoCheck,
                         SqSetItem, SqSetItemNoChek, Insert, RemoveAt, Pop, SqInplaceConcat, SqInplaceRepeat,
                         MpSetItems, MpRemoveItems, Reverse, Sort, IndexBy, CountOf, EnsureCapacity,
                         CreateInstanceFromPyList, CreateInstanceFromPySequence, IsAssignable, TypeOf, CastTo,
                         ReInterpretObj, CastAs>;
using Stream = PyHostPh<kSiApiStream, CanRead, CanSeek, CanWrite, Length, Position, Close, Flush, Read, Seek,
                        SetLength, Write, IsAssignable, TypeOf, CastTo, ReInterpretObj, CastAs>;

}  // namespace brelmo_interop

using PyHost_ph_Disposable = brelmo_interop::Disposable;
using PyHost_ph_Iter = brelmo_interop::Iter;
using PyHost_ph_Iterable = brelmo_interop::Iterable;
using PyHost_ph_ICol = brelmo_interop::ICol;
using PyHost_ph_IList = brelmo_interop::IList;
using PyHost_ph_RoColBase = brelmo_interop::RoColBase;
using PyHost_ph_ColBase = brelmo_interop::ColBase;
using PyHost_ph_Array = brelmo_interop::Array;
using PyHost_ph_ArrList = brelmo_interop::ArrList;
using PyHost_ph_Stream = brelmo_interop::Stream;

namespace brelmo_interop {

// ---- aggregate host states -----------------------------------------------------------------

// The own-table check: true with the binding message copied when the table failed to bind.
template <typename Table>
bool table_not_valid(std::string& message)
{
    const Table& table = Table::get_instance();
    if (!table.is_not_valid())
        return false;
    message = table.error_msg();
    return true;
}

// A wrapper type's state: its own table, then its dependencies in checking order.
template <typename Table, typename... Deps>
const PyHostState& aggregate_host_state()
{
    static const PyHostState state = [] {
        PyHostState s;
        if (table_not_valid<Table>(s.message))
            s.not_valid = true;
        else if ((table_not_valid<Deps>(s.message) || ...))
            s.not_valid = s.dependency_not_valid = true;
        return s;
    }();
    return state;
}

}  // namespace brelmo_interop
