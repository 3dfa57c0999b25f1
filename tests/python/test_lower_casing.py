"""The one Unicode lower-casing of the native code (rank methods, window
mappings, aggregation names, level operations, answer formats, the
VORLA_API_ variables) is Python's str.lower: the lower case of every code
point, and a capital sigma in its final form exactly in the final sigma's
context."""
import unicodedata

import pytest

import _vorla_text_probe as probe

SIGMA = "\u03a3"

# (text, its lower case): stable across Unicode versions.
CASES = [
    ("TIMEOUT_Seconds", "timeout_seconds"),
    (SIGMA, "\u03c3"),                          # nothing cased before it
    ("\u0391" + SIGMA, "\u03b1\u03c2"),         # ΑΣ: final
    ("\u0391" + SIGMA + "\u0391", "\u03b1\u03c3\u03b1"),  # a cased letter follows
    ("\u0391" + SIGMA + SIGMA, "\u03b1\u03c3\u03c2"),
    ("\u0391" + SIGMA + " \u0391", "\u03b1\u03c2 \u03b1"),  # a blank ends the word
    ("\u0391" + SIGMA + ".", "\u03b1\u03c2."),  # case-ignorable after it, then the end
    ("\u0391" + SIGMA + ".\u0391", "\u03b1\u03c3.\u03b1"),  # skipped to a cased letter
    ("\u0391'" + SIGMA, "\u03b1'\u03c2"),       # skipped back to a cased letter
    ("\u0391\u0301" + SIGMA, "\u03b1\u0301\u03c2"),  # a combining mark is skipped
    ("'" + SIGMA, "'\u03c3"),                   # only case-ignorable before it
    ("1" + SIGMA, "1\u03c3"),                   # a digit is not cased
    ("\u0391" + SIGMA + "1", "\u03b1\u03c2" + "1"),
    ("a" + SIGMA, "a\u03c2"),                   # any cased letter, Greek or not
    ("\u1f48\u0394\u03a5\u03a3\u03a3\u0395\u038e\u03a3", "\u1f40\u03b4\u03c5\u03c3\u03c3\u03b5\u03cd\u03c2"),
    ("\u0130", "i\u0307"),                      # İ: two code points
    ("\u212a", "k"),                            # KELVIN SIGN
    ("\u1e9e", "\u00df"),                       # ẞ
    ("\U00010400", "\U00010428"),               # outside the BMP
]


@pytest.mark.parametrize("text, lower", CASES)
def test_lower_cases(text, lower):
    assert text.lower() == lower
    assert probe.lower(text) == lower


def code_points():
    return [chr(cp) for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF]


def first_differences(texts):
    return [(t, probe.lower(t), t.lower()) for t in texts if probe.lower(t) != t.lower()][:5]


@pytest.mark.skipif(unicodedata.unidata_version != probe.UNICODE_VERSION,
                    reason=f"the tables follow Unicode {probe.UNICODE_VERSION}, "
                           f"this interpreter {unicodedata.unidata_version}")
@pytest.mark.parametrize("context", ["{}", "A{}" + SIGMA, "A" + SIGMA + "{}"],
                         ids=["alone", "before a sigma", "after a sigma"])
def test_every_code_point_as_str_lower(context):
    # One call for all of them; a NUL (neither cased nor case-ignorable)
    # keeps each piece's sigma context its own.
    texts = [context.format(c) for c in code_points()]
    joined = "\0".join(texts)
    if probe.lower(joined) != joined.lower():
        pytest.fail(f"differences (text, ours, str.lower): {first_differences(texts)!r}")
