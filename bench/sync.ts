// Driver of bench-sync.sh (bundled by esbuild): two devices of one account,
// each a test host with its account space, the page's sync engine and the
// loopback test server.
//  - push: device A queues N task edits, then sync runs push them one by one
//    (a run stops after 500 operations, so N = 1,000 takes two runs and the
//    rest); the time per pushed and acknowledged operation is printed;
//  - pull: device B pulls the N changes and applies each with its native
//    command; the time per change is printed;
//  - baseline: one round trip of the server alone (a push of a new task and an
//    empty change page, no native side), median over the same run, and one
//    commit of the account file alone (a write through the SQL bridge).
// Beside each time, what one operation costs: the bridge's selects and
// executes and the native commands the page sent (counted on the way to the
// test host), and the connections opened, write transactions committed and
// file syncs of the host's SQLite (counted by the test host itself).
import { setTransport, type Transport } from "../web/src/native";
import {
  createAccount,
  control,
  nativeSyncAvailable,
  startDevice,
  startSyncServer,
  type Device,
} from "../web/src/test/syncDevices";

const [hostPath, serverModule, ...flags] = process.argv.slice(2);
process.env.NORVEL_TEST_HOST = hostPath;
process.env.NORVEL_TEST_SERVER_MODULE = serverModule;
// The test hosts count their connections, commits and syncs.
process.env.NORVEL_TEST_COUNTERS = "1";
const quick = flags.includes("--quick");
const EDITS = quick ? 100 : 1000;
const BASELINE_ROUNDS = quick ? 50 : 300;

const now = () => performance.now();
const fmt = (ms: number) =>
  ms >= 1 ? `${ms.toFixed(2)} ms` : `${(ms * 1000).toFixed(0)} µs`;
const median = (values: number[]) =>
  [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];

function task(i: number) {
  const stamp = "2026-12-13T08:00:00.000Z";
  return {
    id: crypto.randomUUID(),
    title: `任务 ${i}`,
    body: "",
    category: "work",
    due_date: null,
    scheduled_date: null,
    important: 0,
    urgent: 0,
    completed: 0,
    sort_order: i,
    created_at: stamp,
    updated_at: stamp,
    subtasks: [],
  };
}

const COSTS = [
  "selects",
  "executes",
  "bridgeMs",
  "commands",
  "commandMs",
  "connectionOpens",
  "commits",
  "syncs",
] as const;
type Costs = Record<(typeof COSTS)[number], number>;
const noCosts = (): Costs => ({
  selects: 0,
  executes: 0,
  bridgeMs: 0,
  commands: 0,
  commandMs: 0,
  connectionOpens: 0,
  commits: 0,
  syncs: 0,
});

// Counts what a device's page sends to its host, and asks the host for its
// own counters.
function meter(device: Device): () => Promise<Costs> {
  const sent = noCosts();
  const host = device.host as { transport: Transport };
  const transport = host.transport;
  host.transport = async (cmd, args) => {
    const bridge = cmd.startsWith("plugin:");
    if (cmd === "plugin:sql|select") sent.selects += 1;
    else if (cmd === "plugin:sql|execute") sent.executes += 1;
    else if (!bridge) sent.commands += 1;
    const start = now();
    try {
      return await transport(cmd, args);
    } finally {
      if (bridge) sent.bridgeMs += now() - start;
      else sent.commandMs += now() - start;
    }
  };
  return async () => {
    const counted = (await transport("test:counters", {})) as Pick<
      Costs,
      "connectionOpens" | "commits" | "syncs"
    > | null;
    if (!counted)
      throw new Error("the test host does not count (NORVEL_TEST_COUNTERS)");
    return { ...sent, ...counted };
  };
}

function addDifference(into: Costs, later: Costs, earlier: Costs) {
  for (const key of COSTS) into[key] += later[key] - earlier[key];
}

function perOperation(costs: Costs, operations: number): string {
  const each = (n: number) =>
    String(Number((n / Math.max(1, operations)).toFixed(2)));
  return (
    `bridge ${each(costs.selects)} selects + ${each(costs.executes)} executes (${fmt(costs.bridgeMs / operations)}), ` +
    `${each(costs.commands)} native commands (${fmt(costs.commandMs / operations)}); ` +
    `${each(costs.connectionOpens)} connection opens, ${each(costs.commits)} commits, ${each(costs.syncs)} file syncs`
  );
}

interface Totals {
  pushed: number;
  pushMs: number;
  pushCosts: Costs;
  pulled: number;
  pullMs: number;
  pullCosts: Costs;
}

// Runs sync until nothing is left, timing and counting the push loop and the
// pull loop of each run apart (the step callback marks their ends; the
// counters are read outside the timed spans).
async function syncUntilQuiet(
  device: Device,
  costs: () => Promise<Costs>,
): Promise<Totals> {
  let pushed = 0;
  let pulled = 0;
  let pullMs = 0;
  let pushMs = 0;
  const pushCosts = noCosts();
  const pullCosts = noCosts();
  // A run ends after 500 operations with a message; the next one goes on.
  for (let run = 0; run < 10; run += 1) {
    const before = Number(
      (
        await device.select<{ n: number }>(
          "SELECT count(*) AS n FROM sync_outbox",
        )
      )[0].n,
    );
    let pullStart = 0;
    let pushEnd = noCosts();
    const runCosts = await costs();
    const runStart = now();
    try {
      const result = await device.sync({
        onStep: async (step) => {
          if (step === "push") {
            pushMs += now() - runStart;
            pushEnd = await costs();
            addDifference(pushCosts, pushEnd, runCosts);
            pullStart = now();
          } else {
            pullMs += now() - pullStart;
            addDifference(pullCosts, await costs(), pushEnd);
          }
        },
      });
      pushed += result.pushed;
      pulled += result.pulled;
      if (result.pending === 0) break;
    } catch (error) {
      const stopped = now();
      const end = await costs();
      const after = Number(
        (
          await device.select<{ n: number }>(
            "SELECT count(*) AS n FROM sync_outbox",
          )
        )[0].n,
      );
      if (after >= before) throw error;
      // The run stopped after 500 operations, at the end of its push loop.
      pushMs += stopped - runStart;
      addDifference(pushCosts, end, runCosts);
      pushed += before - after;
    }
  }
  return { pushed, pushMs, pushCosts, pulled, pullMs, pullCosts };
}

// One commit of the account file alone: a write through the bridge, each its
// own transaction. The cursor goes one up and back down again (a write that
// leaves the bytes as they were is not written at all).
async function commitAlone(device: Device): Promise<number> {
  return device.run(async () => {
    const db = device.db.currentDatabase()!;
    const times: number[] = [];
    for (let i = 0; i < BASELINE_ROUNDS; i += 1) {
      const step = i % 2 === 0 ? 1 : -1;
      const start = now();
      await db.execute(
        "UPDATE sync_state SET change_cursor=change_cursor+$1 WHERE singleton=1",
        [step],
      );
      times.push(now() - start);
    }
    return median(times);
  });
}

async function baseline(
  url: string,
  token: string,
): Promise<{ push: number; page: number }> {
  const headers = { Authorization: `Bearer ${token}` };
  const push: number[] = [];
  const page: number[] = [];
  for (let i = 0; i < BASELINE_ROUNDS; i += 1) {
    const t = task(i);
    let start = now();
    const response = await fetch(`${url}/v1/tasks/${t.id}/operations`, {
      method: "POST",
      headers: { ...headers, "Content-Type": "application/json" },
      body: JSON.stringify({
        operation_id: crypto.randomUUID(),
        base_revision: 0,
        task: t,
      }),
    });
    await response.text();
    push.push(now() - start);
    start = now();
    await (
      await fetch(`${url}/v1/changes?after=1000000&limit=100`, { headers })
    ).text();
    page.push(now() - start);
  }
  return { push: median(push), page: median(page) };
}

if (!(await nativeSyncAvailable())) {
  console.log(
    "bench-sync: this test host does not serve the account and sync commands; skipped",
  );
  process.exit(0);
}

const server = await startSyncServer();
try {
  const account = await createAccount(server, "bench");
  const a = await startDevice("a", server, account);
  const b = await startDevice("b", server, account);
  try {
    await a.run(async () => {
      for (let i = 0; i < EDITS; i += 1) {
        const t = task(i);
        await a.db.insertLocalCommand("create_task", t.id, null, t);
      }
    });
    const pushing = await syncUntilQuiet(a, meter(a));
    const pulling = await syncUntilQuiet(b, meter(b));

    const other = await createAccount(server, "baseline");
    const round = await baseline(server.url, other.access_token);
    const commit = await commitAlone(b);
    const perPush = pushing.pushMs / pushing.pushed;
    const perPull = pulling.pullMs / pulling.pulled;
    const perEcho = pushing.pullMs / Math.max(1, pushing.pulled);
    console.log(
      `sync on loopback, ${EDITS} edits (${quick ? "quick" : "full"} run)`,
    );
    console.log(
      `  server alone: push round trip ${fmt(round.push)} (median), empty change page ${fmt(round.page)}`,
    );
    console.log(
      `  account file alone: one commit through the bridge ${fmt(commit)} (median)`,
    );
    console.log(
      `  push:  ${pushing.pushed} operations pushed and acknowledged in ${fmt(pushing.pushMs)}: ${fmt(perPush)} per operation, ` +
        `${(perPush / round.push).toFixed(1)}x one server round trip`,
    );
    console.log(
      `         each: ${perOperation(pushing.pushCosts, pushing.pushed)}`,
    );
    console.log(
      `  pull:  ${pulling.pulled} changes pulled and applied in ${fmt(pulling.pullMs)}: ` +
        `${fmt(perPull)} per change, ${(perPull / round.page).toFixed(1)}x one empty page round trip`,
    );
    console.log(
      `         each: ${perOperation(pulling.pullCosts, pulling.pulled)}`,
    );
    console.log(
      `  echo:  the pushing device skipped its own ${pushing.pulled} changes in ${fmt(pushing.pullMs)}: ` +
        `${fmt(perEcho)} per change`,
    );
    console.log(
      `         each: ${perOperation(pushing.pullCosts, pushing.pulled)}`,
    );
    // The aims for 1,000 edits (5 s, 5 s, 2 s) per operation. Each operation
    // is one native command, one transaction, so one commit of the account
    // file is part of each of them.
    const aim = (met: boolean) => (met ? "met" : "missed");
    console.log(
      `  aims:  push <= 5 ms and <= 3x a round trip (${aim(perPush <= 5 && perPush <= 3 * round.push)}), ` +
        `pull <= 5 ms (${aim(perPull <= 5)}), echo <= 2 ms (${aim(perEcho <= 2)}); ` +
        `one commit alone takes ${fmt(commit)} of each`,
    );
    const state = await control<{ head: number }>(
      server,
      "GET",
      `state?account=${account.id}`,
    );
    if (state.head !== EDITS || pulling.pulled !== EDITS)
      console.log(`  note: head ${state.head}, pulled ${pulling.pulled}`);
  } finally {
    await a.stop();
    await b.stop();
    setTransport(null);
  }
} finally {
  await server.close();
}
