"""Checks that no #include runs up a layer.

The libraries under src/ form one order, and a file may include headers of
its own library and of the libraries before it only. Inside a library whose
sub-folders have an order of their own, a file may include its own
sub-folder and the sub-folders before it; files at the library's root sit
above all its sub-folders. Every quoted include in src/ names its library,
so that none can slip past as a relative path. The tests under
tests/cpp/<library>/ keep to the library order too.

Usage: python3 scripts/check_layers.py [REPOSITORY]   (exits 1 on a violation)
tests/python/test_source_layers.py runs it over the tree and checks its rules.
"""
import pathlib
import re
import sys

LIBRARIES = ["vorla_base", "vorla_client", "dudezero_config", "engine_client", "vorla_rs"]

# Sub-folder orders; "" is the library's root, above every sub-folder.
SUBFOLDERS = {
    "vorla_client": ["json", "model", "graph", "dsl", "breakdown", ""],
    "engine_client": ["text", "url", "http", "config", "auth", ""],
    # The value conversion serves both the builders and the engine requests.
    "vorla_rs": ["bind", "json_values", "expressions", "pipeline", "config", "execute", ""],
}

# Root headers that stand just above one sub-folder rather than above all:
# the sub-folders after that one may include them.
HEADERS_ABOVE = {
    # Runs Python source inside the module, on top of the binding kit.
    "vorla_rs/python_source.hpp": "bind",
    # The embedded .py files' texts, and the interpreters' roads' check.
    "vorla_rs/embedded_python.hpp": "bind",
    "vorla_rs/road.hpp": "bind",
    # Runs the signal handlers: for a waiting execution and a loading configuration.
    "vorla_rs/signal_road.hpp": "bind",
    # When a wait with the lock released runs them: the same two users.
    "vorla_rs/signal_wait.hpp": "bind",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = {".hpp", ".cpp", ".inc", ".in", ".h"}


def place(relative):
    """(library, sub-folder) of a path relative to src/ or of an include."""
    parts = relative.split("/")
    return parts[0], parts[1] if len(parts) > 2 else ""


def violations_in(path, relative, in_src):
    lib, sub = place(relative)
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        target = m.group(1)
        target_lib, target_sub = place(target)
        if target_lib not in LIBRARIES:
            if in_src:
                yield number, target, "names no library (write the path from src/)"
            continue
        if LIBRARIES.index(target_lib) > LIBRARIES.index(lib):
            yield number, target, f"{lib} may not include {target_lib}"
            continue
        order = SUBFOLDERS.get(lib)
        if not in_src or target_lib != lib or order is None:
            continue
        if target in HEADERS_ABOVE and sub in order:
            if order.index(sub) > order.index(HEADERS_ABOVE[target]):
                continue
            yield number, target, f"{lib}/{sub} may not include {target}"
            continue
        if sub not in order or target_sub not in order:
            unknown = sub if sub not in order else target_sub
            yield number, target, f"sub-folder '{unknown}' of {lib} has no place in its order"
        elif order.index(target_sub) > order.index(sub):
            yield number, target, f"{lib}/{sub or '(root)'} may not include {lib}/{target_sub or '(root)'}"


def check(repository):
    found = []
    roots = [(repository / "src", True), (repository / "tests" / "cpp", False)]
    for root, in_src in roots:
        if not root.is_dir():
            continue
        for path in sorted(root.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            if place(relative)[0] not in LIBRARIES:
                if in_src:
                    found.append(f"{path}: folder of no known library")
                continue
            for number, target, why in violations_in(path, relative, in_src):
                found.append(f"{path}:{number}: includes \"{target}\": {why}")
    return found


def main():
    repository = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = check(repository)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) run up a layer")
        return 1
    print("every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
