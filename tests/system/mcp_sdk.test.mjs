// Drives the program's two MCP servers with the official TypeScript SDK's stdio client: a client
// that nobody here wrote. KV_EXE is the program; KV_RUNNER runs it ("wine", or empty for a native
// executable). With KV_HOST_RUNNING=1 a local-control host is serving this user's session file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const exe = process.env.KV_EXE;
const runner = process.env.KV_RUNNER ?? 'wine';
const hostRunning = process.env.KV_HOST_RUNNING === '1';
assert.ok(exe, 'KV_EXE must name the program');

async function connect(mode) {
  const transport = new StdioClientTransport({
    command: runner || exe,
    args: runner ? [exe, mode] : [mode],
    env: { ...process.env },
    stderr: 'inherit',
  });
  const client = new Client({ name: 'kv-system-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const peerTools = [
  ['peer_check', true], ['peer_summary', false], ['peer_power', false],
  ['peer_print_start', false], ['peer_result', true], ['peer_disconnect', false],
];

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

test('peer server: initialize and list tools', async () => {
  const client = await connect('--peer-mcp');
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'kestro_peer', version: '1.5.0' });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), peerTools.map(([n]) => n));
    for (const [i, [, ro]] of peerTools.entries()) {
      assert.deepEqual(tools[i].annotations, {
        readOnlyHint: ro, destructiveHint: !ro, idempotentHint: ro, openWorldHint: true,
      });
      assert.equal(tools[i].inputSchema.type, 'object');
    }
    assert.match(tools[0].description, /Leggi poi peer_result\.$/);
    assert.equal(tools[4].description, 'Leggi lo stato o l\u2019ultimo esito della sessione attiva.');
  } finally {
    await client.close();
  }
});

test('peer server: every tool without a running instance', { skip: hostRunning }, async () => {
  const client = await connect('--peer-mcp');
  try {
    for (const [name] of peerTools) {
      const r = await client.callTool({ name, arguments: {} });
      assert.equal(r.isError, true, name);
      assert.equal(textOf(r), 'Apri Kestrovaline sul computer locale.', name);
    }
  } finally {
    await client.close();
  }
});

test('peer server: tools against a running instance', { skip: !hostRunning }, async () => {
  const client = await connect('--peer-mcp');
  try {
    const result = await client.callTool({ name: 'peer_result', arguments: {} });
    assert.deepEqual([result.isError, textOf(result)], [false, 'IDLE']);
    const check = await client.callTool({ name: 'peer_check', arguments: {} });
    assert.deepEqual([check.isError, textOf(check)], [true, 'OFFLINE']);
    for (const name of ['peer_summary', 'peer_power', 'peer_print_start']) {
      const r = await client.callTool({ name, arguments: {} });
      assert.deepEqual([r.isError, textOf(r)], [true, 'OFFLINE'], name);
    }
    for (let i = 0; i < 2; i++) {
      const stop = await client.callTool({ name: 'peer_disconnect', arguments: {} });
      assert.deepEqual([stop.isError, textOf(stop)], [false, 'CLOSED']);
    }
  } finally {
    await client.close();
  }
});

test('diagnostics server: nothing shared without a panel', async () => {
  const client = await connect('--mcp');
  const notShared =
    'Nessun riepilogo condiviso. Nel pannello Windows scegli Analizza PC, verifica i dati e premi Condividi MCP.';
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'kestro_diagnostics', version: '1.5.0' });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['assist_status', 'assist_summary']);
    for (const t of tools) {
      assert.deepEqual(t.annotations, {
        readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false,
      });
    }
    const status = await client.callTool({ name: 'assist_status', arguments: {} });
    assert.deepEqual([status.isError, textOf(status)], [false, notShared]);
    const summary = await client.callTool({ name: 'assist_summary', arguments: {} });
    assert.deepEqual([summary.isError, textOf(summary)], [true, notShared]);
    await assert.rejects(client.callTool({ name: 'peer_check', arguments: {} }));
  } finally {
    await client.close();
  }
});
