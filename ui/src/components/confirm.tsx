// In-page confirmation: a modal dialog in the page's own design instead of the
// browser's script dialog, which looks foreign inside the agent's windows.

import type { VNode } from 'preact';
import { useCallback, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface ConfirmRequest {
  /** The question; also the dialog's accessible name. */
  title: string;
  /** What follows from the answer, when the question alone does not say. */
  detail?: string;
  /** The confirming button, named by what it does ("Delete entry"), never "OK". */
  action: string;
}

export interface Confirm {
  /** The dialog while a question is open, to be rendered by the view; otherwise null. */
  dialog: VNode | null;
  /** Opens the dialog; resolves true when the action was chosen, false when cancelled. */
  ask: (request: ConfirmRequest) => Promise<boolean>;
  /** Cancels an open question (for one whose subject went away meanwhile). */
  cancel: () => void;
}

interface Pending {
  request: ConfirmRequest;
  resolve: (ok: boolean) => void;
  seq: number;
}

export function useConfirm(): Confirm {
  const [pending, setPending] = useState<Pending | null>(null);
  const current = useRef<Pending | null>(null);
  const seq = useRef(0);

  const settle = useCallback((ok: boolean) => {
    const p = current.current;
    if (!p) return;
    current.current = null;
    setPending(null);
    p.resolve(ok);
  }, []);

  const ask = useCallback(
    (request: ConfirmRequest) =>
      new Promise<boolean>((resolve) => {
        // One question at a time: a newer one replaces (and declines) the older.
        settle(false);
        current.current = { request, resolve, seq: ++seq.current };
        setPending(current.current);
      }),
    [settle],
  );

  const cancel = useCallback(() => settle(false), [settle]);

  const dialog = pending ? <ConfirmDialog key={pending.seq} request={pending.request} onAnswer={settle} /> : null;
  return { dialog, ask, cancel };
}

const FOCUSABLE = 'button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled)';

function ConfirmDialog({ request, onAnswer }: { request: ConfirmRequest; onAnswer: (ok: boolean) => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  // Where focus was when the question opened; it goes back there afterwards.
  const returnTo = useRef<Element | null>(typeof document === 'undefined' ? null : document.activeElement);
  const answered = useRef(false);
  const id = useId();

  const restoreFocus = () => {
    const el = returnTo.current as HTMLElement | null;
    if (el && el.isConnected && typeof el.focus === 'function') el.focus();
  };

  useLayoutEffect(() => {
    const dialog = ref.current!;
    // Modal: the rest of the page is inert until the answer.
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
    // The safe choice has the focus, so a stray Return does no harm.
    cancelButton.current?.focus();
    return () => {
      if (dialog.open) dialog.close();
      if (!answered.current) restoreFocus();
    };
  }, []);

  const answer = (ok: boolean) => {
    if (answered.current) return;
    answered.current = true;
    const dialog = ref.current;
    // Close first: focus cannot return to an element that the modal keeps inert.
    if (dialog?.open) dialog.close();
    restoreFocus();
    onAnswer(ok);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      // Handled here: the view's own Escape (closing the popover) must not see it.
      e.stopPropagation();
      answer(false);
      return;
    }
    if (e.key !== 'Tab') return;
    // Keep focus inside: Tab from the last control wraps to the first and back.
    const items = Array.from(ref.current!.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    const inside = active !== null && ref.current!.contains(active);
    if (e.shiftKey && (active === first || !inside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !inside)) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <dialog
      ref={ref}
      class="confirm"
      role="alertdialog"
      aria-modal="true"
      aria-labelledby={`${id}-title`}
      aria-describedby={request.detail ? `${id}-detail` : undefined}
      onKeyDown={onKeyDown}
      // The engine's own close request (Escape where it bypasses keydown).
      onCancel={(e) => {
        e.preventDefault();
        answer(false);
      }}
    >
      <h2 id={`${id}-title`} class="confirm-title">{request.title}</h2>
      {request.detail ? <p id={`${id}-detail`} class="confirm-detail">{request.detail}</p> : null}
      <div class="confirm-actions">
        <button ref={cancelButton} type="button" class="btn btn-sm" onClick={() => answer(false)}>Cancel</button>
        <button type="button" class="btn btn-sm btn-destructive" onClick={() => answer(true)}>{request.action}</button>
      </div>
    </dialog>
  );
}
