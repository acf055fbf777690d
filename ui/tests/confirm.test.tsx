import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { useConfirm, type ConfirmRequest } from '../src/components/confirm';
import { confirmation } from './helpers';

const question: ConfirmRequest = { title: 'Delete this thing?', detail: 'It cannot come back.', action: 'Delete thing' };

function Harness({ answers }: { answers: boolean[] }) {
  const c = useConfirm();
  return (
    <div>
      <button onClick={async () => answers.push(await c.ask(question))}>Ask</button>
      <button onClick={async () => answers.push(await c.ask({ ...question, title: 'Another?' }))}>Ask again</button>
      <button onClick={c.cancel}>Withdraw</button>
      {c.dialog}
    </div>
  );
}

function open() {
  const answers: boolean[] = [];
  render(<Harness answers={answers} />);
  const ask = screen.getByText('Ask');
  ask.focus();
  fireEvent.click(ask);
  return { answers, ask };
}

const settle = () => act(async () => undefined);

describe('in-page confirmation', () => {
  it('is a modal alert dialog named by its question, with the safe choice focused', () => {
    open();
    const c = confirmation();
    expect(c.dialog.getAttribute('role')).toBe('alertdialog');
    expect(c.dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(c.dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Delete this thing?');
    expect(document.getElementById(c.dialog.getAttribute('aria-describedby')!)!.textContent).toBe('It cannot come back.');
    expect(c.action.textContent).toBe('Delete thing');
    expect(document.activeElement).toBe(c.cancel);
  });

  it.each([
    ['the action', (c: ReturnType<typeof confirmation>) => fireEvent.click(c.action), true],
    ['Cancel', (c: ReturnType<typeof confirmation>) => fireEvent.click(c.cancel), false],
    ['Escape', (c: ReturnType<typeof confirmation>) => fireEvent.keyDown(c.cancel, { key: 'Escape' }), false],
    ['the engine\'s close request', (c: ReturnType<typeof confirmation>) => fireEvent(c.dialog, new Event('cancel', { cancelable: true })), false],
  ])('answered by %s: resolves %s, closes, and gives the focus back', async (_, answer, ok) => {
    const { answers, ask } = open();
    answer(confirmation());
    await settle();
    expect(answers).toEqual([ok]);
    expect(document.querySelector('dialog')).toBeNull();
    expect(document.activeElement).toBe(ask);
  });

  it('keeps Escape from the page\'s own key handlers', async () => {
    const onKey = vi.fn();
    window.addEventListener('keydown', onKey);
    try {
      open();
      fireEvent.keyDown(confirmation().cancel, { key: 'Escape' });
      await settle();
      expect(onKey).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', onKey);
    }
  });

  it.each([
    ['Tab on the last button', 'action', false, 'cancel'],
    ['Shift+Tab on the first button', 'cancel', true, 'action'],
  ])('keeps the focus inside: %s wraps around', (_, from, shiftKey, to) => {
    open();
    const c = confirmation();
    const start = from === 'action' ? c.action : c.cancel;
    start.focus();
    const ev = fireEvent.keyDown(start, { key: 'Tab', shiftKey });
    expect(ev).toBe(false); // the browser's own move is cancelled
    expect(document.activeElement).toBe(to === 'action' ? c.action : c.cancel);
  });

  it('lets Tab move on normally between the two buttons', () => {
    open();
    const c = confirmation();
    expect(fireEvent.keyDown(c.cancel, { key: 'Tab' })).toBe(true);
  });

  it('a newer question replaces an open one, which counts as declined', async () => {
    const { answers } = open();
    fireEvent.click(screen.getByText('Ask again'));
    await settle();
    expect(answers).toEqual([false]);
    expect(document.querySelectorAll('dialog').length).toBe(1);
    expect(confirmation().text).toContain('Another?');
    fireEvent.click(confirmation().action);
    await settle();
    expect(answers).toEqual([false, true]);
  });

  it('can be withdrawn by the view', async () => {
    const { answers } = open();
    fireEvent.click(screen.getByText('Withdraw'));
    await settle();
    expect(answers).toEqual([false]);
    expect(document.querySelector('dialog')).toBeNull();
  });
});
