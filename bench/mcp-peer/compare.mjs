// Drives both servers with the SDK's client and prints each side's figures:
// time to a finished initialize, round trips per second of tools/list, of a
// guide tool call and of a 100 KB resource read, and the server's peak memory.
//   node compare.mjs --pelg <pelg> --docs <docs directory> [--calls N] [--rounds N]
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, word, i, all) => (i % 2 === 0 ? [...pairs, [word.slice(2), all[i + 1]]] : pairs), []),
);
const calls = Number(args.calls ?? 2000);
const rounds = Number(args.rounds ?? 3);
const here = dirname(fileURLToPath(import.meta.url));

const sides = {
  pelg: { command: args.pelg, args: ["mcp", "--hosted"] },
  "sdk server": { command: process.execPath, args: [join(here, "sdk_server.mjs"), args.docs] },
};

function peakKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

async function timed(n, fn) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await fn();
  return n / (Number(process.hrtime.bigint() - t0) / 1e9);
}

async function measure(side) {
  const t0 = process.hrtime.bigint();
  const transport = new StdioClientTransport({ ...side, stderr: "ignore" });
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(transport);
  const startMs = Number(process.hrtime.bigint() - t0) / 1e6;
  const list = await timed(calls, () => client.listTools());
  const call = await timed(calls, () => client.callTool({ name: "get_operator_reference", arguments: { operator: "lte" } }));
  const read = await timed(calls / 4, () => client.readResource({ uri: "pelg://docs/cookbook" }));
  const peak = peakKiB(transport.pid);
  await client.close();
  return { startMs, list, call, read, peak };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = Object.fromEntries(Object.keys(sides).map((name) => [name, []]));
for (let r = 0; r < rounds; r++) {
  for (const [name, side] of r % 2 ? Object.entries(sides).reverse() : Object.entries(sides)) {
    results[name].push(await measure(side));
  }
}
console.log(`${calls} calls per measure, ${rounds} rounds, medians`);
console.log("side        start ms  tools/list/s  tools/call/s  resources/read/s  peak RSS MiB");
for (const [name, runs] of Object.entries(results)) {
  const m = (k) => median(runs.map((x) => x[k]));
  console.log(
    `${name.padEnd(10)}  ${m("startMs").toFixed(1).padStart(8)}  ${m("list").toFixed(0).padStart(12)}  ${m("call").toFixed(0).padStart(12)}  ${m("read").toFixed(0).padStart(16)}  ${(m("peak") / 1024).toFixed(1).padStart(12)}`,
  );
}
