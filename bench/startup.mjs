// Measures the program's start: exec -> window "main" viewable (polled on the
// X server), then the PSS of the program and every process it started.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir, cpus } from 'node:os';
import { join } from 'node:path';

const args = process.argv.slice(2);
const quick = args.includes('--quick');
const runsArg = args.indexOf('--runs');
const runs = runsArg >= 0 ? Number(args[runsArg + 1]) : quick ? 2 : 7;
const program = process.env.NORVEL_PROGRAM;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

function viewable(pid) {
  try {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '^Norvel$'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    return ids.trim().length > 0;
  } catch {
    return false;
  }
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
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const shownMs = [];
const pssMb = [];
const byRole = new Map(); // role -> { pss: [MB per run], anon: [MB per run] }
let othersSeen = 0;
for (let run = 0; run < runs; run++) {
  const home = freshHome();
  const start = process.hrtime.bigint();
  const child = spawn(program, [], { env: { ...process.env, ...home.env }, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let shown = null;
  while (shown === null && (process.hrtime.bigint() - start) / 1000000n < 20000n) {
    if (viewable(child.pid)) shown = Number(process.hrtime.bigint() - start) / 1e6;
    else await sleep(5);
  }
  await sleep(1500); // let the page settle before memory is read
  const processes = descendants(child.pid);
  const perRole = new Map();
  for (const pid of processes) {
    const name = role(pid, child.pid);
    const { pss, anon } = pssKb(pid);
    const sum = perRole.get(name) ?? { pss: 0, anon: 0 };
    perRole.set(name, { pss: sum.pss + pss / 1024, anon: sum.anon + anon / 1024 });
  }
  const pss = [...perRole.values()].reduce((sum, r) => sum + r.pss, 0);
  othersSeen = Math.max(othersSeen, otherWebKitProcesses(processes));
  for (const [name, r] of perRole) {
    const series = byRole.get(name) ?? { pss: [], anon: [] };
    series.pss.push(r.pss);
    series.anon.push(r.anon);
    byRole.set(name, series);
  }
  child.kill('SIGTERM');
  await exited;
  rmSync(home.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  if (shown !== null) shownMs.push(shown);
  pssMb.push(pss);
  console.log(
    `run ${run + 1}: shown after ${shown === null ? 'never' : `${shown.toFixed(0)} ms`}, ` +
      `PSS ${pss.toFixed(1)} MB over ${processes.length} processes (` +
      [...perRole].map(([name, r]) => `${name} ${r.pss.toFixed(1)}`).join(', ') +
      ')',
  );
}
console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? 'cpu'}`);
console.log(`exec -> window shown, median of ${shownMs.length}: ${shownMs.length ? median(shownMs).toFixed(0) : '-'} ms (aim: under 1000 ms)`);
console.log(`PSS after start, median of ${pssMb.length}: ${median(pssMb).toFixed(1)} MB (aim: under 300 MB)`);
for (const [name, series] of byRole) {
  console.log(
    `  ${name}: PSS ${median(series.pss).toFixed(1)} MB, of which anonymous ${median(series.anon).toFixed(1)} MB` +
      (series.pss.length < pssMb.length ? ` (present in ${series.pss.length} of ${pssMb.length} runs)` : ''),
  );
}
if (othersSeen > 0) {
  console.log(`note: ${othersSeen} WebKit processes of other programs were running; shared pages lower these figures`);
}
