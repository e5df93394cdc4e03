// The author writes in a scene and closes the window while the last keys
// still come: a companion types into the real window through the X server
// and closes it, once or several times back to back, as a window manager
// does. PARAMS (defined before this file) holds { readyPath, destination,
// busy }: the companion starts once readyPath exists; the backups go to
// destination; with busy the page is held up for a while at the first key,
// so that the keys behind it and the close wait in the program.
// Reports only when something went wrong (a report ends the program).
(async () => {
  try {
    await OrvikApp.ready;
    await orvik.invoke('set_backup_prefs', { prefs: { destination: PARAMS.destination } });
    const folderName = await OrvikApp.createBook('The Night Ferry', 'A. Writer', 'fiction');
    if (!folderName) throw new Error('no book: ' + $('error-text').textContent);
    await OrvikApp.openScene(document.querySelector('#scene-list button[data-scene]').dataset.scene);
    const text = $('scene-text');
    if (PARAMS.busy) {
      text.addEventListener('keydown', () => {
        const end = Date.now() + 1500;
        while (Date.now() < end) { /* held up */ }
      }, { once: true });
    }
    text.focus();
    text.setSelectionRange(text.value.length, text.value.length);
    await orvik.invokeRaw('write_export_chunk', new TextEncoder().encode(folderName), {
      'x-path': encodeURIComponent(PARAMS.readyPath), 'x-first': '1', 'x-last': '1',
    });
    // Left to the window's end.
  } catch (e) {
    await __orvikTest.report({ failure: failureText(e) });
  }
})();
