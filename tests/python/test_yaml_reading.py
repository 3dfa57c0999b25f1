"""The tool's YAML files read as the tool's own reader (PyYAML's safe_load)
reads them: over generated valid and broken credentials documents, ours
takes exactly what PyYAML takes, with the same values, once the rules the
system adds on top of it (keys written once, no null keys, no alias inside its
own node, scalars as their literal text) are applied to PyYAML's reading too.
Those rules, and the writer's output, are checked on their own."""
import functools
import json
import random

import pytest

yaml = pytest.importorskip("yaml")
import _vorla_yaml_probe as probe  # noqa: E402

ERROR = "error"
NULL_TAG = "tag:yaml.org,2002:null"


def check_rules(root):
    """The system's rules over a composed document: keys written once,
    scalar and not null, and no node inside itself (an alias to an open
    node). Raises YAMLError."""
    done, open_nodes = set(), set()

    def visit(node):
        if id(node) in open_nodes:
            raise yaml.YAMLError("alias to a node that contains it")
        if id(node) in done or isinstance(node, yaml.ScalarNode):
            return
        open_nodes.add(id(node))
        if isinstance(node, yaml.MappingNode):
            seen = set()
            for key, _ in node.value:
                if not isinstance(key, yaml.ScalarNode) or key.tag == NULL_TAG or key.value in seen:
                    raise yaml.YAMLError("key refused")
                seen.add(key.value)
            children = [n for pair in node.value for n in pair]
        else:
            children = node.value
        for child in children:
            visit(child)
        open_nodes.discard(id(node))
        done.add(id(node))

    visit(root)


def tool_loader(base):
    """PyYAML's reading through `base` (its composer, its resolution of null
    and merge keys, its merges), with nodes built as the system builds them:
    any non-null scalar is its written text, and tags other than null change
    nothing."""

    class Tool(base):
        def construct_object(self, node, deep=False):
            if node in self.constructed_objects:
                return self.constructed_objects[node]
            if isinstance(node, yaml.ScalarNode):
                data = None if node.tag == NULL_TAG else node.value
            elif isinstance(node, yaml.SequenceNode):
                data = [self.construct_object(item) for item in node.value]
            else:
                self.flatten_mapping(node)  # merged entries first: written ones win
                data = {self.construct_object(k): self.construct_object(v) for k, v in node.value}
            self.constructed_objects[node] = data
            return data

    return Tool


# PyYAML's own reader, and the one over libyaml where PyYAML has it.
PURE = tool_loader(yaml.SafeLoader)
LIBYAML = tool_loader(yaml.CSafeLoader) if getattr(yaml, "__with_libyaml__", False) else None


def credentials_from(data):
    """The credentials the system must read from PyYAML's data, or ERROR."""
    if not isinstance(data, dict) or not isinstance(data.get("accessToken"), str):
        return ERROR
    out = {"accessToken": data["accessToken"]}
    for key in ("refreshToken", "expiresAt"):
        value = data.get(key)
        if value is not None and not isinstance(value, str):
            return ERROR
        out[key] = value
    return out


def pyyaml_reads(text, loader):
    """Whether PyYAML's reader `loader` takes the text as YAML, and the
    credentials the system must read from what it composed (or ERROR)."""
    reader = loader(text)
    try:
        try:
            node = reader.get_single_node()
        except yaml.YAMLError:
            return False, ERROR
        try:
            if node is not None:
                check_rules(node)
            return True, credentials_from(None if node is None else reader.construct_document(node))
        except yaml.YAMLError:
            return True, ERROR
    finally:
        reader.dispose()


def we_read(text):
    try:
        return probe.read_credentials(text)
    except ValueError:
        return ERROR


# --- the generator ---

VALUES = ["TOK", "tok-1.a_b", "eyJ.x-y/z+=", "a b", "it's", 'say "hi"', "x: y", "x #y", "#no",
          "- dash", "[x]", "{x}", "*star", "&amp", "!bang", "%pct", "@at", "|bar", ">gt", "?q",
          "12", "0x1F", "1.5", "yes", "true", "~", "null", "", " lead", "trail ", "\u00fc \u2713",
          "2030-01-31T08:15:00+00:00", "<<", "line\nbreak", "tab\there", "back\\slash"]
PROPERTIES = ["", "", "", "!!str ", "&{a} ", "!!str &{a} ", "&{a} !!str ", "! "]


class Generator:
    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.anchor_count = 0
        self.value_anchors = []
        self.mapping_anchors = []

    def anchor(self):
        self.anchor_count += 1
        return f"a{self.anchor_count}"

    def properties(self, remember=None):
        text = self.rnd.choice(PROPERTIES)
        if "{a}" in text:
            name = self.anchor()
            text = text.format(a=name)
            if remember is not None:
                remember.append(name)
        return text

    def scalar(self, value, block_ok=True):
        """One rendering of a value: plain, quoted, block, multi-line."""
        r = self.rnd
        forms = ["plain", "single", "double", "double_lines"]
        if block_ok:
            forms += ["literal", "folded"]
        form = r.choice(forms)
        if form == "plain":
            return value
        if form == "single":
            return "'" + value.replace("'", "''") + "'"
        if form == "double":
            return json.dumps(value, ensure_ascii=False)
        if form == "double_lines":  # continuation lines at any indent
            quoted = json.dumps(value, ensure_ascii=False)
            cut = r.randrange(1, len(quoted)) if len(quoted) > 2 else 1
            return quoted[:cut] + "\n" + " " * r.randrange(0, 4) + quoted[cut:]
        indicator = ("|" if form == "literal" else ">") + r.choice(["", "-", "+"])
        lines = value.split("\n")
        return indicator + "".join("\n  " + line for line in lines)

    def value(self, value, block_ok=True):
        r = self.rnd
        if self.value_anchors and r.random() < 0.1:
            return "*" + r.choice(self.value_anchors)
        return self.properties(self.value_anchors) + self.scalar(value, block_ok)

    def blank(self):  # PyYAML's own reader refuses a tab after ':'
        return "\t" if self.rnd.random() < 0.05 else " "

    def key(self, name):
        """A key and what follows it up to its value."""
        r = self.rnd
        if r.random() < 0.3:
            lead = r.choice(["? ", "?\n  ", "? # note\n  ", "? !!str\n  ", "? &{a}\n  "])
            lead = lead.format(a=self.anchor())
            inner = r.choice(["", "!!str ", "&{a} "]).format(a=self.anchor())
            return lead + inner + self.scalar(name, block_ok=False) + "\n:" + self.blank()
        props = self.properties()
        return props + r.choice([name, f"'{name}'", f'"{name}"']) + r.choice(["", " "]) + ":" + self.blank()

    def entry(self, name, value):
        return self.key(name) + self.value(value)

    def filler(self):
        r = self.rnd
        kind = r.randrange(5)
        if kind == 0:
            return self.entry(r.choice(["x", "scope", "idToken"]) + str(r.randrange(100)), r.choice(VALUES))
        if kind == 1:
            return f"list{r.randrange(100)}: [a, {self.value(r.choice(VALUES), False)}]"
        if kind == 2:
            name = self.anchor()
            self.mapping_anchors.append(name)
            inner = r.choice(["refreshToken", "expiresAt", "accessToken", "other"])
            return f"base{r.randrange(100)}: &{name}\n  {inner}: {self.value(r.choice(VALUES), False)}"
        if kind == 3 and self.mapping_anchors:
            return "<<: " + r.choice(["*" + r.choice(self.mapping_anchors),
                                      "[" + ", ".join("*" + a for a in self.mapping_anchors) + "]"])
        return f"nested{r.randrange(100)}:\n  k: v\n  " + self.entry("m", r.choice(VALUES))

    def document(self):
        r = self.rnd
        self.value_anchors, self.mapping_anchors = [], []
        entries = [self.filler() for _ in range(r.randrange(3))]
        for name in ["accessToken", "refreshToken", "expiresAt"]:
            if name == "accessToken" or r.random() < 0.6:
                entries.append(self.entry(name, r.choice(VALUES)))
        entries += [self.filler() for _ in range(r.randrange(2))]
        if r.random() < 0.5:
            r.shuffle(entries)
        if r.random() < 0.15:
            flow = [self.key(n).replace("\t", " ") + self.value(v, False)
                    for n, v in (("accessToken", r.choice(VALUES)), ("x", "y"))]
            entries = ["{" + ", ".join(flow) + "}"]
        text = "\n".join(entries) + "\n"
        if r.random() < 0.2:
            text = "---\n" + text
        if r.random() < 0.1:
            text += "...\n"
        if r.random() < 0.2:
            text = "# comment\n\n" + text
        if r.random() < 0.1:
            text = text.replace("\n", "\r\n")
        return text

    def broken(self, text):
        """The text with a few random edits, most of which break it."""
        r = self.rnd
        for _ in range(r.randrange(1, 3)):
            at = r.randrange(len(text) + 1)
            kind = r.randrange(3)
            if kind == 0:
                text = text[:at] + r.choice(":\"'-?[]{},#&*!|> \t\n") + text[at:]
            elif kind == 1 and at < len(text):
                text = text[:at] + text[at + 1:]
            else:
                text = text[:at]
        return text


ISSUE_DOCUMENTS = [
    "!!str x: v\n? accessToken\n: TOK",
    "&a x: v\n? accessToken\n: TOK",
    "? accessToken\n: !!str |-\n  TOK",
    "!!str &a x: v\n? accessToken\n: TOK\n",
    "&a x: v\n? !!str accessToken\n: &b TOK\n",
    "? accessToken\n: &a |-\n  TOK\n",
    "? accessToken\n: !!str &a >-\n  TOK\n? refreshToken\n: !!str |\n  R\n",
    "x: v\n? &k accessToken\n: !!str |-\n  TOK\nrefreshToken: *k\n",
]


# Tags the tool's reader resolves: `!` by its own null words, `!!merge` as `<<`.
TAG_DOCUMENTS = [
    'accessToken: ! "nUlL"\n',
    "accessToken: ! nUlL\n",
    "accessToken: ! |\n  nUlL\n",
    "accessToken: ! 'null'\n",
    "accessToken: x\n!!merge <<: {refreshToken: r}\n",
    'accessToken: x\n!!merge "<<": {refreshToken: r}\n',
    "accessToken: x\n<<: {refreshToken: r1, expiresAt: e}\n!!merge m: {refreshToken: r2}\n",
]


def generated(seed, count):
    g = Generator(seed)
    documents = ISSUE_DOCUMENTS + TAG_DOCUMENTS
    while len(documents) < count:
        text = g.document()
        documents.append(text)
        documents.append(g.broken(text))
    return documents


def expected_reading(text):
    """What we must read, or None where it cannot be said here. Where
    PyYAML's two readers (its own, and the one over libyaml) agree that the
    text is YAML or is not, that, with its own reader's values. Where they
    disagree (its own refuses a tab after ':', libyaml refuses `{x :, y}`),
    libyaml's reading, which is ours. Needs PyYAML's libyaml binding."""
    pure_takes, pure = pyyaml_reads(text, PURE)
    libyaml_takes, libyaml = pyyaml_reads(text, LIBYAML)
    return pure if pure_takes == libyaml_takes else libyaml


@functools.lru_cache(maxsize=None)
def generated_outcomes():
    """The generated documents, each with PyYAML's own reading and ours."""
    return [(text, pyyaml_reads(text, PURE), we_read(text))
            for text in generated(seed=20240601, count=2600)]


def shown(differ):
    return "\n".join(f"{t!r}\n  PyYAML: {a!r}\n  ours:   {b!r}" for t, a, b in differ[:10])


def test_credentials_documents_read_with_the_tools_values():
    # PyYAML's own reader alone cannot tell which documents libyaml refuses
    # (`{x :, y}`, a tag such as `!!st,r`); but what it refuses by the
    # system's rules is refused, and what both read has one value.
    differ = [(text, pure, ours) for text, (takes, pure), ours in generated_outcomes()
              if takes and ours != pure and (pure == ERROR or ours != ERROR)]
    assert not differ, shown(differ)
    # The set holds both kinds in numbers, and every example of the issue reads.
    read = sum(1 for _, (takes, pure), _ in generated_outcomes() if takes and pure != ERROR)
    refused = sum(1 for _, (takes, pure), _ in generated_outcomes() if not takes or pure == ERROR)
    assert read > 600 and refused > 600, (read, refused)
    for text in ISSUE_DOCUMENTS:
        assert we_read(text)["accessToken"] == "TOK", text


def test_credentials_documents_taken_as_libyaml_takes_them():
    if LIBYAML is None:
        pytest.skip("PyYAML here has no libyaml binding (yaml.CSafeLoader): which documents "
                    "libyaml refuses is not known, so only the values were compared")
    outcomes = [(text, expected_reading(text), ours) for text, _, ours in generated_outcomes()]
    differ = [(t, a, b) for t, a, b in outcomes if a is not None and a != b]
    assert not differ, shown(differ)
    read = sum(1 for _, expected, _ in outcomes if expected not in (None, ERROR))
    refused = sum(1 for _, expected, _ in outcomes if expected == ERROR)
    assert read > 600 and refused > 600, (read, refused)


# The rules the system adds to what PyYAML takes: PyYAML reads each of these,
# the system refuses it with its own words.
@pytest.mark.parametrize(
    "text, message",
    [
        ("accessToken: a\naccessToken: b\n", 'duplicate key "accessToken"'),
        ("accessToken: a\n'accessToken': b\n", 'duplicate key "accessToken"'),
        ("accessToken: a\nx: {k: 1, k: 2}\n", 'duplicate key "k"'),
        ("accessToken: a\n~: b\n", "mapping key is null"),
        ("accessToken: a\n? \n: b\n", "mapping key is null"),
        ("accessToken: a\nx: &r [1, *r]\n", "alias to a node that contains it"),
        ("accessToken: a\nb: {<<: {k: 1}, <<: {k: 2}}\n",
         'duplicate key "<<"'),
    ],
)
def test_rules_added_to_the_tools_reader(text, message):
    assert yaml.safe_load(text) is not None
    with pytest.raises(ValueError) as info:
        probe.read_credentials(text)
    assert message in str(info.value)


def test_a_billion_laughs_is_refused_by_the_merge_limit():
    # (PyYAML would build its 2**39 entries.)
    lines = ["accessToken: a", "a0: &a0 {k0: 1, k1: 2}"]
    lines += [f"a{i}: &a{i} {{<<: [*a{i - 1}, *a{i - 1}], x{i}: 1}}" for i in range(1, 40)]
    lines.append("<<: *a39")
    with pytest.raises(ValueError, match="merge keys produce more than"):
        probe.read_credentials("\n".join(lines) + "\n")


def test_written_credentials_read_back_the_same_by_both_readers():
    rnd = random.Random(7)
    alphabet = "aZ9 :#-?'\"\\\t\n\r\x00\x01\x7f\x85\xa0\u2028\ufeff\u00e9\U0001f600{}[]&*!|>%@`,.~<"
    texts = ["", "null", "NULL", "~", "yes", "No", "123", "0x1F", "1e3", ".inf", "<<", "=",
             "2030-01-31T08:15:00+00:00", " lead", "trail "]
    texts += ["".join(rnd.choice(alphabet) for _ in range(rnd.randrange(1, 12))) for _ in range(400)]
    for text in texts:
        written = probe.write_credentials(text, text, None)
        expected = {"accessToken": text, "refreshToken": text, "expiresAt": None}
        assert probe.read_credentials(written) == expected, written
        assert yaml.safe_load(written) == expected, written
