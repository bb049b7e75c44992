"""Memory of many patterns whose matching tables grow without end: `[ab]*a[ab]{20}q<n>`, which
texts of a and b never match, each step of them a new state of the engine's tables.

    python3 bench/patterns/blowup.py PELG [check|engine|hosted]... [--rules N] [--tests N]
                                     [--requests N] [--per-request N] [--length N]

check:  `pelg check` of one ruleset of RULES such rules (one pattern each) with TESTS golden tests
        of a text of LENGTH letters a and b; peak resident memory by /usr/bin/time -v.
engine: `pelg engine` given REQUESTS load lines, each a bundle of PER-REQUEST such rules (patterns
        of their own) followed by one evaluation; the engine's peak (VmHWM) and what it still holds
        (VmRSS) once the last is answered.
hosted: `pelg mcp --hosted` given REQUESTS `test` calls, each of a ruleset of PER-REQUEST such rules
        and one golden test; the same figures.
Every run must end well: the check and the tests pass, every evaluation allows. Matching such a
pattern is charged for every live position at every byte, so the texts are as long as the budget
of a test or request lets every rule match: LENGTH defaults to 60 for check (a thousand rules in one
test) and to 400 for engine and hosted (80 rules in one evaluation).
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

SCHEMA = {"$defs": {"Order": {"type": "object", "properties": {"name": {"type": "string"}}}}}


def texts(count, length):
    chooser = random.Random(1)
    return ["".join(chooser.choice("ab") for _ in range(length)) for _ in range(count)]


def ruleset(name, first, rules, subjects):
    return {
        "pellagon": "1.1.0",
        "kind": "RuleSet",
        "metadata": {"id": f"acme.{name}", "version": "1.0.0", "title": "Blow-up patterns"},
        "scope": [{"level": "enterprise", "id": "acme"}],
        "entities": {"Order": {"schema": {"$ref": "order.schema.json#/$defs/Order"}}},
        "rules": [{
            "id": f"r{i}",
            "kind": "validation",
            "target": {"entity": "Order", "field": "/name"},
            "operations": ["create"],
            "assert": {"op": "not", "args": [{"op": "matches", "args": [{"var": "data.name"}, f"[ab]*a[ab]{{20}}q{i}"]}]},
            "severity": "error",
            "finding": {"code": f"R-{i}", "message": "m"},
        } for i in range(first, first + rules)],
        "messages": {"en": {"m": "bad"}},
        "tests": [{
            "name": f"t{i}",
            "entity": "Order",
            "operation": "create",
            "given": {"data": {"name": text}},
            "expect": {"decision": "allow", "findings": []},
        } for i, text in enumerate(subjects)],
    }


def write(folder, name, document):
    with open(os.path.join(folder, "order.schema.json"), "w") as f:
        json.dump(SCHEMA, f)
    path = os.path.join(folder, f"{name}.ruleset.yaml")
    with open(path, "w") as f:
        json.dump(document, f, indent=1)
    return path


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def check(pelg, options, folder):
    length = options.get("length", 60)
    path = write(folder, "blowup", ruleset("blowup", 0, options["rules"], texts(options["tests"], length)))
    began = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-v", pelg, "check", path], capture_output=True, text=True)
    seconds = time.monotonic() - began
    peak = next(line.split(":")[1].strip() for line in done.stderr.splitlines() if "Maximum resident" in line)
    kb = os.path.getsize(path) // 1024
    print(f"check, {options['rules']} rules, {options['tests']} tests ({kb} KB): exit {done.returncode}, "
          f"{seconds:.1f} s, peak {int(peak) // 1024} MB")
    if done.returncode != 0:
        print(done.stdout[-2000:])


def serve(pelg, arguments, lines, answers):
    """Sends the lines one at a time, each after the answer before; the figures once all are answered."""
    server = subprocess.Popen([pelg] + arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    failures = 0
    began = time.monotonic()
    for line, expected in zip(lines, answers):
        server.stdin.write(line + "\n")
        server.stdin.flush()
        answer = server.stdout.readline()
        if not expected(answer):
            failures += 1
            if failures == 1:
                print("unexpected answer:", answer[:400])
    seconds = time.monotonic() - began
    fields = status(server.pid)
    server.stdin.close()
    server.wait()
    return seconds, fields, failures


def engine(pelg, options, folder):
    lines, answers = [], []
    subject = texts(1, options.get("length", 400))[0]
    size = 0
    for k in range(options["requests"]):
        document = ruleset(f"blowup{k}", k * options["per_request"], options["per_request"], [])
        path = write(folder, f"b{k}", document)
        bundle_path = path + ".bundle.json"
        subprocess.run([pelg, "compile", path, "-o", bundle_path], check=True, capture_output=True)
        with open(bundle_path) as f:
            bundle = json.load(f)
        load = json.dumps({"id": f"load{k}", "command": "load", "bundle": bundle})
        size += len(load)
        lines.append(load)
        answers.append(lambda a: '"error"' not in a)
        lines.append(json.dumps({"id": k, "command": "evaluate", "ruleset": bundle["id"],
                                 "request": {"entity": "Order", "operation": "create", "data": {"name": subject}}}))
        answers.append(lambda a: '"allow"' in a)
    seconds, fields, failures = serve(pelg, ["engine"], lines, answers)
    print(f"engine, {options['requests']} loads of {options['per_request']} rules (~{size // options['requests'] // 1024} KB each)"
          f" and evaluations: {seconds:.1f} s, {failures} failed, peak {fields['VmHWM']}, held {fields['VmRSS']}")


def passed(answer):
    """Whether a `test` call's answer tells of every golden test passed."""
    try:
        result = json.loads(answer)["result"]
        files = json.loads(result["content"][0]["text"])["files"]
    except (KeyError, IndexError, TypeError, ValueError):
        return False
    return not result.get("isError") and all(not f.get("failures") for f in files)


def hosted(pelg, options, folder):
    lines, answers = [], []
    subject = texts(1, options.get("length", 400))
    size = 0
    for k in range(options["requests"]):
        document = ruleset(f"blowup{k}", k * options["per_request"], options["per_request"], subject)
        call = {"jsonrpc": "2.0", "id": k, "method": "tools/call",
                "params": {"name": "test", "arguments": {"files": [
                    {"path": "rules/order.schema.json", "content": json.dumps(SCHEMA)},
                    {"path": "rules/blowup.ruleset.yaml", "content": json.dumps(document, indent=1)}]}}}
        line = json.dumps(call)
        size += len(line)
        lines.append(line)
        answers.append(passed)
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["TMPDIR"] = tmp
        seconds, fields, failures = serve(pelg, ["mcp", "--hosted"], lines, answers)
    print(f"hosted, {options['requests']} test calls of {options['per_request']} rules (~{size // options['requests'] // 1024} KB each):"
          f" {seconds:.1f} s, {failures} failed, peak {fields['VmHWM']}, held {fields['VmRSS']}")


def main():
    arguments = sys.argv[1:]
    if not arguments:
        print(__doc__)
        sys.exit(2)
    pelg = arguments.pop(0)
    options = {"rules": 1000, "tests": 20, "requests": 40, "per_request": 80}
    runs = []
    while arguments:
        word = arguments.pop(0)
        if word.startswith("--"):
            options[word[2:].replace("-", "_")] = int(arguments.pop(0))
        else:
            runs.append(word)
    with tempfile.TemporaryDirectory() as folder:
        for run in runs or ["check", "engine", "hosted"]:
            {"check": check, "engine": engine, "hosted": hosted}[run](pelg, options, folder)


if __name__ == "__main__":
    main()
