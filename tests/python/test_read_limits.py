"""Files read for configuration, credentials and trust have a size limit: an
endless file (/dev/zero) or a huge one is refused once the read passes it,
with an error that names the file and the limit where the failure is
reported at all. Each case runs in a child whose address space is capped, so
that a read without bound fails fast instead of taking the machine's memory."""
import os
import subprocess
import sys
import textwrap

import pytest

from test_config import BUILT_IN_URL

MiB = 1 << 20
SETTINGS_LIMIT = 4 * MiB
TRUST_LIMIT = 64 * MiB
ADDRESS_SPACE = 2 << 30

pytestmark = pytest.mark.skipif(not os.path.exists("/dev/zero") or not hasattr(os, "symlink"),
                                reason="needs /dev/zero and symbolic links")

CHILD = """
import resource
resource.setrlimit(resource.RLIMIT_AS, ({space}, {space}))
from _vorla_rs import TableBuilder, VorlaConfig, sql_column
config = VorlaConfig(**{args!r})
print(config.url)
if {execute!r}:
    try:
        TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(config=config)
    except RuntimeError as e:
        print(e)
"""


def endless(path):
    path.symlink_to("/dev/zero")


def sparse(size):
    def make(path):
        with open(path, "wb") as f:
            f.truncate(size)
    return make


def padded(head, size):
    """`head`, then a comment that makes the file `size` bytes long."""
    def make(path):
        path.write_bytes(head + b"#" + b"x" * (size - len(head) - 2) + b"\n")
    return make


TOOL_CONFIG = b"currentContext: dev\ncontexts:\n  dev:\n    server: http://127.0.0.1:9\n"
TRUST_ERROR = ("Failed to create HTTP client: failed to read SSL_CERT_FILE {path}: "
               "the file is larger than the limit of 64 MiB")
CREDENTIALS_ERROR = ("Failed to load dudezero credentials: failed to read {legacy}{path}: "
                     "the file is larger than the limit of 4 MiB")

CASES = [
    # kind, file (below the home folder), how it is made, the error's end
    # (None: the defaults, as for an unreadable file)
    pytest.param("SSL_CERT_FILE", "extra.pem", endless, TRUST_ERROR, id="trust-endless"),
    pytest.param("SSL_CERT_FILE", "extra.pem", sparse(TRUST_LIMIT + 1), TRUST_ERROR,
                 id="trust-just-over"),
    pytest.param("credentials", ".dudezero/credentials/dev", endless, CREDENTIALS_ERROR,
                 id="credentials-endless"),
    pytest.param("credentials", ".dudezero/credentials/dev", sparse(SETTINGS_LIMIT + 1),
                 CREDENTIALS_ERROR, id="credentials-just-over"),
    pytest.param("credentials", ".dudezero/credentials", sparse(SETTINGS_LIMIT + 1),
                 CREDENTIALS_ERROR.replace("{legacy}", "legacy credentials "),
                 id="legacy-credentials-just-over"),
    # The tool's configuration and the TOML file: a failure leaves the
    # defaults (the tool's configuration also writes a Warn record).
    pytest.param("tool config", ".dudezero/config", endless, None, id="tool-config-endless"),
    pytest.param("tool config", ".dudezero/config", sparse(8 << 30), None, id="tool-config-huge"),
    pytest.param("TOML", "conf.toml", sparse(8 << 30), None, id="toml-huge"),
    pytest.param("TOML", "conf.toml",
                 padded(b'[engine]\nurl = "http://127.0.0.1:9"\n', SETTINGS_LIMIT + 1), None,
                 id="toml-just-over"),
]


@pytest.mark.parametrize("kind, name, make, error", CASES)
def test_file_past_the_limit(tmp_path, kind, name, make, error):
    home = tmp_path / "home"
    path = home / name
    path.parent.mkdir(parents=True)
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", ""),
           "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    args = {}
    if kind == "SSL_CERT_FILE":
        env["SSL_CERT_FILE"] = str(path)
        args = {"url": "http://127.0.0.1:9"}
    elif kind == "credentials":
        (home / ".dudezero" / "config").write_bytes(TOOL_CONFIG)
    elif kind == "TOML":
        args = {"config_path": str(path)}
    make(path)
    code = CHILD.format(space=ADDRESS_SPACE, args=args, execute=error is not None)
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, cwd=tmp_path,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    if error is None:
        assert lines == [BUILT_IN_URL]
    else:
        assert len(lines) == 2, lines
        assert lines[1].endswith(": " + error.format(path=path, legacy="")), lines[1]
