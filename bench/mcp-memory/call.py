"""One hosted check call with a nested path; prints the server's memory around it."""
import json
import os
import subprocess
import sys
import tempfile
import time

RULESET = """apiVersion: pellagon.dev/v1
kind: RuleSet
metadata:
  id: acme.deep
  version: 1.0.0
rules: []
"""


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def main():
    program, size = sys.argv[1], int(sys.argv[2])
    path = "a/" * ((size - len("x.ruleset.yaml")) // 2) + "x.ruleset.yaml"
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        server = subprocess.Popen([program, "mcp", "--hosted"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env)
        def send(message):
            server.stdin.write((json.dumps(message) + "\n").encode())
            server.stdin.flush()
            return json.loads(server.stdout.readline())
        send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
        start_rss = status(server.pid)["VmRSS"]
        began = time.monotonic()
        answer = send({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": "check", "arguments": {"files": [{"path": path, "content": RULESET}]}}})
        seconds = time.monotonic() - began
        after = status(server.pid)
        text = answer.get("result", {}).get("content", [{}])[0].get("text", "")
        server.stdin.close()
        server.wait()
        print(f"{len(path):>7} bytes  {seconds:8.3f} s  start {start_rss:>10}  peak {after['VmHWM']:>10}  "
              f"held {after['VmRSS']:>10}  answer: {text[:90]!r}")


main()
