import sys

import pytest

import _vorla_rs


def test_version():
    assert _vorla_rs.__version__ == "0.6.0"


@pytest.mark.skipif(sys.implementation.name != "cpython",
                    reason="PyPy hands back a copy of the module on re-import, never the same object")
def test_reimport_gives_same_module():
    first = sys.modules.pop("_vorla_rs")
    import _vorla_rs as again
    assert again is first
