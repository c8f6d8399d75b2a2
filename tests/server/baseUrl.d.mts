// Types for TypeScript tests that start the test server on the built port.
import type { ServerConfig, TestServer } from './server.mjs';

export declare function baseUrlFile(buildDir?: string): string;
export declare function builtServerBaseUrl(buildDir?: string): string;
export declare function startServerForBuild(config?: ServerConfig, buildDir?: string): Promise<TestServer>;
