// The account token in the real program: kept by the Secret Service that the
// runner starts on the session bus, across a restart, and in no file of the
// program's home (data, web view storage and caches included).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { filesHolding, launch, makeHome } from './lib/harness.mjs';

test('the token outlives a restart in the Secret Service and in no file of ours', async () => {
  const home = makeHome();
  const token = randomBytes(60).toString('base64url');
  let app = await launch('account-token', { home });
  try {
    assert.equal(await app.call('load_account_token'), null);
    assert.equal(await app.call('save_account_token', { token }), null);
    await app.window('destroy').catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    await app.quit();

    app = await launch('account-token-restarted', { home });
    assert.equal(await app.call('load_account_token'), token);
    const holders = filesHolding(home.dir, token);
    assert.deepEqual(holders, []);

    assert.equal(await app.call('delete_account_token'), null);
    assert.equal(await app.call('load_account_token'), null);
  } finally {
    await app.quit();
  }
});
