"""The local stand-in servers end with their test: once closed, none of
their threads still accepts, and their port takes no connection. A thread
left in accept() would keep the old socket listening, or, about to call
accept() with the closed number, take a connection of the server that gets
the number next: another test's engine would then be answered by this
one's."""
import socket
import threading

import pytest

from stub_servers import ForwardProxy, RawEngine, Socks4Proxy


def answer_and_close(conn, number, head, body):
    conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
    return False


HTTP_GET = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
# A command other than CONNECT: refused at once.
SOCKS4_BIND = b"\x04\x02\x00\x50\x7f\x00\x00\x01\x00"


@pytest.mark.parametrize("make, request_bytes", [
    (lambda: RawEngine(answer_and_close), HTTP_GET),
    (ForwardProxy, HTTP_GET),
    (Socks4Proxy, SOCKS4_BIND),
], ids=["RawEngine", "ForwardProxy", "Socks4Proxy"])
@pytest.mark.parametrize("served", [False, True], ids=["idle", "after-a-connection"])
def test_a_closed_stub_server_accepts_nothing(make, request_bytes, served):
    before = set(threading.enumerate())
    server = make()
    started = [t for t in threading.enumerate() if t not in before]
    if served:
        with socket.create_connection(("127.0.0.1", server.port), timeout=60) as conn:
            conn.sendall(request_bytes)
            conn.recv(1)  # answered, refused or closed: the connection was taken
    server.close()
    assert started and not any(t.is_alive() for t in started), started
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", server.port), timeout=60).close()
