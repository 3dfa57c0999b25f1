"""Csv and Table answers decoded by the charset their Content-Type names,
compared with Python's own codecs where the two agree; byte order marks;
labels the decoder does not know."""
import socket
import threading

import pytest

from _vorla_rs import TableBuilder, VorlaConfig, sql_column
from helpers import raises
from stub_servers import EngineStub, Reply, stop_listening

TEXT = {
    "cyrillic": "id,имя\n1,Привет, мир\n2,Ёлка\n",
    "latin": "id,name\n1,café € Œuvre\n2,naïve ß\n",
    "japanese": "id,名前\n1,こんにちは世界\n2,カタカナ ｶﾀｶﾅ\n",
    # (ISO-2022-JP has no half-width katakana)
    "jis": "id,名前\n1,こんにちは世界\n2,カタカナ\n",
    "chinese": "id,名字\n1,你好，世界\n2,中文字符\n",
    "traditional": "id,名字\n1,你好，世界\n2,繁體中文\n",
    "korean": "id,이름\n1,안녕하세요\n2,세계\n",
}

# (charset label as the server names it, Python codec, sample)
CHARSETS = [
    ("windows-1251", "cp1251", "cyrillic"),
    ("KOI8-R", "koi8_r", "cyrillic"),
    ("koi8-u", "koi8_u", "cyrillic"),
    ("ibm866", "cp866", "cyrillic"),
    ("iso-8859-5", "iso8859_5", "cyrillic"),
    ("x-mac-cyrillic", "mac_cyrillic", "cyrillic"),
    ("iso-8859-15", "iso8859_15", "latin"),
    ("windows-1252", "cp1252", "latin"),
    ('"ISO_8859-1"', "cp1252", "latin"),
    ("Shift_JIS", "shift_jis", "japanese"),
    ("EUC-JP", "euc_jp", "japanese"),
    ("iso-2022-jp", "iso2022_jp", "jis"),
    ("GBK", "gbk", "chinese"),
    ("gb2312", "gbk", "chinese"),
    ("gb18030", "gb18030", "chinese"),
    ("big5", "big5", "traditional"),
    ("euc-kr", "euc_kr", "korean"),
    ("utf-16le", "utf-16-le", "korean"),
    ("UTF-16BE", "utf-16-be", "japanese"),
]


@pytest.fixture
def engine():
    with EngineStub() as e:
        yield e


def execute(engine, body, content_type, fmt="csv"):
    engine.answer = lambda r: Reply(200, body, content_type)
    return TableBuilder([sql_column("a", "Int", "v", "p_a")]).execute(
        config=VorlaConfig(url=engine.url()), output_format=fmt)


@pytest.mark.parametrize("fmt", ["csv", "table"])
@pytest.mark.parametrize("label, codec, sample", CHARSETS)
def test_charset_decodes_as_pythons_codec(engine, fmt, label, codec, sample):
    text = TEXT[sample]
    body = text.encode(codec)
    assert body.decode(codec) == text
    media = "text/csv" if fmt == "csv" else "text/plain"
    answer = execute(engine, body, f"{media}; charset={label}", fmt)
    assert answer == text and type(answer) is str


@pytest.mark.parametrize("body, content_type, expected", [
    # A byte order mark names the encoding over the label and is dropped.
    (b"\xfe\xff" + "héllo,мир".encode("utf-16-be"), "text/csv", "héllo,мир"),
    (b"\xfe\xff" + "héllo".encode("utf-16-be"), "text/csv; charset=utf-16le", "héllo"),
    (b"\xff\xfe" + "héllo".encode("utf-16-le"), "text/csv; charset=utf-16", "héllo"),
    (b"\xef\xbb\xbf" + "a,b\n1,é\n".encode(), "text/csv; charset=utf-8", "a,b\n1,é\n"),
    (b"\xef\xbb\xbf" + "a,é".encode(), "text/csv; charset=windows-1251", "a,é"),
    (b"\xef\xbb\xbf" + "\ufeff".encode(), "text/csv", "\ufeff"),
    # Unknown or missing labels read UTF-8, undecodable bytes become U+FFFD.
    ("ok,é".encode() + b"\xff", "text/csv; charset=no-such-charset", "ok,é\ufffd"),
    ("é".encode(), None, "é"),
    (b"a\xed\xa0\x80b", "text/csv", "a\ufffd\ufffd\ufffdb"),
    # A label of the replacement encoding gives one U+FFFD for the body.
    (b"anything", "text/csv; charset=iso-2022-kr", "\ufffd"),
    (b"\x80\xff", "text/csv; charset=x-user-defined", "\uf780\uf7ff"),
    (b"\x81\x35\xf4\x37", "text/csv; charset=gb18030", "\ue7c7"),
    (b"\x88\x62", "text/csv; charset=big5", "\u00ca\u0304"),
])
def test_byte_order_marks_and_odd_labels(engine, body, content_type, expected):
    assert execute(engine, body, content_type) == expected


def test_error_body_is_decoded_by_its_charset(engine):
    engine.answer = lambda r: Reply(404, "нет такой таблицы".encode("koi8_r"), "text/plain; charset=koi8-r")
    raises(RuntimeError, "API request failed: API request failed with status 404 Not Found: нет такой таблицы",
           TableBuilder([sql_column("a", "Int", "v", "p_a")]).execute, config=VorlaConfig(url=engine.url()),
           output_format="csv")


def test_large_answers_keep_every_character(engine):
    rows = "".join(f"{i},значение {i},€\n" for i in range(60000))
    text = "é" + rows + "末"
    assert execute(engine, text.encode(), "text/csv; charset=utf-8") == text
    latin = "".join(f"{i},café\n" for i in range(60000))
    assert execute(engine, latin.encode("cp1252"), "text/csv; charset=cp1252", "table") == latin
    # Past the size from which the body's room is taken in large pages.
    big = "é" + "a,b\n" * 2_600_000 + "末"
    assert execute(engine, big.encode(), "text/csv") == big


@pytest.mark.parametrize("body, expected", [
    # Each maximal ill-formed part of UTF-8 is one U+FFFD, and the byte that
    # broke a sequence off is read again.
    (b"\xe0\x80", "\ufffd\ufffd"),
    (b"\xed\xa0\x80", "\ufffd\ufffd\ufffd"),
    (b"\xc0\xaf", "\ufffd\ufffd"),
    (b"a\xf4\x90\x80\x80b", "a\ufffd\ufffd\ufffd\ufffdb"),
    (b"\xf0\x9f\x98A", "\ufffdA"),
    (b"\xf0\x9f\x98", "\ufffd"),
    (b"\xe1\x80\xe2\xf0\x91\x92\xf1\xbfA", "\ufffd\ufffd\ufffd\ufffdA"),
    (b"\xf8\x88\x80\x80\x80", "\ufffd" * 5),
    (b"\xef\xbb\xbf\xc3", "\ufffd"),
    (b"ok " * 30000 + b"\xc3\xa9\xff", "ok " * 30000 + "\u00e9\ufffd"),
])
def test_ill_formed_utf8_by_the_standard(engine, body, expected):
    assert execute(engine, body, "text/csv; charset=utf-8") == expected
    assert execute(engine, body, None, "table") == expected


def test_a_body_shorter_than_its_length_fails_cleanly():
    # A Content-Length far beyond memory, then three bytes and the end.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def serve():
        conn, _ = listener.accept()
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                data += conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 999999999999999\r\n\r\nabc")

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        with pytest.raises(RuntimeError) as info:
            TableBuilder([sql_column("a", "Int", "v", "p_a")]).execute(
                config=VorlaConfig(url=f"http://127.0.0.1:{listener.getsockname()[1]}"), output_format="csv")
        # The status arrived, so it is the text that could not be read.
        assert str(info.value).startswith(
            "API request failed: Failed to read response text: error reading response body: "), str(info.value)
    finally:
        stop_listening(listener, thread)
