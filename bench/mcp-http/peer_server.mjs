// The MCP TypeScript SDK's own server over Streamable HTTP, stateless (one
// server and transport per request, as the SDK's stateless example does), with
// one tool: what a user would pick instead of pelg's HTTP transport.
//   node peer_server.mjs <port>
import http from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const port = Number(process.argv[2] ?? 0);

function build() {
  const server = new McpServer({ name: "peer", version: "1.0.0" });
  server.registerTool("echo", { description: "Echoes its text.", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text }] }));
  return server;
}

http.createServer(async (req, res) => {
  if (req.url !== "/mcp" || req.method !== "POST") {
    res.writeHead(405).end();
    return;
  }
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const server = build();
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on("close", () => { transport.close(); server.close(); });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
}).listen(port, "127.0.0.1", function () {
  console.error(`peer: serving http://127.0.0.1:${this.address().port}/mcp`);
});
