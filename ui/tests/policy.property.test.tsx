// A fuzz loop over the policy renderer: the text comes from the server, so any text must
// render, quickly, as the fixed set of elements, showing every character of the source
// other than whitespace and the markup characters, in order.
import { render } from '@testing-library/preact';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { type Block, type Inline, parsePolicy, PolicyText } from '../src/views/PolicyText';

const piece = fc.oneof(
  {
    weight: 12,
    arbitrary: fc.constantFrom('#', '##', '###', '####', '-', '- ', '  - ', '**', '*', ' ', '  ', '\t', '\r',
      '\n', '\n\n', '\r\n', '\u00a0', '\u2028', '\ufeff', '<b>', '</b>', '&amp;', '<img src=x onerror=alert(1)>',
      'a', 'Word', '\u00e9\u6f22'),
  },
  { weight: 4, arbitrary: fc.string({ unit: 'binary', maxLength: 8 }) },
  // Long runs: what makes a backtracking pattern take quadratic time.
  {
    weight: 1,
    arbitrary: fc
      .tuple(fc.constantFrom(' ', '\t', '\u3000', '*', '#', '-', 'a'), fc.integer({ min: 100, max: 20_000 }))
      .map(([c, n]) => c.repeat(n)),
  },
);
const policySource = fc.array(piece, { maxLength: 40 }).map((parts) => parts.join(''));

// What a reader sees once whitespace and the markup characters are left out.
const visible = (s: string) => s.replace(/[\s#*-]/g, '');

const inlineText = (content: Inline) => content.map((p) => (typeof p === 'string' ? p : p.bold)).join('');
const blockText = (b: Block) =>
  b.type === 'list' ? b.items.map(inlineText).join('\n') : inlineText(b.content);

const ALLOWED = new Set(['h2', 'h3', 'h4', 'p', 'strong', 'ul', 'li']);

// TQ_FUZZ_RUNS=20000 npx vitest run tests/policy.property.test.tsx runs the loop longer.
const runs = Number(process.env.TQ_FUZZ_RUNS) || 300;
const timeout = 60_000 + runs * 200;
// Lets the test worker answer its runner now and then during a long loop.
let step = 0;
const breathe = () => (++step % 200 === 0 ? new Promise((r) => setTimeout(r, 0)) : Promise.resolve());

describe('PolicyText over generated text', () => {
  it('parses any text into blocks that keep every visible character in order', async () => {
    await fc.assert(
      fc.asyncProperty(policySource, async (source) => {
        const blocks = parsePolicy(source);
        expect(visible(blocks.map(blockText).join(''))).toBe(visible(source));
        await breathe();
      }),
      { numRuns: runs },
    );
  }, timeout);

  it('renders any text as the fixed set of elements, without attributes, showing its text', async () => {
    await fc.assert(
      fc.asyncProperty(policySource, async (source) => {
        const { container, unmount } = render(<PolicyText text={source} />);
        const root = container.firstElementChild!;
        expect(root.getAttributeNames()).toEqual(['class']);
        for (const el of root.querySelectorAll('*')) {
          expect(ALLOWED.has(el.tagName.toLowerCase())).toBe(true);
          expect(el.getAttributeNames()).toEqual([]);
        }
        expect(visible(root.textContent ?? '')).toBe(visible(source));
        unmount();
        await breathe();
      }),
      { numRuns: Math.ceil(runs / 3) },
    );
  }, timeout);
});
