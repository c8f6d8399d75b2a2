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
 * guide of a first start, or the version news. Both are decided in the same
 * step that makes the board ready.
 */
export async function closeStartupDialogs(app) {
  await waitForBoard(app);
  const buttons = await app.driver.findElements(By.css('.welcome-footer button'));
  if (buttons.length === 0) return;
  await buttons[0].click();
  await waitFor(
    async () => (await app.driver.findElements(By.css('.welcome-backdrop'))).length === 0,
    { what: 'the start-up dialog to close' },
  );
}
