// Drives the stand-in front end through one author's session and reports
// what it saw. PARAMS (defined before this file) holds { exportPath }.
(async () => {
  const report = { steps: [] };
  const step = (name, value) => report.steps.push(value === undefined ? name : { name, value });
  const hex = (text) => Array.from(new TextEncoder().encode(text)).map((b) => b.toString(16).padStart(2, '0')).join('');

  try {
    await OrvikApp.ready;
    report.bridgeInstalled = typeof window.orvik === 'object' && Object.isFrozen(window.orvik);
    report.initialPlacement = await OrvikApp.currentPlacement();

    // The library: create a book through the form.
    typeInto($('create-title'), 'The Harbour Town');
    typeInto($('create-author'), 'A. Writer');
    $('create-form').requestSubmit();
    await until('the book view', () => !$('book-view').hidden && $('book-folder').textContent);
    const folderName = $('book-folder').textContent;
    report.folderName = folderName;
    report.bookTitle = $('book-title').textContent;
    step('created');

    // Its first scene: open, write, save.
    const first = await until('a scene in the list', () => document.querySelector('#scene-list button[data-scene]'));
    report.sceneId = first.dataset.scene;
    first.click();
    await until('the editor', () => !$('editor-pane').hidden);
    typeInto($('scene-text'), 'The tide came in at dusk.\n\nLanterns lit the quay, one by one.');
    report.wordCountShown = $('word-count').textContent;
    $('save-scene').click();
    await until('the saved mark', () => $('scene-status').textContent.startsWith('Saved') && !OrvikApp.state.dirty);
    step('saved');

    // A second scene through the manifest.
    report.secondSceneId = await OrvikApp.newScene();
    report.sceneButtons = Array.from(document.querySelectorAll('#scene-list button[data-scene]')).map((b) => b.textContent);

    // Back in the library the book is listed.
    $('to-library').click();
    await until('the library', () => !$('library-view').hidden && $('book-list').children.length > 0);
    report.libraryFolders = Array.from($('book-list').children).map((li) => li.dataset.folder);

    // A task command with a raw body, then one with a raw answer.
    const layer = new Uint8Array([137, 80, 78, 71, 0, 1, 2, 255, 254]);
    report.rasterWrite = await orvik.invokeRaw('write_painted_raster', layer,
      { 'x-folder': hex(folderName), 'x-entry': hex('harbour-map'), 'x-layer': hex('base') });
    const back = await orvik.invoke('read_painted_raster', { folderName, entryId: 'harbour-map', layer: 'base' });
    report.rasterReadIsBytes = back instanceof Uint8Array;
    report.rasterRead = Array.from(back);
    try {
      await orvik.invoke('read_painted_raster', { folderName, entryId: 'harbour-map', layer: 'no/such' });
    } catch (e) {
      report.taskRejection = e;
    }
    // Reserved headers never leave the page.
    try {
      await orvik.invokeRaw('write_export_chunk', new Uint8Array(1), { 'x-orvik-token': 'forged' });
    } catch (e) {
      report.reservedHeader = String(e);
    }

    // The bridge is the top frame's alone; calls need its secret; the
    // shell's commands need a grant.
    const frame = document.createElement('iframe');
    frame.src = '/index.html';
    document.body.append(frame);
    await new Promise((r) => frame.addEventListener('load', r, { once: true }));
    report.bridgeInFrame = typeof frame.contentWindow.orvik;
    frame.remove();
    const bare = await fetch('/__orvik/ipc/list_projects', {
      method: 'POST', headers: { 'x-orvik-payload': 'json' }, body: '{}',
    });
    report.callWithoutSecret = bare.status;
    try {
      await orvik.invoke('plugin:process|exit', { code: 0 });
    } catch (e) {
      report.exitRefused = e;
    }

    // A raw-body command of the editor: export the scene as text.
    await OrvikApp.openBook(folderName);
    await OrvikApp.openScene(report.sceneId);
    report.exported = await OrvikApp.exportScene(PARAMS.exportPath);

    // Sync commands are answered in the order they were sent: chunks sent
    // all at once still make the file in order.
    const pieces = Array.from({ length: 24 }, (_, i) => `chunk ${i};`);
    await Promise.all(pieces.map((p, i) => orvik.invokeRaw('write_export_chunk', new TextEncoder().encode(p), {
      'x-path': encodeURIComponent(PARAMS.chunkedPath),
      'x-first': i === 0 ? '1' : '0',
      'x-last': i === pieces.length - 1 ? '1' : '0',
    })));
    report.chunks = pieces.join('');

    // Events: one between page parts, then a city map that the program
    // redirects into the book and announces.
    let pings = [];
    const unlisten = await orvik.listen('stand-in:ping', (e) => pings.push(e.payload));
    await orvik.emit('stand-in:ping', { n: 1 });
    await until('the first ping', () => pings.length === 1);
    await unlisten();
    // Events reach the page in the order sent: once the one after it has
    // come, a ping delivered to the removed listener would have come too.
    let after = false;
    const unlistenAfter = await orvik.listen('stand-in:after', () => { after = true; });
    await orvik.emit('stand-in:ping', { n: 2 });
    await orvik.emit('stand-in:after', {});
    await until('the event after the second ping', () => after);
    await unlistenAfter();
    report.pings = pings;

    let saved = null;
    await orvik.listen('orvik://city-map-saved', (e) => { saved = e.payload; });
    // The notice hides itself after a few seconds, which a busy machine can
    // take to look: keep the text it shows when it shows it.
    let shownNotice = null;
    const noticeSeen = new MutationObserver(() => {
      if (!$('notice').hidden && $('notice').textContent.includes('Harbour Town')) shownNotice = $('notice').textContent;
    });
    noticeSeen.observe($('notice'), { attributes: true, childList: true, characterData: true, subtree: true });
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 48;
    const g = canvas.getContext('2d');
    g.fillStyle = '#2f5d8a';
    g.fillRect(0, 0, 64, 48);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = 'Harbour Town.PNG';
    document.body.append(link);
    link.click();
    report.cityMap = await until('the city map event', () => saved);
    link.remove();
    report.cityNotice = await until('the notice', () => shownNotice);
    noticeSeen.disconnect();

    // A failing command shows its text.
    await OrvikApp.openBook('No Such Book.orvikproj');
    report.errorBanner = $('error').hidden ? null : $('error-text').textContent;

    // Leave the editor on screen for the picture.
    await OrvikApp.openBook(folderName);
    await OrvikApp.openScene(report.sceneId);
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.failure = String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
  }
  await __orvikTest.report(report);
})();
