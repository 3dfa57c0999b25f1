"""Sample program: builds a pipeline, shows its node list, and runs it on a
calculation engine. So that it runs anywhere, it starts a small stand-in
engine on 127.0.0.1 first, which answers with a summary of what it was sent;
pass a real engine's address to `example` to use one.

The body of `example` is the README's example, word for word (a test keeps
the two the same)."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import _vorla_rs


class LocalEngine(BaseHTTPRequestHandler):
    """Answers the single-calculation endpoint with the target, the names of
    the nodes and the parameters it was sent."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        data = json.dumps({"result": {
            "target": request["target_node_name"],
            "nodes": [node["name"] for node in request["graph_nodes"]],
            "params": request["params"],
        }}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def example(engine_url):
    from _vorla_rs import TableBuilder, VorlaConfig, col, lit_float, sql_column

    orders = TableBuilder([
        sql_column("region", "String", "orders", "region"),
        sql_column("amount", "Float", "orders", "amount"),
    ])
    orders.filter(col("amount") > lit_float(100.0))
    orders.with_column("amount_with_tax", col("amount") * lit_float(1.2))
    orders.set_table_name("large_orders")
    print(orders.build_json())  # the node list the engine is sent, as JSON text

    config = VorlaConfig(url=engine_url, auth_token="Bearer example-token")
    answer = orders.execute(params={"year": 2024}, config=config)
    print(answer)  # the engine's answer; the stand-in engine of examples/main.py says:
    # {'target': 'large_orders', 'nodes': ['region', 'amount', 'large_orders'], 'params': {'year': 2024}}


def main():
    engine = ThreadingHTTPServer(("127.0.0.1", 0), LocalEngine)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{engine.server_address[1]}"
    print(f"_vorla_rs {_vorla_rs.__version__}, local engine at {url}")
    try:
        example(url)
    finally:
        engine.shutdown()


if __name__ == "__main__":
    main()
