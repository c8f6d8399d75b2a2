// The one road from the page to the native side.
//
// In the real window the shell registers a script message handler named
// "norvel" whose replies are promises: the page posts {cmd, args} and the
// promise resolves with the reply (any JSON value) or rejects with the
// command's error text. Tests replace the transport, for instance with a pipe
// to the test host program that runs the real command table and SQL bridge.

export type Transport = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

const windowTransport: Transport = async (cmd, args) => {
  const handler = globalThis.window?.webkit?.messageHandlers?.norvel;
  if (!handler) {
    throw '本程序的原生接口不可用';
  }
  try {
    return await handler.postMessage({ cmd, args });
  } catch (error) {
    // WebKit rejects with an Error whose message is the native text; callers
    // expect the plain text, as every native failure is a text.
    throw error instanceof Error ? error.message : error;
  }
};

let current: Transport = windowTransport;

export function setTransport(transport: Transport | null): void {
  current = transport ?? windowTransport;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current(cmd, args) as Promise<T>;
}
