"""A JSON answer's bytes read into Python objects by PyPy's own JSON reader.

On PyPy every object made through the C interface costs a proxy and a
crossing; the interpreter's own json module makes the same objects from the
text many times faster (answer_pypy.cpp). The text is made and read here, and
never reaches C, where it would be copied into a C layout.

prepare(address, size) decodes the size bytes at the address (the module
keeps them alive meanwhile) as UTF-8, strictly, and returns read:
read(True) is the text's value through `_pypyjson.loads`, the built-in reader
that user code cannot replace, with the root object's "result" member taken
as the module's document reading takes it, so that only the answer crosses
back; read(False) gives the text's bytes back for the module's common road.
prepare raises ValueError (UnicodeDecodeError) for bytes that are not UTF-8,
read(True) for a text that is not JSON to the reader.

The codec function over a cffi buffer on the bytes is the quickest of the
ways to a str (PyUnicode_DecodeUTF8 takes three times as long, bytes.decode
half as long again). Releases of PyPy differ in whether `_pypyjson.loads`
takes the error class as a second argument.
"""
import _cffi_backend, _pypyjson
from codecs import utf_8_decode
ffi = _cffi_backend.FFI()
char_pointer = ffi.typeof("char *")
try:
    _pypyjson.loads("[1]", ValueError)
    extra = (ValueError,)
except TypeError:
    extra = ()

def prepare(address, size):
    text = utf_8_decode(ffi.buffer(ffi.cast(char_pointer, address), size), "strict", True)[0]
    def read(objects):
        if not objects:
            return text.encode()
        value = _pypyjson.loads(text, *extra)
        if type(value) is dict and "result" in value:
            return value["result"]
        return value
    return read
