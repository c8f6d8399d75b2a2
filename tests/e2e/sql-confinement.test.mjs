// The SQL bridge as script in the page reaches it in the real window: the
// statements stay inside the database's own file, and a message nested too
// deep is refused while the program keeps answering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { BLANK_PAGE, launch } from './lib/harness.mjs';

const NOTES = 'sqlite:notes.db';
let app;
let dataDir;

before(async () => {
  app = await launch('sql-confinement', { page: BLANK_PAGE });
  dataDir = join(app.home.env.XDG_DATA_HOME, 'local.tavlo.prototype');
  assert.equal(await app.call('plugin:sql|load', { db: NOTES }), NOTES);
});
after(async () => {
  await app?.quit();
});

const execute = (query) => app.invoke('plugin:sql|execute', { db: NOTES, query, values: [] });
const select = (query) => app.invoke('plugin:sql|select', { db: NOTES, query, values: [] });

test('ATTACH and VACUUM INTO cannot write a file outside the database', async () => {
  const outside = join(app.home.dir, 'outside.db');
  const refused = {
    ok: false,
    error:
      "not allowed through the SQL bridge: ATTACH, DETACH and VACUUM would reach files other than the database's own",
  };
  assert.deepEqual(await execute(`ATTACH DATABASE '${outside}' AS x`), refused);
  assert.deepEqual(await execute(`CREATE TABLE x.t (secret)`), { ok: false, error: 'unknown database x' });
  assert.deepEqual(await execute(`VACUUM INTO '${outside}'`), refused);
  assert.equal(existsSync(outside), false);
  // Beside WebKit's own folder, the data folder holds notes.db alone.
  assert.deepEqual(
    readdirSync(dataDir).filter((name) => name !== 'webview'),
    ['notes.db'],
  );
});

test('fts3_tokenizer hands out no code address and takes none', async () => {
  const refused = { ok: false, error: 'not allowed through the SQL bridge: the function fts3_tokenizer' };
  assert.deepEqual(await select(`SELECT fts3_tokenizer('simple') AS p`), refused);
  assert.deepEqual(await select(`SELECT fts3_tokenizer('mine', x'4141414141414141') AS p`), refused);
  // The board's own reads still work on the same connection.
  assert.deepEqual(await select('SELECT count(*) AS n FROM tasks'), { ok: true, value: [{ n: 0 }] });
});

test('a message nested too deep is refused and the program keeps answering', async () => {
  const reply = await app.driver.executeAsyncScript(
    `const done = arguments[0];
     let deep = 0;
     for (let i = 0; i < 1000; i += 1) deep = [deep];
     try {
       window.webkit.messageHandlers.norvel
         .postMessage({ cmd: 'plugin:sql|select', args: { db: 'sqlite:notes.db', query: 'SELECT ?', values: [deep] } })
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error.message ?? error) }));
     } catch (error) {
       done({ ok: false, thrown: String(error) });
     }`,
  );
  assert.deepEqual(reply, { ok: false, error: '调用格式无效：nested deeper than 128 levels' });
  assert.deepEqual(await select('SELECT 1 AS one'), { ok: true, value: [{ one: 1 }] });
});
