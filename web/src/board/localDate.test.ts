import { describe, expect, it } from 'vitest';
import { inTimeZone } from '../test/timeZone';
import { localDateKey } from './localDate';

describe('localDateKey', () => {
  it.each([
    // zone, base as local wall time, offset, key
    ['Asia/Shanghai', [2024, 0, 31, 23, 59, 59], 1, '2024-02-01'],
    ['Asia/Shanghai', [2024, 1, 29, 8, 0, 0], 1, '2024-03-01'],
    ['Asia/Shanghai', [2023, 1, 28, 8, 0, 0], 1, '2023-03-01'],
    ['Asia/Shanghai', [2024, 11, 31, 12, 0, 0], 1, '2025-01-01'],
    ['Asia/Shanghai', [2024, 2, 1, 0, 0, 0], -1, '2024-02-29'],
    // The day before the spring change has 24 hours; the day of it only 23.
    ['Europe/Berlin', [2024, 2, 30, 23, 30, 0], 1, '2024-03-31'],
    ['Europe/Berlin', [2024, 2, 31, 0, 30, 0], 1, '2024-04-01'],
    ['Europe/Berlin', [2024, 2, 31, 23, 30, 0], 0, '2024-03-31'],
    // Autumn: 25 hours; adding 24 hours to 23:30 would stay on the same day.
    ['America/New_York', [2024, 10, 3, 0, 30, 0], 1, '2024-11-04'],
    ['America/New_York', [2024, 10, 2, 23, 30, 0], 1, '2024-11-03'],
    ['America/New_York', [2024, 2, 10, 23, 30, 0], 1, '2024-03-11'],
  ] as const)('in %s at %j moved by %i day(s) is %s', (zone, parts, offset, key) =>
    inTimeZone(zone, () => {
      const [y, m, d, h, min, s] = parts;
      expect(localDateKey(offset, new Date(y, m, d, h, min, s))).toBe(key);
    }),
  );

  it('is the local date, not the UTC date', () =>
    inTimeZone('Asia/Shanghai', () => {
      // 23:30 on 1 March in Shanghai is still 1 March; in UTC it is 15:30.
      expect(localDateKey(0, new Date('2024-03-01T15:30:00.000Z'))).toBe('2024-03-01');
      // 00:30 on 2 March in Shanghai is 1 March in UTC.
      expect(localDateKey(0, new Date('2024-03-01T16:30:00.000Z'))).toBe('2024-03-02');
    }));
});
