// The stand-in's generic classes: managed lists of class objects, enumeration values or strings
// (Brelmo.Kestro.Generic.SiApiList_<H>), their enumerables (SiApiEnumerable_<H>) and enumerators
// (SiApiEnumerator_<H>). A list behaves as a Python list wherever the module leaves the managed
// side free: negative and out-of-range indexes of Insert, Pop and IndexBy, and Sort's order.
// Python lists and sequences given for a list argument are read only through the item callbacks of
// the generic callback table, while the managed call runs.
#pragma once

#include "classes.h"

namespace standin {

enum class ElementKind { Class, Enum, String };

// One element type, as the generator describes it.
struct GenericSpec {
    const char* element;         // managed full name
    const char* list_class;      // Brelmo.Kestro.Generic.SiApiList_<H>, or null without a List
    const char* enumerable_class;
    const char* enumerator_class;
    ElementKind kind;
    int callback;                // position in the generic callback table, or -1
};

// A new empty managed list of the element type.
STANDIN_SHARED std::shared_ptr<Object> make_list(const std::string& element_full_name);

// The list a list-valued property is set to, from a list argument cell, into `slot` (null for a
// null handle): kind 0 a managed list handle or null, 2 a Python list, 3 another Python sequence.
// False after reporting a failure. Python input is read whole before the list is made; since the
// reading runs Python code, `slot` is best a local that the caller stores afterwards.
STANDIN_SHARED bool assign_list(std::shared_ptr<Object>& slot, const std::string& element_full_name, const void* cell);

// The items of a managed list of class objects, as the collection classes keep them. An object that
// is no such list counts as empty.
STANDIN_SHARED size_t list_count(Object* list);
STANDIN_SHARED std::shared_ptr<Object> list_item(Object* list, size_t index);
void list_set(Object* list, size_t index, std::shared_ptr<Object> item);
STANDIN_SHARED size_t list_append(Object* list, std::shared_ptr<Object> item);   // the new item's index

// Any managed list (list_count counts the items of every kind): its element type (false for an
// object that is no such list), and the items of a list of enumeration values or strings (a null
// string answers false).
STANDIN_SHARED bool list_element(Object* list, ElementKind* kind, std::string* element = nullptr);
STANDIN_SHARED int32_t list_value(Object* list, size_t index);
STANDIN_SHARED bool list_text(Object* list, size_t index, std::u16string& text);
STANDIN_SHARED void list_append_value(Object* list, int32_t value);
STANDIN_SHARED void list_append_text(Object* list, const std::u16string* text);   // null: a null string

// Registers the generic classes of one element type.
STANDIN_SHARED void register_generic(const GenericSpec& spec, const MethodEntry* list_entries, const MethodEntry* enumerable_entries,
                      const MethodEntry* enumerator_entries);

// The entry points that need the element type itself (those without a list or enumerator handle,
// and the type tests), one instantiation per element type.
struct STANDIN_SHARED GenericEntries {
    static int32_t list_type_of(const GenericSpec& s, handle* out);
    static int32_t list_cast_to(const GenericSpec& s, const VariantCell* cell, handle* out);
    static int32_t list_cast_as(const GenericSpec& s, handle obj, handle* out);
    static int32_t list_is_assignable(const GenericSpec& s, handle obj);
    static int32_t get_enumerator(const GenericSpec& s, handle obj, void* out);
    static int32_t enumerator_type_of(const GenericSpec& s, handle* out);
    static int32_t enumerator_cast_to(const GenericSpec& s, const VariantCell* cell, handle* out);
    static int32_t enumerator_cast_as(const GenericSpec& s, const VariantCell* cell, handle* out);
    static int32_t enumerator_is_assignable(const GenericSpec& s, const VariantCell* cell);
};

template <const GenericSpec& S>
struct GenericClasses {
    static int32_t list_type_of(handle* out) { return GenericEntries::list_type_of(S, out); }
    static int32_t list_cast_to(const VariantCell* c, handle* out) { return GenericEntries::list_cast_to(S, c, out); }
    static int32_t list_cast_as(handle o, handle* out) { return GenericEntries::list_cast_as(S, o, out); }
    static int32_t list_is_assignable(handle o) { return GenericEntries::list_is_assignable(S, o); }
    static int32_t get_enumerator(handle o, void* out) { return GenericEntries::get_enumerator(S, o, out); }
    static int32_t enumerator_type_of(handle* out) { return GenericEntries::enumerator_type_of(S, out); }
    static int32_t enumerator_cast_to(const VariantCell* c, handle* out)
    {
        return GenericEntries::enumerator_cast_to(S, c, out);
    }
    static int32_t enumerator_cast_as(const VariantCell* c, handle* out)
    {
        return GenericEntries::enumerator_cast_as(S, c, out);
    }
    static int32_t enumerator_is_assignable(const VariantCell* c) { return GenericEntries::enumerator_is_assignable(S, c); }

    GenericClasses()
    {
        // btp_TypeOf, btp_CastTo, btp_ReInterpretObj (shared with the classes), btp_CastAs, btp_IsAssignable
        static const MethodEntry list[] = {
            {"btp_TypeOf", entry_fn(&list_type_of)},
            {"btp_CastTo", entry_fn(&list_cast_to)},
            {"btp_ReInterpretObj", entry_fn(&class_reinterpret)},
            {"btp_CastAs", entry_fn(&list_cast_as)},
            {"btp_IsAssignable", entry_fn(&list_is_assignable)},
        };
        static const MethodEntry enumerable[] = {{"GetEnumerator", entry_fn(&get_enumerator)}};
        static const MethodEntry enumerator[] = {
            {"btp_TypeOf", entry_fn(&enumerator_type_of)},
            {"btp_CastTo", entry_fn(&enumerator_cast_to)},
            {"btp_CastAs", entry_fn(&enumerator_cast_as)},
            {"btp_IsAssignable", entry_fn(&enumerator_is_assignable)},
        };
        register_generic(S, list, enumerable, enumerator);
    }
};

}  // namespace standin
