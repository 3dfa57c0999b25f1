"""Resident memory stays bounded while builders and expressions are made and
dropped in a loop, on every interpreter.

PyPy frees our objects only when a collection finds them dead, and without
being told of their native memory its collector let gigabytes pile up. Each
loop runs in a fresh interpreter and reads VmRSS (no timing): once after a
warm-up, once after several times as many more rounds, with no gc.collect()
in between. PyPy's nursery is pinned at the size it picks on a machine with a
large processor cache, where the pile-up showed, so that the test means the
same on every machine.
"""
import json
import os
import sys

import pytest

from helpers import run_python

pytestmark = pytest.mark.skipif(not os.path.exists("/proc/self/status"),
                                reason="reads VmRSS from /proc")

PREAMBLE = """
import json
from _vorla_rs import TableBuilder, col, lit_int, sql_column, when_condition

def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024

def builder_round():
    t = TableBuilder([sql_column("a", "Int", "v", "p_a"), sql_column("b", "Int", "v", "p_b")])
    t = t.filter(col("a") > lit_int(1)).with_column("c", col("a") + col("b"))
    t.build_json()
    t.list_current_columns()

def chain_round():
    c = col("a")
    chain = when_condition(c).then(0)
    for i in range(1, 5000):
        chain = chain.when(c).then(i)
    chain.otherwise(-1)
"""

# (loop, warm-up rounds, further rounds). Without the collector hearing of
# native memory, PyPy grew by over 300 MB in either loop's further rounds.
LOOPS = [
    ("builder_round", 20_000, 60_000),
    ("chain_round", 40, 120),
]
MARGIN_MB = 100


@pytest.mark.parametrize("loop,warm,more", LOOPS, ids=[loop for loop, _, _ in LOOPS])
def test_resident_memory_levels_off(loop, warm, more, monkeypatch):
    monkeypatch.setenv("PYPY_GC_NURSERY", "240MB")
    code = PREAMBLE + f"""
for _ in range({warm}):
    {loop}()
after_warm_up = rss_mb()
for _ in range({more}):
    {loop}()
print(json.dumps([after_warm_up, rss_mb()]))
"""
    run = run_python(code)
    assert run.returncode == 0, run.stderr
    after_warm_up, at_end = json.loads(run.stdout)
    assert at_end - after_warm_up < MARGIN_MB, (
        f"{sys.implementation.name}: {after_warm_up:.0f} MB after {warm} rounds, "
        f"{at_end:.0f} MB after {more} more")
