"""One hosted `check` call of many files, each under directories of names of its own:
the call's wall and CPU time (the workspace laid out and removed included), and the answer.

  python3 bench/mcp-memory/paths.py build/release/src/pelg FILES DEPTH
"""
import json
import resource
import subprocess
import sys
import time


def main():
    program, count, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    files = []
    for i in range(count):
        # Distinct names at every level: no two files share a directory.
        path = "/".join(f"{i}x{level}" for level in range(depth)) + "/f.txt"
        files.append({"path": path, "content": ""})
    call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "check", "arguments": {"files": files}}}
    body = json.dumps(call) + "\n"
    began = time.monotonic()
    done = subprocess.run([program, "mcp", "--hosted"], input=body.encode(), capture_output=True)
    seconds = time.monotonic() - began
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    answer = json.loads(done.stdout)["result"]["content"][0]["text"]
    print(f"{count} files under {depth} directories each ({len(body) // 1024} KB): {seconds:.1f} s wall, "
          f"{used.ru_utime + used.ru_stime:.1f} s CPU; answer: {answer[:90]!r}")


if __name__ == "__main__":
    main()
