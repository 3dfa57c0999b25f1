"""nginx on 127.0.0.1 as the engine of a benchmark: started with its own
configuration in a temporary folder, it answers every POST to
`{base}/api/v1/calculate/single` with a body the benchmark placed there.

    with Nginx(workers=4, cpus=[2, 3]) as server:   # cpus: where it may run (all: None)
        base = server.place("json", "big", body)   # -> http://127.0.0.1:PORT/json/big
        ... post to base + PATH ...

With `tls=True` it also serves the same files over TLS on a second port,
HTTP/2 offered by ALPN (HTTP/1.1 to clients that ask for it), with a
throwaway certificate authority made by the openssl command-line tool:
`server.place(..., tls=True)` gives the https address, `server.ca_file` the
authority a client must trust (for the module: SSL_CERT_FILE).

A compiled server keeps the server's side out of the figures: a stub in
Python would become the ceiling of the clients it serves.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time

PATH = "/api/v1/calculate/single"
NGINX = "/usr/sbin/nginx"
TYPES = {"json": "application/json", "csv": "text/csv; charset=utf-8",
         "table": "text/plain; charset=utf-8", "parquet": "application/parquet"}

CONF = """
daemon off;
worker_processes {workers};
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    keepalive_timeout 300s;
    client_body_buffer_size 1m;
    client_body_temp_path {root}/body;
    proxy_temp_path {root}/proxy;
    fastcgi_temp_path {root}/fastcgi;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    server {{
        listen 127.0.0.1:{port} backlog=1024;
{site}
    }}
{tls_server}}}
"""

SITE = """        root {root}/www;
        # The answers are static files; a POST reads them as a GET would.
        error_page 405 =200 $uri;
{locations}"""

# keepalive_requests and keepalive_timeout above also bound HTTP/2
# connections (nginx 1.19.7 on).
TLS_SERVER = """    server {{
        listen 127.0.0.1:{port} ssl http2 backlog=1024;
        ssl_certificate {root}/tls/server.pem;
        ssl_certificate_key {root}/tls/server.key;
        ssl_session_cache shared:tls:1m;
{site}
    }}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(folder):
    """A certificate authority (ca.pem) and a certificate for 127.0.0.1 and
    localhost signed by it (server.pem, server.key), in `folder`."""
    os.makedirs(folder)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=vorla bench CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=localhost")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return os.path.join(folder, "ca.pem")


class Nginx:
    def __init__(self, workers=2, cpus=None, tls=False):
        self.root = tempfile.mkdtemp(prefix="vorla-bench-nginx-")
        os.chmod(self.root, 0o755)  # the workers run as an unprivileged user
        self.port = free_port()
        self.tls_port = free_port() if tls else None
        self.ca_file = make_certificates(os.path.join(self.root, "tls")) if tls else None
        locations = "\n".join(
            f'        location /{kind}/ {{ types {{ }} default_type "{mime}"; }}' for kind, mime in TYPES.items())
        site = SITE.format(root=self.root, locations=locations)
        tls_server = TLS_SERVER.format(root=self.root, port=self.tls_port, site=site) if tls else ""
        conf = os.path.join(self.root, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONF.format(root=self.root, port=self.port, workers=workers, site=site,
                                tls_server=tls_server))
        # Kept off the CPUs a benchmark pins its client to (taskset: util-linux).
        pin = ["taskset", "-c", ",".join(map(str, cpus))] if cpus else []
        self.process = subprocess.Popen(pin + [NGINX, "-p", self.root, "-c", conf], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        for port in (self.port, self.tls_port):
            while port is not None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        self.close()
                        raise RuntimeError("nginx did not start; see its error.log")
                    time.sleep(0.05)

    def place(self, kind, name, body, tls=False):
        """Serves `body` (bytes) with the Content-Type of `kind` under the
        base address returned: http, or with `tls` https (the server made
        with tls=True)."""
        folder = os.path.join(self.root, "www", kind, name, os.path.dirname(PATH.lstrip("/")))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, os.path.basename(PATH)), "wb") as f:
            f.write(body)
        for path in (os.path.join(self.root, "www"), os.path.join(self.root, "www", kind)):
            os.chmod(path, 0o755)
        for dirpath, _, files in os.walk(os.path.join(self.root, "www", kind, name)):
            os.chmod(dirpath, 0o755)
            for file in files:
                os.chmod(os.path.join(dirpath, file), 0o644)
        if tls:
            return f"https://127.0.0.1:{self.tls_port}/{kind}/{name}"
        return f"http://127.0.0.1:{self.port}/{kind}/{name}"

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
