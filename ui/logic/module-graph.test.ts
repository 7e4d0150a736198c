// The state is the floor every feature stands on: features import it, it imports no feature.
// A circle of imports, even of types alone, means a record lives in the wrong room.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const folder = fileURLToPath(new URL('.', import.meta.url));

/**
 * The modules of this folder that a source text imports, in any form the compiler accepts:
 * static or type-only, re-exported, for side effects, or loaded later with `import()`.
 */
function importedModules(text: string): string[] {
  const { importedFiles } = ts.preProcessFile(text, true, true);
  return importedFiles.flatMap(({ fileName }) => {
    const name = /^\.\/([\w-]+)(?:\.[jt]s)?$/.exec(fileName)?.[1];
    return name ? [name] : [];
  });
}

function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of readdirSync(folder)) {
    if (!file.endsWith('.ts') || file.endsWith('.test.ts')) continue;
    graph.set(file.slice(0, -3), importedModules(readFileSync(folder + file, 'utf8')));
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

  it('are read from every form of import', () => {
    const text = [
      "import type { AppState } from './state';",
      "import {\n  refresh,\n  type Row,\n} from './library.ts';",
      'import { batch } from "./batch";',
      "import './side-effect';",
      "export { failureText } from './failures';",
      "export type * from './page-records';",
      "const later = () => import('./update-client');",
      "import { signal } from '@preact/signals-core';",
      "import { fakeHost } from './testing/fake-host';",
      "// import { commented } from './commented';",
    ].join('\n');
    expect(importedModules(text)).toEqual([
      'state',
      'library',
      'batch',
      'side-effect',
      'failures',
      'page-records',
      'update-client',
    ]);
  });
});
