// Runs code under a pinned time zone. Node applies a change of process.env.TZ
// to every later Date operation; the previous zone is restored afterwards.
export async function inTimeZone<T>(zone: string, run: () => T | Promise<T>): Promise<T> {
  const previous = process.env.TZ;
  process.env.TZ = zone;
  try {
    return await run();
  } finally {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  }
}
