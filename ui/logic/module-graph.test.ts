// The state is the floor every feature stands on: features import it, it imports no feature.
// A circle of imports, even of types alone, means a record lives in the wrong room.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const folder = fileURLToPath(new URL('.', import.meta.url));

function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of readdirSync(folder)) {
    if (!file.endsWith('.ts') || file.endsWith('.test.ts')) continue;
    const text = readFileSync(folder + file, 'utf8');
    const imported = [...text.matchAll(/from '\.\/([\w-]+)'/g)].flatMap((match) => (match[1] ? [match[1]] : []));
    graph.set(file.slice(0, -3), imported);
  }
  return graph;
}

/** The first circle found, as the modules along it, or null. */
function firstCircle(graph: Map<string, string[]>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (module: string): string[] | null => {
    const at = path.indexOf(module);
    if (at >= 0) return [...path.slice(at), module];
    if (done.has(module)) return null;
    path.push(module);
    for (const next of graph.get(module) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    done.add(module);
    return null;
  };
  for (const module of graph.keys()) {
    const circle = visit(module);
    if (circle) return circle;
  }
  return null;
}

describe('page logic modules', () => {
  it('import one another without a circle', () => {
    const graph = importGraph();
    expect(graph.get('state')).toBeDefined();
    expect(firstCircle(graph)?.join(' -> ') ?? null).toBeNull();
  });

  it('would name a circle', () => {
    const graph = new Map([
      ['state', ['records']],
      ['records', []],
      ['feature', ['state']],
    ]);
    expect(firstCircle(graph)).toBeNull();
    graph.set('state', ['records', 'feature']);
    expect(firstCircle(graph)).toEqual(['state', 'feature', 'state']);
  });
});
