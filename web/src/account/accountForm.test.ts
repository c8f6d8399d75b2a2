import { afterEach, describe, expect, it, vi } from 'vitest';
import { codePointLength, createCountdown, passwordStrength, retryAfterSeconds } from './accountForm';

afterEach(() => vi.useRealTimers());

describe('password strength', () => {
  it.each<[string, 'login' | 'register' | 'reset', number]>([
    ['Abc123!x', 'login', 0],
    ['', 'register', 0],
    ['abcdefgh', 'register', 1],
    ['密码密码密码密码', 'register', 1],
    ['abcd1234', 'reset', 2],
    ['Abcd1234', 'register', 3],
    ['ab-12-CD-!', 'register', 3],
    ['ÄÖÜ éàç', 'register', 2],
    ['١٢٣abc', 'register', 2],
  ])('%j in %s mode rates %i', (password, mode, level) => {
    expect(passwordStrength(password, mode)).toBe(level);
  });

  it('counts code points, so an emoji counts once', () => {
    expect(codePointLength('😀😀😀😀')).toBe(4);
    expect(codePointLength('密码密码密码密码')).toBe(8);
  });
});

describe('the wait before another code', () => {
  it.each<[unknown, number]>([
    [{ retry_after_seconds: 60 }, 60],
    [{ retry_after_seconds: 0 }, 0],
    [{ retry_after_seconds: 2.5 }, 2.5],
    [{ retry_after_seconds: Number.NaN }, 60],
    [{ retry_after_seconds: Number.POSITIVE_INFINITY }, 60],
    [{ retry_after_seconds: -5 }, 60],
    [{ retry_after_seconds: '30' }, 60],
    [{}, 60],
    [null, 60],
  ])('%j gives %d seconds', (reply, seconds) => {
    expect(retryAfterSeconds(reply)).toBe(seconds);
  });

  it('counts down by the clock and stops at zero', () => {
    vi.useFakeTimers();
    const shown: number[] = [];
    const countdown = createCountdown((s) => shown.push(s));
    countdown.start(3);
    vi.advanceTimersByTime(5000);
    expect(shown).toEqual([3, 2, 1, 0]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a new start replaces the running countdown', () => {
    vi.useFakeTimers();
    const shown: number[] = [];
    const countdown = createCountdown((s) => shown.push(s));
    countdown.start(10);
    vi.advanceTimersByTime(1000);
    countdown.start(2);
    vi.advanceTimersByTime(3000);
    expect(shown).toEqual([10, 9, 2, 1, 0]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
