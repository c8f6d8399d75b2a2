// @vitest-environment node
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The page's modules import one way: no module reaches, through any chain of
// imports (types included), back to itself. A circle would tie the floors
// together (account → sync → board → shell → native), so that none could be
// read, tested or changed without the ones above it.

const SRC = dirname(fileURLToPath(import.meta.url));
const SPECIFIER = /(?:^|[;\s])(?:import|export)\s[^'"`;]*?from\s*['"]([^'"]+)['"]|\bimport\s*\(?\s*['"]([^'"]+)['"]/g;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|vue)$/.test(name) ? [path] : [];
  });
}

/** The source files a file imports, found the way the bundler finds them. */
export function importsOf(file: string, text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(SPECIFIER)) {
    const specifier = match[1] ?? match[2];
    if (!specifier.startsWith('.')) continue;
    const target = resolve(dirname(file), specifier);
    const candidate = [target, `${target}.ts`, `${target}.vue`, join(target, 'index.ts')].find(
      (path) => existsSync(path) && statSync(path).isFile(),
    );
    if (candidate) found.push(candidate);
  }
  return found;
}

/** Every circle of imports, each as the chain of files that closes it. */
export function importCircles(graph: Map<string, string[]>): string[][] {
  const circles: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 'open') circles.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of graph.keys()) if (!state.has(file)) visit(file);
  return circles;
}

describe('imports under web/src', () => {
  it('find a circle where there is one', () => {
    const graph = new Map([
      ['a', ['b']],
      ['b', ['c']],
      ['c', ['a', 'd']],
      ['d', []],
    ]);
    expect(importCircles(graph)).toEqual([['a', 'b', 'c', 'a']]);
    const text = "import type { T } from './board/types';\nexport { y } from 'vue';\nconst z = import('./native');";
    expect(importsOf(join(SRC, 'x.ts'), text)).toEqual([join(SRC, 'board/types.ts'), join(SRC, 'native/index.ts')]);
  });

  it('form no circle', () => {
    const graph = new Map(sources(SRC).map((file) => [file, importsOf(file, readFileSync(file, 'utf8'))]));
    const circles = importCircles(graph).map((chain) => chain.map((file) => relative(SRC, file)).join(' → '));
    expect(circles).toEqual([]);
  });
});
