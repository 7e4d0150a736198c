// Checks a WebView2 double transcript against the expectations in its scenario file (the lines
// with "expect"). A transcript with a fault fails unless the scenario expects that fault.
// Usage: node check_transcript.mjs SCENARIO TRANSCRIPT PAGE_DIR
import { createHash } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const [scenarioFile, transcriptFile, pageDir] = process.argv.slice(2);
const jsonLines = (file) =>
  readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
const expectations = jsonLines(scenarioFile).filter((line) => 'expect' in line);
const transcript = jsonLines(transcriptFile);
const failures = [];

// Every member of pattern is in line with an equal value; a text starting with '*' matches by
// its ending. The double's waits match the same way.
function matches(line, pattern) {
  if (pattern !== null && typeof pattern === 'object' && !Array.isArray(pattern)) {
    if (line === null || typeof line !== 'object') return false;
    return Object.entries(pattern).every(([key, value]) => key in line && matches(line[key], value));
  }
  if (typeof pattern === 'string' && typeof line === 'string' && pattern.startsWith('*')) {
    return line.endsWith(pattern.slice(1));
  }
  return JSON.stringify(line) === JSON.stringify(pattern);
}

// The lines between two labelled steps (each the first step line with that label).
function window(expectation) {
  const at = (label) => {
    const index = transcript.findIndex((line) => 'step' in line && line.label === label);
    if (index < 0) failures.push(`no step labelled "${label}" ran`);
    return index;
  };
  const from = expectation.after ? at(expectation.after) + 1 : 0;
  const to = expectation.before ? at(expectation.before) : transcript.length;
  return transcript.slice(from, to < 0 ? transcript.length : to);
}

// The Linux window's content types, by ending.
const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
  '.ico': 'image/x-icon',
};

// The page build's file that answers a path, as the host picks it: the path, then with ".html",
// then with "/index.html", and finally the page itself (a browser asks for /favicon.ico).
// The build's file for a path, the page for a route, and nothing for a file the build lacks.
function pageFileFor(path) {
  const wanted = path === '/' ? '/index.html' : path;
  const folder = wanted.replace(/\/$/, '');
  const candidates = [wanted, `${wanted}.html`, `${folder}/index.html`];
  const found = candidates.find((name) => statSync(join(pageDir, name), { throwIfNoEntry: false })?.isFile());
  if (found) return found;
  return folder.slice(folder.lastIndexOf('/') + 1).includes('.') ? undefined : '/index.html';
}

const checks = {
  exit(expectation) {
    const exit = transcript.find((line) => 'exit' in line);
    if (!exit) return failures.push('the transcript has no exit line');
    if (exit.exit !== expectation.status) {
      failures.push(`halvane-hub.exe ended with ${exit.exit} (124: still running at the timeout), not ${expectation.status}`);
    }
    if ('stderr' in expectation && exit.stderr.trimEnd() !== expectation.stderr) {
      failures.push(`standard error was ${JSON.stringify(exit.stderr)}, not ${JSON.stringify(expectation.stderr)}`);
    }
  },
  order(expectation) {
    let from = 0;
    for (const pattern of expectation.lines) {
      const index = transcript.findIndex((line, i) => i >= from && matches(line, pattern));
      if (index < 0) return failures.push(`no ${JSON.stringify(pattern)} after line ${from} (order)`);
      from = index + 1;
    }
  },
  line(expectation) {
    const found = window(expectation).filter((line) => matches(line, expectation.match)).length;
    const wanted = expectation.count;
    if (wanted === undefined ? found === 0 : found !== wanted) {
      failures.push(`${found} lines ${JSON.stringify(expectation.match)}${where(expectation)}, expected ${wanted ?? 'at least one'}`);
    }
  },
  no_line(expectation) {
    const found = window(expectation).find((line) => matches(line, expectation.match));
    if (found) failures.push(`unexpected ${JSON.stringify(found)}${where(expectation)}`);
  },
  served() {
    const fetched = transcript.filter((line) => 'fetch' in line);
    const paths = fetched.map((line) => new URL(line.fetch).pathname);
    if (!paths.includes('/index.html') || !paths.some((p) => p.endsWith('.js')) || !paths.some((p) => p.endsWith('.css'))) {
      failures.push(`the start page and its script and style were not all fetched: ${paths.join(', ')}`);
    }
    for (const [i, line] of fetched.entries()) {
      const served = pageFileFor(paths[i]);
      if (served === undefined) {
        if (line.status !== 404) failures.push(`${paths[i]} is no file of the build, yet served as ${JSON.stringify(line)}`);
        continue;
      }
      const file = readFileSync(join(pageDir, served));
      const type = contentTypes[served.slice(served.lastIndexOf('.'))] ?? 'application/octet-stream';
      const digest = createHash('sha256').update(file).digest('hex');
      if (line.status !== 200 || line.content_type !== type || line.bytes !== file.length || line.sha256 !== digest) {
        failures.push(`${paths[i]} served as ${JSON.stringify(line)}; expected 200, ${type}, ${file.length} bytes, sha256 ${digest}`);
      }
    }
  },
  answers(expectation) {
    const ids = expectation.answers.map((answer) => answer.id);
    const posted = transcript
      .filter((line) => line.call === 'PostWebMessageAsJson' && line.json?.kind === 'reply' && ids.includes(line.json.id))
      .map((line) => line.json);
    if (JSON.stringify(posted.map((reply) => reply.id)) !== JSON.stringify(ids)) {
      failures.push(`answers came as ${JSON.stringify(posted.map((reply) => reply.id))}, expected ${JSON.stringify(ids)}`);
      return;
    }
    expectation.answers.forEach((answer, i) => {
      if (!matches(posted[i], answer)) failures.push(`answer ${JSON.stringify(posted[i])} is not ${JSON.stringify(answer)}`);
    });
  },
  fault() {}, // counted below
};

function where(expectation) {
  return (expectation.after ? ` after "${expectation.after}"` : '') + (expectation.before ? ` before "${expectation.before}"` : '');
}

for (const expectation of expectations) {
  const check = checks[expectation.expect];
  if (!check) failures.push(`unknown expectation ${JSON.stringify(expectation)}`);
  else check(expectation);
}
const allowed = expectations.filter((e) => e.expect === 'fault').map((e) => e.rule);
for (const line of transcript.filter((line) => 'fault' in line)) {
  if (!allowed.includes(line.fault)) failures.push(`fault: ${line.fault}: ${line.detail}`);
}
for (const rule of allowed) {
  if (!transcript.some((line) => line.fault === rule)) failures.push(`the double saw no "${rule}" fault`);
}

if (failures.length > 0) {
  console.log(failures.join('\n'));
  process.exit(1);
}
console.log(`${scenarioFile}: ${expectations.length} expectations met, no faults`);
