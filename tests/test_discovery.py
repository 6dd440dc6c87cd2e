"""Where the runtime and the assemblies are looked for, what the host traces, and joining a runtime
that another module of the family started."""
import os
import sys
import textwrap
import unittest

import support
from support import IMPORT_CHAIN, run_python

EXE_DIR = os.path.dirname(os.path.realpath(sys.executable))


def traced(r):
    """The trace lines of a child's output (each must end in CR LF)."""
    lines = r.out.split("\n")
    return [l[:-1] for l in lines if l.endswith("\r")]


def trace_value(lines, prefix):
    for l in lines:
        if l.startswith(prefix):
            return l[len(prefix):].strip("'")
    return None


class RuntimeFolder(unittest.TestCase):
    def start(self, layout, **env):
        tree = support.TempTree(layout)
        self.addCleanup(tree.cleanup)
        env.setdefault(support.NETCORE_VAR, tree.root)
        r = run_python(IMPORT_CHAIN, COREHOST_TRACE="1", **env)
        return tree, r, traced(r)

    def test_highest_version_holding_the_wrapper_is_taken(self):
        files = support.runtime_files()
        cases = [
            # numeric order, not text order
            (["netcore3.1", "netcore10.0", "netcore9.9"], ["netcore10.0", "netcore9.9"], "netcore10.0"),
            (["netcore3.1", "netcore10.0", "netcore9.9"], ["netcore9.9", "netcore3.1"], "netcore9.9"),
            (["netcore6.0", "netcore3.1"], ["netcore3.1"], "netcore3.1"),
            # names that are not runtime folder names are ignored, even when they hold the wrapper
            (["netcore3", "netcore3.1.2", "NetCore9.1", "netcore9.1-preview", "netcore2.2"],
             ["netcore3", "netcore3.1.2", "NetCore9.1", "netcore9.1-preview", "netcore2.2"], "netcore2.2"),
        ]
        for folders, holding, expected in cases:
            layout = dict((f + "/", None) for f in folders)
            for f in holding:
                for name, target in files.items():
                    layout[f + "/" + name] = target
            with self.subTest(folders=folders, holding=holding):
                tree, r, lines = self.start(layout)
                self.assertEqual(trace_value(lines, "NETCORE_DIR: "), tree.path(expected))
                self.assertEqual(r.data()["chain"], [])

    def test_no_runtime_folder_falls_back_to_the_executable_folder(self):
        for value in (None, "", "EMPTY_TREE"):
            with self.subTest(value=value):
                tree = support.TempTree({"netcore6.0/": None})
                self.addCleanup(tree.cleanup)
                env = {support.NETCORE_VAR: tree.root if value == "EMPTY_TREE" else value}
                r = run_python(IMPORT_CHAIN, COREHOST_TRACE="1", **env)
                lines = traced(r)
                self.assertEqual(trace_value(lines, "NETCORE_DIR: "), EXE_DIR)
                self.assertEqual(trace_value(lines, "Loading: "), os.path.join(EXE_DIR, support.WRAPPER_NAME))
                self.assertEqual(r.errors()[-1], ["TypeError", "DynamicLibrary::load"])

    def test_version_number_out_of_range_fails_the_start(self):
        layout = dict(("netcore8.0/" + k, v) for k, v in support.runtime_files().items())
        layout["netcore99999999999.0/"] = None
        tree, r, _ = self.start(layout)
        self.assertEqual(r.errors()[-1], ["TypeError", "stoi"])

    def test_a_directory_named_like_the_wrapper_is_not_a_wrapper(self):
        layout = dict(("netcore8.0/" + k, v) for k, v in support.runtime_files().items())
        layout["netcore9.0/" + support.WRAPPER_NAME + "/"] = None
        tree, r, lines = self.start(layout)
        self.assertEqual(trace_value(lines, "NETCORE_DIR: "), tree.path("netcore8.0"))


class AssemblyFolders(unittest.TestCase):
    def assembly_list(self, assembly_root):
        r = run_python(IMPORT_CHAIN, COREHOST_TRACE="1", **{support.ASSEMBLY_VAR: assembly_root})
        self.assertEqual(r.data()["chain"], [])
        return trace_value(traced(r), "PRODUCT_ASSEMBLY_DIR: ").split(":")

    def test_reverse_listing_order_with_ostravine_last_and_the_runtime_folder_appended(self):
        tree = support.TempTree({"A/": None, "ostravine/": None, "B/": None, "with:colon/": None, "file": "x"})
        self.addCleanup(tree.cleanup)
        listed = [n for n in os.listdir(tree.root) if n in ("A", "B")]
        expected = [tree.path(n) for n in reversed(listed)] + [tree.path("ostravine"), support.runtime_folder()]
        self.assertEqual(self.assembly_list(tree.root), expected)

    def test_runtime_folder_not_repeated(self):
        root = os.path.dirname(support.runtime_folder())
        self.assertEqual(self.assembly_list(root), [support.runtime_folder()])

    def test_unset_means_the_executable_folder(self):
        r = run_python(IMPORT_CHAIN, COREHOST_TRACE="1", **{support.ASSEMBLY_VAR: ""})
        self.assertEqual(trace_value(traced(r), "PRODUCT_ASSEMBLY_DIR: "), EXE_DIR + ":" + support.runtime_folder())


class Tracing(unittest.TestCase):
    def test_switch(self):
        for value, on in (("1", True), (" 2", True), ("3x", True), ("0", False), ("-1", False), ("x", False),
                          ("", False)):
            with self.subTest(value=value):
                r = run_python(IMPORT_CHAIN, COREHOST_TRACE=value)
                self.assertEqual("CLR host tracing enabled\r\n" in r.out, on)

    def test_first_start_lines_in_order(self):
        r = run_python(IMPORT_CHAIN, COREHOST_TRACE="1")
        folder = support.runtime_folder()
        heads = [l.split(": '")[0] for l in traced(r)]
        self.assertEqual(heads, [
            "CLR host tracing enabled", "Initializing .NET Core host...", "NETCORE_DIR", "PRODUCT_ASSEMBLY_DIR",
            "Loading", "Try get module...", "No existed module...", "wrap dll loaded", "Loading2",
            ".NET Core host ready.", "Creating default AppDomain...", "APP_PATH", "APP_NI_PATHS",
            "NATIVE_DLL_SEARCH_DIRECTORIES", "Default AppDomain ready.",
            "Shutdowning .NET Core host...", ".NET Core host is down: 0",
        ])
        self.assertEqual(trace_value(traced(r), "Loading2: "), os.path.join(folder, support.CORECLR_NAME))


class JoinedRuntime(unittest.TestCase):
    """Another module of the family loaded the wrapper library from the same path and started the
    runtime: the module joins it, and leaves its shutdown to that module."""

    START_SIBLING = """
        import ctypes, os, sys
        folder = {folder!r}
        wrap = ctypes.CDLL(os.path.join(folder, "libbrelmo.embed.coreclrwrap.so"))
        start = {start}
        if start:
            assert wrap.coreclr_wrap_load(os.path.join(folder, "libcoreclr.so").encode())
            keys = (ctypes.c_char_p * 1)(b"APP_PATHS")
            values = (ctypes.c_char_p * 1)(folder.encode())
            assert wrap.coreclr_wrap_initialize(sys.executable.encode(), b"OtherDomain", 1, keys, values) == 0
    """

    def test_joined(self):
        code = textwrap.dedent(self.START_SIBLING).format(folder=support.runtime_folder(), start=True) + IMPORT_CHAIN
        r = run_python(code, COREHOST_TRACE="1")
        self.assertEqual(r.data()["chain"], [])
        lines = traced(r)
        self.assertIn("Using existed module...", lines)
        self.assertNotIn("Loading2", [l.split(": '")[0] for l in lines])
        self.assertNotIn("Creating default AppDomain...", lines)
        self.assertEqual([l for l in r.record if l.startswith(("wrap.load", "wrap.initialize"))],
                         [r.record[0], r.record[1]])   # the sibling's own start only
        self.assertIn("wrap.is_domain_initialized 1", r.record)
        self.assertEqual(len(r.binds()), 26)
        self.assertNotIn("wrap.shutdown", r.record)

    def test_joined_before_the_runtime_runs(self):
        # The wrapper is in the process but nobody started the runtime: binding fails with the
        # wrapper's code and the import fails, without starting the runtime here.
        code = textwrap.dedent(self.START_SIBLING).format(folder=support.runtime_folder(), start=False) + IMPORT_CHAIN
        r = run_python(code)
        chain = r.errors()
        self.assertEqual(chain[0][1], "One or more errors occurred while loading the module 'brelmo.finance' (-1007)")
        self.assertIn("Method 'GetTypeName' not found (error=-2147467259)", chain[1][1])
        self.assertNotIn("wrap.shutdown", r.record)


if __name__ == "__main__":
    unittest.main()
