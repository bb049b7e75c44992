// The peer: the same guide tool and document resource served with the MCP
// TypeScript SDK's own server, as a team would write it by hand.
//   node sdk_server.mjs <docs directory>
import { readFileSync } from "node:fs";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const docs = process.argv[2];
const spec = readFileSync(`${docs}/SPECIFICATION.md`, "utf8");
const cookbook = readFileSync(`${docs}/cookbook.md`, "utf8");
const start = spec.indexOf("### 4.3 Operators");
const reference = spec.slice(start, spec.indexOf("### 4.4", start)).replace(/\n+$/, "\n");

const server = new McpServer({ name: "peer", version: "1.0.0" });
server.registerTool(
  "get_operator_reference",
  {
    title: "Operator reference",
    description: "Return the operator reference of the expression language, or the part about one operator.",
    inputSchema: { operator: z.string().optional() },
  },
  async ({ operator }) => {
    if (!operator) return { content: [{ type: "text", text: reference }] };
    const quoted = "`" + operator + "`";
    const lines = reference.split("\n").filter((l) => l.includes(quoted));
    for (const line of cookbook.split("\n")) {
      if (!line.includes(`op: ${operator},`) && !line.includes(quoted)) continue;
      lines.push(line);
      if (lines.length > 40) break;
    }
    return { content: [{ type: "text", text: lines.join("\n") }] };
  },
);
server.registerResource("cookbook", "pelg://docs/cookbook", { mimeType: "text/markdown" }, async (uri) => ({
  contents: [{ uri: uri.href, mimeType: "text/markdown", text: cookbook }],
}));
await server.connect(new StdioServerTransport());
