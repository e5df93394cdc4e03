// What every automation script may use; it stands in front of each script,
// after PARAMS and WAIT_LIMIT_MS.
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits until `test` (which may answer a promise) gives a true value, and
// answers that value; gives up after `ms`, naming what never came.
async function until(what, test, ms = WAIT_LIMIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}
// The author's text in a field, as typing it leaves it.
const typeInto = (el, text) => {
  el.value = text;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
