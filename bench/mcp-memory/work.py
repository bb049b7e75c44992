"""The work of many large calls at once on `pelg mcp --hosted --http`: N clients send at once one hosted
`check` each of a ruleset whose golden test holds a list of ZEROS zeros (2.6 MB for 1,300,000), or
with `derive:PROPS` one `derive` of an entity schema of PROPS constrained properties (1,500 give a
request of 107 KB and an answer of 4.9 MB), and
meanwhile another client, from another loopback address (127.0.0.2), sends small calls one after the
other (tools/list, a guide, a small check). Prints the server's peak resident memory (VmHWM), what
it holds once the calls are over, the statuses of the large calls, and how many small calls were
answered while the large ones were still at work (with the slowest of them).

  python3 bench/mcp-memory/work.py build/release/src/pelg CALLS [ZEROS|derive:PROPS]
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from bound import SCHEMA  # noqa: E402

RULESET = """pellagon: 1.1.0
kind: RuleSet
metadata:
  id: acme.zeros
  version: 1.0.0
  title: Zeros
scope:
  - level: enterprise
    id: acme
entities:
  Order:
    schema:
      $ref: order.schema.json#/$defs/Order
rules:
  - id: listed
    kind: validation
    target: {entity: Order, field: /l}
    operations: [create]
    assert: {op: gte, args: [{op: len, args: [{var: data.l}]}, 0]}
    severity: error
    finding: {code: ZEROS-LISTED, message: listed}
messages:
  en:
    listed: "Listed."
tests:
  - name: zeros
    entity: Order
    operation: create
    given: {data: {l: [%s]}}
    expect: {decision: allow, findings: []}
"""
SMALL = RULESET.replace("acme.zeros", "acme.small") % "0"


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) // 1024
    return 0


def post(port, body, source="127.0.0.1"):
    """One POST on a new connection from the source address: its status and body (0 when no answer came)."""
    with socket.create_connection(("127.0.0.1", port), source_address=(source, 0)) as s:
        s.settimeout(600)
        s.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  b"Accept: application/json, text/event-stream\r\nContent-Length: " + str(len(body)).encode() +
                  b"\r\nConnection: close\r\n\r\n" + body)
        data = b""
        try:
            while True:
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
    code = int(data[9:12]) if data.startswith(b"HTTP/1.") else 0
    return code, data.partition(b"\r\n\r\n")[2]


def call(request_id, name, arguments):
    return json.dumps({"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}}).encode()


def main():
    program, calls = sys.argv[1], int(sys.argv[2])
    what = sys.argv[3] if len(sys.argv) > 3 else "1300000"
    if what.startswith("derive:"):
        props = {f"p{i}": {"type": "string", "minLength": 1, "maxLength": 10 + i % 7}
                 for i in range(int(what.split(":")[1]))}
        schema = json.dumps({"$defs": {"Order": {"type": "object", "properties": props}}})
        big = call(1, "derive", {"source": "order.schema.json", "pointer": "/$defs/Order", "entity": "Order",
                                 "id": "acme.orders", "files": [{"path": "order.schema.json", "content": schema}]})
        label = f"derive of {len(props)} properties"
    else:
        zeros = int(what)
        files = [{"path": "rules/order.schema.json", "content": SCHEMA},
                 {"path": "rules/zeros.ruleset.yaml", "content": RULESET % ",".join(["0"] * zeros)}]
        big = call(1, "check", {"files": files})
        label = f"check of {zeros} zeros"
    smalls = [json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/list"}).encode(),
              call(3, "get_authoring_guide", {"topic": "cookbook"}),
              call(4, "check", {"files": [{"path": "rules/order.schema.json", "content": SCHEMA},
                                          {"path": "rules/small.ruleset.yaml", "content": SMALL}]})]
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, TMPDIR=work)
        server = subprocess.Popen([program, "mcp", "--hosted", "--http", "127.0.0.1:0", "--no-sse"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
        port = int(server.stderr.readline().split("http://127.0.0.1:")[1].split("/")[0])
        start = status(server.pid, "VmRSS")
        statuses = []
        left = [calls]
        lock = threading.Lock()

        def large():
            code, body = post(port, big)
            ok = code == 200 and (b'\\"ok\\": true' in body or b'ruleset_yaml' in body)
            with lock:
                statuses.append(f"{code}{'' if code != 200 else (' ok' if ok else ' not ok')}")
                left[0] -= 1

        began = time.monotonic()
        threads = [threading.Thread(target=large) for _ in range(calls)]
        for t in threads:
            t.start()
        answered, slowest, small_codes = 0, 0.0, set()
        time.sleep(0.5)  # the large calls are at work by now
        while True:
            with lock:
                if left[0] == 0:
                    break
            for body in smalls:
                sent = time.monotonic()
                code, _ = post(port, body, "127.0.0.2")
                with lock:
                    still = left[0] > 0
                if still:
                    answered += 1
                    slowest = max(slowest, time.monotonic() - sent)
                    small_codes.add(code)
        for t in threads:
            t.join()
        seconds = time.monotonic() - began
        time.sleep(2)  # the server settles
        peak = status(server.pid, "VmHWM")
        held = status(server.pid, "VmRSS")
        server.terminate()
        server.wait()
    counts = ", ".join(f"{s}: {statuses.count(s)}" for s in sorted(set(statuses)))
    print(f"{calls} x {label} ({len(big) / 1e6:.2f} MB): {seconds:.1f} s; start {start} MB, "
          f"peak {peak} MB, held after {held} MB; answers {counts}; small calls answered meanwhile: {answered} "
          f"(statuses {sorted(small_codes)}, slowest {slowest:.2f} s)")


if __name__ == "__main__":
    main()
