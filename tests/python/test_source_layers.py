"""The module's folders include each other only down the layers: the binding
kit at the bottom, the value conversion above it (serving both the builders
and the engine requests), the builders, then the requests."""
import pathlib
import re

import pytest

MODULE = pathlib.Path(__file__).resolve().parents[2] / "src" / "vorla_rs"
INCLUDE = re.compile(r'^\s*#\s*include\s+"vorla_rs/([^"]+)"', re.M)

# folder -> the module's folders (and root headers) it must never include
NEVER = {
    "bind": None,  # nothing outside bind/
    "json_values": {"expressions", "pipeline", "config", "execute"},
    "expressions": {"pipeline", "execute"},
    "pipeline": {"execute"},
}


def includes(folder):
    for path in sorted((MODULE / folder).rglob("*.[ch]pp")):
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            yield path.relative_to(MODULE).as_posix(), target


@pytest.mark.parametrize("folder", sorted(NEVER))
def test_no_include_runs_up_a_layer(folder):
    assert (MODULE / folder).is_dir()
    never = NEVER[folder]
    wrong = [f"{source} includes vorla_rs/{target}" for source, target in includes(folder)
             if (target.split("/")[0] != folder if never is None else target.split("/")[0] in never)]
    assert wrong == []


def test_the_rule_sees_includes():
    # A scan that found nothing would pass every rule.
    assert ("pipeline/source_nodes.cpp", "json_values/convert.hpp") in set(includes("pipeline"))
