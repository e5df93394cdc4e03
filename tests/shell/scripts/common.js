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
// The text of a failure, with the place it came from.
const failureText = (e) => String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
// Runs the steps, which fill in the report, and reports it with `ok` and,
// when a step failed, its `failure` (a report ends the program).
async function reportSteps(steps, report = {}) {
  try {
    await steps(report);
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.failure = failureText(e);
  }
  await __orvikTest.report(report);
}
// The offer of a backup folder at the first close is a dialog of its own;
// scripts that are not about it find it made already.
try { localStorage.setItem('orvik.backupFolderOffered', '1'); } catch (_) { /* no storage: no offer either */ }
