"""One hosted `test` call of many golden tests that each spend their whole evaluation budget:
the call's wall and CPU time, with the call bound of the server's environment. With a third
argument, a batch of that many such calls in one message (the last call's answer is shown)."""
import json
import os
import resource
import subprocess
import sys
import time

SCHEMA = '{"$defs": {"Order": {"type": "object", "properties": {"l": {"type": "array"}}}}}'
SPEND = ('{op: map, args: [{var: data.l}, {op: map, args: [{var: data.l}, {op: map, args: [{var: data.l}, '
         '{op: map, args: [{var: data.l}, true]}]}]}]}')
RULESET = """pellagon: 1.1.0
kind: RuleSet
metadata:
  id: acme.spend
  version: 1.0.0
  title: Spend
scope:
  - level: enterprise
    id: acme
entities:
  Order:
    schema:
      $ref: order.schema.json#/$defs/Order
rules:
  - id: spend
    kind: validation
    target: {entity: Order, field: /l}
    operations: [create]
    assert: {op: all, args: [%s, true]}
    severity: error
    finding: {code: SPEND-ALL, message: spend}
messages:
  en:
    spend: "Spent."
tests:
""" % SPEND
TEST = """  - name: spends %d
    entity: Order
    operation: create
    given: {data: {l: [%s]}}
    expect: {decision: allow, findings: []}
"""


def main():
    program, tests = sys.argv[1], int(sys.argv[2])
    batch = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    zeros = ",".join(["0"] * 40)
    ruleset = RULESET + "".join(TEST % (i, zeros) for i in range(tests))
    call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "test", "arguments": {"files": [
                {"path": "rules/order.schema.json", "content": SCHEMA},
                {"path": "rules/spend.ruleset.yaml", "content": ruleset}]}}}
    body = json.dumps([dict(call, id=i) for i in range(batch)] if batch else call) + "\n"
    began = time.monotonic()
    done = subprocess.run([program, "mcp", "--hosted"], input=body.encode(), capture_output=True)
    seconds = time.monotonic() - began
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    answered = json.loads(done.stdout)
    answer = (answered[-1] if batch else answered)["result"]["content"][0]["text"]
    print(f"{tests} tests ({len(body) // 1024} KB): {seconds:.1f} s wall, {used.ru_utime + used.ru_stime:.1f} s CPU; "
          f"answer: {answer[:80]!r}")
    if os.environ.get("SHOW"):
        print(answer)


if __name__ == "__main__":
    main()
