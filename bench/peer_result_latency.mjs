// Latency of one peer_result tool call through the real tool-server process, seen by an MCP
// client: request line written → answer line read, with a local-control host serving this user's
// session file. Usage: node bench/peer_result_latency.mjs RUNNER EXE [CALLS]  (RUNNER "" = native)
const sdk = new URL('../tests/system/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const { Client } = await import(new URL('client/index.js', sdk));
const { StdioClientTransport } = await import(new URL('client/stdio.js', sdk));

const [runner, exe, callsArg] = process.argv.slice(2);
const calls = Number(callsArg ?? 200);
const transport = new StdioClientTransport({
  command: runner || exe, args: runner ? [exe, '--peer-mcp'] : ['--peer-mcp'], env: { ...process.env },
});
const client = new Client({ name: 'kv-latency', version: '1.0.0' });
await client.connect(transport);
const times = [];
for (let i = 0; i < calls; i++) {
  const t0 = process.hrtime.bigint();
  const r = await client.callTool({ name: 'peer_result', arguments: {} });
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  if (r.isError || r.content[0].text !== 'IDLE') throw new Error(`unexpected answer ${JSON.stringify(r)}`);
}
await client.close();
times.sort((a, b) => a - b);
const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
console.log(JSON.stringify({ runner: runner || 'native', calls, p50_ms: pick(0.5), p90_ms: pick(0.9), p99_ms: pick(0.99), max_ms: times.at(-1).toFixed(2) }));
