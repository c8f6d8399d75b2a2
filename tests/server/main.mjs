#!/usr/bin/env node
// Starts the test server: node tests/server/main.mjs --port N [--no-dedup]
// [--cursor page] [--legacy-ordering] [--retry-after S] [--origin O]...
// Prints one line "ready <base URL>" once it listens on 127.0.0.1.
import { parseArgs } from 'node:util';
import { startServer } from './server.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    'no-dedup': { type: 'boolean', default: false },
    cursor: { type: 'string', default: 'head' },
    'legacy-ordering': { type: 'boolean', default: false },
    'retry-after': { type: 'string' },
    origin: { type: 'string', multiple: true },
  },
});

const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`invalid --port ${values.port}`);
  process.exit(2);
}
if (values.cursor !== 'head' && values.cursor !== 'page') {
  console.error('--cursor is head or page');
  process.exit(2);
}
const config = {
  dedupOperations: !values['no-dedup'],
  cursorMode: values.cursor,
  legacyOrdering: values['legacy-ordering'],
};
if (values['retry-after'] !== undefined) config.retryAfterSeconds = Number(values['retry-after']);
if (values.origin) config.allowedOrigins = values.origin;

const server = await startServer({ port, ...config });
console.log(`ready ${server.url}`);
const stop = () => server.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
