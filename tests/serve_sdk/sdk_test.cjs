// A real OpenFeature client against `zozidaruva serve`: the server SDK for Node
// with its OFREP provider evaluates boolean, string and number flags, then sees
// a consent revoked and a kill switch engaged through the command line.
//
// Usage: node sdk_test.cjs ZOZIDARUVA_BINARY WORK_DIR
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const { OpenFeature } = require('@openfeature/server-sdk');
const { OFREPProvider } = require('@openfeature/ofrep-provider');

const [binary, work] = process.argv.slice(2);
const state = path.join(work, 'vellari.state.json');
const NOW = '2030-01-01T00:00:00Z';
const TENANT = '11111111-2222-4333-8444-555555555555';
const WORKSPACE = '22222222-3333-4444-8555-666666666666';
const ADMIN = '33333333-4444-4555-8666-777777777777';
const SUBJECT = '5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9';
const TOKEN = 'sdk-test-token-0123456789abcdefghijklmnopqrstuvwxyz';

function zz(...args) {
  return execFileSync(binary, ['--state', state, '--now', NOW, ...args], { encoding: 'utf8' });
}
function idAfter(text, prefix) {
  const m = text.match(new RegExp(prefix + ' ([0-9a-f-]{36})'));
  assert.ok(m, `no id after "${prefix}" in ${text}`);
  return m[1];
}

// The state: a security-relevant experiment under consent, a standard one.
const secureExperiment = idAfter(zz('experiment', 'create', '--tenant', TENANT, '--workspace', WORKSPACE, '--name', 'login',
  '--description', 'd', '--owner', ADMIN, '--risk', 'security-relevant', '--expires', '2030-02-01T00:00:00Z'),
  'created experiment');
zz('experiment', 'start', '--experiment', secureExperiment, '--actor', ADMIN);
const standardExperiment = idAfter(zz('experiment', 'create', '--tenant', TENANT, '--workspace', WORKSPACE, '--name',
  'ui', '--description', 'd', '--owner', ADMIN), 'created experiment');
zz('experiment', 'start', '--experiment', standardExperiment, '--actor', ADMIN);
function flag(experiment, key, ...extra) {
  return idAfter(zz('flag', 'create', '--experiment', experiment, '--tenant', TENANT, '--workspace', WORKSPACE,
    '--key', key, '--description', 'd', '--actor', ADMIN, ...extra), 'created flag');
}
const secure = flag(secureExperiment, 'step-up', '--risk', 'security-relevant', '--default', 'bool:false');
zz('flag', 'add-rule', '--flag', secure, '--name', 'everyone', '--criteria', 'percentage:100', '--outcome', 'bool:true',
  '--actor', ADMIN);
const consent = idAfter(zz('consent', 'grant', '--scope', `experiment:${secureExperiment}`, '--granted-by', ADMIN,
  '--role', 'administrator', '--reason', 'pen test', '--expires', '2030-01-01T12:00:00Z', '--fact',
  'change_ticket=CHG-1'), 'granted consent');
zz('flag', 'enable', '--flag', secure, '--actor', ADMIN);
const theme = flag(standardExperiment, 'theme', '--kind', 'variant', '--variants', 'blue,green', '--default',
  'variant:blue');
zz('flag', 'add-rule', '--flag', theme, '--name', 'fans', '--criteria', `allow:${SUBJECT}`, '--outcome',
  'variant:green', '--actor', ADMIN);
zz('flag', 'enable', '--flag', theme, '--actor', ADMIN);
const rollout = flag(standardExperiment, 'rollout', '--kind', 'percentage', '--default', 'pct:10');
zz('flag', 'add-rule', '--flag', rollout, '--name', 'all', '--criteria', 'percentage:100', '--outcome', 'pct:75',
  '--actor', ADMIN);
zz('flag', 'enable', '--flag', rollout, '--actor', ADMIN);
const ranking = flag(standardExperiment, 'ranking', '--default', 'bool:false');
zz('flag', 'add-rule', '--flag', ranking, '--name', 'all', '--criteria', `tenant:${TENANT}`, '--outcome', 'bool:true',
  '--actor', ADMIN);
zz('flag', 'enable', '--flag', ranking, '--actor', ADMIN);

function startServer() {
  return new Promise((resolve, reject) => {
    const server = spawn(binary, ['--state', state, '--now', NOW, 'serve', '--listen', '127.0.0.1:0'], {
      env: { ...process.env, VELLARI_SERVE_TOKEN: TOKEN },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error('serve did not announce itself')), 20000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve({ server, url: line.replace('listening on ', '') });
      }
    });
    server.on('exit', (code) => reject(new Error(`serve exited with ${code}`)));
  });
}

async function eventually(check, what) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`never happened: ${what}`);
}

(async () => {
  const { server, url } = await startServer();
  try {
    await OpenFeature.setProviderAndWait(
      new OFREPProvider({ baseUrl: url, headers: [['Authorization', `Bearer ${TOKEN}`]] }));
    const client = OpenFeature.getClient();
    const context = { targetingKey: SUBJECT, tenantId: TENANT, workspaceId: WORKSPACE };

    // The code defaults below are the opposite of what the server serves.
    const step = await client.getBooleanDetails('step-up', false, context);
    assert.equal(step.value, true);
    assert.equal(step.reason, 'SPLIT');
    assert.equal(step.flagMetadata.flagId, secure);
    const color = await client.getStringDetails('theme', 'red', context);
    assert.equal(color.value, 'green');
    assert.equal(color.variant, 'green');
    assert.equal(color.reason, 'TARGETING_MATCH');
    const share = await client.getNumberDetails('rollout', -1, context);
    assert.equal(share.value, 75);
    assert.equal(share.reason, 'SPLIT');
    const rank = await client.getBooleanDetails(ranking, false, context);
    assert.equal(rank.value, true);
    // Without a token the SDK gets nothing but its code default.
    await OpenFeature.setProviderAndWait('anonymous', new OFREPProvider({ baseUrl: url }));
    const refused = await OpenFeature.getClient('anonymous').getBooleanDetails('step-up', false, context);
    assert.equal(refused.value, false);
    assert.ok(refused.errorCode, 'a refused evaluation reports an error');

    // The consent revoked and the kill switch engaged through the command line.
    zz('consent', 'revoke', '--consent', consent, '--by', ADMIN, '--role', 'administrator');
    zz('flag', 'kill-switch', 'on', '--flag', ranking, '--actor', ADMIN);
    await eventually(async () => (await client.getBooleanDetails('ranking', true, context)).value === false,
      'the kill switch turns ranking off');
    // The served off value wins over a code default of true.
    const off = await client.getBooleanDetails('step-up', true, context);
    assert.equal(off.value, false);
    assert.equal(off.reason, 'DISABLED');
    assert.equal(off.flagMetadata.reason, 'consent_missing_or_expired');
    const killed = await client.getBooleanDetails('ranking', true, context);
    assert.equal(killed.reason, 'DISABLED');
    assert.equal(killed.flagMetadata.reason, 'kill_switch_engaged');
    // A key the tenant does not have: the code default, with FLAG_NOT_FOUND.
    const missing = await client.getBooleanDetails('nope', true, context);
    assert.equal(missing.value, true);
    assert.equal(missing.errorCode, 'FLAG_NOT_FOUND');
    console.log('sdk test: all checks passed');
  } finally {
    await OpenFeature.close();
    server.kill('SIGTERM');
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
