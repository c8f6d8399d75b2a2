// Driver of bench-host.sh: starts the test host in a temporary data folder,
// measures round trips through it and the same statements in the sqlite3
// command-line tool on the same file.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { randomUUID } from 'node:crypto';

const [hostPath, ...flags] = process.argv.slice(2);
const quick = flags.includes('--quick');
const INSERTS = quick ? 200 : 2000;
const TASKS = quick ? 200 : 2000;
const SUBTASKS_PER_TASK = 4;
const SELECT_ROUNDS = quick ? 5 : 20;

const home = mkdtempSync(join(tmpdir(), 'norvel-bench-'));
const file = join(home, 'local.tavlo.prototype', 'notes.db');
const host = spawn(hostPath, [], {
  env: { ...process.env, XDG_DATA_HOME: home },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const waiting = new Map();
let nextId = 1;
createInterface({ input: host.stdout }).on('line', (line) => {
  const reply = JSON.parse(line);
  const done = waiting.get(reply.id);
  waiting.delete(reply.id);
  if (reply.ok) done.resolve(reply.value);
  else done.reject(new Error(reply.error));
});

function call(cmd, args) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    host.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
  });
}

const nanos = () => process.hrtime.bigint();
const micros = (ns) => Number(ns) / 1000;
function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return { median: percentile(sorted, 50), p95: percentile(sorted, 95) };
}
const fmt = (us) => (us >= 1000 ? `${(us / 1000).toFixed(2)} ms` : `${us.toFixed(1)} µs`);

function sqliteCli(input, args = []) {
  const start = nanos();
  execFileSync('sqlite3', [...args, file], { input, stdio: ['pipe', 'ignore', 'inherit'] });
  return micros(nanos() - start);
}

// A create_task command as the front end writes it.
function createTaskCommand(index, subtasks) {
  const id = randomUUID();
  const at = new Date(Date.UTC(2024, 2, 1, 1, 0, 0, index)).toISOString();
  const task = {
    id, title: `task ${index}`, body: '', category: null, due_date: null,
    scheduled_date: null, important: 0, urgent: 0, completed: 0, sort_order: index,
    created_at: at, updated_at: at,
    subtasks: Array.from({ length: subtasks }, (_, k) => ({
      id: randomUUID(), task_id: id, title: `sub ${k}`, completed: 0, sort_order: k, created_at: at,
    })),
  };
  return [randomUUID(), 'create_task', id, null, JSON.stringify(task), '2024-03-01', at];
}

const INSERT =
  'INSERT INTO local_task_commands (operation_id, kind, task_id, subtask_id, payload, local_date, ' +
  'occurred_at) VALUES ($1, $2, $3, $4, $5, $6, $7)';
const sqlText = (v) => (v === null ? 'NULL' : `'${String(v).replaceAll("'", "''")}'`);
const literalInsert = (values) =>
  INSERT.replace(/\$(\d)/g, (_, n) => sqlText(values[Number(n) - 1])) + ';';

const LOAD_TASKS = 'SELECT * FROM tasks ORDER BY sort_order, created_at DESC, id';
const LOAD_SUBTASKS = 'SELECT * FROM subtasks ORDER BY task_id, sort_order, created_at, id';

try {
  await call('plugin:sql|load', { db: 'sqlite:notes.db' });

  // The board's loading SELECTs over TASKS tasks with four subtasks each,
  // written as commands in one transaction so the triggers build the rows.
  const fill = ['PRAGMA foreign_keys = ON;', 'BEGIN;'];
  for (let i = 0; i < TASKS; i++) fill.push(literalInsert(createTaskCommand(i, SUBTASKS_PER_TASK)));
  fill.push('COMMIT;');
  sqliteCli(fill.join('\n'));
  const [{ n: subtaskRows }] = await call('plugin:sql|select', {
    db: 'sqlite:notes.db', query: 'SELECT count(*) AS n FROM subtasks', values: [],
  });

  console.log(`Test host round trips (${quick ? 'quick' : 'full'} run)`);
  console.log(`SELECT over ${TASKS} tasks with ${subtaskRows} subtasks, ${SELECT_ROUNDS} rounds:`);
  const cliStart = summary(
    Array.from({ length: SELECT_ROUNDS }, () => sqliteCli('', ['-cmd', 'SELECT 1'])),
  ).median;
  for (const query of [LOAD_TASKS, LOAD_SUBTASKS]) {
    const host = [];
    for (let r = 0; r < SELECT_ROUNDS; r++) {
      const start = nanos();
      await call('plugin:sql|select', { db: 'sqlite:notes.db', query, values: [] });
      host.push(micros(nanos() - start));
    }
    const cli = [];
    for (let r = 0; r < SELECT_ROUNDS; r++) cli.push(sqliteCli(`.mode json\n${query};\n`));
    const h = summary(host).median;
    const c = summary(cli).median;
    console.log(`  ${query}`);
    console.log(
      `    test host ${fmt(h)} median | sqlite3 CLI ${fmt(c)} median ` +
        `(${fmt(Math.max(c - cliStart, 0))} after its ${fmt(cliStart)} start) | ` +
        `ratio host/CLI-after-start ${(h / Math.max(c - cliStart, 1)).toFixed(2)}`,
    );
  }

  // One command-row INSERT per round trip.
  const host = [];
  for (let i = 0; i < INSERTS; i++) {
    const values = createTaskCommand(TASKS + i, 2);
    const start = nanos();
    await call('plugin:sql|execute', { db: 'sqlite:notes.db', query: INSERT, values });
    host.push(micros(nanos() - start));
  }
  const statements = Array.from({ length: INSERTS }, (_, i) =>
    literalInsert(createTaskCommand(TASKS + INSERTS + i, 2)),
  );
  const cliTotal = sqliteCli(['PRAGMA foreign_keys = ON;', ...statements].join('\n'));
  const cliEach = Math.max(cliTotal - cliStart, 0) / INSERTS;
  const h = summary(host);
  console.log(`INSERT INTO local_task_commands (create_task, 2 subtasks), ${INSERTS} calls:`);
  console.log(
    `  test host median ${fmt(h.median)}, 95th percentile ${fmt(h.p95)} per round trip | ` +
      `sqlite3 CLI ${fmt(cliEach)} per statement (${INSERTS} in one process, autocommit) | ` +
      `ratio host median/CLI ${(h.median / Math.max(cliEach, 1)).toFixed(2)}`,
  );
} finally {
  host.stdin.end();
  await new Promise((resolve) => host.on('close', resolve));
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}
