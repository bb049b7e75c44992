"""The admission of the work of `pelg mcp --http`, as ordinary clients and an attacker meet it.

  python3 bench/mcp-memory/admission.py build/release/src/pelg CASE...

Cases (each starts a server of its own on a loopback port and prints its peak resident memory,
VmHWM, with what became of the calls):

  burst:evaluate:N   N small `evaluate_rules` calls at once from one address (about 300 bytes
                     each) on a local project (a copy of examples/orders), Streamable HTTP
  burst-sse:evaluate:N   the same posted at once to one HTTP+SSE session; the answers are read
                     from its stream
  burst:check:N      N small hosted `check` calls at once (a schema and a ruleset of one rule)
  burst:derive:N     N small hosted `derive` calls at once (a schema of four properties)
  heavy:derive:A:N   N hosted `derive` calls of 9.3 KB at once, spread over A addresses, each of
                     a schema whose 900 places all take one enumeration of 680 values
  heavy:test:A:N     N hosted `test` calls of 2.2 KB at once over A addresses, each of a ruleset
                     whose six golden tests nest four maps over a list of 40
  fair:A:S[:C[:T]]   for S seconds A addresses each send `test` calls of nested maps (T golden
                     tests, 25: 6 KB), one after another on C connections (8); meanwhile another
                     address sends `tools/list` and a 1 KB `check`, one after the other: how long
                     each of those waited (the slowest, and the median)
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from bound import RULESET as SPEND_RULESET, SCHEMA, TEST as SPEND_TEST  # noqa: E402
from work import SMALL  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "orders")


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) // 1024
    return 0


def connect(port, source="127.0.0.1", timeout=600):
    s = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
    s.settimeout(timeout)
    return s


def request_bytes(body, path=b"/mcp"):
    return (b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Accept: application/json, text/event-stream\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\nConnection: close\r\n\r\n" + body)


def answer(s):
    """The status and body of the answer on the connection (0 when no answer came), which is then closed."""
    data = b""
    try:
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    code = int(data[9:12]) if data.startswith(b"HTTP/1.") else 0
    return code, data.partition(b"\r\n\r\n")[2]


def post(port, body, source="127.0.0.1", path=b"/mcp"):
    """One POST on a new connection from the source address: its status and body."""
    s = connect(port, source)
    s.sendall(request_bytes(body, path))
    return answer(s)


def call(request_id, name, arguments):
    return json.dumps({"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}}).encode()


def small_derive():
    schema = json.dumps({"$defs": {"Order": {"type": "object", "required": ["a"], "properties": {
        "a": {"type": "string", "maxLength": 9}, "b": {"type": "integer", "minimum": 0},
        "c": {"type": "string", "enum": ["x", "y"]}, "d": {"type": "number", "maximum": 9}}}}})
    return call(1, "derive", {"source": "order.schema.json", "pointer": "/$defs/Order", "entity": "Order",
                              "id": "acme.orders", "files": [{"path": "order.schema.json", "content": schema}]})


def heavy_derive():
    # 30 properties of 30 properties that each take one enumeration: 900 rules of 680 values.
    defs = {"D0": {"type": "object", "properties": {f"p{i}": {"$ref": "#/$defs/D1"} for i in range(30)}},
            "D1": {"type": "object", "properties": {f"p{i}": {"$ref": "#/$defs/E"} for i in range(30)}},
            "E": {"type": "string", "enum": [f"v{j:03d}" for j in range(680)]}}
    return call(1, "derive", {"source": "s.schema.json", "pointer": "/$defs/D0", "entity": "Order", "id": "acme.o",
                              "files": [{"path": "s.schema.json", "content": json.dumps({"$defs": defs})}]})


def spend_test(tests):
    zeros = ",".join(["0"] * 40)
    ruleset = SPEND_RULESET + "".join(SPEND_TEST % (i, zeros) for i in range(tests))
    return call(1, "test", {"files": [{"path": "rules/order.schema.json", "content": SCHEMA},
                                      {"path": "rules/spend.ruleset.yaml", "content": ruleset}]})


def small_check():
    return call(4, "check", {"files": [{"path": "rules/order.schema.json", "content": SCHEMA},
                                       {"path": "rules/small.ruleset.yaml", "content": SMALL}]})


EVALUATE = call(1, "evaluate_rules", {"ruleset": "acme.orders", "entity": "Order", "operation": "create",
                                      "data_json": json.dumps({"id": "o-2001", "quantity": 3, "unitPrice": 12.5,
                                                               "country": "DE"})})


def outcome(code, body):
    """What became of a call, from its answer: ok, the error of the tool, or the HTTP status."""
    if code != 200:
        return str(code)
    text = body.decode(errors="replace")
    if '"isError":true' in text.replace(" ", ""):
        return "200 tool error"
    if '"error":' in text:
        return "200 error"
    return "200 ok"


class Server:
    def __init__(self, program, hosted=True, sse=False, root=None):
        self.work = tempfile.mkdtemp()
        env = dict(os.environ, TMPDIR=self.work)
        args = [program, "mcp", "--http", "127.0.0.1:0"]
        if hosted:
            args.append("--hosted")
        if not sse:
            args.append("--no-sse")
        if root:
            args += ["--root", root]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
        self.port = int(self.process.stderr.readline().split("http://127.0.0.1:")[1].split("/")[0])
        self.start = status(self.process.pid, "VmRSS")

    def peak(self):
        return status(self.process.pid, "VmHWM")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def at_once(port, bodies, sources, path=b"/mcp"):
    """Posts the bodies at once, each from its source on a connection opened before (all are sent
    before any answer is read): the status and body of each answer."""
    connections = [connect(port, sources[i % len(sources)]) for i in range(len(bodies))]
    data = [request_bytes(body, path) for body in bodies]
    for connection, request in zip(connections, data):
        connection.sendall(request)
    results = [None] * len(bodies)

    def one(i):
        results[i] = answer(connections[i])

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(bodies))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def counted(results):
    return ", ".join(f"{r}: {results.count(r)}" for r in sorted(set(results)))


def sources(addresses):
    return [f"127.0.{1 + i // 200}.{1 + i % 200}" for i in range(addresses)]


def burst_sse(program, count):
    root = tempfile.mkdtemp()
    shutil.copytree(EXAMPLE, root, dirs_exist_ok=True)
    server = Server(program, hosted=False, sse=True, root=root)
    stream = socket.create_connection(("127.0.0.1", server.port))
    stream.sendall(b"GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    data = b""
    while b"sessionId=" not in data or len(data.split(b"sessionId=")[1]) < 32:
        data += stream.recv(4096)
    path = b"/messages?sessionId=" + data.split(b"sessionId=")[1][:32]
    bodies = [EVALUATE.replace(b'"id": 1,', f'"id": {i + 1},'.encode()) for i in range(count)]
    began = time.monotonic()
    statuses = [code for code, _ in at_once(server.port, bodies, ["127.0.0.1"], path)]
    accepted = statuses.count(202)
    stream.settimeout(60)
    answers = set()
    rest = data.partition(b"\r\n\r\n")[2]
    try:
        while len(answers) < accepted:
            *events, rest = rest.split(b"\n\n")
            for event in events:
                for line in event.split(b"\n"):
                    if line.startswith(b"data: {") and b'"id":' in line:
                        answers.add(json.loads(line[6:])["id"])
            if len(answers) < accepted:
                rest += stream.recv(1 << 16)
    except OSError:
        pass
    seconds = time.monotonic() - began
    peak = server.peak()
    stream.close()
    server.stop()
    shutil.rmtree(root, ignore_errors=True)
    print(f"burst-sse:evaluate:{count}: {seconds:.1f} s; posts {counted([str(s) for s in statuses])}; "
          f"answers on the stream {len(answers)}; peak {peak} MB")


def burst(program, tool, count):
    root = None
    if tool == "evaluate":
        root = tempfile.mkdtemp()
        shutil.copytree(EXAMPLE, root, dirs_exist_ok=True)
        body = EVALUATE
    else:
        body = small_check() if tool == "check" else small_derive()
    server = Server(program, hosted=root is None, root=root)
    began = time.monotonic()
    results = [outcome(*a) for a in at_once(server.port, [body] * count, ["127.0.0.1"])]
    seconds = time.monotonic() - began
    peak = server.peak()
    server.stop()
    if root:
        shutil.rmtree(root, ignore_errors=True)
    print(f"burst:{tool}:{count} ({len(body)} bytes each): {seconds:.1f} s; {counted(results)}; "
          f"start {server.start} MB, peak {peak} MB")


def heavy(program, kind, addresses, count):
    body = heavy_derive() if kind == "derive" else spend_test(6)
    server = Server(program)
    began = time.monotonic()
    results = [outcome(*a) for a in at_once(server.port, [body] * count, sources(addresses))]
    seconds = time.monotonic() - began
    peak = server.peak()
    server.stop()
    print(f"heavy:{kind}:{addresses}:{count} ({len(body)} bytes each, {len(body) * count / 1e6:.2f} MB in all): "
          f"{seconds:.1f} s; {counted(results)}; start {server.start} MB, peak {peak} MB")


def fair(program, addresses, seconds, connections, tests):
    body = spend_test(tests)
    server = Server(program)
    stop = threading.Event()
    heavy_results = []

    def sender(source):
        while not stop.is_set():
            heavy_results.append(outcome(*post(server.port, body, source)))

    threads = [threading.Thread(target=sender, args=(source,)) for source in sources(addresses) for _ in range(connections)]
    for t in threads:
        t.start()
    time.sleep(1)
    waits = {"tools/list": [], "check": []}
    light = {"tools/list": json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/list"}).encode(),
             "check": small_check()}
    light_results = []
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for name, request in light.items():
            sent = time.monotonic()
            light_results.append(outcome(*post(server.port, request, "127.0.9.9")))
            waits[name].append(time.monotonic() - sent)
    stop.set()
    for t in threads:
        t.join()
    peak = server.peak()
    server.stop()
    shown = "; ".join(f"{name} slowest {max(w):.2f} s, median {statistics.median(w):.2f} s ({len(w)})"
                      for name, w in waits.items())
    print(f"fair:{addresses}:{seconds}:{connections}:{tests} ({len(body)} bytes a test call): {shown}; light {counted(light_results)}; "
          f"heavy {counted(heavy_results)}; peak {peak} MB")


def main():
    program = sys.argv[1]
    for case in sys.argv[2:]:
        parts = case.split(":")
        if parts[0] == "burst":
            burst(program, parts[1], int(parts[2]))
        elif parts[0] == "burst-sse":
            burst_sse(program, int(parts[2]))
        elif parts[0] == "heavy":
            heavy(program, parts[1], int(parts[2]), int(parts[3]))
        elif parts[0] == "fair":
            fair(program, int(parts[1]), int(parts[2]), int(parts[3]) if len(parts) > 3 else 8,
                 int(parts[4]) if len(parts) > 4 else 25)
        else:
            sys.exit(f"unknown case {case}")


if __name__ == "__main__":
    main()
