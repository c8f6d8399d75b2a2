// Types for TypeScript tests that start the test server.
import type { Server } from 'node:http';

export interface ServerConfig {
  retryAfterSeconds?: number;
  dedupOperations?: boolean;
  cursorMode?: 'head' | 'page';
  legacyOrdering?: boolean;
  allowedOrigins?: string[];
}

export interface FaultSpec {
  kind: 'status' | 'delay' | 'third-writer' | 'repeat-changes' | 'empty' | 'non-json' | 'drop-after-commit';
  path: string;
  method?: string;
  skip?: number;
  times?: number;
  status?: number;
  detail?: unknown;
  body?: string;
  delayMs?: number;
  overlap?: number;
  task?: unknown;
  patch?: Record<string, unknown>;
}

export declare const HOST: '127.0.0.1';

export declare class TestServer {
  constructor(config?: ServerConfig);
  readonly http: Server;
  readonly url: string;
  readonly state: { config: Required<ServerConfig> } & Record<string, unknown>;
  readonly faults: { add(spec: FaultSpec): FaultSpec & { id: number }; injected: Record<string, number> };
  listen(port: number): Promise<string>;
  close(): Promise<void>;
  reset(): void;
}

export declare function startServer(options?: ServerConfig & { port?: number }): Promise<TestServer>;
