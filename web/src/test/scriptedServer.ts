import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

// A real HTTP server on the loopback address whose replies a test scripts,
// for the sync client's handling of statuses and bodies that a correct
// server does not send. It records every request it received.

export interface RecordedRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface ScriptedReply {
  status?: number;
  /** A JSON value, sent as its text. */
  json?: unknown;
  /** Sent as it is, instead of `json`. */
  raw?: string;
  /** Never answer (the client's time-out is what a test looks at). */
  hang?: boolean;
  /** Answer the status line and headers, then break the connection midway through the body. */
  brokenBody?: boolean;
}

export interface ScriptedServer {
  baseUrl: string;
  requests: RecordedRequest[];
  reply(handler: (request: RecordedRequest) => ScriptedReply): void;
  close(): Promise<void>;
}

export async function startScriptedServer(): Promise<ScriptedServer> {
  const requests: RecordedRequest[] = [];
  let handler: (request: RecordedRequest) => ScriptedReply = () => ({ status: 404, json: { detail: 'Not Found' } });
  const server: Server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk: string) => (body += chunk));
    req.on('end', () => {
      const recorded = { method: req.method ?? '', url: req.url ?? '', headers: req.headers, body };
      requests.push(recorded);
      const reply = handler(recorded);
      if (reply.hang) return;
      if (reply.brokenBody) {
        res.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json', 'Content-Length': '4096' });
        res.write('{"detail":', () => res.destroy());
        return;
      }
      res.writeHead(reply.status ?? 200, {
        'Content-Type': reply.raw !== undefined ? 'text/html' : 'application/json',
      });
      res.end(reply.raw ?? JSON.stringify(reply.json ?? null));
    });
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests,
    reply: (next) => void (handler = next),
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
