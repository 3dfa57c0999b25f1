"""VorlaConfig: construction from arguments over the loaded layers, the
properties, the masked repr, the URL check, and the default configuration."""
import logging
import os
import sys

import pytest

from _vorla_rs import VorlaConfig
from helpers import check_class_signature, raises

BUILT_IN_URL = "https://api.vorla.dev"


@pytest.fixture
def clean(tmp_path, monkeypatch):
    """No VORLA_API_ variables, an empty home and an empty working folder."""
    for name in list(os.environ):
        if name.upper().startswith("VORLA_API_"):
            monkeypatch.delenv(name)
    home = tmp_path / "home"
    work = tmp_path / "work"
    home.mkdir()
    work.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)
    return tmp_path


def shown(config):
    return (config.url, config.timeout_seconds, config.auth_token, config.tenant, repr(config))


def test_nothing_configured_gives_the_defaults(clean):
    c = VorlaConfig()
    assert shown(c) == (BUILT_IN_URL, 120, None, None,
                        "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=120, "
                        "auth_token=None, tenant=None, oauth=None)")
    assert type(c.timeout_seconds) is int and type(c.url) is str


ARGUMENTS = [
    ({"url": "https://example.com:8443/base"}, "https://example.com:8443/base", 120, None, None,
     "VorlaConfig(url='https://example.com:8443/base', timeout_seconds=120, auth_token=None, "
     "tenant=None, oauth=None)"),
    ({"timeout_seconds": 0}, BUILT_IN_URL, 0, None, None,
     "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=0, auth_token=None, tenant=None, "
     "oauth=None)"),
    ({"timeout_seconds": 2**64 - 1}, BUILT_IN_URL, 2**64 - 1, None, None,
     "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=18446744073709551615, "
     "auth_token=None, tenant=None, oauth=None)"),
    ({"auth_token": "s3cret"}, BUILT_IN_URL, 120, "s3cret", None,
     "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=120, auth_token='***', "
     "tenant=None, oauth=None)"),
    ({"tenant": "acme's"}, BUILT_IN_URL, 120, None, "acme's",
     "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=120, auth_token=None, "
     "tenant='acme's', oauth=None)"),
    ({"oauth_client_id": "id"}, BUILT_IN_URL, 120, None, None,
     "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=120, auth_token=None, "
     "tenant=None, oauth=configured)"),
    ({"oauth_issuer": "https://issuer", "oauth_client_secret": "x", "oauth_token_endpoint": "t",
      "oauth_authorize_endpoint": "a", "oauth_scopes": ["s"]}, BUILT_IN_URL, 120, None, None,
     "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=120, auth_token=None, "
     "tenant=None, oauth=None)"),
    ({"url": "HTTPS://Example.COM:443/a/../b", "auth_token": "", "tenant": ""},
     "HTTPS://Example.COM:443/a/../b", 120, "", "",
     "VorlaConfig(url='HTTPS://Example.COM:443/a/../b', timeout_seconds=120, auth_token='***', "
     "tenant='', oauth=None)"),
    ({"url": None, "timeout_seconds": None, "auth_token": None, "tenant": None,
      "config_path": None, "oauth_client_id": None, "oauth_scopes": None}, BUILT_IN_URL, 120,
     None, None, "VorlaConfig(url='https://api.vorla.dev', timeout_seconds=120, auth_token=None, "
     "tenant=None, oauth=None)"),
]


@pytest.mark.parametrize("kwargs,url,timeout,token,tenant,text", ARGUMENTS)
def test_arguments_replace_fields(clean, kwargs, url, timeout, token, tenant, text):
    assert shown(VorlaConfig(**kwargs)) == (url, timeout, token, tenant, text)


def test_every_argument_by_position(clean):
    c = VorlaConfig("http://h", 5, "tok", "ten", None, "cid", "sec", "iss", "auth", "tok-ep",
                    ("a", "b"))
    assert shown(c) == ("http://h", 5, "tok", "ten",
                        "VorlaConfig(url='http://h', timeout_seconds=5, auth_token='***', "
                        "tenant='ten', oauth=configured)")


def test_signature_and_docs():
    check_class_signature(
        VorlaConfig,
        "(url=None, timeout_seconds=None, auth_token=None, tenant=None, config_path=None, "
        "oauth_client_id=None, oauth_client_secret=None, oauth_issuer=None, "
        "oauth_authorize_endpoint=None, oauth_token_endpoint=None, oauth_scopes=None)")
    assert "VORLA_API_" in VorlaConfig.__doc__


def test_argument_errors(clean):
    raises(TypeError, "argument 'url': 'int' object cannot be converted to 'str'",
           VorlaConfig, 5)
    raises(TypeError, "argument 'tenant': 'bytes' object cannot be converted to 'str'",
           VorlaConfig, tenant=b"x")
    # The interpreter words this one itself; only the prefix is ours.
    with pytest.raises(TypeError, match="^argument 'timeout_seconds': "):
        VorlaConfig(timeout_seconds=1.5)
    raises(OverflowError, "can't convert negative int to unsigned",
           VorlaConfig, timeout_seconds=-1)
    raises(OverflowError, "int too big to convert", VorlaConfig, timeout_seconds=2**64)
    raises(TypeError, "argument 'oauth_scopes': Can't convert 'str' to a list",
           VorlaConfig, oauth_scopes="read")
    raises(TypeError, "argument 'oauth_scopes': 'int' object cannot be converted to 'str'",
           VorlaConfig, oauth_scopes=["read", 1])
    raises(TypeError, "argument 'oauth_scopes': 'int' object cannot be converted to 'Sequence'",
           VorlaConfig, oauth_scopes=3)
    raises(TypeError, "argument 'config_path': 'int' object cannot be converted to 'str'",
           VorlaConfig, config_path=1)
    # The first failing argument in signature order wins, before any URL check.
    raises(TypeError, "argument 'tenant': 'int' object cannot be converted to 'str'",
           VorlaConfig, url="no scheme", tenant=1, oauth_scopes="x")
    raises(TypeError, "VorlaConfig.__new__() got an unexpected keyword argument 'token'",
           VorlaConfig, token="x")


BAD_URLS = [
    ("example.com", "relative URL without a base"),
    ("", "relative URL without a base"),
    ("/api", "relative URL without a base"),
    ("http://", "empty host"),
    ("https://user@/", "empty host"),
    ("https://example.com:65536", "invalid port number"),
    ("https://example.com:8x", "invalid port number"),
    ("http://[::1", "invalid IPv6 address"),
    ("http://[1::2::3]", "invalid IPv6 address"),
    ("http://1.2.3.4.5", "invalid IPv4 address"),
    ("http://256.1.1.1", "invalid IPv4 address"),
    ("http://exa mple.com", "invalid domain character"),
    ("http://xn--a.com", "invalid international domain name"),
]


@pytest.mark.parametrize("url,fault", BAD_URLS)
def test_unusable_url_refused(clean, url, fault):
    raises(ValueError, "Invalid API URL: " + fault, VorlaConfig, url=url)


@pytest.mark.parametrize("url", [
    "https://b\u00fccher.example/x", "http://0x7f.1:8080", "http://[::ffff:1.2.3.4]/",
    "  https://example.com  ", "ftp://files.example", "mailto:someone@example.com",
])
def test_absolute_urls_kept_as_given(clean, url):
    assert VorlaConfig(url=url).url == url


def test_properties_are_read_only_and_check_their_receiver(clean):
    c = VorlaConfig()
    for name in ("url", "timeout_seconds", "auth_token", "tenant"):
        with pytest.raises(AttributeError):
            setattr(c, name, None)
        with pytest.raises(TypeError):
            getattr(VorlaConfig, name).__get__(5)
    with pytest.raises(TypeError):
        VorlaConfig.__repr__(5)
    assert not hasattr(c, "oauth_client_id")


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def test_environment_over_file_over_defaults(clean, monkeypatch):
    f = write(clean / "conf.toml", '[engine]\nurl = "https://file.example"\ntimeout_seconds = 30\n'
              'tenant = "file"\n')
    monkeypatch.setenv("VORLA_API_URL", "https://env.example")
    monkeypatch.setenv("vorla_api_tenant", "env")
    c = VorlaConfig(config_path=str(f))
    assert shown(c)[:4] == ("https://env.example", 30, None, "env")
    # Arguments over both.
    assert VorlaConfig(tenant="arg", config_path=str(f)).tenant == "arg"


def test_environment_values_are_typed(clean, monkeypatch):
    monkeypatch.setenv("VORLA_API_TIMEOUT_SECONDS", "45")
    monkeypatch.setenv("VORLA_API_OAUTH_CLIENT_ID", "client")
    assert shown(VorlaConfig())[1:] == (45, None, None, repr(VorlaConfig()))
    assert "oauth=configured" in repr(VorlaConfig())


@pytest.mark.parametrize("name,value", [
    ("VORLA_API_TIMEOUT_SECONDS", "thirty"),
    ("VORLA_API_TENANT", "12345"),
    ("VORLA_API_TIMEOUT_SECONDS", "-5"),
])
def test_one_bad_variable_gives_all_defaults(clean, monkeypatch, name, value):
    monkeypatch.setenv("VORLA_API_URL", "https://env.example")
    monkeypatch.setenv("VORLA_API_AUTH_TOKEN", "tok")
    monkeypatch.setenv(name, value)
    assert shown(VorlaConfig())[:4] == (BUILT_IN_URL, 120, None, None)


def test_unusable_url_from_the_environment(clean, monkeypatch):
    monkeypatch.setenv("VORLA_API_URL", "not a url")
    raises(ValueError, "Invalid API URL: relative URL without a base", VorlaConfig)
    # An argument replaces it before the check.
    assert VorlaConfig(url="https://ok.example").url == "https://ok.example"


def test_file_search(clean, monkeypatch):
    work = clean / "work"
    write(clean / "conf.toml", '[engine]\ntenant = "parent"\n')
    assert VorlaConfig(config_path="conf.toml").tenant == "parent"
    assert VorlaConfig(config_path="missing.toml").tenant is None
    # vorla.toml only in a parent: not used; the profile file is.
    write(clean / "vorla.toml", '[engine]\ntenant = "parent vorla"\n')
    write(clean / "home" / ".vorla" / "config.toml", '[engine]\ntenant = "profile"\n')
    assert VorlaConfig().tenant == "profile"
    write(work / "vorla.toml", '[engine]\ntenant = "here"\n')
    assert VorlaConfig().tenant == "here"
    write(work / "vorla.toml", '[engine\n')
    assert VorlaConfig().tenant is None


def test_tool_server_stands_in_for_a_missing_url(clean, monkeypatch):
    write(clean / "home" / ".dudezero" / "config",
          "currentContext: prod\ncontexts:\n  prod:\n    server: https://tool.example\n"
          "  dev:\n    server: https://dev.example\n")
    assert VorlaConfig().url == "https://tool.example"
    f = write(clean / "conf.toml", '[engine]\ntimeout_seconds = 9\n')
    assert shown(VorlaConfig(config_path=str(f)))[:2] == ("https://tool.example", 9)
    monkeypatch.setenv("VORLA_API_URL", "https://env.example")
    assert VorlaConfig().url == "https://env.example"
    # A url was configured but the table is unusable: the built-in address.
    monkeypatch.setenv("VORLA_API_TIMEOUT_SECONDS", "soon")
    assert VorlaConfig().url == BUILT_IN_URL


@pytest.mark.parametrize("config", [
    "currentContext: staging\ncontexts:\n  prod:\n    server: https://tool.example\n",
    "currentContext: prod\ncontexts:\n  prod: {}\n",
    "contexts:\n  prod:\n    server: https://tool.example\n",
    "currentContext: [unclosed\n",
])
def test_tool_without_a_usable_server(clean, config):
    write(clean / "home" / ".dudezero" / "config", config)
    assert VorlaConfig().url == BUILT_IN_URL


def test_same_arguments_make_separate_caches(clean):
    from _vorla_config_probe import same_client_cache
    from _vorla_config_probe import VorlaConfig as ProbeConfig
    a, b = ProbeConfig(tenant="t"), ProbeConfig(tenant="t")
    assert not same_client_cache(a, b)
    assert same_client_cache(a, a)


def run_scrubbed(tmp_path, code, **env):
    """`code` in a fresh interpreter with a temporary HOME and no other variables."""
    home = tmp_path / "home"
    work = tmp_path / "work"
    home.mkdir(exist_ok=True)
    work.mkdir(exist_ok=True)
    clean_env = {"HOME": str(home), "PATH": os.environ.get("PATH", ""),
                 "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    clean_env.update(env)
    code = "import os; os.chdir(%r)\n" % str(work) + code
    import subprocess
    return subprocess.run([sys.executable, "-c", code], env=clean_env, capture_output=True,
                          text=True, timeout=300)


def test_default_configuration_in_a_scrubbed_process(tmp_path):
    r = run_scrubbed(tmp_path, """
from _vorla_rs import VorlaConfig
from _vorla_config_probe import default_config, same_client_cache
d = default_config()
print(repr(d))
print(repr(VorlaConfig()))
""")
    assert r.returncode == 0, r.stderr
    default = ("VorlaConfig(url='https://api.vorla.dev', timeout_seconds=120, auth_token=None, "
               "tenant=None, oauth=None)")
    assert r.stdout.splitlines() == [default, default]


def test_default_configuration_is_loaded_once_and_never_checked(tmp_path):
    r = run_scrubbed(tmp_path, """
import os
from _vorla_config_probe import default_config, same_client_cache
first = default_config()
os.environ["VORLA_API_URL"] = "https://changed.example"
second = default_config()
print(first.url, second.url, second.tenant, same_client_cache(first, second), sep="|")
""", VORLA_API_URL="not a url", VORLA_API_TENANT="t")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "not a url|not a url|t|True"


# The tool's configuration that cannot be read: the defaults, as for an
# absent file, and a Warn record from each of its two users (the load, for
# the server; the client's making, for the credentials) that names the file,
# the place and why, and never shows the text read.
SECRET = "S3cretPassw0rd"
TOOL_SERVER = "https://tool.example"
TOOL = {"currentContext": "dev", "contexts": {"dev": {"server": TOOL_SERVER}}}


def yaml_text(make):
    def write_with(path):
        yaml = pytest.importorskip("yaml")
        make(yaml, path)
    return write_with


@yaml_text
def duplicate_key(yaml, path):
    text = yaml.safe_dump(TOOL) + yaml.safe_dump({"currentContext": "prod"})
    assert yaml.safe_load(text)["currentContext"] == "prod"  # the tool takes it: the last wins
    path.write_text(text, encoding="utf-8")


@yaml_text
def utf16_le_dump(yaml, path):
    data = yaml.safe_dump(TOOL, encoding="utf-16-le")
    assert data.startswith(b"\xff\xfe") and yaml.safe_load(data) == TOOL
    path.write_bytes(data)


@yaml_text
def utf16_stream(yaml, path):
    with open(path, "w", encoding="utf-16") as f:
        yaml.safe_dump(TOOL, f)
    assert yaml.safe_load(path.read_bytes()) == TOOL


@yaml_text
def oidc_without_client_id(yaml, path):
    broken = {"currentContext": "dev",
              "contexts": {"dev": {"oidc": {"clientSecret": SECRET, "issuer": "https://idp"},
                                   "server": TOOL_SERVER}}}
    path.write_text(yaml.safe_dump(broken), encoding="utf-8")


def unclosed_quote_after_a_password(path):
    path.write_text("currentContext: dev\ncontexts:\n  dev:\n"
                    f"    server: 'https://alice:{SECRET}@tool.example\n", encoding="utf-8")


UTF16 = "failed to read {path}: the file is not valid UTF-8 at line 1 column 1: " \
        "it begins with a UTF-16 byte-order mark"
UNREADABLE_TOOL_CONFIGS = [
    pytest.param(duplicate_key, "failed to parse {path}: duplicate key at line 5 column 1",
                 id="duplicate-key"),
    pytest.param(utf16_le_dump, UTF16, id="utf-16-le-with-bom"),
    pytest.param(utf16_stream, UTF16, id="utf-16-stream"),
    pytest.param(oidc_without_client_id,
                 'failed to parse {path}: contexts.dev.oidc: missing field "clientId" '
                 "at line 4 column 7", id="missing-field"),
    pytest.param(unclosed_quote_after_a_password,
                 "failed to parse {path}: unterminated quoted scalar at line 4 column 13",
                 id="syntax-error-on-a-password"),
]


def tool_store(clean):
    """The tool's folder, with fresh credentials for the context `dev`."""
    store = clean / "home" / ".dudezero"
    write(store / "credentials" / "dev", "accessToken: stored\nexpiresAt: '2999-01-01T00:00:00Z'\n")
    return store


@pytest.fixture
def tool(clean, monkeypatch):
    """`clean`, and no proxy between the test and its local engine."""
    for name in ["HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"]:
        monkeypatch.delenv(name, raising=False)
    return clean


def warnings_while(caplog, action):
    import _vorla_rs
    with caplog.at_level(logging.WARNING, logger="_vorla_rs"):
        _vorla_rs.reset_rust_log_filter()
        result = action()
    return result, [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]


def execute_with_tool(caplog):
    """An execution against a local engine with no token of its own: the
    Authorization the tool's files gave, and the Warn records written."""
    from _vorla_rs import TableBuilder, sql_column
    from stub_servers import EngineStub
    with EngineStub() as engine:
        def run():
            config = VorlaConfig(url=engine.url())
            TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute(
                config=config)
        _, records = warnings_while(caplog, run)
        return [r.header("Authorization") for r in engine.requests], records


@pytest.mark.parametrize("make, reason", UNREADABLE_TOOL_CONFIGS)
def test_unreadable_tool_configuration_gives_the_defaults_and_a_warning(tool, caplog, make,
                                                                        reason):
    path = tool_store(tool) / "config"
    make(path)
    reason = reason.format(path=path)
    server = "The dudezero configuration was not read, so its server is not used: " + reason
    credentials = ("The dudezero configuration was not read, so its credentials are not used: " +
                   reason)

    config, records = warnings_while(caplog, VorlaConfig)
    assert config.url == BUILT_IN_URL
    assert records == [server]
    caplog.clear()
    authorization, records = execute_with_tool(caplog)
    assert authorization == [None]
    # The configuration there is given its url: only the client's use of the
    # tool's credentials is news.
    assert records == [credentials]
    assert not [m for m in caplog.messages if SECRET in m]


@pytest.mark.parametrize("source, url", [
    ("argument", "https://given.example"),
    ("environment", "https://given.example"),
    ("none", BUILT_IN_URL),
])
def test_an_unreadable_tool_configuration_is_named_for_its_server_only_where_one_is_asked(
        tool, caplog, monkeypatch, source, url):
    """The tool's server is asked for only where no url is given; given one,
    saying that its server is not used would be a false alarm."""
    path = tool_store(tool) / "config"
    write(path, "currentContext: dev\ncurrentContext: prod\n")
    if source == "environment":
        monkeypatch.setenv("VORLA_API_URL", url)
    config, records = warnings_while(
        caplog, lambda: VorlaConfig(**({"url": url} if source == "argument" else {})))
    server = ("The dudezero configuration was not read, so its server is not used: "
              f"failed to parse {path}: duplicate key at line 2 column 1")
    assert (config.url, records) == (url, [server] if source == "none" else [])


def test_readable_tool_configuration_gives_no_warning(tool, caplog):
    write(tool_store(tool) / "config", "currentContext: dev\ncontexts:\n  dev:\n"
          f"    server: {TOOL_SERVER}\n")
    config, records = warnings_while(caplog, VorlaConfig)
    assert (config.url, records) == (TOOL_SERVER, [])
    assert execute_with_tool(caplog) == (["Bearer stored"], [])


# One size limit for the tool's YAML files, the read's and the YAML
# reader's: a file of exactly the limit is read, one byte more is not.
SETTINGS_LIMIT = 4 << 20


@pytest.mark.parametrize("size", [SETTINGS_LIMIT, SETTINGS_LIMIT + 1])
def test_tool_configuration_size_limit(tool, caplog, size):
    head = f"currentContext: dev\ncontexts:\n  dev:\n    server: {TOOL_SERVER}\n#".encode()
    path = tool_store(tool) / "config"
    path.write_bytes(head + b"x" * (size - len(head) - 1) + b"\n")
    config, records = warnings_while(caplog, VorlaConfig)
    if size <= SETTINGS_LIMIT:
        assert (config.url, records) == (TOOL_SERVER, [])
    else:
        assert (config.url, records) == (BUILT_IN_URL, [
            "The dudezero configuration was not read, so its server is not used: "
            f"failed to read {path}: the file is larger than the limit of 4 MiB"])


def test_default_configuration_warns_once_of_an_unreadable_tool_configuration(tmp_path):
    """Executions without a config: the default configuration is loaded and
    its client made once, so each writes its record once."""
    path = tmp_path / "home" / ".dudezero" / "config"
    write(path, "currentContext: dev\ncurrentContext: prod\n")
    r = run_scrubbed(tmp_path, """
import logging, sys
logging.basicConfig(stream=sys.stdout, format="%(levelname)s %(message)s")
from _vorla_rs import TableBuilder, sql_column
for _ in range(2):
    try:
        TableBuilder([sql_column("a", "Int", "v", "p_a")]).set_table_name("t").execute()
    except RuntimeError:
        print("failed")
""", HTTPS_PROXY="http://127.0.0.1:9")  # refused at once: the built-in server is not reached
    assert r.returncode == 0, r.stderr
    reason = f"failed to parse {path}: duplicate key at line 2 column 1"
    assert [line for line in r.stdout.splitlines() if line.startswith("WARNING The")] == [
        "WARNING The dudezero configuration was not read, so its server is not used: " + reason,
        "WARNING The dudezero configuration was not read, so its credentials are not used: " +
        reason]
    assert r.stdout.count("failed\n") == 2
