import type { ComponentChildren } from 'preact';

/** The product mark at the given size in CSS pixels. */
export function Mark({ width, height, class: cls }: { width: number; height: number; class?: string }) {
  return <img src="/icon.svg" width={width} height={height} alt="" class={cls} draggable={false} />;
}

export function ErrorLine({ text }: { text: string | null | undefined }) {
  return text ? <p class="error" role="alert">{text}</p> : null;
}

/**
 * A list on its way: the same muted card as the empty text that may follow, so
 * nothing jumps and nothing claims an answer before it has come.
 */
export function LoadingCard() {
  return <div class="card empty-card" role="status" aria-busy="true">Loading…</div>;
}

export function OkLine({ text }: { text: string | null | undefined }) {
  return text ? <p class="ok" role="status">{text}</p> : null;
}

export function PageHead({ title, subtitle, children }: { title: string; subtitle?: string | null; children?: ComponentChildren }) {
  return (
    <header class="page-head">
      <div>
        <h1>{title}</h1>
        {subtitle ? <p>{subtitle}</p> : null}
      </div>
      {children}
    </header>
  );
}

export function Switch(props: { checked: boolean; label: string; disabled?: boolean; onChange: (next: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      class="switch"
      aria-checked={props.checked ? 'true' : 'false'}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
    />
  );
}

export function PlayIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path d="M3 1.8v8.4a.6.6 0 0 0 .9.5l6.9-4.2a.6.6 0 0 0 0-1L3.9 1.3a.6.6 0 0 0-.9.5z" fill="currentColor" />
    </svg>
  );
}

export function StopIcon() {
  return (
    <svg width="11" height="11" viewBox="0 0 11 11" aria-hidden="true">
      <rect x="0.5" y="0.5" width="10" height="10" rx="2.5" fill="currentColor" />
    </svg>
  );
}

export function ClockIcon() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" />
    </svg>
  );
}

export function ChevronIcon({ open }: { open: boolean }) {
  return (
    <svg class={'chevron' + (open ? ' open' : '')} width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M6 3.5 10.5 8 6 12.5" />
    </svg>
  );
}
