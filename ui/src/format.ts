// Formatting helpers shared by the views. They run on every clock tick, so they
// stay allocation-light and never throw on odd input.

import type { Snapshot } from './types';

const pad2 = (n: number) => (n < 10 ? '0' + n : String(n));

function wholeSeconds(s: number): number {
  return Number.isFinite(s) && s > 0 ? Math.floor(s) : 0;
}

/** Seconds since `startMs` in server time, never negative. */
export function elapsedSeconds(snapshot: Pick<Snapshot, 'server_offset_ms'>, startMs: number, nowMs: number = Date.now()): number {
  const offset = Number.isFinite(snapshot.server_offset_ms) ? snapshot.server_offset_ms : 0;
  const s = Math.floor((nowMs + offset - startMs) / 1000);
  return Number.isFinite(s) && s > 0 ? s : 0;
}

/** 3725 -> "01:02:05"; hours are not capped. */
export function formatClock(seconds: number): string {
  const s = wholeSeconds(seconds);
  return pad2(Math.floor(s / 3600)) + ':' + pad2(Math.floor((s % 3600) / 60)) + ':' + pad2(s % 60);
}

/** 3599 -> "0:59", 36000 -> "10:00". */
export function formatHoursMinutes(seconds: number): string {
  const s = wholeSeconds(seconds);
  return Math.floor(s / 3600) + ':' + pad2(Math.floor((s % 3600) / 60));
}

const FALLBACK_ERROR = 'Something went wrong';

/** A display sentence for whatever a rejected command handed back. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err.trim() !== '' ? err : FALLBACK_ERROR;
  if (err instanceof Error) return err.message || FALLBACK_ERROR;
  if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message || FALLBACK_ERROR;
  }
  return FALLBACK_ERROR;
}

/** The value format of a local date-time input: "2024-05-01T09:05". Empty for an unusable input. */
export function toLocalInputValue(value: Date | number | string): string {
  const d = value instanceof Date ? value : new Date(value);
  const t = d.getTime();
  if (!Number.isFinite(t)) return '';
  const y = d.getFullYear();
  if (y < 0 || y > 9999) return '';
  return (
    String(y).padStart(4, '0') + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) +
    'T' + pad2(d.getHours()) + ':' + pad2(d.getMinutes())
  );
}

/** A local date-time input value as an RFC 3339 UTC text; empty when it names no instant. */
export function toIsoString(localValue: string): string {
  // Only the input's own format is accepted: Date would read other shapes as UTC.
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(localValue);
  if (!m) return '';
  const [, y, mo, d, h, mi, s = '0', ms = '0'] = m;
  const date = new Date(2000, 0, 1);
  date.setFullYear(+y, +mo - 1, +d);
  date.setHours(+h, +mi, +s, +ms.padEnd(3, '0'));
  // Refuse rolled-over values such as the 31st of February or minute 75.
  if (date.getMonth() !== +mo - 1 || date.getDate() !== +d || +h > 23 || +mi > 59 || +s > 59) return '';
  return Number.isFinite(date.getTime()) ? date.toISOString() : '';
}

/** Local time with the hour as a number and two-digit minutes, in the user's locale. */
export function formatTime(ms: number): string {
  const d = new Date(ms);
  if (!Number.isFinite(d.getTime())) return '';
  return d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

/** Short weekday, short month and day number in the user's locale. */
export function formatDay(ms: number): string {
  const d = new Date(ms);
  if (!Number.isFinite(d.getTime())) return '';
  return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' });
}
