// The pages run only the program's script files: the window's policy refuses inline script,
// so no page may rely on it. No inline <script>, no handler attribute in the markup or in
// the markup the scripts build, no javascript: address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const UI = new URL('../../ui/', import.meta.url).pathname;

function files(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'vendor') out.push(...files(path));
    } else if (/\.(html|js)$/.test(name)) {
      out.push(path);
    }
  }
  return out;
}

test('no page depends on inline script', () => {
  const found = [];
  const checked = files(UI);
  assert.ok(checked.some((f) => f.endsWith('index.html')) && checked.some((f) => f.endsWith('montar.js')));
  for (const file of checked) {
    const text = readFileSync(file, 'utf8');
    const where = relative(UI, file);
    for (const m of text.matchAll(/<script\b[^>]*>/gi)) if (!/\ssrc\s*=/.test(m[0])) found.push(`${where}: ${m[0]}`);
    for (const m of text.matchAll(/<[a-z][^<>]*?\son[a-z]+\s*=/gi)) found.push(`${where}: ${m[0]}`);
    for (const m of text.matchAll(/javascript:/gi)) found.push(`${where}: ${m[0]}`);
  }
  assert.deepEqual(found, []);
});
