"""The generated part of the stand-in managed side: one spec per class and enumeration of the
API description, and the entry points that serve them."""
from emit_runtime import HEADER, cstr
from names import c_ident

KINDS = {"str": "Str", "bool": "Bool", "int32": "Int32", "uint16": "UInt16", "enum": "Enum", "object": "Object",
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


class StandinEmitter(object):
    def __init__(self, api):
        self.api = api

    def module_file(self, m):
        out = [HEADER, '#include "classes.h"\n\nnamespace standin {\nnamespace {\n\n']
        for e in m.enums:
            v = "e_" + c_ident(e.name)
            out.append("constexpr EnumSpec %s = {%s, %d};\n" % (v, cstr(e.managed), e.members[0][1] if e.members else 0))
            out.append("const MethodEntry %s_entries[] = {\n" % v)
            for name, member in (("btp_TypeOf", "type_of"), ("btp_CastTo", "cast_to"),
                                 ("btp_ReInterpretObj", "reinterpret"), ("btp_AsUniEnum", "as_uni"),
                                 ("btp_CastAs", "cast_as"), ("btp_IsAssignable", "is_assignable"),
                                 ("btp_GetType", "get_type")):
                out.append("    {%s, %s},\n" % (cstr(name), fn("EnumEntries<%s>::%s" % (v, member))))
            out.append("};\nGeneratedClass %s_registration(nullptr, %s, %s_entries);\n\n" % (v, cstr(e.entry_class), v))
        for c in m.classes:
            v = "c_" + c_ident(c.name)
            out.append("constexpr ClassSpec %s = {%s, %s};\n" % (
                v, cstr(c.managed), cstr(c.base.managed) if c.base else "nullptr"))
            props = {}
            for i, p in enumerate(c.properties):
                pv = "%s_p%d" % (v, i)
                props[p["managed"]] = (pv, KINDS[p["kind"]])
                out.append("constexpr PropSpec %s = {%s, Kind::%s, %s};\n" % (
                    pv, cstr(p["managed"]), KINDS[p["kind"]], cstr(p["type"]) if p["type"] else "nullptr"))
            out.append("const MethodEntry %s_entries[] = {\n" % v)
            for name in c.entries():
                out.append("    {%s, %s},\n" % (cstr(name), self.entry(c, v, name, props)))
            out.append("};\nGeneratedClass %s_registration(&%s, %s, %s_entries);\n\n" % (v, v, cstr(c.entry_class), v))
        out.append("}  // namespace\n}  // namespace standin\n")
        return {"sm_%s.cpp" % c_ident(m.name): "".join(out)}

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

    def files(self):
        files = {}
        for m in self.api.ordered_modules():
            files.update(self.module_file(m))
        return files
