// The line of encouragement under the header clock: its preference, kept in
// local storage as one object for the whole page, and the rotation of the
// line shown.

import { computed, onBeforeUnmount, ref, shallowRef, watch, type ComputedRef, type Ref } from 'vue';

const ENCOURAGEMENT_KEY = 'tavlo.encouragement.v1';

export const encouragementIntervals = [5, 15, 30, 60, 300] as const;
export const maxCustomEncouragements = 100;

export const builtInEncouragements: readonly string[] = [
  '慢慢来，每一步都算数。',
  '专注眼前，积少成多。',
  '今天也在向前走。',
  '完成一件，就离目标更近一点。',
  '给自己一点耐心，你做得很好。',
];

export interface EncouragementPreference {
  enabled: boolean;
  source: 'built-in' | 'custom';
  intervalSeconds: number;
  customMessages: readonly string[];
  /** Members this version does not know are kept and written back. */
  [other: string]: unknown;
}

const INVALID_ENCOURAGEMENT = '鼓励语配置无效。';

const defaultPreference: EncouragementPreference = Object.freeze({
  enabled: true,
  source: 'built-in',
  intervalSeconds: 15,
  customMessages: Object.freeze([]) as readonly string[],
});

function isMessage(value: unknown): boolean {
  return typeof value === 'string' && /\S/.test(value) && !/[\r\n]/.test(value);
}

function isValidEncouragement(value: unknown): value is EncouragementPreference {
  if (typeof value !== 'object' || value === null) return false;
  const p = value as Record<string, unknown>;
  if (typeof p.enabled !== 'boolean') return false;
  if (p.source !== 'built-in' && p.source !== 'custom') return false;
  if (!(encouragementIntervals as readonly unknown[]).includes(p.intervalSeconds)) return false;
  const messages = p.customMessages;
  if (!Array.isArray(messages) || messages.length > maxCustomEncouragements) return false;
  if (p.source === 'custom' && messages.length === 0) return false;
  return messages.every(isMessage);
}

// The preference is only ever replaced whole; freezing keeps readers from
// changing it in place and keeps the identity of its list of lines.
function freeze(preference: EncouragementPreference): EncouragementPreference {
  Object.freeze(preference.customMessages);
  return Object.freeze(preference);
}

export interface EncouragementStore {
  preference: Readonly<Ref<EncouragementPreference>>;
  /** Merges the members over the current preference, checks and stores the result; throws on failure. */
  savePreference(patch: Partial<EncouragementPreference>): void;
}

let store: EncouragementStore | undefined;

function load(): EncouragementPreference {
  try {
    const text = localStorage.getItem(ENCOURAGEMENT_KEY);
    const value: unknown = JSON.parse(text ?? 'null');
    if (isValidEncouragement(value)) return freeze(value);
  } catch {
    // unreadable or not JSON: the defaults, without a message
  }
  return defaultPreference;
}

export function useEncouragement(): EncouragementStore {
  if (!store) {
    const current = shallowRef(load());
    store = {
      preference: computed(() => current.value),
      savePreference(patch) {
        const next = { ...current.value, ...patch };
        if (!isValidEncouragement(next)) throw new Error(INVALID_ENCOURAGEMENT);
        localStorage.setItem(ENCOURAGEMENT_KEY, JSON.stringify(next));
        current.value = freeze(next);
      },
    };
  }
  return store;
}

function encouragementLinesOf(preference: EncouragementPreference): readonly string[] {
  return preference.source === 'custom' ? preference.customMessages : builtInEncouragements;
}

export interface EncouragementLine {
  encouragementIndex: Ref<number>;
  encouragementLines: ComputedRef<readonly string[]>;
  /** The line shown now, or null while the line is switched off. */
  line: ComputedRef<string | null>;
}

/**
 * The rotation of the frame: the line follows the list order at the chosen
 * interval and starts again at the first line when the line is switched on
 * or its lines change. Any save restarts the period. The timer stops with
 * the calling component.
 */
export function useEncouragementLine(preference: Readonly<Ref<EncouragementPreference>>): EncouragementLine {
  const encouragementIndex = ref(0);
  const encouragementLines = computed(() => encouragementLinesOf(preference.value));
  let timer: ReturnType<typeof setInterval> | undefined;

  watch(
    preference,
    (next, previous) => {
      clearInterval(timer);
      timer = undefined;
      const linesChanged =
        !previous ||
        next.enabled !== previous.enabled ||
        next.source !== previous.source ||
        (next.source === 'custom' && next.customMessages !== previous.customMessages);
      if (linesChanged) encouragementIndex.value = 0;
      const count = encouragementLinesOf(next).length;
      if (!next.enabled || count < 2) return;
      timer = setInterval(() => {
        encouragementIndex.value = (encouragementIndex.value + 1) % count;
      }, next.intervalSeconds * 1000);
    },
    { immediate: true },
  );

  onBeforeUnmount(() => clearInterval(timer));

  const line = computed(() =>
    preference.value.enabled ? (encouragementLines.value[encouragementIndex.value] ?? null) : null,
  );
  return { encouragementIndex, encouragementLines, line };
}
