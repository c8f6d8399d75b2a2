import { describe, expect, it } from 'vitest';
import { appConfig } from '../appConfig';
import { compareVersions, parseReleaseNotes, releaseHistory, ReleaseNotes } from './releaseNotes';

const VERSIONS = [
  '0.7.0',
  '0.6.5',
  '0.6.4',
  '0.6.3',
  '0.6.2',
  '0.6.1',
  '0.6.0',
  '0.5.15',
  '0.5.14',
  '0.5.13',
  '0.5.12',
  '0.5.11',
  '0.5.10',
  '0.5.9',
  '0.5.8',
  '0.5.7',
  '0.5.6',
  '0.5.5',
  '0.5.4',
  '0.5.3',
  '0.5.2',
  '0.5.1',
  '0.5.0',
  '0.4.21',
  '0.4.20',
  '0.4.19',
  '0.4.18',
  '0.4.17',
  '0.4.16',
  '0.4.15',
  '0.4.14',
  '0.4.13',
  '0.4.12',
  '0.4.11',
  '0.4.10',
  '0.4.9',
  '0.4.8',
  '0.4.7',
  '0.4.6',
  '0.4.5',
  '0.4.4',
  '0.4.3',
  '0.4.2',
  '0.4.1',
  '0.4.0',
  '0.3.2',
  '0.3.1',
  '0.3.0',
  '0.2.10',
  '0.2.9',
  '0.2.8',
  '0.2.7',
  '0.2.6',
  '0.2.5',
  '0.2.4',
  '0.2.3',
  '0.2.2',
  '0.2.1',
  '0.2.0',
  '0.1.4',
  '0.1.3',
  '0.1.2',
  '0.1.1',
  '0.1.0',
];

describe('the version history', () => {
  it('holds the 64 versions in order, newest first, with 89 items, the running version first', () => {
    expect(releaseHistory.map((entry) => entry.version)).toEqual(VERSIONS);
    expect(releaseHistory.flatMap((entry) => entry.items)).toHaveLength(89);
    expect(releaseHistory.every((entry) => entry.items.length > 0)).toBe(true);
    expect(releaseHistory[0].version).toBe(appConfig.version);
    for (let i = 1; i < releaseHistory.length; i += 1) {
      expect(compareVersions(releaseHistory[i - 1].version, releaseHistory[i].version)).toBeGreaterThan(0);
    }
  });

  it('keeps the texts given for 0.7.0 and 0.6.3', () => {
    expect(releaseHistory[0].items).toEqual([
      '支持检查及安装在线更新。发现新版时，左下角设置按钮上方显示下载入口。首次使用此功能需要手动覆盖安装 0.7.0。',
    ]);
    expect(releaseHistory.find((entry) => entry.version === '0.6.3')?.items).toEqual([
      '注册和重置密码时，输入后在新密码框右侧悬浮显示三段复杂度提示，清空后隐藏。',
      '统一新密码和确认密码输入框的字号和尺寸。',
    ]);
  });

  it('is written in the stored layout: title, CR LF line ends, a line end after the last item', () => {
    expect(ReleaseNotes.startsWith('# 版本更新记录\r\n\r\n## 0.7.0\r\n\r\n- ')).toBe(true);
    expect(ReleaseNotes.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    expect(ReleaseNotes.endsWith('。\r\n')).toBe(true);
    expect(ReleaseNotes).not.toMatch(/\r\n\r\n\r\n/);
  });
});

describe('parseReleaseNotes', () => {
  it.each([
    [
      'a heading at the very start',
      '## 1.0.0\n- a\n## 0.9.0\n- b\n',
      [
        ['1.0.0', ['a']],
        ['0.9.0', ['b']],
      ],
    ],
    ['LF and CR LF line ends mixed', '# t\r\n\r\n## 1.0.0\r\n\r\n- a\n- b\r\n', [['1.0.0', ['a', 'b']]]],
    ['blanks around the version', '## \t1.0.0  \n- a', [['1.0.0', ['a']]]],
    ['lines that are not items', '## 1.0.0\n\nnote\n -x\n-y\n- z', [['1.0.0', ['z']]]],
    [
      'a section without items',
      '## 1.0.0\n\n## 0.9.0\n- b',
      [
        ['1.0.0', []],
        ['0.9.0', ['b']],
      ],
    ],
    ['"## " inside a line is no heading', '## 1.0.0\n- see ## 2\n', [['1.0.0', ['see ## 2']]]],
    ['no heading at all', '# title\n- orphan\n', []],
  ])('%s', (_, text, expected) => {
    expect(parseReleaseNotes(text).map((entry) => [entry.version, entry.items])).toEqual(expected);
  });
});

describe('compareVersions', () => {
  it.each([
    ['0.7.0', '0.6.5', 1],
    ['0.6.5', '0.7.0', -1],
    ['0.5.10', '0.5.9', 1],
    ['0.10.0', '0.9.99', 1],
    ['1.0.0', '0.99.99', 1],
    ['0.7.0', '0.7.0', 0],
    ['00.07.000', '0.7.0', 0],
    ['0.7.0', '0.0.0', 1],
    ['99999999999999999999.0.1', '99999999999999999999.0.0', 1],
    ['0.7', '0.6.0', 0],
    ['abc', '0.6.0', 0],
    ['0.8.0', 'abc', 0],
    ['', '0.0.0', 0],
    ['0.7.0 ', '0.6.0', 0],
    ['v0.7.0', '0.6.0', 0],
    ['0.7.0-beta', '0.6.0', 0],
    ['0.7.0.1', '0.6.0', 0],
    ['0.-1.0', '0.0.0', 0],
    ['０.7.0', '0.0.0', 0],
  ])('%s against %s has the sign %i', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it('gives the difference of the first parts that differ', () => {
    expect(compareVersions('0.5.10', '0.5.7')).toBe(3);
    expect(compareVersions('0.4.21', '0.6.0')).toBe(-2);
  });
});
