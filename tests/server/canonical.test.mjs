import assert from 'node:assert/strict';
import { test } from 'node:test';
import { canonicalChecksum, canonicalJson } from './canonical.mjs';

test('canonical text: sorted keys, escapes and numbers as the program writes them', () => {
  const cases = [
    [{ b: 1, a: [true, null, 'x'] }, '{"a":[true,null,"x"],"b":1}'],
    // UTF-16 code units: a surrogate pair (U+1F600) sorts before U+FF01.
    [{ '\uff01': 1, '\u{1f600}': 2, Z: 3 }, '{"Z":3,"\u{1f600}":2,"\uff01":1}'],
    ['\b\t\n\f\r\u0001\u001f"\\/', '"\\b\\t\\n\\f\\r\\u0001\\u001f\\"\\\\/"'],
    ['中文 é \u{1f600}', '"中文 é \u{1f600}"'],
    ['lone \ud800 and \udc00', '"lone \\ud800 and \\udc00"'],
    [[1.0, -0, 0.1, 1e21, -5], '[1,0,0.1,1e+21,-5]'],
    [{ nested: { z: [], a: {} } }, '{"nested":{"a":{},"z":[]}}'],
  ];
  for (const [value, text] of cases) assert.equal(canonicalJson(value), text, JSON.stringify(value));
});

test('the checksum of a snapshot equals an independent implementation of the same form', () => {
  // Member order differs from the reference text on purpose.
  const snapshot = {
    tasks: [{ title: '买菜\u0001\n', important: 1, body: 'a"b\\c\ttab' }],
    days: [
      { status: 'open', local_date: '2026-12-13', finalized_at: null, last_observed_at: '2026-12-13T01:02:03.004Z' },
    ],
    subtasks: [],
    events: [{ id: 7, before_value: null, after_value: '中文 é' }],
  };
  // Computed with a separate JSON writer (sorted keys, no blanks, raw UTF-8).
  assert.equal(canonicalChecksum(snapshot), 'fc1ce3c369e8676261e02e0601147c810f12e21e9409af343944b322643c48fc');
});
