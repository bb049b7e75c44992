"""A local `pelg mcp --http` project: one client's propose_ruleset whose ruleset has many
budget-spending golden tests, and meanwhile another client's list_rules; prints how long each took."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from bound import RULESET, SCHEMA, TEST  # noqa: E402

SMALL = RULESET.replace("acme.spend", "acme.small").split("tests:")[0]


def post(port, message):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", data=json.dumps(message).encode(),
                                     headers={"Content-Type": "application/json",
                                              "Accept": "application/json, text/event-stream"})
    began = time.monotonic()
    with urllib.request.urlopen(request, timeout=600) as answer:
        body = answer.read().decode()
    return time.monotonic() - began, body


def call(name, arguments):
    return {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": name, "arguments": arguments}}


def main():
    program, tests = sys.argv[1], int(sys.argv[2])
    zeros = ",".join(["0"] * 40)
    with tempfile.TemporaryDirectory() as project:
        os.makedirs(f"{project}/rules")
        open(f"{project}/pelg.yaml", "w").write("pelg: 1\n")
        open(f"{project}/rules/order.schema.json", "w").write(SCHEMA)
        open(f"{project}/rules/small.ruleset.yaml", "w").write(SMALL)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        server = subprocess.Popen([program, "mcp", "--root", project, "--http", f"127.0.0.1:{port}"],
                                  stderr=subprocess.PIPE)
        server.stderr.readline()  # the serving line
        ruleset = RULESET + "".join(TEST % (i, zeros) for i in range(tests))
        proposing = {}

        def propose():
            proposing["seconds"], body = post(port, call("propose_ruleset", {
                "id": "spend", "title": "Spend", "rationale": "bench",
                "files": [{"path": "rules/order.schema.json", "content": SCHEMA},
                          {"path": "rules/spend.ruleset.yaml", "content": ruleset}]}))
            proposing["answer"] = json.loads(body)["result"]["content"][0]["text"][:60]

        writer = threading.Thread(target=propose)
        writer.start()
        time.sleep(1)  # the proposal's tests are running by now
        seconds, body = post(port, call("list_rules", {"ruleset": "acme.small", "entity": "Order"}))
        writer.join()
        server.terminate()
        server.wait()
        print(f"propose_ruleset of {tests} tests: {proposing['seconds']:.1f} s ({proposing['answer']!r}); "
              f"list_rules meanwhile: {seconds:.2f} s")


if __name__ == "__main__":
    main()
