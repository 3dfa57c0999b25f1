"""No include runs up a layer. scripts/check_layers.py holds the order of the
libraries and of their folders; here it runs over the source tree, and over
small trees that each hold one include, so that a rule that sees nothing, or
too much, fails."""
import importlib.util
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("check_layers", ROOT / "scripts" / "check_layers.py")
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)


def test_the_source_tree_keeps_to_the_layers():
    assert check_layers.check(ROOT) == []


# (file, what it includes, allowed)
RULES = [
    # the libraries' order
    ("src/vorla_client/json/a.cpp", "vorla_base/result.hpp", True),
    ("src/vorla_base/a.cpp", "vorla_client/json/value.hpp", False),
    ("src/vorla_base/platform/a.cpp", "dudezero_config/error.hpp", False),
    ("src/dudezero_config/a.cpp", "vorla_client/json/value.hpp", True),
    ("src/dudezero_config/a.cpp", "engine_client/api_client.hpp", False),
    ("src/engine_client/a.cpp", "vorla_rs/bind/kit.hpp", False),
    # the model's folders, the generic kinds registered from above them all
    ("src/vorla_client/model/a.cpp", "vorla_client/json/value.hpp", True),
    ("src/vorla_client/json/a.cpp", "vorla_client/model/expression.hpp", False),
    ("src/vorla_client/graph/a.cpp", "vorla_client/breakdown/breakdown.hpp", False),
    ("src/vorla_client/graph/a.cpp", "vorla_client/dsl/builder.hpp", False),
    ("src/vorla_client/breakdown/a.cpp", "vorla_client/dsl/builder.hpp", True),
    ("src/vorla_client/generic_kinds.cpp", "vorla_client/breakdown/breakdown.hpp", True),
    # the engine client: the API client at the root, above authorization
    ("src/engine_client/auth/a.cpp", "engine_client/api_client.hpp", False),
    ("src/engine_client/auth/a.cpp", "engine_client/http/http_client.hpp", True),
    ("src/engine_client/url/a.cpp", "engine_client/http/http_client.hpp", False),
    # the module
    ("src/vorla_rs/pipeline/a.cpp", "vorla_rs/execute/execute.hpp", False),
    ("src/vorla_rs/expressions/a.cpp", "vorla_rs/execute/execute.hpp", False),
    ("src/vorla_rs/expressions/a.cpp", "vorla_rs/pipeline/table_builder.hpp", False),
    ("src/vorla_rs/json_values/a.cpp", "vorla_rs/pipeline/table_builder.hpp", False),
    ("src/vorla_rs/bind/a.cpp", "vorla_rs/json_values/convert.hpp", False),
    ("src/vorla_rs/bind/a.cpp", "vorla_rs/python_source.hpp", False),
    ("src/vorla_rs/json_values/a.cpp", "vorla_rs/python_source.hpp", True),
    ("src/vorla_rs/execute/a_pypy.cpp", "vorla_rs/road.hpp", True),
    ("src/vorla_rs/bind/a.cpp", "vorla_rs/road.hpp", False),
    ("src/vorla_rs/config/a.cpp", "vorla_rs/signal_road.hpp", True),
    ("src/vorla_rs/config/a.cpp", "vorla_rs/execute/interrupt.hpp", False),
    ("src/vorla_rs/execute/a.cpp", "vorla_rs/pipeline/table_builder.hpp", True),
    ("src/vorla_rs/execute/a.cpp", "vorla_rs/module.hpp", False),
    ("src/vorla_rs/module.cpp", "vorla_rs/execute/execute.hpp", True),
    # paths that would slip past the rules
    ("src/vorla_client/json/a.cpp", "../model/expression.hpp", False),
    ("src/vorla_client/new_folder/a.cpp", "vorla_client/json/value.hpp", False),
    ("src/other_library/a.cpp", "vorla_base/result.hpp", False),
    # the tests keep to the libraries' order
    ("tests/cpp/vorla_base/a_test.cpp", "vorla_client/json/value.hpp", False),
    ("tests/cpp/engine_client/a_test.cpp", "vorla_client/json/value.hpp", True),
    ("tests/cpp/vorla_client/a_test.cpp", "golden.hpp", True),
]


@pytest.mark.parametrize("source, include, allowed", RULES)
def test_the_rules(tmp_path, source, include, allowed):
    path = tmp_path / source
    path.parent.mkdir(parents=True)
    path.write_text(f'#include <string>\n#include "{include}"\n', encoding="utf-8")
    found = check_layers.check(tmp_path)
    assert (found == []) == allowed, found
