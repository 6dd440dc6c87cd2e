"""Generates the module's class, enumeration, namespace and generic blocks and the generated part of
the stand-in managed side from the API description.

    python3 gen.py --api DIR --out DIR --standin-out DIR

Files are rewritten only when their text changes; files of earlier runs that are no longer
generated are removed. The output is the same for the same description.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emit_runtime import RuntimeEmitter  # noqa: E402
from emit_standin import StandinEmitter  # noqa: E402
from model import Api, ApiError  # noqa: E402

try:
    import generic  # the generic instantiations
except ImportError:
    generic = None


def write_tree(root, files):
    """Writes {relative path: text} under root, removing generated files no longer produced."""
    os.makedirs(root, exist_ok=True)
    wanted = set(os.path.normpath(p) for p in files)
    for dirpath, _, names in os.walk(root):
        for name in names:
            rel = os.path.normpath(os.path.relpath(os.path.join(dirpath, name), root))
            if rel not in wanted and name.endswith((".cpp", ".h")):
                os.unlink(os.path.join(dirpath, name))
    for rel, text in sorted(files.items()):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            with open(path) as f:
                if f.read() == text:
                    continue
        with open(path, "w") as f:
            f.write(text)


def collect(out_dir, producer):
    """Files a generator function writes into a folder, as {relative path: text}."""
    import tempfile
    import shutil
    tmp = tempfile.mkdtemp(prefix="brelmo-gen-")
    try:
        producer(tmp)
        files = {}
        for dirpath, _, names in os.walk(tmp):
            for name in names:
                path = os.path.join(dirpath, name)
                with open(path) as f:
                    files[os.path.relpath(path, tmp)] = f.read()
        return files
    finally:
        shutil.rmtree(tmp)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--api", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--standin-out", required=True)
    args = parser.parse_args(argv)
    try:
        api = Api(args.api)
    except ApiError as e:
        sys.stderr.write("gen.py: %s\n" % e)
        return 1
    with_generic = generic is not None
    runtime_files = RuntimeEmitter(api, with_generic).files()
    standin_files = StandinEmitter(api).files()
    if with_generic:
        runtime_files.update(collect(args.out, lambda d: generic.generate_runtime(api.as_dict(), d)))
        standin_files.update(collect(args.standin_out, lambda d: generic.generate_standin(api.as_dict(), d)))
    write_tree(args.out, runtime_files)
    write_tree(args.standin_out, standin_files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
