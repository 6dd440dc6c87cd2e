// The stand-in's members beyond plain properties: constructors with parameters, methods, static
// methods and fields, and the indexed collection classes. Each entry point decodes its arguments,
// records them in the member log and then behaves by its spec: a constructor stores each argument
// in the property it sets; a collection keeps real items; every other method answers a value of
// its declared result kind, chosen by a test control (standin_script) or a plain default.
//
// Test controls (ctypes): standin_script("<Class>.<entry>", mode) with mode
//   "raise"        the entry reports a managed failure and does nothing else;
//   "nothing"      the entry answers a null handle, null string, zero or false without a failure;
//   "raise-after"  the entry does its work and answers its result, then reports a managed failure
//                  ("raise-after value:<v>": a method answers <v> first);
//   "value:<v>"    a method (or a number property's getter) answers <v>, in place of any behaviour: "1"/"0" for a bool, a number for an int, the text for a str
//                  ("value:" alone is the empty str, "null" a null one), "new" for a new object of
//                  the declared class or a list holding one new item, "null" for a null result;
// a collection's btp_SqGetItem under "nothing" answers an undocumented status (5) without a failure;
// and null to clear it; standin_log_members(1) switches the member log on, standin_member_log
// reads and clears it.
#pragma once

#include "classes.h"

namespace standin {

enum class Does {
    Script,           // answer the scripted or default result
    Construct,        // a new object, arguments stored in the properties they set
    CollectionAdd,    // append an item to a collection; answer its index
    EnableService,    // the local cache service: keep the folder, switch the service on or off
};

struct ParamSpec {
    const char* name;
    Kind kind;
    const PropSpec* sets;   // constructors: the property the argument is stored in, or null
};

struct MemberSpec {
    const char* key;            // "<Class>.<entry>", for the member log and the controls
    const ClassSpec* cls;       // the class that declares the member
    Does does;
    Kind result;                // Kind::Str ... ; Kind::None for none
    const char* result_type;    // class or list element of an object or list result
    const ParamSpec* params;
    int count;
    bool on_object;             // instance member: the object's handle comes first
    mutable const void* behaviour = nullptr;   // the registered behaviour, once looked up
    mutable bool looked_up = false;
};

// One decoded argument.
struct Arg {
    Kind kind;
    Value value;
    std::string text;   // as the member log shows it
    bool ok = true;     // false: a stale handle (a failure was reported)
    const VariantCell* stream = nullptr;   // a stream argument's cell, valid during the call
};

extern bool logging_members;

STANDIN_SHARED Arg decode(const StringCell* cell);
STANDIN_SHARED Arg decode(handle h);
STANDIN_SHARED Arg decode(int32_t n);
STANDIN_SHARED Arg decode(int64_t datetime);
STANDIN_SHARED Arg decode(const VariantCell* stream);

// What a member answers.
struct Outcome {
    bool failed = false;
    bool nothing = false;    // answer no object at all
    bool declined = false;   // a behaviour that does not serve this object: the member's default runs
    Value value;
};

STANDIN_SHARED Outcome perform(const MemberSpec& m, handle self, Arg* args, int count);

// A failed answer (the failure was reported), and an answer of an object (null allowed).
inline Outcome failed()
{
    Outcome o;
    o.failed = true;
    return o;
}

inline Outcome answer(std::shared_ptr<Object> obj)
{
    Outcome o;
    o.value.null = !obj;
    o.value.obj = std::move(obj);
    return o;
}

// What a part of the stand-in (documents, the DOM) makes a member do in place of its default: it
// gets the object (null for constructors and static members) and the decoded arguments, and
// answers as perform does (reporting its own managed failures). Registered by the member's key
// when the library loads. A test control that scripts a value ("value:<v>") answers that value
// in place of the behaviour.
using Behaviour = Outcome (*)(const MemberSpec& m, Instance* self, Arg* args, int count);
STANDIN_SHARED void register_behaviour(const char* key, Behaviour b);

// The folder LocalCacheService.enable_service was given, or empty when the service is off.
STANDIN_SHARED std::string local_cache_folder();

struct BehaviourRegistration {
    BehaviourRegistration(const char* key, Behaviour b) { register_behaviour(key, b); }
};

STANDIN_SHARED handle answer_handle(const Outcome& o);
STANDIN_SHARED py_object* answer_str(const Outcome& o);
STANDIN_SHARED void answer_list(const Outcome& o, const char* element, CollectionCell* out);

template <const MemberSpec& M, typename... A>
struct Member {
    static Outcome run(handle self, A... a)
    {
        Arg args[sizeof...(A) + 1] = {decode(a)...};
        return perform(M, self, args, static_cast<int>(sizeof...(A)));
    }
    static handle construct(A... a) { return answer_handle(run(nullptr, a...)); }
    static void none(handle self, A... a) { run(self, a...); }
    static bool boolean(handle self, A... a) { return run(self, a...).value.number != 0; }
    static int32_t int32(handle self, A... a) { return static_cast<int32_t>(run(self, a...).value.number); }
    static py_object* str(handle self, A... a) { return answer_str(run(self, a...)); }
    static handle object(handle self, A... a) { return answer_handle(run(self, a...)); }
    static void list(handle self, A... a, CollectionCell* out) { answer_list(run(self, a...), M.result_type, out); }
    static void static_none(A... a) { run(nullptr, a...); }
};

// ---- indexed collections -------------------------------------------------------------------
STANDIN_SHARED int32_t collection_count(const ClassSpec& cls, handle h);
STANDIN_SHARED int32_t collection_get(const ClassSpec& cls, handle h, int32_t index, handle* out);
STANDIN_SHARED int32_t collection_set(const ClassSpec& cls, handle h, int32_t index, handle item);

template <const ClassSpec& C>
struct Collection {
    static int32_t count(handle h) { return collection_count(C, h); }
    static int32_t get(handle h, int32_t index, handle* out) { return collection_get(C, h, index, out); }
    static int32_t set(handle h, int32_t index, handle item) { return collection_set(C, h, index, item); }
};

// ---- static fields -------------------------------------------------------------------------
struct StaticFieldSpec {
    const char* key;   // "<Class>.getsa_<Field>"
    const char* full_name;   // "<managed class>.<Field>"
    int64_t initial;
};

STANDIN_SHARED int64_t static_field(const StaticFieldSpec& f);

template <const StaticFieldSpec& F, typename N>
N getsa()
{
    return static_cast<N>(static_field(F));
}

}  // namespace standin
