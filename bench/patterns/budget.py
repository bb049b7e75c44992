"""CPU time of golden tests that spend their evaluation budget on pattern matching, beside tests
that spend it in nested `some`: a budget is to bound a test's time whatever the work it is spent on.

    python3 bench/patterns/budget.py PELG [pattern|some|ordinary]... [--tests N] [--repeat K]
                                     [--length N] [--list N]

pattern:  TESTS one-field tests whose rule is `not matches(name, "[ab]*a[ab]{REPEAT}q")` on a text
          of LENGTH letters a and b: a pattern whose matching tables outgrow their bound, so the
          engine matches it the slow way (default 900 and 9,999, the largest subject is 10,000).
some:     TESTS tests whose rule is `some(xs, some(xs, eq(item, -1)))` over a list of LIST numbers
          (default 240: some 90 % of a test's default budget).
ordinary: TESTS tests of a ruleset of 100 rules, each matching an e-mail-like pattern of its own
          on a text of 1 KB.
Each prints the run's exit status, how many tests passed and how many ran out of budget, and the
CPU time of `pelg test` (user and system, from the child's resource use) per test.
"""
import json
import os
import random
import resource
import subprocess
import sys
import tempfile

SCHEMA = {"$defs": {"Order": {"type": "object", "properties": {
    "name": {"type": "string"}, "xs": {"type": "array", "items": {"type": "integer"}}}}}}


def rule(i, expression):
    return {"id": f"r{i}", "kind": "validation", "target": {"entity": "Order", "field": "/name"},
            "operations": ["create"], "assert": expression, "severity": "error",
            "finding": {"code": f"R-{i}", "message": "m"}}


def test(i, data):
    return {"name": f"t{i}", "entity": "Order", "operation": "create", "given": {"data": data},
            "expect": {"decision": "allow", "findings": []}}


def ruleset(rules, tests):
    return {"pellagon": "1.1.0", "kind": "RuleSet",
            "metadata": {"id": "acme.budget", "version": "1.0.0", "title": "Budget"},
            "scope": [{"level": "enterprise", "id": "acme"}],
            "entities": {"Order": {"schema": {"$ref": "order.schema.json#/$defs/Order"}}},
            "rules": rules, "messages": {"en": {"m": "bad"}}, "tests": tests}


def pattern(options):
    chooser = random.Random(1)
    expression = {"op": "not", "args": [{"op": "matches", "args": [
        {"var": "data.name"}, "[ab]*a[ab]{%d}q" % options["repeat"]]}]}
    tests = [test(i, {"name": "".join(chooser.choice("ab") for _ in range(options["length"]))})
             for i in range(options["tests"])]
    return ruleset([rule(0, expression)], tests)


def some(options):
    inner = {"op": "some", "args": [{"var": "data.xs"}, {"op": "eq", "args": [{"var": "item"}, -1]}]}
    expression = {"op": "not", "args": [{"op": "some", "args": [{"var": "data.xs"}, inner]}]}
    tests = [test(i, {"name": "n", "xs": list(range(options["list"]))}) for i in range(options["tests"])]
    return ruleset([rule(0, expression)], tests)


def ordinary(options):
    chooser = random.Random(1)
    rules = [rule(i, {"op": "not", "args": [{"op": "matches", "args": [
        {"var": "data.name"}, "^[a-z0-9._%%+-]+@[a-z0-9.-]+\\.(?:[a-z]{2,24}|x%d)$" % i]}]}) for i in range(100)]
    letters = "abcdefghijklmnopqrstuvwxyz0123456789._"
    tests = [test(i, {"name": "".join(chooser.choice(letters) for _ in range(1000))})
             for i in range(options["tests"])]
    return ruleset(rules, tests)


def run(pelg, name, document, folder):
    with open(os.path.join(folder, "order.schema.json"), "w") as f:
        json.dump(SCHEMA, f)
    path = os.path.join(folder, f"{name}.ruleset.json")
    with open(path, "w") as f:
        json.dump(document, f)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run([pelg, "test", path], capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    count = len(document["tests"])
    out = done.stdout + done.stderr
    budget = out.count("  FAIL ")
    print(f"{name}: {count} tests ({os.path.getsize(path) // 1024} KB), exit {done.returncode}, "
          f"{budget} out of budget, CPU {cpu:.2f} s, {cpu / count * 1000:.1f} ms a test")



def main():
    arguments = sys.argv[1:]
    if not arguments:
        print(__doc__)
        sys.exit(2)
    pelg = arguments.pop(0)
    options = {"tests": 200, "repeat": 900, "length": 9999, "list": 240}
    runs = []
    while arguments:
        word = arguments.pop(0)
        if word.startswith("--"):
            options[word[2:]] = int(arguments.pop(0))
        else:
            runs.append(word)
    with tempfile.TemporaryDirectory() as folder:
        for name in runs or ["pattern", "some", "ordinary"]:
            run(pelg, name, {"pattern": pattern, "some": some, "ordinary": ordinary}[name](options), folder)


if __name__ == "__main__":
    main()
