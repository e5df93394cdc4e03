// A tray icon through the desktop's status notifier; the watcher beside the
// program clicks it.
(async () => {
  const report = {};
  try {
    await OrvikApp.ready;
    let clicked = null;
    await orvik.listen('orvik://tray-event', (e) => { clicked = e.payload; });
    const rgba = Array.from({ length: 2 * 2 * 4 }, (_, i) => (i % 4 === 3 ? 255 : 40 * i % 256));
    const icon = await orvik.invoke('plugin:image|new', { rgba, width: 2, height: 2 });
    report.tray = await orvik.invoke('plugin:tray|new', {
      options: { id: 'orvik-tray', icon, tooltip: 'Orvik Author: writing', showMenuOnLeftClick: false },
    });
    const end = Date.now() + WAIT_LIMIT_MS;
    while (!clicked && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    report.clicked = clicked;
    report.byId = await orvik.invoke('plugin:tray|get_by_id', { id: 'orvik-tray' });
    report.removed = await orvik.invoke('plugin:tray|remove_by_id', { id: 'orvik-tray' });
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.failure = String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
  }
  await __orvikTest.report(report);
})();
