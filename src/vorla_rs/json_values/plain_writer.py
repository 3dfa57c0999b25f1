"""A dict of plain values as compact JSON text, written by PyPy's own code.

On PyPy every object that crosses into C costs a proxy and a crossing. A dict
(exactly) of plain values is instead written here, in code that the JIT
compiles, and the module reads the text back as a document: one crossing for
the whole dict (convert_pypy.cpp).

write(d) takes exactly the built-in types, each as the module's common
conversion takes it, and gives up (None) on anything else: other types, ints
beyond 64 bits, NaN and infinities, a non-str key, dates before year 1000,
datetimes with a time zone (whose methods run user code), nesting of LIMIT
containers. The common conversion then converts the dict and names any fault.
Strings are written with ASCII escapes by the interpreter's built-in encoder;
a lone surrogate, which the module's document refuses, sends the dict down
the common conversion too.
"""
from __pypy__.builders import StringBuilder
from _pypyjson import raw_encode_basestring_ascii as escape
import datetime as _datetime
date, datetime = _datetime.date, _datetime.datetime
int_text, float_text = int.__repr__, float.__repr__
inf = float("inf")
LIMIT = 100

class Other(Exception):
    pass

def value(out, v, depth):
    t = type(v)
    if t is str:
        out.append('"')
        out.append(escape(v))
        out.append('"')
    elif t is int:
        if not -9223372036854775808 <= v <= 9223372036854775807:
            raise Other
        out.append(int_text(v))
    elif t is float:
        if v != v or v == inf or v == -inf:
            raise Other
        out.append(float_text(v))
    elif v is None:
        out.append("null")
    elif v is True:
        out.append("true")
    elif v is False:
        out.append("false")
    elif t is dict:
        members(out, v, depth + 1)
    elif t is list:
        if depth >= LIMIT:
            raise Other
        out.append("[")
        first = True
        for item in v:
            if not first:
                out.append(",")
            first = False
            value(out, item, depth + 1)
        out.append("]")
    elif (t is datetime and v.tzinfo is None) or (t is date and v.year >= 1000):
        out.append('"')
        out.append(v.isoformat())
        out.append('"')
    else:
        raise Other

def members(out, d, depth):
    if depth >= LIMIT:
        raise Other
    out.append("{")
    first = True
    for k, v in d.items():
        if type(k) is not str:
            raise Other
        if not first:
            out.append(",")
        first = False
        out.append('"')
        out.append(escape(k))
        out.append('":')
        value(out, v, depth)
    out.append("}")

def write(d):
    out = StringBuilder()
    try:
        members(out, d, 0)
    except Other:
        return None
    return out.build()
