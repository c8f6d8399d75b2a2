// Measures the program's start beside a bare web-view program, in turns, each
// run with a fresh home: the time from exec to the window being mapped (seen
// by a watcher of the X display), the timeline of marks the programs write
// (the program only in builds with its start-up marks), and the proportional
// memory (PSS) of each program and the processes it started, 3 s after its
// window was shown.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir, cpus } from 'node:os';
import { join } from 'node:path';

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const runsArg = args.indexOf('--runs');
const runs = runsArg >= 0 ? Number(args[runsArg + 1]) : quick ? 2 : 7;
const MEMORY_AFTER_SHOWN_MS = 3000;
const SHOW_TIMEOUT_MS = 20000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowNs = () => process.hrtime.bigint(); // CLOCK_MONOTONIC, as the marks

const programs = [
  { name: 'Norvel', path: process.env.NORVEL_PROGRAM },
  { name: 'bare', path: process.env.NORVEL_BARE_PROGRAM },
];

// The stages of the timeline in the order the program passes them; the
// page's own marks carry the page's names.
const stages = [
  ['configuration', 'configuration'],
  ['window', 'window'],
  ['page request', 'page request'],
  ['script parsed', 'script-start'],
  ['first command', 'first command'],
  ['first SQL load', 'first SQL load'],
  ['board drawn', 'board-drawn'],
];
// The bare program's page posts its message as the first thing it does.
const bareAliases = { 'script-start': 'script parsed' };

function freshHome() {
  const dir = mkdtempSync(join(tmpdir(), 'norvel-bench-'));
  const env = {
    HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
  };
  for (const f of Object.values(env)) mkdirSync(f, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return { dir, env };
}

// One watcher of the display for the whole benchmark: it reports each mapped
// window with the process id it carries.
function startMapWatch() {
  const watcher = spawn(process.env.NORVEL_MAP_WATCH, [], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const waiting = new Map(); // pid -> resolve
  const seen = new Map(); // pid -> ns
  let readyResolve;
  const ready = new Promise((resolve) => (readyResolve = resolve));
  createInterface({ input: watcher.stdout }).on('line', (line) => {
    if (line === 'ready') return readyResolve();
    const [kind, pid, ns] = line.split(' ');
    if (kind !== 'map' || seen.has(Number(pid))) return;
    seen.set(Number(pid), BigInt(ns));
    waiting.get(Number(pid))?.(BigInt(ns));
  });
  return {
    ready,
    mapped(pid) {
      if (seen.has(pid)) return Promise.resolve(seen.get(pid));
      return new Promise((resolve) => waiting.set(pid, resolve));
    },
    stop: () => watcher.kill(),
  };
}

function descendants(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    try {
      for (const task of readdirSync(`/proc/${out[i]}/task`)) {
        const children = readFileSync(`/proc/${out[i]}/task/${task}/children`, 'utf8').trim();
        if (children) out.push(...children.split(/\s+/).map(Number));
      }
    } catch {
      // The process ended meanwhile.
    }
  }
  return out;
}

// The proportional memory of one process, in kB: in all, and the part that
// is anonymous (heaps, JIT, graphics buffers) rather than mapped files.
function pssKb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), anon: field('Pss_Anon') };
  } catch {
    return { pss: 0, anon: 0 };
  }
}

// The program itself, or which of WebKit's helper processes.
function role(pid, root) {
  if (pid === root) return 'UI';
  try {
    const exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    const name = exe.slice(exe.lastIndexOf('/') + 1);
    if (/Network/.test(name)) return 'network';
    if (/WebProcess/.test(name)) return 'web';
    return name || 'other';
  } catch {
    return 'other';
  }
}

// WebKit processes of other programs on the machine: they share library
// pages with ours and so lower our PSS.
function otherWebKitProcesses(ours) {
  let count = 0;
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!pid || ours.includes(pid)) continue;
    try {
      if (/WebKit(Web|Network)Process/.test(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0])) count++;
    } catch {
      // The process ended meanwhile.
    }
  }
  return count;
}

const median = (values) => {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (ns) => Number(ns) / 1e6;

// One start of one program: its marks in ms after exec, the time it was
// shown, and its memory by role in MB.
async function measure(program, watch) {
  const home = freshHome();
  const marks = new Map();
  const start = nowNs();
  const child = spawn(program.path, [], {
    env: { ...process.env, ...home.env, NORVEL_STARTUP_MARKS: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  createInterface({ input: child.stderr }).on('line', (line) => {
    const match = /^norvel-startup (\d+) (.+)$/.exec(line);
    if (match && !marks.has(match[2])) marks.set(match[2], ms(BigInt(match[1]) - start));
  });
  const shownNs = await Promise.race([watch.mapped(child.pid), sleep(SHOW_TIMEOUT_MS).then(() => null)]);
  const shown = shownNs === null ? null : ms(shownNs - start);
  if (shown !== null) await sleep(Math.max(0, shown + MEMORY_AFTER_SHOWN_MS - ms(nowNs() - start)));
  const processes = descendants(child.pid);
  const memory = new Map();
  for (const pid of processes) {
    const name = role(pid, child.pid);
    const { pss, anon } = pssKb(pid);
    const sum = memory.get(name) ?? { pss: 0, anon: 0 };
    memory.set(name, {
      pss: sum.pss + pss / 1024,
      anon: sum.anon + anon / 1024,
    });
  }
  const others = otherWebKitProcesses(processes);
  child.kill('SIGTERM');
  await exited;
  rmSync(home.dir, {
    recursive: true,
    force: true,
    maxRetries: 20,
    retryDelay: 100,
  });
  return { shown, marks, memory, processes: processes.length, others };
}

const watch = startMapWatch();
await watch.ready;
const results = new Map(programs.map((p) => [p.name, []]));
let othersSeen = 0;
for (let run = 0; run < runs; run++) {
  // Turns alternate, so that neither program always starts on a machine the
  // other has just warmed.
  const order = run % 2 ? [...programs].reverse() : programs;
  for (const program of order) {
    const r = await measure(program, watch);
    othersSeen = Math.max(othersSeen, r.others);
    results.get(program.name).push(r);
    const total = [...r.memory.values()].reduce((sum, m) => sum + m.pss, 0);
    console.log(
      `run ${run + 1} ${program.name.padEnd(6)}: shown after ${r.shown === null ? 'never' : `${r.shown.toFixed(0)} ms`}, ` +
        `PSS ${total.toFixed(1)} MB over ${r.processes} processes (` +
        [...r.memory].map(([name, m]) => `${name} ${m.pss.toFixed(1)}`).join(', ') +
        ')',
    );
  }
}
watch.stop();

const [ours, bare] = programs.map((p) => results.get(p.name));
const markOf = (r, mark, aliases = {}) => r.marks.get(mark) ?? r.marks.get(aliases[mark] ?? '');
const cell = (values) => (values.length ? `${median(values).toFixed(0)} ms` : '-');
const shownOf = (list) => list.map((r) => r.shown).filter((v) => v !== null);
const pssOf = (list, only) =>
  list.map((r) => [...r.memory].filter(([name]) => !only || name === only).reduce((sum, [, m]) => sum + m.pss, 0));

console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? 'cpu'}`);
console.log(`start-up timeline, ms after exec, medians of ${runs} interleaved runs:`);
console.log(`  ${'stage'.padEnd(16)}${'Norvel'.padStart(10)}${'bare'.padStart(10)}`);
console.log(`  ${'exec'.padEnd(16)}${'0 ms'.padStart(10)}${'0 ms'.padStart(10)}`);
for (const [label, mark] of stages) {
  const a = ours.map((r) => markOf(r, mark)).filter((v) => v !== undefined);
  const b = bare.map((r) => markOf(r, mark, bareAliases)).filter((v) => v !== undefined);
  console.log(`  ${label.padEnd(16)}${cell(a).padStart(10)}${cell(b).padStart(10)}`);
}
console.log(`  ${'shown'.padEnd(16)}${cell(shownOf(ours)).padStart(10)}${cell(shownOf(bare)).padStart(10)}`);
// Every other mark the programs wrote (temporary marks placed while looking
// for where the time goes), in the order of their medians.
if (args.includes('--all-marks')) {
  for (const [name, list] of [
    ['Norvel', ours],
    ['bare', bare],
  ]) {
    const known = new Set(stages.map(([, mark]) => mark));
    const names = new Set(list.flatMap((r) => [...r.marks.keys()]).filter((m) => !known.has(m)));
    const rows = [...names].map((m) => [m, median(list.map((r) => r.marks.get(m)).filter((v) => v !== undefined))]);
    for (const [mark, at] of rows.sort((a, b) => a[1] - b[1])) {
      console.log(`    ${name} ${mark.padEnd(28)}${`${at.toFixed(0)} ms`.padStart(10)}`);
    }
  }
}
if (!ours.some((r) => r.marks.size)) {
  console.log('  (this build has no start-up marks: configure with -DNORVEL_STARTUP_MARKS=ON for the stages)');
}

const ratio = (a, b) => (Number.isFinite(a / b) ? `${(a / b).toFixed(2)}×` : '-');
const shownRatio = ratio(median(shownOf(ours)), median(shownOf(bare)));
console.log(
  `exec -> window shown: Norvel ${cell(shownOf(ours))}, bare ${cell(shownOf(bare))}, ratio ${shownRatio} (aim: at most 1.20×)`,
);
const pssLine = (only) => {
  const a = median(pssOf(ours, only));
  const b = median(pssOf(bare, only));
  return `Norvel ${a.toFixed(1)} MB, bare ${b.toFixed(1)} MB, ratio ${ratio(a, b)}`;
};
console.log(`PSS ${MEMORY_AFTER_SHOWN_MS / 1000} s after shown: ${pssLine()} (aim: at most 1.15×)`);
// The anonymous part shares no pages with other processes, so it holds
// still where the whole PSS moves with whatever else maps the same files.
const anonOf = (list) => median(list.map((r) => [...r.memory.values()].reduce((sum, m) => sum + m.anon, 0)));
console.log(
  `  of which anonymous: Norvel ${anonOf(ours).toFixed(1)} MB, bare ${anonOf(bare).toFixed(1)} MB, ` +
    `ratio ${ratio(anonOf(ours), anonOf(bare))}`,
);
for (const name of ['UI', 'network', 'web']) {
  const anon = (list) =>
    median(list.map((r) => r.memory.get(name)?.anon ?? 0))
      .toFixed(1)
      .concat(' MB');
  console.log(`  ${name}: ${pssLine(name)}; anonymous: Norvel ${anon(ours)}, bare ${anon(bare)}`);
}
if (othersSeen > 0) {
  console.log(`note: ${othersSeen} WebKit processes of other programs were running; shared pages lower these figures`);
}
