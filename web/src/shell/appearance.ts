// The frame's look as values: the palette, the tint, the custom cursors and
// the header clock.

export interface PaletteColor {
  name: string;
  value: string;
}

export const DEFAULT_OPACITY = 88;
const MIN_OPACITY = 20;
const MAX_OPACITY = 100;

export const paletteColors: readonly PaletteColor[] = [
  { name: '云白', value: '#f9fbfc' },
  { name: '暖米', value: '#fff4dd' },
  { name: '浅绿', value: '#e1f3e9' },
  { name: '浅蓝', value: '#e3f0fa' },
  { name: '淡紫', value: '#f0e9fa' },
  { name: '浅粉', value: '#fbe9e8' },
];

export const DEFAULT_BACKGROUND = paletteColors[0].value;

const HEX_COLOR = /^#[0-9a-f]{6}$/i;

/** A stored colour in the form "#" and six hexadecimal digits, in lower case; null for anything else. */
export function parseHexColor(value: unknown): string | null {
  return typeof value === 'string' && HEX_COLOR.test(value) ? value.toLowerCase() : null;
}

/** A stored opacity clamped into 20 to 100 (not rounded); null for anything but a finite number. */
export function parseOpacity(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.min(MAX_OPACITY, Math.max(MIN_OPACITY, value));
}

export function hexToRgb(color: string): [number, number, number] {
  return [1, 3, 5].map((i) => Number.parseInt(color.slice(i, i + 2), 16)) as [number, number, number];
}

/** A background counts as dark below a perceived brightness of 145 (of 255). */
export function isDarkBackground([r, g, b]: readonly number[]): boolean {
  return (299 * r + 587 * g + 114 * b) / 1000 < 145;
}

const ARROW =
  '<path d="M10 10 C8.4 8.6 8.1 10.2 8.6 12.5 C9.3 16 10.5 20.2 12.4 24 C13.2 25.7 14.6 25.7 15.1 23.8 L16.8 19 L22.3 17.5 C24.5 16.9 24.4 15.6 22.5 14.6 C18.3 12.4 13.7 10.8 10 10 Z"/>';
const I_BEAM = '<path d="M13 9h6M16 9v14M13 23h6" fill="none"/>';

function cursor(shape: string, fill: string, hotSpot: string, fallback: string, dark: boolean): string {
  const stroke = dark ? '#ffffff' : '#253d48';
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">' +
    `<g fill="${fill}" stroke="${stroke}" stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round">` +
    `${shape}</g></svg>`;
  // encodeURIComponent leaves exactly letters, digits and - _ . ! ~ * ' ( ) alone.
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}") ${hotSpot}, ${fallback}`;
}

export interface CursorStyles {
  '--cursor-arrow': string;
  '--cursor-hand': string;
  '--cursor-pressed': string;
  '--cursor-text': string;
}

export function cursorStyles(dark: boolean): CursorStyles {
  return {
    '--cursor-arrow': cursor(ARROW, 'none', '9 10', 'default', dark),
    '--cursor-hand': cursor(ARROW, '#aeb3b7', '9 10', 'pointer', dark),
    '--cursor-pressed': cursor(ARROW, '#24282b', '9 10', 'pointer', dark),
    '--cursor-text': cursor(I_BEAM, 'none', '16 16', 'text', dark),
  };
}

// The short weekday names of zh-CN, Sunday first as Date.getDay counts. A
// fixed table, unlike a formatter made once, follows a change of time zone.
const weekdays = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
const pad = (n: number) => String(n).padStart(2, '0');

/** The header clock in local time: month/day, two blanks, the short weekday, two blanks, HH:MM. */
export function formatClock(date: Date): string {
  const day = weekdays[date.getDay()];
  return `${date.getMonth() + 1}/${date.getDate()}  ${day}  ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}
