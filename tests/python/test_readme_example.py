"""The README's example of the Python surface is the body of the sample
program's `example`, and the sample program, run against its stand-in
engine, prints the answer the README shows."""
import ast
import json
import os
import re
import textwrap
from pathlib import Path

from helpers import run_python

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "main.py"


def readme_example():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"^```python\n(.*?)^```$", text, re.S | re.M)
    assert blocks, "the README has no Python example"
    return blocks[0]


def sample_example():
    """The body of the sample's `example`, with the comments after its last
    statement, up to the next definition."""
    text = SAMPLE.read_text(encoding="utf-8")
    top = ast.parse(text).body
    [at] = [i for i, node in enumerate(top)
            if isinstance(node, ast.FunctionDef) and node.name == "example"]
    lines = text.splitlines(keepends=True)[top[at].body[0].lineno - 1:top[at + 1].lineno - 1]
    return textwrap.dedent("".join(lines)).rstrip("\n") + "\n"


def test_the_readme_example_is_the_sample_programs():
    assert readme_example() == sample_example()


def test_the_sample_program_prints_the_answer_the_readme_shows(tmp_path):
    shown = re.search(r"^print\(answer\).*\n# (.*)$", readme_example(), re.M)
    assert shown, "the README's example shows no answer"
    # No proxy, settings file or stored credentials of this machine takes part.
    environ = {k: v for k, v in os.environ.items()
               if not (k.lower().endswith("_proxy") or k.startswith("VORLA_API_"))}
    environ["HOME"] = str(tmp_path)
    run = run_python(f"""
        import runpy
        runpy.run_path({str(SAMPLE)!r}, run_name="__main__")
    """, cwd=tmp_path, environ=environ)
    assert run.returncode == 0, run.stderr
    first, *node_list, answer = run.stdout.splitlines()
    assert re.fullmatch(r"_vorla_rs \S+, local engine at http://127\.0\.0\.1:\d+", first)
    assert answer == shown.group(1)
    # The node list printed is the one the engine answered about.
    nodes = json.loads("\n".join(node_list))
    assert [node["name"] for node in nodes] == ast.literal_eval(answer)["nodes"]
