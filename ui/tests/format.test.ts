import { describe, expect, it } from 'vitest';
import { elapsedSeconds, errorText, formatClock, formatHoursMinutes, toIsoString, toLocalInputValue } from '../src/format';

describe('formatClock', () => {
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [3725, '01:02:05'],
    [360_000, '100:00:00'],
    [-5, '00:00:00'],
    [12.9, '00:00:12'],
    [Number.NaN, '00:00:00'],
  ])('%s -> %s', (s, text) => expect(formatClock(s)).toBe(text));
});

describe('formatHoursMinutes', () => {
  it.each([
    [0, '0:00'],
    [3599, '0:59'],
    [3600, '1:00'],
    [36_000, '10:00'],
    [-5, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('%s -> %s', (s, text) => expect(formatHoursMinutes(s)).toBe(text));
});

describe('elapsedSeconds', () => {
  const start = 1_000_000;
  it.each([
    ['no offset', 0, start + 61_999, 61],
    ['server ahead', 5_000, start + 1_000, 6],
    ['start in the future after the offset', -10_000, start + 5_000, 0],
    ['malformed offset counts as none', Number.NaN, start + 2_000, 2],
  ])('%s', (_, offset, now, want) => {
    expect(elapsedSeconds({ server_offset_ms: offset as number }, start, now as number)).toBe(want);
  });
  it('uses the current time when none is given', () => {
    expect(elapsedSeconds({ server_offset_ms: 0 }, Date.now() - 3_500)).toBe(3);
  });
});

describe('errorText', () => {
  it.each([
    ['a text', "Can't reach the server", "Can't reach the server"],
    ['an error object', new Error('boom'), 'boom'],
    ['an error-like object', { message: 'from the shell' }, 'from the shell'],
    ['nothing', undefined, 'Something went wrong'],
    ['null', null, 'Something went wrong'],
    ['a number', 42, 'Something went wrong'],
    ['an empty text', '', 'Something went wrong'],
    ['an error without message', new Error(''), 'Something went wrong'],
  ])('%s', (_, value, want) => expect(errorText(value)).toBe(want));
});

describe('local date-time values', () => {
  // The tests run in Europe/Berlin (see the Vite config), so local and UTC differ.
  it.each([
    ['a date', new Date(2025, 0, 5, 9, 7, 42), '2025-01-05T09:07'],
    ['milliseconds', new Date(2025, 11, 31, 23, 59).getTime(), '2025-12-31T23:59'],
    ['an RFC 3339 text', '2025-03-12T13:37:10+00:00', '2025-03-12T14:37'],
    ['an invalid text', 'yesterday-ish', ''],
  ])('toLocalInputValue of %s', (_, value, want) => expect(toLocalInputValue(value)).toBe(want));

  it.each([
    ['winter time', '2025-01-05T09:07', '2025-01-05T08:07:00.000Z'],
    ['summer time', '2025-07-01T00:30', '2025-06-30T22:30:00.000Z'],
    ['with seconds', '2025-07-01T00:30:15', '2025-06-30T22:30:15.000Z'],
    ['empty', '', ''],
    ['not a date', 'soon', ''],
    ['a day that does not exist', '2025-02-31T10:00', ''],
    ['an offset text is not an input value', '2025-01-05T09:07Z', ''],
  ])('toIsoString of %s', (_, value, want) => expect(toIsoString(value)).toBe(want));

  it('round-trips', () => {
    const v = '2024-02-29T17:45';
    expect(toLocalInputValue(toIsoString(v))).toBe(v);
  });
});
