// One tool call through the official MCP SDK's stdio client, for shell tests:
//   node mcp_call.mjs TOOL PROGRAM [ARGS...]
// starts PROGRAM ARGS... as the server and prints {"isError":..,"text":..} of the result.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [tool, command, ...args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command, args, env: { ...process.env }, stderr: 'inherit' });
const client = new Client({ name: 'kv-panel-test', version: '1.0.0' });
await client.connect(transport);
try {
  const r = await client.callTool({ name: tool, arguments: {} });
  console.log(JSON.stringify({ isError: r.isError === true, text: r.content.map((c) => c.text).join('') }));
} finally {
  await client.close();
}
