"""The Python source that runs inside the module (the .py files below
src/vorla_rs/, PyPy's roads): each file is embedded as it is, is sound
Python, and gives what the module's common conversions give.

The files run here as Python. On PyPy they import the interpreter's own
modules; on CPython, which lacks those, small stand-ins take their place, so
that the files' logic is checked under both."""
import builtins
import codecs
import ctypes
import datetime
import json
import math
import pathlib
import sys
import types

import pytest

import _vorla_transport_probe as transport_probe
import _vorla_value_probe as probe
from test_value_convert import same_values

MODULE = pathlib.Path(__file__).resolve().parents[2] / "src" / "vorla_rs"
FILES = sorted(MODULE.glob("*/*.py"))
PYPY = sys.implementation.name == "pypy"


def test_every_file_is_embedded_as_it_is():
    assert FILES
    embedded = probe.python_sources()
    assert embedded == {f.relative_to(MODULE).as_posix(): f.read_text(encoding="utf-8")
                        for f in FILES}


def undefined_names(text, path):
    """Global names that the code reads but neither defines nor imports,
    nor finds among the built-ins: what a typo leaves."""
    import symtable  # CPython's only; the files are the same under PyPy
    top = symtable.symtable(text, str(path), "exec")
    defined = {s.get_name() for s in top.get_symbols() if s.is_assigned() or s.is_imported()}
    missing = set()
    tables = [top]
    while tables:
        table = tables.pop()
        tables.extend(table.get_children())
        for s in table.get_symbols():
            if s.is_global() and s.is_referenced() and s.get_name() not in defined:
                missing.add(s.get_name())
    return sorted(n for n in missing if not hasattr(builtins, n))


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_files_are_sound_python(path):
    text = path.read_text(encoding="utf-8")
    compile(text, str(path), "exec")
    if PYPY:
        return
    assert undefined_names(text, path) == []
    try:
        from pyflakes.api import check
        from pyflakes.reporter import Reporter
    except ImportError:  # not a test requirement: the check above stands in
        return
    import io
    out = io.StringIO()
    assert check(text, str(path), Reporter(out, out)) == 0, out.getvalue()


@pytest.mark.skipif(PYPY, reason="PyPy has no symtable")
def test_undefined_names_are_seen():
    # The check above would pass anything if it saw nothing.
    assert undefined_names("import os\ndef f():\n    return os, lenn, len, g\ndef g(): pass\n",
                           "x.py") == ["lenn"]


# -- running a file ------------------------------------------------------------

class StringBuilder:
    def __init__(self):
        self.parts = []

    def append(self, text):
        self.parts.append(text)

    def build(self):
        return "".join(self.parts)


def pypyjson_loads(text, *error_class):
    return json.loads(text)


class CffiFFI:
    """The few pieces of cffi's FFI that the reader uses, over ctypes."""
    def typeof(self, name):
        return name

    def cast(self, ctype, address):
        return address

    def buffer(self, address, size):
        return ctypes.string_at(address, size)


STAND_INS = {} if PYPY else {
    "__pypy__.builders": types.SimpleNamespace(StringBuilder=StringBuilder),
    "_pypyjson": types.SimpleNamespace(
        raw_encode_basestring_ascii=lambda s: json.encoder.encode_basestring_ascii(s)[1:-1],
        loads=pypyjson_loads),
    "_cffi_backend": types.SimpleNamespace(FFI=CffiFFI),
}


def run(name):
    """The globals of src/vorla_rs/*/NAME.py once run, as the module runs it."""
    path, = [f for f in FILES if f.stem == name]

    def importer(module, *args, **kwargs):
        if module in STAND_INS:
            return STAND_INS[module]
        return builtins.__import__(module, *args, **kwargs)

    namespace = {"__builtins__": dict(vars(builtins), __import__=importer)}
    exec(compile(path.read_text(encoding="utf-8"), str(path), "exec"), namespace)
    return namespace


# -- plain_writer.py: dicts written as JSON text -----------------------------

@pytest.fixture(scope="module")
def writer():
    return run("plain_writer")


def nested(depth, shape="both"):
    """`depth` containers, the innermost empty: lists, dicts or both in turn."""
    value = {} if shape == "dicts" else []
    for i in range(depth - 1):
        as_list = shape == "lists" or (shape == "both" and i % 2)
        value = [value] if as_list else {"k": value}
    return value


PLAIN = [
    {},
    {"a": 1, "b": -2, "c": 0, "d": 9223372036854775807, "e": -9223372036854775808},
    {"f": 1.5, "g": -0.0, "h": 1e300, "i": 5e-324, "j": 0.1 + 0.2, "k": 1e16},
    {"t": "", "u": "é😀", "v": "quote \" back \\ tab \t nl \n bell \x07", "w": "\u2028"},
    {"n": None, "y": True, "z": False, "l": [1, "x", None, [2.5, {}]], "o": {"p": {"q": []}}},
    {"date": datetime.date(1000, 1, 1), "dt": datetime.datetime(2024, 1, 2, 3, 4, 5),
     "us": datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
     "midnight": datetime.datetime(2024, 1, 2)},
    {"z": 1, "a": 2, "m": 3},  # kept in the dict's order
    {"deep": nested(90)},
]


@pytest.mark.parametrize("d", PLAIN)
def test_writer_writes_what_the_module_converts(writer, d):
    text = writer["write"](d)
    assert text == json.dumps(json.loads(text), separators=(",", ":"))  # compact, ASCII
    _, ours = probe.to_json(d)
    same_values(probe.from_document(text), probe.from_document(ours))
    same_values(json.loads(text), json.loads(ours))


class Int(int):
    pass


class Str(str):
    pass


class Dict(dict):
    pass


class Date(datetime.date):
    pass


GIVES_UP = [
    pytest.param({"a": 2 ** 63}, id="int above 64 bits"),
    pytest.param({"a": [-2 ** 63 - 1]}, id="int below 64 bits"),
    pytest.param({"a": math.nan}, id="nan"),
    pytest.param({"a": {"b": math.inf}}, id="inf"),
    pytest.param({"a": -math.inf}, id="-inf"),
    pytest.param({1: "a"}, id="int key"),
    pytest.param({"a": {Str("b"): 1}}, id="str subclass key"),
    pytest.param({"a": Int(1)}, id="int subclass"),
    pytest.param({"a": Str("x")}, id="str subclass"),
    pytest.param({"a": Dict()}, id="dict subclass"),
    pytest.param({"a": (1, 2)}, id="tuple"),
    pytest.param({"a": datetime.date(999, 12, 31)}, id="year before 1000"),
    pytest.param({"a": Date(2024, 1, 2)}, id="date subclass"),
    pytest.param({"a": datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc)},
                 id="time zone"),
    pytest.param({"a": datetime.time(1, 2)}, id="time"),
    pytest.param({"a": object()}, id="object"),
    pytest.param({"deep": nested(200)}, id="deep"),
]


@pytest.mark.parametrize("d", GIVES_UP)
def test_writer_gives_up_on_anything_else(writer, d):
    assert writer["write"](d) is None


@pytest.mark.parametrize("shape", ["dicts", "lists", "both"])
def test_writer_gives_up_before_the_document_would(writer, shape):
    deepest = None
    for depth in range(1, probe.MAX_DEPTH + 1):  # the dict around it is one more
        text = writer["write"]({"deep": nested(depth, shape)})
        if text is None:
            break
        deepest = text
    else:
        pytest.fail("the writer writes nestings that the document refuses")
    assert deepest is not None
    assert probe.from_document(deepest) == json.loads(deepest)


def test_writer_leaves_lone_surrogates_to_the_document(writer):
    # Written as an escape, which the module's document refuses: the dict
    # then takes the common conversion, which keeps the text as it is.
    text = writer["write"]({"a": "x\ud800"})
    assert text == '{"a":"x\\ud800"}'
    with pytest.raises(ValueError):
        probe.from_document(text)


# -- plain_text_reader.py: answers read by the interpreter --------------------

@pytest.fixture(scope="module")
def reader():
    return run("plain_text_reader")["prepare"]


def prepared(prepare, body):
    buffer = ctypes.create_string_buffer(body, len(body))
    return prepare(ctypes.addressof(buffer), len(body)), buffer


ANSWERS = [
    b'{"result":[{"id":1,"name":"x","price":12.5,"tags":["a"],"on":true,"parent":null}]}',
    b'{"result":{"n":-3,"f":1e-7,"s":"caf\xc3\xa9 \\u00e9 \\ud83d\\ude00 \\" \\\\"}, "other": 1}',
    b'{"result":"text"}',
    b'{"no result":[1,2]}',
    b'[{"result":1}]',
    b'  7  ',
    b'{"result":{"b":1,"a":2}}',
]


@pytest.mark.parametrize("body", ANSWERS)
def test_reader_reads_what_the_module_reads(reader, body):
    read, buffer = prepared(reader, body)
    same_values(read(True), transport_probe.decode_json(body))
    assert read(False) == body


def test_reader_refuses_bytes_that_are_not_utf8(reader):
    with pytest.raises(ValueError):
        prepared(reader, b'{"result":"\xff"}')


@pytest.mark.parametrize("body", [b'{"result":', b"[1,]", b"", b"nul"])
def test_reader_refuses_text_that_is_not_json(reader, body):
    read, buffer = prepared(reader, body)
    with pytest.raises(ValueError):
        read(True)
    assert read(False) == body


def test_reader_takes_the_text_as_it_is_at_prepare(reader):
    # The module drops its copy of the bytes once prepare has made the text.
    body = bytearray(b'{"result":[1,2]}')
    buffer = (ctypes.c_char * len(body)).from_buffer(body)
    read = reader(ctypes.addressof(buffer), len(body))
    body[11] = ord("7")
    assert read(True) == [1, 2]
    assert codecs.decode(read(False)) == '{"result":[1,2]}'
