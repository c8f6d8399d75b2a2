// Steps of the application page that many end-to-end tests share.
import { By } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';

/** Waits until the board has opened its database and loaded the tasks: its add button is enabled. */
export function waitForBoard(app) {
  return waitFor(
    () => app.driver.executeScript('const b = document.querySelector(".add-task"); return !!b && !b.disabled'),
    { timeout: 10000, what: 'the board' },
  );
}

/**
 * Closes what the page shows over the board once it has loaded: the welcome
 * guide of a first start, or the version news, both decided in the same step
 * that makes the board ready; then the account dialog that a start without a
 * confirmed sign-in opens once the sign-in check has ended.
 */
export async function closeStartupDialogs(app) {
  await waitForBoard(app);
  const buttons = await app.driver.findElements(By.css('.welcome-footer button'));
  if (buttons.length > 0) {
    await buttons[0].click();
    await waitFor(
      async () => (await app.driver.findElements(By.css('.welcome-backdrop'))).length === 0,
      { what: 'the start-up dialog to close' },
    );
  }
  await closeStartupAccountDialog(app);
}

/** Waits for the start-up sign-in check and closes the account dialog it opened, if any. */
export async function closeStartupAccountDialog(app) {
  await waitFor(
    () => app.driver.executeScript('return !!document.querySelector(\'[data-sign-in="checked"]\')'),
    { timeout: 20000, what: 'the sign-in check' },
  );
  const close = await app.driver.findElements(By.css('.account-dialog .account-close'));
  if (close.length === 0) return;
  await close[0].click();
  await waitFor(
    async () => (await app.driver.findElements(By.css('.account-backdrop'))).length === 0,
    { what: 'the account dialog to close' },
  );
}

/** Whether an element of the selector is in the page. */
export const present = (app, selector) =>
  app.driver.executeScript('return !!document.querySelector(arguments[0])', selector);

/** Clicks the first enabled element of the selector whose text starts with the given text, waiting for one. */
export async function click(app, selector, text = '') {
  const element = await waitFor(async () => {
    for (const candidate of await app.driver.findElements(By.css(selector))) {
      if ((await candidate.getText()).trim().startsWith(text) && (await candidate.isEnabled())) return candidate;
    }
    return null;
  }, { timeout: 10000, what: `${selector} ${text}` });
  await element.click();
}

/** Replaces the text of an input by typing. */
export async function type(app, selector, text) {
  const input = await app.driver.findElement(By.css(selector));
  await input.clear();
  await input.sendKeys(text);
}
