"""Sample program: builds a pipeline, shows its node list, and runs it on a
calculation engine. So that it runs anywhere, it starts a small stand-in
engine on 127.0.0.1 first; point `url` at a real engine to use one."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import _vorla_rs
from _vorla_rs import TableBuilder, VorlaConfig, col, lit_float, sql_column


class LocalEngine(BaseHTTPRequestHandler):
    """Answers the single-calculation endpoint with a summary of the request."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        names = [node["name"] for node in request["graph_nodes"]]
        rows = [{"node": n, "position": i} for i, n in enumerate(names)]
        if self.headers["Accept"] == "text/csv":
            body = "node,position\n" + "".join(f"{r['node']},{r['position']}\n" for r in rows)
            content_type = "text/csv; charset=utf-8"
        else:
            body = json.dumps({"result": {"target": request["target_node_name"],
                                          "params": request["params"], "rows": rows}})
            content_type = "application/json"
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    engine = ThreadingHTTPServer(("127.0.0.1", 0), LocalEngine)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{engine.server_address[1]}"
    print(f"_vorla_rs {_vorla_rs.__version__}, local engine at {url}")

    orders = TableBuilder([
        sql_column("region", "String", "orders", "region"),
        sql_column("amount", "Float", "orders", "amount"),
    ])
    orders.filter(col("amount") > lit_float(100.0)).set_table_name("large_orders")
    print(orders.build_json())

    config = VorlaConfig(url=url, auth_token="Bearer local-example")
    print("json:", orders.execute(params={"year": 2024}, config=config))
    print("csv:")
    print(orders.execute(config=config, output_format="csv"), end="")
    engine.shutdown()


if __name__ == "__main__":
    main()
