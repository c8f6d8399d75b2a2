// The program of a release package, as it ships: it takes no orders meant
// for test builds. scripts/release-check.sh runs this file through
// tests/e2e/run.sh with NORVEL_PROGRAM naming the program installed from the
// package and NORVEL_RELEASE_ORIGIN the https origin the release was built
// for (on the loopback interface, so the check can watch it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { PROGRAM, launch, makeHome, waitFor } from '../lib/harness.mjs';

const listen = (server, port, host) =>
  new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });

test('the packed program cannot be driven from outside', async () => {
  // The test builds' own launcher, which passes --automation and asks
  // WebKitWebDriver for a session.
  let app;
  try {
    app = await launch('release-automation');
  } catch (error) {
    assert.equal(error.name, 'SessionNotCreatedError', String(error));
    return;
  }
  await app.quit();
  assert.fail('WebDriver drove the program');
});

test('the packed program checks its own feed, whatever the test variables name', async () => {
  // The release's feed lies at its origin. Nothing here speaks TLS: that a
  // connection arrives is all the test needs to know the check was made.
  const origin = new URL(process.env.NORVEL_RELEASE_ORIGIN);
  assert.equal(origin.protocol, 'https:');
  let connections = 0;
  const own = createTcpServer((socket) => {
    connections += 1;
    socket.destroy();
  });
  await listen(own, Number(origin.port || 443), origin.hostname);

  // The feed, key and running version a test build would take from the
  // environment instead.
  const requests = [];
  const planted = createHttpServer((request, response) => {
    requests.push(request.url);
    response.writeHead(204);
    response.end();
  });
  await listen(planted, 0, '127.0.0.1');
  const feed = `http://127.0.0.1:${planted.address().port}`;

  const home = makeHome();
  const program = spawn(PROGRAM, [], {
    env: {
      ...process.env,
      ...home.env,
      NORVEL_TEST_UPDATE_ENDPOINT: `${feed}/updates/{{target}}-{{arch}}/latest.json`,
      NORVEL_TEST_UPDATE_PUBKEY: 'dW50cnVzdGVkIGNvbW1lbnQ6IHBsYW50ZWQK',
      NORVEL_TEST_RUNNING_VERSION: '0.0.1',
    },
    stdio: 'ignore',
  });
  const ended = new Promise((resolve) => program.on('exit', resolve));
  try {
    // The page checks once, when the board mounts: at one feed or the other.
    await waitFor(() => connections > 0 || requests.length > 0, { timeout: 60000, what: 'the update check' });
    assert.deepEqual(requests, [], 'the feed named in the test variables was asked');
  } finally {
    program.kill('SIGTERM');
    await ended;
    own.close();
    planted.close();
  }
});
