"""The generic instantiations: the List, enumerable and Iter wrappers of every element type, the
_generic module's registration table and the generic callback table, and the registration data of
the stand-in's generic classes.

    generate_runtime(api, out_dir)   writes out_dir/generic/*
    generate_standin(api, out_dir)   writes out_dir/generic/*

`api` is {"modules": {module name: module description}, "generic": the generic description}.
Each element type's instantiations go into one file, pygn_type_<H>.cpp, rather than one file per
piece, to keep the number of compilations down.
"""
import os

try:
    from names import fnv_tag, python_full_name, short_of
except ImportError:  # run from elsewhere
    import sys
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from names import fnv_tag, python_full_name, short_of

HEADER = "// Generated from the API description by tools/gen. Do not edit.\n"
STRING = "System.String"
MODULE = "brelmo.finance._kestro._generic"
KINDS = {"class": "ClassKind", "enum": "EnumKind", "str": "StringKind"}
STANDIN_CHUNK = 32   # element types per generated stand-in file


class GenericError(Exception):
    pass


def cstr(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


class Element(object):
    """One element type and what the library has of it."""

    def __init__(self, managed, kind, described):
        self.managed = managed
        self.kind = kind
        self.h = fnv_tag(managed)
        self.has_list = False
        self.python_input = False
        self.callback = None   # position in the generic callback table
        if kind == "str":
            self.to_clr = "fn_conv_py_string_to_clr_string"
            self.to_py = self.list_to_py = "brelmo_gn::string_result"
            return
        if described is None:
            raise GenericError("generic.json: element type %r is not described by any module" % managed)
        described_kind, data = described
        if described_kind != kind:
            raise GenericError("generic.json: %r is a %s, not a %s" % (managed, described_kind, kind))
        converter_tag = "%s_%s" % (fnv_tag(python_full_name(managed)), short_of(managed))
        self.to_clr = "wrpPy_conv_py_to_clr_" + converter_tag
        self.to_py = self.list_to_py = "wrpPy_conv_clr_to_py_" + converter_tag
        if kind == "class":
            # A List's converter leaves the handle with it when no wrapper can be made, so that
            # `pop` can give the element back to the list.
            self.list_to_py = "wrpPy_conv_clr_to_py_kept_" + converter_tag
        self.needs_to_clr = data["to_managed"]
        self.needs_to_py = data["to_python"]

    @property
    def kind_type(self):
        return "brelmo_gn::" + KINDS[self.kind]


class Generic(object):
    def __init__(self, api):
        described = {}
        for module in api["modules"].values():
            for e in module["enums"]:
                described[module["namespace"] + "." + e["name"]] = ("enum", e)
            for c in module["classes"]:
                described[module["namespace"] + "." + c["name"]] = ("class", c)
        g = api["generic"]
        self.elements = {}
        self.iter_order = []
        for row in g["iters"]:
            e = self.element(row, described)
            self.iter_order.append(e)
        self.list_order = []
        for row in g["lists"]:
            e = self.element(row, described)
            if e.has_list:
                raise GenericError("generic.json: two Lists of %r" % e.managed)
            e.has_list = True
            e.python_input = bool(row["python_input"])
            self.list_order.append(e)
        self.registration = []
        for row in g["registration"]:
            e = self.elements.get(row["element"])
            if e is None or (row["kind"] == "list" and not e.has_list) or row["kind"] not in ("list", "iter"):
                raise GenericError("generic.json: registration row %r names no such generic type" % (row,))
            self.registration.append((row["kind"], e))
        self.check(g)

    def element(self, row, described):
        managed = row["element"]
        kind = row["element_kind"]
        if kind not in KINDS:
            raise GenericError("generic.json: %r has an unknown element kind %r" % (managed, kind))
        e = self.elements.get(managed)
        if e is None:
            e = self.elements[managed] = Element(managed, kind, described.get(managed))
        elif e.kind != kind:
            raise GenericError("generic.json: %r is given two element kinds" % managed)
        return e

    def check(self, g):
        keys = [(kind, e.managed) for kind, e in self.registration]
        wanted = set(("list", e.managed) for e in self.list_order) | set(("iter", e.managed) for e in self.iter_order)
        if len(keys) != len(set(keys)) or set(keys) != wanted:
            raise GenericError("generic.json: the registration order does not hold each List and Iter once")
        for e in self.list_order:
            if e.managed not in (x.managed for x in self.iter_order):
                raise GenericError("generic.json: the List of %r has no Iter" % e.managed)
        for e in self.elements.values():
            if e.kind == "str":
                continue
            if not e.needs_to_py or (e.has_list and not e.needs_to_clr):
                raise GenericError("%s: %r lacks a converter its generic wrappers need" % (
                    "generic.json", e.managed))
        # The callback table's order: the Python-input element types by their managed full names,
        # compared without regard to case.
        inputs = sorted((e for e in self.list_order if e.python_input), key=lambda e: e.managed.lower())
        for i, e in enumerate(inputs):
            e.callback = i
        self.inputs = inputs
        listed = g.get("python_input_order")
        if listed is not None and listed != [e.managed for e in inputs]:
            raise GenericError("generic.json: python_input_order differs from the case-insensitive order "
                               "of the element types with Python input")

    def ordered(self):
        """Every element type once, in the order of its first registration row."""
        seen = []
        for _, e in self.registration:
            if e not in seen:
                seen.append(e)
        return seen


# ---- the module's side -----------------------------------------------------------------------

def header(gen):
    out = [HEADER, "// What the rest of the module uses of the generic instantiations.\n#pragma once\n\n"
           "#include <string>\n\n#include \"py_essential.h\"\n\n"]
    for e in gen.ordered():
        h = e.h
        out.append("// %s\n" % e.managed)
        if e.has_list:
            out.append("extern PyTypeObject wrpPygn_tyds_%s_ListWrapper;\n" % h)
            out.append("bool wrpPygn_bltp_%s_list_is_not_valid(std::string& message);\n" % h)
            if e.python_input:
                out.append("int wrpPygn_conv_py_to_clr_list_%s(PyObject* obj, VariantArg* out);\n" % h)
        out.append("extern PyTypeObject wrpPygn_tyds_%s_IterWrapper;\n" % h)
        out.append("PyObject* wrpPygn_bltp_%s_iterable_iter(PyObject* obj);\n" % h)
        out.append("bool wrpPygn_bltp_%s_iterable_is_not_valid(std::string& message);\n" % h)
        out.append("bool wrpPygn_bltp_%s_iter_is_not_valid(std::string& message);\n" % h)
    out.append("\nextern \"C\" {\n")
    for e in gen.inputs:
        cell = CELL_TYPES[e.kind]
        out.append("int32_t fn_clbk_pylist_%s_get_item(PyObject* list, int32_t index, %s out);\n" % (e.h, cell))
        out.append("int32_t fn_clbk_pyseq_%s_get_item(PyObject* seq, int32_t index, PyObject** item, %s out);\n"
                   % (e.h, cell))
    out.append("}\n")
    return "".join(out)


CELL_TYPES = {"class": "void**", "enum": "int32_t*", "str": "PyStringArg*"}


def element_file(e):
    h = e.h
    d = dict(h=h, managed=e.managed, kind=e.kind_type, to_clr=e.to_clr, to_py=e.to_py, list_to_py=e.list_to_py,
             module=MODULE, cell=CELL_TYPES[e.kind])
    out = [HEADER, "// The generic wrappers of %(managed)s.\n" % d,
           '#include "converters.h"\n#include "pygn_iter.h"\n']
    if e.has_list:
        out.append('#include "pygn_list.h"\n')
    out.append("""
struct wrpPygn_itb_%(h)s : brelmo_gn::IterableEntries {
    static constexpr const char* kEntryClass = "Brelmo.Kestro.Generic.SiApiEnumerable_%(h)s";
};

struct wrpPygn_itr_%(h)s : brelmo_gn::IterEntries {
    static constexpr const char* kEntryClass = "Brelmo.Kestro.Generic.SiApiEnumerator_%(h)s";
    using Kind = %(kind)s;
    static constexpr PyObject* (*kToPy)(Kind::Out) = %(to_py)s;
    static constexpr const char* kName = "%(module)s._IterWrapper_%(h)s";
    static constexpr PyTypeObject* kType = &wrpPygn_tyds_%(h)s_IterWrapper;
};

using PyHost_gn_Iterable_%(h)s = brelmo_gen::EntryTable<wrpPygn_itb_%(h)s>;
using PyHost_gn_Iter_%(h)s = brelmo_gen::EntryTable<wrpPygn_itr_%(h)s>;

PyTypeObject wrpPygn_tyds_%(h)s_IterWrapper = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* wrpPygn_bltp_%(h)s_iterable_iter(PyObject* obj)
{
    return brelmo_gn::iterable_iter<wrpPygn_itb_%(h)s>(&wrpPygn_tyds_%(h)s_IterWrapper, obj);
}

bool wrpPygn_bltp_%(h)s_iterable_is_not_valid(std::string& message)
{
    return brelmo_gn::table_is_not_valid<wrpPygn_itb_%(h)s>(message);
}

bool wrpPygn_bltp_%(h)s_iter_is_not_valid(std::string& message)
{
    return brelmo_gn::table_is_not_valid<wrpPygn_itr_%(h)s>(message);
}
""" % d)
    fills = ["brelmo_gn::IterType<wrpPygn_itr_%s>::fill()" % h]
    if e.has_list:
        out.append("""
struct wrpPygn_lst_%(h)s : brelmo_gn::ListEntries {
    static constexpr const char* kEntryClass = "Brelmo.Kestro.Generic.SiApiList_%(h)s";
    static constexpr bool (*kBase)(std::string&) = wrpPygn_bltp_%(h)s_iterable_is_not_valid;
    using Kind = %(kind)s;
    static constexpr Kind::Conv kConv = {%(to_clr)s, %(list_to_py)s};
    static constexpr const char* kName = "%(module)s._ListWrapper_%(h)s";
    static constexpr PyTypeObject* kType = &wrpPygn_tyds_%(h)s_ListWrapper;
    static constexpr getiterfunc kIter = wrpPygn_bltp_%(h)s_iterable_iter;
};

using PyHost_gn_List_%(h)s = brelmo_gen::EntryTable<wrpPygn_lst_%(h)s>;

PyTypeObject wrpPygn_tyds_%(h)s_ListWrapper = {PyVarObject_HEAD_INIT(nullptr, 0)};

bool wrpPygn_bltp_%(h)s_list_is_not_valid(std::string& message)
{
    return brelmo_gn::ListType<wrpPygn_lst_%(h)s>::is_not_valid(message);
}
""" % d)
        fills.append("brelmo_gn::ListType<wrpPygn_lst_%s>::fill()" % h)
    if e.python_input:
        out.append("""
int wrpPygn_conv_py_to_clr_list_%(h)s(PyObject* obj, VariantArg* out)
{
    return brelmo_gn::ListType<wrpPygn_lst_%(h)s>::conv_py_to_clr(obj, out);
}

BRELMO_EXPORT int32_t fn_clbk_pylist_%(h)s_get_item(PyObject* list, int32_t index, %(cell)s out)
{
    return brelmo_gn::ItemCallbacks<%(kind)s>::pylist_get_item(%(to_clr)s, list, index, out);
}

BRELMO_EXPORT int32_t fn_clbk_pyseq_%(h)s_get_item(PyObject* seq, int32_t index, PyObject** item, %(cell)s out)
{
    return brelmo_gn::ItemCallbacks<%(kind)s>::pyseq_get_item(%(to_clr)s, seq, index, item, out);
}
""" % d)
    out.append("\nnamespace {\n\nconst bool wrpPygn_init_%s = %s;\n\n}  // namespace\n" % (h, " && ".join(fills)))
    return "".join(out)


def wrappers_file(gen):
    rows = []
    for kind, e in gen.registration:
        which = "ListWrapper" if kind == "list" else "IterWrapper"
        rows.append("    {&wrpPygn_tyds_%s_%s, \"_%s_%s\", %s},\n" % (
            e.h, which, which, e.h, "true" if kind == "list" else "false"))
    return (HEADER + "// The module %(module)s: its %(n)d types in their registration order.\n"
            '#include "pygn_base.h"\n#include "pygn_generic.h"\n\nnamespace {\n\n'
            "PyMethodDef wrpPygn_mlmd_FFFFFF_generic_wrappers[] = {\n    {nullptr, nullptr, 0, nullptr},\n};\n\n"
            "PyModuleDef wrpPygn_mlds_FFFFFF_generic_wrappers = {\n"
            "    PyModuleDef_HEAD_INIT, \"%(module)s\", nullptr, -1, wrpPygn_mlmd_FFFFFF_generic_wrappers,\n"
            "    nullptr, nullptr, nullptr, nullptr,\n};\n\n"
            "const brelmo_gn::GenericRow m_generic_rows[] = {\n%(rows)s};\n\n}  // namespace\n\n"
            "PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers()\n{\n"
            "    return brelmo_gn::fn_build_generic_module(&wrpPygn_mlds_FFFFFF_generic_wrappers, m_generic_rows, %(n)d);\n}\n"
            ) % dict(module=MODULE, n=len(rows), rows="".join(rows))


def callbacks_file(gen):
    out = [HEADER, "// The generic callback table: the list item callbacks of the element types with Python\n"
           "// input, then their sequence item callbacks, both in the same order.\n"
           '#include "pygn_generic.h"\n\nnamespace {\n\n']
    for family in ("pylist", "pyseq"):
        for e in gen.inputs:
            out.append("void* m_pygn_%s_%s_callbacks[] = {reinterpret_cast<void*>(&fn_clbk_%s_%s_get_item)};\n"
                       % (family, e.h, family, e.h))
    out.append("\nvoid* m_all_py_generic_callbacks[%d] = {\n" % (2 * len(gen.inputs)))
    for family in ("pylist", "pyseq"):
        for e in gen.inputs:
            out.append("    m_pygn_%s_%s_callbacks,   // %d %s\n" % (
                family, e.h, e.callback + (len(gen.inputs) if family == "pyseq" else 0), e.managed))
    out.append("};\n\n}  // namespace\n\nvoid** get_all_pygn_generic_callbacks()\n{\n"
               "    return m_all_py_generic_callbacks;\n}\n")
    return "".join(out)


def write_files(out_dir, files):
    folder = os.path.join(out_dir, "generic")
    if not os.path.isdir(folder):
        os.makedirs(folder)
    for name in sorted(files):
        with open(os.path.join(folder, name), "w") as f:
            f.write(files[name])


def generate_runtime(api, out_dir):
    gen = Generic(api)
    files = {
        "pygn_generic.h": header(gen),
        "pygn_generic_wrappers.cpp": wrappers_file(gen),
        "pygn_generic_callbacks.cpp": callbacks_file(gen),
    }
    for e in gen.ordered():
        files["pygn_type_%s.cpp" % e.h] = element_file(e)
    write_files(out_dir, files)


# ---- the stand-in's side ---------------------------------------------------------------------

STANDIN_KINDS = {"class": "ElementKind::Class", "enum": "ElementKind::Enum", "str": "ElementKind::String"}


def standin_file(elements):
    out = [HEADER, "// Registration of the stand-in's generic classes.\n#include \"generic_list.h\"\n\n"
           "namespace standin {\nnamespace {\n\n"]
    for e in elements:
        out.append("constexpr GenericSpec g_%s = {\n    %s,\n    %s,\n    %s,\n    %s,\n    %s, %d};\n" % (
            e.h, cstr(e.managed), cstr("Brelmo.Kestro.Generic.SiApiList_" + e.h) if e.has_list else "nullptr",
            cstr("Brelmo.Kestro.Generic.SiApiEnumerable_" + e.h), cstr("Brelmo.Kestro.Generic.SiApiEnumerator_" + e.h),
            STANDIN_KINDS[e.kind], -1 if e.callback is None else e.callback))
    out.append("\n")
    for e in elements:
        out.append("GenericClasses<g_%s> r_%s;\n" % (e.h, e.h))
    out.append("\n}  // namespace\n}  // namespace standin\n")
    return "".join(out)


def generate_standin(api, out_dir):
    gen = Generic(api)
    elements = gen.ordered()
    files = {}
    for i in range(0, len(elements), STANDIN_CHUNK):
        files["sg_generic_%02d.cpp" % (i // STANDIN_CHUNK)] = standin_file(elements[i:i + STANDIN_CHUNK])
    files["sg_generic_inputs.cpp"] = (
        HEADER + "#include \"generic_list.h\"\n#include \"parts.h\"\n\nnamespace standin {\nnamespace {\n\n"
        "// The number of element types with Python input: the generic callback table holds their list\n"
        "// item callbacks and then their sequence item callbacks.\n"
        "struct InputCount {\n    InputCount() { register_generic_input_count(%d); }\n} g_input_count;\n\n"
        "}  // namespace\n}  // namespace standin\n" % len(gen.inputs))
    write_files(out_dir, files)
