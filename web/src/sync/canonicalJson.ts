// The canonical JSON text of a value and its SHA-256 digest. The server
// computes the same digest over the history snapshots it stores, so both
// sides must write the same text byte for byte: members sorted by key in
// UTF-16 code-unit order, no whitespace, integers without fraction or
// exponent, and a fixed set of escapes.

const SHORT_ESCAPES: Record<string, string> = {
  '"': '\\"',
  '\\': '\\\\',
  '\b': '\\b',
  '\t': '\\t',
  '\n': '\\n',
  '\f': '\\f',
  '\r': '\\r',
};

function hex4(code: number): string {
  return `\\u${code.toString(16).padStart(4, '0')}`;
}

function quote(text: string): string {
  let out = '"';
  for (let i = 0; i < text.length; i += 1) {
    const char = text[i];
    const code = text.charCodeAt(i);
    if (SHORT_ESCAPES[char]) out += SHORT_ESCAPES[char];
    else if (code < 0x20) out += hex4(code);
    else if (code >= 0xd800 && code <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out += char + text[i + 1];
        i += 1;
      } else out += hex4(code);
    } else if (code >= 0xdc00 && code <= 0xdfff) out += hex4(code);
    else out += char;
  }
  return `${out}"`;
}

function number(value: number): string {
  if (!Number.isFinite(value)) throw new Error(`canonical JSON has no form for ${value}`);
  // String() gives the shortest text that reads back to the same value, but
  // writes integers from 1e21 up with an exponent.
  return Number.isInteger(value) ? BigInt(value).toString() : String(value);
}

export function canonicalJson(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      return number(value);
    case 'string':
      return quote(value);
    case 'object':
      break;
    default:
      throw new Error(`canonical JSON has no form for a ${typeof value}`);
  }
  if (Array.isArray(value)) return `[${value.map((item) => canonicalJson(item)).join(',')}]`;
  const entries = Object.entries(value as Record<string, unknown>).filter(([, member]) => member !== undefined);
  // The default sort compares UTF-16 code units.
  entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return `{${entries.map(([key, member]) => `${quote(key)}:${canonicalJson(member)}`).join(',')}}`;
}

/** SHA-256 of the UTF-8 bytes of the canonical text, as 64 lower-case hexadecimal characters. */
export async function canonicalChecksum(value: unknown): Promise<string> {
  const bytes = new TextEncoder().encode(canonicalJson(value));
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}
