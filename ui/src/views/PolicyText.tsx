// Renders a workspace's policy from its plain text. Only a fixed set of
// elements comes out (headings, paragraphs, bullet lists, bold); the source is
// only ever placed in text nodes, so markup in it shows as literal characters.

import type { JSX } from 'preact';

export type Inline = Array<string | { bold: string }>;
export type Block =
  | { type: 'heading'; level: 2 | 3 | 4; content: Inline }
  | { type: 'paragraph'; content: Inline }
  | { type: 'list'; items: Inline[] };

const BOLD = /\*\*(.+?)\*\*/g;
const HEADING = /^(#{1,3})\s+(\S.*)$/;
const ITEM = /^\s*-\s+(\S.*)$/;
const CONTINUATION = /^\s{2,}\S/;

/** Splits one line of text into plain and bold runs. */
export function parseInline(text: string): Inline {
  const out: Inline = [];
  let last = 0;
  for (const m of text.matchAll(BOLD)) {
    if (m.index! > last) out.push(text.slice(last, m.index));
    out.push({ bold: m[1] });
    last = m.index! + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

function joinInline(lines: Inline[]): Inline {
  const out: Inline = [];
  lines.forEach((line, i) => {
    if (i > 0) out.push(' ');
    out.push(...line);
  });
  return out;
}

export function parsePolicy(source: string): Block[] {
  const blocks: Block[] = [];
  let paragraph: Inline[] = [];
  let items: Inline[][] = [];

  const writeParagraph = () => {
    if (paragraph.length > 0) blocks.push({ type: 'paragraph', content: joinInline(paragraph) });
    paragraph = [];
  };
  const flush = () => {
    writeParagraph();
    if (items.length > 0) blocks.push({ type: 'list', items: items.map(joinInline) });
    items = [];
  };

  for (const raw of String(source ?? '').split('\n')) {
    // trimEnd, not /\s+$/: that pattern backtracks over every inner run of whitespace
    // and takes quadratic time on a long one.
    const line = raw.trimEnd();
    let m: RegExpExecArray | null;
    if ((m = HEADING.exec(line))) {
      flush();
      blocks.push({ type: 'heading', level: (m[1].length + 1) as 2 | 3 | 4, content: parseInline(m[2]) });
    } else if ((m = ITEM.exec(line))) {
      // A paragraph before the first item ends here; pending items stay one list.
      writeParagraph();
      items.push([parseInline(m[1])]);
    } else if (items.length > 0 && CONTINUATION.test(line)) {
      items[items.length - 1].push(parseInline(line.trim()));
    } else if (line.trim() === '') {
      flush();
    } else {
      if (items.length > 0) flush();
      paragraph.push(parseInline(line.trim()));
    }
  }
  flush();
  return blocks;
}

function renderInline(content: Inline) {
  return content.map((part, i) => (typeof part === 'string' ? part : <strong key={i}>{part.bold}</strong>));
}

export function PolicyText({ text }: { text: string }) {
  const blocks = parsePolicy(text);
  return (
    <div class="policy-text">
      {blocks.map((b, i): JSX.Element => {
        if (b.type === 'heading') {
          const Tag = (`h${b.level}`) as 'h2' | 'h3' | 'h4';
          return <Tag key={i}>{renderInline(b.content)}</Tag>;
        }
        if (b.type === 'paragraph') return <p key={i}>{renderInline(b.content)}</p>;
        return (
          <ul key={i}>
            {b.items.map((item, j) => <li key={j}>{renderInline(item)}</li>)}
          </ul>
        );
      })}
    </div>
  );
}
