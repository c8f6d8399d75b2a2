// The rules of the account dialog's form that are not the page's own field
// checks: the password's length in code points, its strength, the check of
// a new password against its confirmation, and the waiting time before
// another e-mail code may be asked for.

export const MIN_PASSWORD_LENGTH = 8;
export const STRENGTH_LABELS = ['', '低', '中', '高'] as const;
/** The wait when the server names none that can be counted down. */
export const DEFAULT_RETRY_SECONDS = 60;

export const STORE_FAILED = '无法安全保存登录状态，请检查系统密钥环后重试。';
/** Shown while the start-up check of a stored sign-in runs; no sign-in is offered meanwhile. */
export const CHECKING_SIGN_IN = '正在检查本机登录状态…';

export type AccountMode = 'login' | 'register' | 'reset';

/** Length in Unicode code points, so that an emoji counts once. */
export function codePointLength(text: string): number {
  return Array.from(text).length;
}

/** What is wrong with a new password and its confirmation, and which field shows it; null when nothing is. */
export function newPasswordProblem(
  password: string,
  confirmation: string,
): { field: 'password' | 'confirmation'; message: string } | null {
  if (codePointLength(password) < MIN_PASSWORD_LENGTH) {
    return { field: 'password', message: `密码至少 ${MIN_PASSWORD_LENGTH} 个字符。` };
  }
  if (confirmation === '') return { field: 'confirmation', message: '请再次输入密码。' };
  if (confirmation !== password) return { field: 'confirmation', message: '两次输入的密码不一致。' };
  return null;
}

/** The text of a failure: its own when it has one, else the fallback. */
export function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === 'string') return failure || fallback;
  if (failure instanceof Error) return failure.message || fallback;
  return fallback;
}

const CLASSES = [/\p{Ll}/u, /\p{Lu}/u, /\p{Nd}/u, /[\p{P}\p{S}]/u];

/** 0 in login mode or for an empty password; else the number of character classes, between 1 and 3. */
export function passwordStrength(password: string, mode: AccountMode): number {
  if (mode === 'login' || password === '') return 0;
  const classes = CLASSES.filter((pattern) => pattern.test(password)).length;
  return Math.min(3, Math.max(1, classes));
}

/** The server's `retry_after_seconds` when it is a finite non-negative number, else the default wait. */
export function retryAfterSeconds(reply: unknown): number {
  const value = (reply as { retry_after_seconds?: unknown } | null | undefined)?.retry_after_seconds;
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : DEFAULT_RETRY_SECONDS;
}

/**
 * A countdown to a deadline in whole seconds, ticking once a second. The
 * shown number is recomputed from the clock at each tick, so a late tick
 * does not stretch the wait.
 */
export function createCountdown(onChange: (seconds: number) => void, now: () => number = Date.now) {
  let timer: ReturnType<typeof setInterval> | null = null;

  function stop(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function start(seconds: number): void {
    stop();
    const deadline = now() + seconds * 1000;
    onChange(Math.ceil(seconds));
    timer = setInterval(() => {
      const left = Math.max(0, Math.ceil((deadline - now()) / 1000));
      onChange(left);
      if (left === 0) stop();
    }, 1000);
  }

  return { start, stop };
}
