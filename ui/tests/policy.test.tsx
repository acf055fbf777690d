import { render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { parseInline, parsePolicy, PolicyText } from '../src/views/PolicyText';

describe('parsePolicy', () => {
  it.each([
    ['headings by level, capped at four', '# One\n## Two\n### Three', [
      { type: 'heading', level: 2, content: ['One'] },
      { type: 'heading', level: 3, content: ['Two'] },
      { type: 'heading', level: 4, content: ['Three'] },
    ]],
    ['four hashes stay in the paragraph', 'Intro\n#### Not a heading', [
      { type: 'paragraph', content: ['Intro', ' ', '#### Not a heading'] },
    ]],
    ['a hash without space is text', '#hashtag', [{ type: 'paragraph', content: ['#hashtag'] }]],
    ['paragraph lines join with spaces; blank lines split', 'a  \n b\n\n\nc', [
      { type: 'paragraph', content: ['a', ' ', 'b'] },
      { type: 'paragraph', content: ['c'] },
    ]],
    ['an indented line continues the last item; indented dashes stay in the list', '- one\n   more\n  - two', [
      { type: 'list', items: [['one', ' ', 'more'], ['two']] },
    ]],
    ['a plain line after a list starts a paragraph after it', '- one\nafter', [
      { type: 'list', items: [['one']] },
      { type: 'paragraph', content: ['after'] },
    ]],
    ['a paragraph before an item is written first', 'lead\n- one\n- two', [
      { type: 'paragraph', content: ['lead'] },
      { type: 'list', items: [['one'], ['two']] },
    ]],
    ['an indented line without a list is a paragraph', '   spaced', [{ type: 'paragraph', content: ['spaced'] }]],
    ['a heading ends a list', '- a\n# H', [
      { type: 'list', items: [['a']] },
      { type: 'heading', level: 2, content: ['H'] },
    ]],
    ['a lone dash is text', '-', [{ type: 'paragraph', content: ['-'] }]],
    ['windows line ends', 'a\r\n\r\nb\r\n', [
      { type: 'paragraph', content: ['a'] },
      { type: 'paragraph', content: ['b'] },
    ]],
    ['empty text', '', []],
    // Took minutes when trailing whitespace was stripped with a backtracking pattern.
    ['a long run of whitespace inside a line', `a${' '.repeat(200_000)}b\t`, [
      { type: 'paragraph', content: [`a${' '.repeat(200_000)}b`] },
    ]],
  ])('%s', (_, source, blocks) => expect(parsePolicy(source)).toEqual(blocks));
});

describe('parseInline', () => {
  it.each([
    ['shortest match', '**a** and **b**', [{ bold: 'a' }, ' and ', { bold: 'b' }]],
    ['unpaired stars stay', 'x ** y', ['x ** y']],
    ['four stars are not bold', '****', ['****']],
    ['inside text', 'keep **this** safe', ['keep ', { bold: 'this' }, ' safe']],
  ])('%s', (_, text, want) => expect(parseInline(text)).toEqual(want));
});

describe('PolicyText', () => {
  it('shows markup from the source as literal characters', () => {
    const src = '<img src=x onerror="alert(1)"> & <b>not bold</b>\n- <script>x</script>\n# **T&C** "quoted"';
    const { container } = render(<PolicyText text={src} />);
    expect(container.querySelector('img, b, script')).toBeNull();
    expect(container.querySelector('p')!.textContent).toBe('<img src=x onerror="alert(1)"> & <b>not bold</b>');
    expect(container.querySelector('li')!.textContent).toBe('<script>x</script>');
    const h2 = container.querySelector('h2')!;
    expect(h2.querySelector('strong')!.textContent).toBe('T&C');
    expect(h2.textContent).toBe('T&C "quoted"');
  });

  it('renders only the fixed set of elements', () => {
    const { container } = render(<PolicyText text={'# A\n## B\n### C\ntext **bold**\n- item'} />);
    const tags = [...container.querySelectorAll('.policy-text *')].map((e) => e.tagName.toLowerCase());
    expect(tags).toEqual(['h2', 'h3', 'h4', 'p', 'strong', 'ul', 'li']);
  });
});
