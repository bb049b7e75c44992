"""One hosted `check` call of many files, each under directories of names of its own:
the call's wall and CPU time (the workspace laid out and removed included), and the answer.
With a fourth argument, a batch of that many such calls in one message (the answers of the
first and the last call are shown).

  python3 bench/mcp-memory/paths.py build/release/src/pelg FILES DEPTH [BATCH]
"""
import json
import resource
import subprocess
import sys
import time


def main():
    program, count, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    batch = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    files = []
    for i in range(count):
        # Distinct names at every level: no two files share a directory.
        path = "/".join(f"{i}x{level}" for level in range(depth)) + "/f.txt"
        files.append({"path": path, "content": ""})
    call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "check", "arguments": {"files": files}}}
    body = json.dumps([dict(call, id=i) for i in range(batch)] if batch else call) + "\n"
    began = time.monotonic()
    done = subprocess.run([program, "mcp", "--hosted"], input=body.encode(), capture_output=True)
    seconds = time.monotonic() - began
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    answered = json.loads(done.stdout)
    texts = [a["result"]["content"][0]["text"] for a in (answered if batch else [answered])]
    shown = texts[0][:90] if len(texts) == 1 else f"{texts[0][:40]!r} ... {texts[-1][:130]!r}"
    calls = f"{batch} calls of " if batch else ""
    print(f"{calls}{count} files under {depth} directories each ({len(body) // 1024} KB): {seconds:.1f} s wall, "
          f"{used.ru_utime + used.ru_stime:.1f} s CPU; answer: {shown}")


if __name__ == "__main__":
    main()
