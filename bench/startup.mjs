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

function pssKb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const shownMs = [];
const pssMb = [];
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
  const pss = processes.reduce((sum, pid) => sum + pssKb(pid), 0) / 1024;
  child.kill('SIGTERM');
  await exited;
  rmSync(home.dir, { recursive: true, force: true });
  if (shown !== null) shownMs.push(shown);
  pssMb.push(pss);
  console.log(
    `run ${run + 1}: shown after ${shown === null ? 'never' : `${shown.toFixed(0)} ms`}, ` +
      `PSS ${pss.toFixed(1)} MB over ${processes.length} processes`,
  );
}
console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? 'cpu'}`);
console.log(`exec -> window shown, median of ${shownMs.length}: ${shownMs.length ? median(shownMs).toFixed(0) : '-'} ms (aim: under 1000 ms)`);
console.log(`PSS after start, median of ${pssMb.length}: ${median(pssMb).toFixed(1)} MB (aim: under 300 MB)`);
