// The accessibility check of the browser tests: axe-core over the page as it
// stands, failing on serious and critical violations only (minor and moderate
// ones are advice, not faults).

import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const source = readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

const FAILING = new Set(['serious', 'critical']);

/**
 * Runs axe-core in `page` and returns one line per failing node.
 * The script is evaluated through the DevTools protocol, which the page's CSP
 * does not govern, so the policy under test stays as strict as the shell's.
 */
export async function axeViolations(page) {
  const loaded = await page.evaluate(() => typeof window.axe === 'object');
  if (!loaded) await page.evaluate(await source);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), impact: n.impact, summary: n.failureSummary })),
    }));
  });
  const lines = [];
  for (const v of violations) {
    for (const n of v.nodes) {
      if (FAILING.has(n.impact ?? v.impact)) lines.push(`${v.id} (${n.impact ?? v.impact}): ${v.help} at ${n.target}\n      ${n.summary?.replace(/\n/g, ' ') ?? ''}`);
    }
  }
  return lines;
}
