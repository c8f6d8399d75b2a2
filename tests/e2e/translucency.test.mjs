// The translucent window under a compositing manager: the desktop shows
// through the panel in the measure its opacity asks for, and after the board
// has changed and changed back the screen shows exactly what it showed
// before, with no stale text, dialog or edge left behind and no panel that
// grows more opaque with each repaint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { closeStartupDialogs } from './lib/app.mjs';
import { ARTIFACTS, launch, sh, sleep, waitFor } from './lib/harness.mjs';

const OPACITY = 40;

let compositor;
let app;
before(async () => {
  compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
  // The compositing manager has taken over once its own window exists.
  await waitFor(async () => /"xcompmgr"/.test((await sh('xwininfo', ['-root', '-tree'])).stdout), {
    what: 'the compositing manager',
  });
});
after(async () => {
  await app?.quit();
  compositor?.kill();
});

async function click(css, text) {
  for (const element of await app.driver.findElements(By.css(css))) {
    if (text === undefined || (await element.getText()).trim() === text) return element.click();
  }
  throw new Error(`nothing to click at ${css} ${text ?? ''}`);
}

const gone = (css, what) =>
  waitFor(async () => (await app.driver.findElements(By.css(css))).length === 0, { what });

async function createTask(title) {
  await click('button[aria-label="新增任务"]');
  await (await app.driver.switchTo().activeElement()).sendKeys(title);
  await click('.editor button', '保存');
  await gone('.editor', 'the editor to close');
}

const titles = () =>
  app.driver.executeScript(
    'return [...document.querySelectorAll(".task-list .active-tasks article .task-title")].map((i) => i.value)',
  );

/**
 * The window as the screen shows it, once the page is at rest: nothing
 * focused, the pointer on the section title, every save written, two frames
 * drawn. The header's clock and rotating line are hidden, as they change
 * on their own.
 */
async function screen(label) {
  await waitFor(async () => !(await app.driver.executeScript('return !!document.querySelector(".save-status")')), {
    what: 'the saves',
  });
  await app.driver.executeScript(`
    document.querySelector('.header-text').style.visibility = 'hidden';
    document.activeElement?.blur();`);
  const geometry = (await sh('xwininfo', ['-id', await app.xWindow()])).stdout;
  const value = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(geometry)[1]);
  const [x, y] = [value('Absolute upper-left X'), value('Absolute upper-left Y')];
  // The real pointer, moved twice so that the page sees it arrive.
  const title = await app.driver.executeScript(
    'const r = document.querySelector("#task-section-title").getBoundingClientRect(); return [r.x + 5, r.y + 5];',
  );
  for (const dx of [0, 1]) await sh('xdotool', ['mousemove', String(x + title[0] + dx), String(y + title[1])]);
  await app.driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  // The compositing manager draws the screen after the page: the screen is
  // taken once two shots in a row agree.
  const screenFile = join(ARTIFACTS, `translucency-${label}-screen.png`);
  const file = join(ARTIFACTS, `translucency-${label}.png`);
  const earlier = join(ARTIFACTS, `translucency-${label}-earlier.png`);
  await sh('import', ['-window', 'root', earlier]);
  await waitFor(async () => {
    await sleep(200);
    await sh('import', ['-window', 'root', screenFile]);
    const same = (await sh('compare', ['-metric', 'AE', earlier, screenFile, 'null:'])).stderr.trim() === '0';
    if (!same) await sh('cp', [screenFile, earlier]);
    return same;
  }, { what: `the screen to come to rest (${label})` });
  await sh('convert', [screenFile, '-crop', `${value('Width')}x${value('Height')}+${x}+${y}`, '+repage', file]);
  return { screenFile, file, x, y };
}

/** The red, green and blue of one pixel of a PNG file. */
async function pixel(file, x, y) {
  const format = '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]';
  const out = (await sh('convert', [file, '-crop', `1x1+${x}+${y}`, '-format', format, 'info:'])).stdout;
  return out.trim().split(',').map(Number);
}

test('the panel lets the desktop through and keeps no stale pixels while the board changes', async () => {
  app = await launch('translucency');
  await closeStartupDialogs(app);
  await click('button.palette-trigger');
  await app.driver.executeScript(`
    const range = document.querySelector('.palette-opacity input');
    range.value = '${OPACITY}';
    range.dispatchEvent(new Event('input', { bubbles: true }));`);
  await click('button[aria-label="关闭外观设置"]');
  await createTask('回复邮件');
  await createTask('整理桌面');
  const before = await screen('before');

  // An empty spot of the panel (low in the list area) blends the panel's
  // colour with the desktop just left of the window.
  const panel = await app.driver.executeScript(
    'return getComputedStyle(document.querySelector("main.panel")).backgroundColor',
  );
  const [red, green, blue, alpha] = /rgba\((\d+), (\d+), (\d+), ([\d.]+)\)/.exec(panel).slice(1).map(Number);
  assert.equal(alpha, OPACITY / 100);
  const spot = [300, 420];
  const desktop = await pixel(before.screenFile, before.x - 10, before.y + spot[1]);
  const seen = await pixel(before.file, ...spot);
  const expected = [red, green, blue].map((c, i) => c * alpha + desktop[i] * (1 - alpha));
  for (const [i, channel] of seen.entries()) {
    assert.ok(Math.abs(channel - expected[i]) <= 6, `panel pixel ${seen} is the blend ${expected.map(Math.round)}`);
  }

  // Changes that end where they began: a long title drawn and deleted
  // through its dialog, the editor opened and cancelled, the quadrants and
  // back, the palette opened and closed.
  await createTask('一个很长的任务标题，删掉以后不应在屏幕上留下任何残影');
  const row = await app.driver.findElement(By.css('.task-list .active-tasks article'));
  await row.findElement(By.css('.delete')).click();
  const dialog = await app.driver.findElement(By.css('.delete-dialog'));
  await dialog.findElement(By.css('input[value="delete"]')).click();
  await dialog.findElement(By.css('.delete-confirm')).click();
  await gone('.delete-dialog', 'the delete dialog to close');
  assert.deepEqual(await titles(), ['整理桌面', '回复邮件']);
  await click('button[aria-label="新增任务"]');
  await click('.editor button', '取消');
  await gone('.editor', 'the editor to close');
  await click('button[aria-label="四象限视图"]');
  await click('button[aria-label="四象限视图"]');
  await click('button.palette-trigger');
  await click('button[aria-label="关闭外观设置"]');
  const afterwards = await screen('after');

  const diff = join(ARTIFACTS, 'translucency-diff.png');
  const result = await sh('compare', ['-metric', 'AE', '-fuzz', '2%', before.file, afterwards.file, diff]);
  const differing = Number(result.stderr.trim().split(/\s/)[0]);
  assert.equal(differing, 0, `${result.stderr.trim()} pixels differ from before the changes (see ${diff})`);
});
