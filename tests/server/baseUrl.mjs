// The server origin the program was built for. The build writes it to
// server-base-url.txt in the build folder ($NORVEL_BUILD_DIR, else build/).
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from './server.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function baseUrlFile(buildDir = process.env.NORVEL_BUILD_DIR ?? join(repo, 'build')) {
  return join(buildDir, 'server-base-url.txt');
}

/** The built SERVER_BASE_URL, e.g. "http://127.0.0.1:47627". */
export function builtServerBaseUrl(buildDir) {
  const file = baseUrlFile(buildDir);
  let text;
  try {
    text = readFileSync(file, 'utf8').trim();
  } catch (error) {
    throw new Error(`cannot read ${file}; configure the build first (scripts/build.sh): ${error.message}`);
  }
  const url = new URL(text);
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.port === '' || url.port === '0') {
    throw new Error(`${file} holds ${text}; the test server serves only http://127.0.0.1:<port>`);
  }
  return text;
}

/** Starts the test server on the port the program was built for. */
export function startServerForBuild(config = {}, buildDir = undefined) {
  const port = Number(new URL(builtServerBaseUrl(buildDir)).port);
  return startServer({ port, ...config });
}
