// A tray icon with a menu, served to the panel; the tray host beside the
// program reads the menu and chooses a check item, then (reading the menu
// again) a submenu's item, then the item of the menu that replaces it.
(async () => {
  const report = {};
  try {
    await OrvikApp.ready;
    const chosen = [];
    await orvik.listen('orvik://menu-event', (e) => { chosen.push(e.payload); });
    async function chosenCount(n) {
      const end = Date.now() + WAIT_LIMIT_MS;
      while (chosen.length < n && Date.now() < end) await sleep(20);
    }
    const menu = await orvik.invoke('plugin:menu|new', {
      kind: 'Menu',
      options: {
        items: [
          { id: 'open-library', text: 'Open the_library' },
          { item: 'Separator' },
          { id: 'read-aloud', text: 'Read aloud', checked: true },
          { id: 'recent', text: 'Recent', items: [{ id: 'harbour', text: 'The Harbour Town' }] },
          { id: 'sync', text: 'Synchronise', enabled: false },
        ],
      },
    });
    const tray = await orvik.invoke('plugin:tray|new', {
      options: { id: 'orvik-tray', tooltip: 'Orvik Author', menu: [menu[0], 'Menu'] },
    });
    await chosenCount(2);
    const check = await orvik.invoke('plugin:menu|get', { rid: menu[0], kind: 'Menu', id: 'read-aloud' });
    report.readAloud = await orvik.invoke('plugin:menu|is_checked', { rid: check[0], kind: 'Check' });
    const second = await orvik.invoke('plugin:menu|new', {
      kind: 'Menu', options: { items: [{ id: 'close-book', text: 'Close the book' }] },
    });
    await orvik.invoke('plugin:tray|set_menu', { rid: tray[0], menu: [second[0], 'Menu'] });
    await chosenCount(3);
    report.chosen = chosen;
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.failure = String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
  }
  await __orvikTest.report(report);
})();
