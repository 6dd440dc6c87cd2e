"""The generated part of the stand-in managed side: one spec per class and enumeration of the
API description, and the entry points that serve them."""
from emit_runtime import HEADER, cstr
from names import c_ident

KINDS = {"none": "None", "str": "Str", "bool": "Bool", "int32": "Int32", "uint16": "UInt16", "enum": "Enum", "object": "Object",
         "list": "List", "decimal": "Decimal", "datetime": "DateTime", "stream": "Stream"}

GETTERS = {
    "Str": "get_str<%s>", "Bool": "get_number<%s, bool>", "Int32": "get_number<%s, int32_t>",
    "UInt16": "get_number<%s, uint16_t>", "Enum": "get_number<%s, int32_t>", "Object": "get_object<%s>",
    "List": "get_list<%s>", "Decimal": "get_decimal<%s>", "DateTime": "get_datetime<%s>",
}
SETTERS = {
    "Str": "set_str<%s>", "Bool": "set_number<%s, bool>", "Int32": "set_number<%s, int32_t>",
    "UInt16": "set_number<%s, uint16_t>", "Enum": "set_number<%s, int32_t>", "Object": "set_object<%s>",
    "List": "set_list<%s>", "Decimal": "set_decimal<%s>", "DateTime": "set_datetime<%s>",
}


def fn(expr):
    return "entry_fn(&%s)" % expr


# The C type in which a parameter of each kind reaches a managed entry point.
PARAM_TYPES = {"str": "const StringCell*", "stream": "const VariantCell*", "object": "handle", "enum": "int32_t",
               "int32": "int32_t", "datetime": "int64_t", "bool": "bool"}
# The Member<...> function that answers each result kind.
RESULT_FNS = {"none": "none", "bool": "boolean", "int32": "int32", "str": "str", "object": "object", "list": "list"}

# Constructor parameters whose property is not found by name.
PARAM_ALIASES = {"peroid_type": "period_type", "type_member": "typed_member_element", "from_label": "from_address",
                 "to_label": "to", "ns": "namespace"}

# The standard values of the DOM's node type constants.
STATIC_VALUES = {"ELEMENT_NODE": 1, "TEXT_NODE": 3, "PROCESSING_INSTRUCTION_NODE": 7, "COMMENT_NODE": 8,
                 "DOCUMENT_NODE": 9, "DOCUMENT_TYPE_NODE": 10}


class StandinEmitter(object):
    def __init__(self, api):
        self.api = api

    def chain(self, c):
        while c is not None:
            yield c
            c = c.base

    def property_for(self, c, param):
        """The property (class, index) of c or a base that a constructor or add argument sets."""
        name = PARAM_ALIASES.get(param["name"], param["name"])
        props = [(k, i, p) for k in self.chain(c) for i, p in enumerate(k.properties) if p["kind"] == param["kind"]]
        for k, i, p in props:
            if p["py"] == name:
                return k, i
        ends = [(k, i) for k, i, p in props if p["py"].endswith("_" + name)]
        return ends[0] if len(ends) == 1 else None

    def prop_var(self, k, i):
        return "p_%s_%d" % (k.c, i)

    def module_file(self, m):
        out = [HEADER, '#include "members.h"\n#include "sm_properties.h"\n\nnamespace standin {\n\n']
        # the class specs of the module, which its property specs name as their declaring classes
        if m.classes:
            out.append("namespace {\n%s}  // namespace\n\n" % "".join(
                "extern const ClassSpec c_%s;\n" % c_ident(c.name) for c in m.classes))
        # every property spec of the module first: members may name those of other classes
        for c in m.classes:
            for i, p in enumerate(c.properties):
                collection = p["kind"] == "object" and self.api.classes[p["type"]].data["indexer"] is not None
                members = self.api.enums[p["type"]].members if p["kind"] == "enum" else []
                out.append("extern const PropSpec %s = {%s, Kind::%s, %s, %s, &c_%s, %s, %d};\n" % (
                    self.prop_var(c, i), cstr(p["managed"]), KINDS[p["kind"]], cstr(p["type"]) if p["type"] else "nullptr",
                    cstr(c.managed), c_ident(c.name), "true" if collection else "false", members[0][1] if members else 0))
        out.append("\nnamespace {\n\n")
        for e in m.enums:
            v = "e_" + c_ident(e.name)
            out.append("constexpr EnumMemberSpec %s_members[] = {%s};\n" % (
                v, ", ".join("{%s, %d}" % (cstr(n), val) for n, val in e.members)))
            out.append("constexpr EnumSpec %s = {%s, %d, %s_members, %d};\n" % (
                v, cstr(e.managed), e.members[0][1] if e.members else 0, v, len(e.members)))
            out.append("const MethodEntry %s_entries[] = {\n" % v)
            for name, member in (("btp_TypeOf", "type_of"), ("btp_CastTo", "cast_to"),
                                 ("btp_ReInterpretObj", "reinterpret"), ("btp_AsUniEnum", "as_uni"),
                                 ("btp_CastAs", "cast_as"), ("btp_IsAssignable", "is_assignable"),
                                 ("btp_GetType", "get_type")):
                out.append("    {%s, %s},\n" % (cstr(name), fn("EnumEntries<%s>::%s" % (v, member))))
            out.append("};\nGeneratedClass %s_registration(%s, %s, %s_entries);\n\n" % (v, v, cstr(e.entry_class), v))
        for c in m.classes:
            v = "c_" + c_ident(c.name)
            ix = c.data["indexer"]
            if c.properties:
                out.append("const PropSpec* const %s_props[] = {%s};\n" % (
                    v, ", ".join("&" + self.prop_var(c, i) for i in range(len(c.properties)))))
            out.append("constexpr ClassSpec %s = {%s, %s, %s, %s, %d};\n" % (
                v, cstr(c.managed), cstr(c.base.managed) if c.base else "nullptr", cstr(ix["element"]) if ix else "nullptr",
                v + "_props" if c.properties else "nullptr", len(c.properties)))
            members = {}
            for i, k in enumerate(c.data["constructors"]):
                if c.constructible:
                    members["ctor_%03d_%s" % (i, c.name)] = self.member(out, c, v, "ctor_%03d_%s" % (i, c.name), k, None)
            for meth in c.data["methods"]:
                for i, o in enumerate(meth["overloads"]):
                    name = "call_%03d_%s" % (i, meth["managed"])
                    members[name] = self.member(out, c, v, name, o, meth)
            for f in c.data["static_fields"]:
                fv = "%s_f_%s" % (v, c_ident(f["managed"]))
                out.append("constexpr StaticFieldSpec %s = {%s, %s, %d};\n" % (
                    fv, cstr("%s.getsa_%s" % (c.managed, f["managed"])), cstr("%s.%s" % (c.managed, f["managed"])),
                    STATIC_VALUES.get(f["managed"], 0)))
                members["getsa_" + f["managed"]] = fn("getsa<%s, %s>" % (fv, {"bool": "bool", "uint16": "uint16_t"}[f["kind"]]))
            if ix:
                members["btp_SqGetItem"] = fn("Collection<%s>::get" % v)
                members["btp_SqSetItem"] = fn("Collection<%s>::set" % v)
                for p in c.properties:
                    if p["managed"] in ("Count", "Length") and p["kind"] == "int32":
                        members["get_" + p["managed"]] = fn("Collection<%s>::count" % v)
            props = dict((p["managed"], (self.prop_var(c, i), KINDS[p["kind"]])) for i, p in enumerate(c.properties))
            out.append("const MethodEntry %s_entries[] = {\n" % v)
            for name in c.entries():
                out.append("    {%s, %s},\n" % (cstr(name), members.get(name) or self.entry(c, v, name, props)))
            out.append("};\nGeneratedClass %s_registration(&%s, %s, %s_entries);\n\n" % (v, v, cstr(c.entry_class), v))
        out.append("}  // namespace\n}  // namespace standin\n")
        return {"sm_%s.cpp" % c_ident(m.name): "".join(out)}

    def member(self, out, c, v, name, overload, meth):
        """A MemberSpec with its parameters; answers the entry function."""
        mv = "%s_m_%s" % (v, c_ident(name))
        params = overload["params"]
        is_ctor = meth is None
        ix = c.data["indexer"]
        if is_ctor:
            does = "Construct"
        elif meth["managed"] == "EnableService":
            does = "EnableService"
        elif ix and meth["managed"].startswith("Add"):
            does = "CollectionAdd"
        else:
            does = "Script"
        rows = []
        for p in params:
            sets = None
            if is_ctor:
                sets = self.property_for(c, p)
            elif does == "CollectionAdd" and p["kind"] == "str":
                sets = self.property_for(self.api.classes[ix["element"]], p)
            rows.append("{%s, Kind::%s, %s}" % (cstr(p["name"]), KINDS[p["kind"]],
                                                "&" + self.prop_var(*sets) if sets else "nullptr"))
        if rows:
            out.append("const ParamSpec %s_params[] = {%s};\n" % (mv, ", ".join(rows)))
        result = overload.get("result", {"kind": "none", "type": None})
        on_object = not is_ctor and not meth["static"]
        out.append("const MemberSpec %s = {%s, &%s, Does::%s, Kind::%s, %s, %s, %d, %s};\n" % (
            mv, cstr("%s.%s" % (c.managed, name)), v, does, KINDS.get(result["kind"], "None"),
            cstr(result["type"]) if result["type"] else "nullptr", mv + "_params" if rows else "nullptr",
            len(params), "true" if on_object else "false"))
        types = "".join(", " + PARAM_TYPES[p["kind"]] for p in params)
        if is_ctor:
            what = "construct"
        elif meth["static"]:
            assert result["kind"] == "none", "static methods answer nothing here"
            what = "static_none"
        else:
            what = RESULT_FNS[result["kind"]]
        return fn("Member<%s%s>::%s" % (mv, types, what))

    def entry(self, c, v, name, props):
        btp = {"btp_TypeOf": "type_of", "btp_CastTo": "cast_to", "btp_ReInterpretObj": "reinterpret",
               "btp_CastAs": "cast_as", "btp_IsAssignable": "is_assignable"}
        if name in btp:
            return fn("ClassEntries<%s>::%s" % (v, btp[name]))
        if name == "ctor_000_" + c.name and c.data["constructors"][0]["params"] == []:
            return fn("ctor<%s>" % v)
        for prefix, table in (("get_", GETTERS), ("set_", SETTERS)):
            if name.startswith(prefix) and name[len(prefix):] in props:
                pv, kind = props[name[len(prefix):]]
                if kind in table:
                    return fn(table[kind] % pv)
        return fn("unavailable_entry")

    def properties_h(self):
        out = [HEADER, "#pragma once\n\n#include \"classes.h\"\n\nnamespace standin {\n\n"]
        for m in self.api.ordered_modules():
            for c in m.classes:
                for i, p in enumerate(c.properties):
                    out.append("extern const PropSpec %s;\n" % self.prop_var(c, i))
        out.append("\n}  // namespace standin\n")
        return "".join(out)

    def files(self):
        files = {"sm_properties.h": self.properties_h()}
        for m in self.api.ordered_modules():
            files.update(self.module_file(m))
        return files
