"""The API description: loading, checking and the derived facts the emitters need."""
import json
import os

from names import entry_class, fnv_tag, python_full_name, short_of

PLAIN_KINDS = ("str", "bool", "enum", "object", "list")


class ApiError(Exception):
    pass


class Enum(object):
    def __init__(self, module, data):
        self.module = module
        self.name = data["name"]
        self.members = data["members"]
        self.to_managed = data["to_managed"]
        self.to_python = data["to_python"]
        self.managed = module.namespace + "." + self.name
        self.python = module.name + "." + self.name
        self.h = fnv_tag(self.python)
        self.entry_class = entry_class(self.managed)
        self.c = "%s_%s" % (self.h, self.name)


class Class(object):
    def __init__(self, module, data):
        self.module = module
        self.data = data
        self.name = data["name"]
        self.managed = module.namespace + "." + self.name
        self.python = module.name + "." + self.name
        self.h = fnv_tag(self.python)
        self.entry_class = entry_class(self.managed)
        self.c = "%s_%s" % (self.h, self.name)
        self.base_python = data["base"]
        self.base = None
        self.static = data["static_class"]
        self.constructible = data["constructible"]
        self.to_managed = data["to_managed"]
        self.to_python = data["to_python"]
        self.properties = data["properties"]
        self.marks = data["marks"]
        self.iterable_element = data["iterable_element"]

    def entries(self):
        """The managed entry points in binding order."""
        d = self.data
        names = []
        if self.constructible:
            names += ["ctor_%03d_%s" % (i, self.name) for i in range(len(d["constructors"]))]
        for m in d["methods"]:
            names += ["call_%03d_%s" % (i, m["managed"]) for i in range(len(m["overloads"]))]
        names += self.property_entries()
        if d["indexer"]:
            if d["indexer"].get("get"):
                names.append("btp_SqGetItem")
            if d["indexer"].get("set"):
                names.append("btp_SqSetItem")
        names += ["getsa_%s" % f["managed"] for f in d["static_fields"]]
        names.append("btp_TypeOf")
        if not self.static:
            names += ["btp_CastTo", "btp_ReInterpretObj", "btp_CastAs", "btp_IsAssignable"]
        return names

    def property_entries(self):
        if self.managed in GETTERS_FIRST:
            # the type's own order: these properties' getters first, then their setters
            grouped = GETTERS_FIRST[self.managed]
            names = []
            for p in self.properties:
                if p["managed"] not in grouped:
                    names += accessor_entries(p)
            names += ["get_" + m for m in grouped] + ["set_" + m for m in grouped]
            return names
        names = []
        for p in self.properties:
            names += accessor_entries(p)
        return names


def accessor_entries(p):
    return ["get_" + p["managed"]] + (["set_" + p["managed"]] if p["access"] == "rw" else [])


# Types whose own description orders some accessors differently from the general rule.
GETTERS_FIRST = {
    "Brelmo.Finance.Xbrl.ContextPeriod": ["PeriodStartDate", "PeriodEndDate", "InstantDate"],
}


class Module(object):
    def __init__(self, data, path):
        self.path = path
        self.name = data["module"]
        self.namespace = data["namespace"]
        self.children = data["children"]
        self.interfaces = data["interfaces_readied"]
        self.last = self.name.rsplit(".", 1)[1]
        self.h = fnv_tag(self.name)
        self.enums = [Enum(self, e) for e in data["enums"]]
        self.classes = [Class(self, c) for c in data["classes"]]

    @property
    def init_name(self):
        return "wrpPy_mlit_%s_%s" % (self.h, self.last)


class Api(object):
    def __init__(self, api_dir):
        self.dir = api_dir
        self.modules = {}
        self.raw = {}
        for fname in sorted(os.listdir(api_dir)):
            if not fname.endswith(".json"):
                continue
            path = os.path.join(api_dir, fname)
            with open(path) as f:
                data = json.load(f)
            if fname == "generic.json":
                self.generic = data
                continue
            m = Module(data, path)
            self.modules[m.name] = m
            self.raw[m.name] = data
        self.classes = {}
        self.enums = {}
        for m in self.modules.values():
            for c in m.classes:
                self.classes[c.managed] = c
            for e in m.enums:
                self.enums[e.managed] = e
        self.check()

    def ordered_modules(self):
        return [self.modules[k] for k in sorted(self.modules)]

    def fail(self, module, type_name, text):
        raise ApiError("%s: %s: %s" % (os.path.basename(module.path), type_name, text))

    def check(self):
        by_python = dict((c.python, c) for c in self.classes.values())
        for m in self.ordered_modules():
            for child in m.children:
                if m.name + "." + child not in self.modules:
                    self.fail(m, m.name, "child module %r is not described" % child)
            for kind, items in (("enumerations", m.enums), ("classes", m.classes)):
                names = [x.name for x in items]
                if names != sorted(names):
                    self.fail(m, m.name, "%s are not in ordinal order" % kind)
            for c in m.classes:
                if c.base_python:
                    c.base = by_python.get(c.base_python)
                    if c.base is None:
                        self.fail(m, c.name, "base %r is not described" % c.base_python)
                for p in c.properties:
                    self.check_value(m, c, p)
                for k in c.data["constructors"]:
                    for p in k["params"]:
                        self.check_value(m, c, dict(p, py=p["name"]), "to_managed")
                for meth in c.data["methods"]:
                    for o in meth["overloads"]:
                        for p in o["params"]:
                            self.check_value(m, c, dict(p, py=p["name"]), "to_managed")
                        self.check_value(m, c, dict(o["result"], py=meth["py"]), "to_python")
                ix = c.data["indexer"]
                if ix:
                    self.check_value(m, c, {"py": "[]", "kind": "object", "type": ix["element"],
                                            "access": "rw" if ix.get("set") else "ro"})
                for f in c.data["static_fields"]:
                    self.check_value(m, c, dict(f, access="ro"))

    def check_value(self, m, c, p, direction=None):
        """A property (both directions when writable), a parameter (direction "to_managed") or a
        result: its type exists and has the converters it needs."""
        kind, t = p["kind"], p["type"]
        if direction:
            needs = [direction]
        else:
            needs = ["to_python"] + (["to_managed"] if p["access"] == "rw" else [])
        what = "parameter" if direction else "property"
        if kind in ("object", "enum"):
            v = (self.classes if kind == "object" else self.enums).get(t)
            if v is None:
                self.fail(m, c.name, "%s %s: unknown %s %r" % (what, p["py"], "class" if kind == "object" else "enumeration", t))
            for n in needs:
                if not getattr(v, n):
                    self.fail(m, c.name, "%s %s: %s lacks a converter" % (what, p["py"], t))
        elif kind == "list":
            lists = dict((l["element"], l) for l in self.generic["lists"])
            if t not in lists:
                self.fail(m, c.name, "%s %s: no List of %r" % (what, p["py"], t))
            if "to_managed" in needs and not lists[t]["python_input"]:
                self.fail(m, c.name, "%s %s: the List of %s takes no Python input" % (what, p["py"], t))

    def as_dict(self):
        return {"modules": self.raw, "generic": self.generic}
