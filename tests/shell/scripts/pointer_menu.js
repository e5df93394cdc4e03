// Pops a menu up without a place: it opens at the pointer. The companion
// puts the pointer at PARAMS.pointer (on the screen), notes where the menu
// window appears and chooses its first item by key.
(async () => {
  const report = {};
  try {
    await OrvikApp.ready;
    const chosen = [];
    await orvik.listen('orvik://menu-event', (e) => { chosen.push(e.payload); });
    const menu = await orvik.invoke('plugin:menu|new', {
      kind: 'Menu',
      options: { items: [{ id: 'open-notes', text: 'Open the notes' }, { id: 'close-book', text: 'Close the book' }] },
    });
    let end = Date.now() + WAIT_LIMIT_MS;
    for (;;) {
      const cursor = await orvik.invoke('plugin:window|cursor_position');
      if (cursor.x === PARAMS.pointer.x && cursor.y === PARAMS.pointer.y) break;
      if (Date.now() > end) throw new Error('the pointer never came to ' + JSON.stringify(PARAMS.pointer));
      await sleep(20);
    }
    report.innerPosition = await orvik.invoke('plugin:window|inner_position');
    report.innerSize = await orvik.invoke('plugin:window|inner_size');
    report.popup = await orvik.invoke('plugin:menu|popup', { rid: menu[0], kind: 'Menu' });
    end = Date.now() + WAIT_LIMIT_MS;
    while (chosen.length === 0 && Date.now() < end) await sleep(20);
    report.chosen = chosen;
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.failure = String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
  }
  await __orvikTest.report(report);
})();
