"""The module brelmo.finance._kestro._generic and the generic callback table, checked against the
API description: which element types have which generic types, the registration order, the type
marks and the table's order, computed here from the rules rather than copied."""
import ctypes
import glob
import json
import os
import unittest

import brelmo.finance as finance

import support
from test_tree import fnv_tag

API = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "api")
LIB = support.standin()
GENERIC = finance._kestro._generic
INTEROP = finance._kestro._interop


def load(name):
    with open(os.path.join(API, name)) as f:
        return json.load(f)


def settable_list_elements():
    """Element types of the list properties that can be set, from the module descriptions."""
    out = set()
    for path in glob.glob(os.path.join(API, "brelmo.finance.*.json")):
        with open(path) as f:
            data = json.load(f)
        for c in data["classes"]:
            for p in c["properties"]:
                if p["kind"] == "list" and p["access"] == "rw":
                    out.add(p["type"])
    return out


DESCRIPTION = load("generic.json")


class Registration(unittest.TestCase):
    def attributes(self):
        return [k for k in support.insertion_order(GENERIC) if not k.startswith("__")]

    def test_module_holds_the_types_in_registration_order(self):
        names = self.attributes()
        expected = ["_%s_%s" % ("ListWrapper" if r["kind"] == "list" else "IterWrapper", fnv_tag(r["element"]))
                    for r in DESCRIPTION["registration"]]
        self.assertEqual(names, expected)
        self.assertEqual(sorted(k for k in vars(GENERIC) if not k.startswith("__")), sorted(expected))
        self.assertEqual((len(names), sum(n.startswith("_List") for n in names)), (448, 222))
        self.assertIsNone(GENERIC.__doc__)
        self.assertFalse([n for n in names if not isinstance(getattr(GENERIC, n), type)])
        tag = fnv_tag
        self.assertEqual([names[0], names[81], names[228], names[447]],
                         ["_ListWrapper_" + tag("Brelmo.Finance.Ofx.Balance"),
                          "_IterWrapper_" + tag("Brelmo.Finance.Xbrl.XbrlInstance"),
                          "_IterWrapper_" + tag("Brelmo.Finance.Ofx.Balance"),
                          "_IterWrapper_" + tag("Brelmo.Finance.Xbrl.DefinitionLink")])
        self.assertEqual(tag("System.String"), "CBE911FC")
        for enumerated in ("XbrlInstance", "Dom.Element", "Dom.Attr", "Dom.Node"):
            h = tag("Brelmo.Finance.Xbrl." + enumerated)
            self.assertIn("_IterWrapper_" + h, names)
            self.assertNotIn("_ListWrapper_" + h, names)

    def test_names_and_marks(self):
        list_ifcs = {INTEROP._IterableWrapper, INTEROP._IListWrapper, INTEROP._IColWrapper}
        iter_ifcs = {INTEROP._IDisposableWrapper, INTEROP._IterWrapper}
        for name in self.attributes():
            t = getattr(GENERIC, name)
            with self.subTest(name):
                self.assertEqual(t.__name__, name)
                self.assertEqual(t.__module__, "brelmo.finance._kestro._generic")
                d = t.__dict__
                ifcs = list_ifcs if name.startswith("_List") else iter_ifcs
                self.assertEqual(d["_additional_interfaces"], ifcs)
                self.assertEqual(d["_implicit_interfaces"], ifcs)
                self.assertIsNot(d["_additional_interfaces"], d["_implicit_interfaces"])
                self.assertIs(d["_brelmo_clr_host"], None)
                self.assertIs(d["_brelmo_clr_castable_obj"], None)
                self.assertIs(t.__base__, object)

    def test_python_input_follows_the_settable_properties(self):
        settable = settable_list_elements()
        for row in DESCRIPTION["lists"]:
            self.assertEqual(row["python_input"], row["element"] in settable, row["element"])


class CallbackTable(unittest.TestCase):
    def test_entries_in_case_insensitive_order(self):
        inputs = sorted(settable_list_elements(), key=lambda n: n.lower())
        self.assertEqual(len(inputs), 197)
        module = ctypes.PyDLL(finance.__file__)
        LIB.standin_handed_over.restype = ctypes.c_void_p
        table = ctypes.cast(LIB.standin_handed_over(2), ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))

        def address(name):
            return ctypes.cast(getattr(module, name), ctypes.c_void_p).value

        for i, element in enumerate(inputs):
            h = fnv_tag(element)
            with self.subTest(element):
                self.assertEqual(table[i][0], address("fn_clbk_pylist_%s_get_item" % h))
                self.assertEqual(table[197 + i][0], address("fn_clbk_pyseq_%s_get_item" % h))
        self.assertEqual((inputs[0], inputs[4], inputs[196]),
                         ("Brelmo.Finance.Ofx.AbstractAccountInfo", "Brelmo.Finance.Ofx.Balance", "System.String"))
        with self.assertRaises(AttributeError):   # a List that only ever is returned has no callbacks
            address("fn_clbk_pylist_%s_get_item" % fnv_tag("Brelmo.Finance.Xbrl.Loc"))


if __name__ == "__main__":
    unittest.main()
