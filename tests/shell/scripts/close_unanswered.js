// A page that never answers a close: its answer and its own end are held
// back on the way to the program, as in a page stuck in its close. The
// window still ends, once the bound has passed, and only after the page was
// asked to save. PARAMS (defined before this file) holds { askedPath },
// written when the page is asked.
(async () => {
  try {
    await OrvikApp.ready;
    const held = [encodeURIComponent('plugin:window|destroy'), encodeURIComponent('plugin:event|emit')];
    const passOn = window.fetch.bind(window);
    window.fetch = (url, init) =>
      held.some((command) => String(url).endsWith(command)) ? new Promise(() => {}) : passOn(url, init);
    const folderName = await OrvikApp.createBook('The Quiet Pier', 'A. Writer', 'fiction');
    if (!folderName) throw new Error('no book: ' + $('error-text').textContent);
    await OrvikApp.openScene(document.querySelector('#scene-list button[data-scene]').dataset.scene);
    await orvik.listen('orvik://close-requested', () => {
      orvik.invokeRaw('write_export_chunk', new TextEncoder().encode('asked'), {
        'x-path': encodeURIComponent(PARAMS.askedPath), 'x-first': '1', 'x-last': '1',
      });
    });
    typeInto($('scene-text'), 'Gulls over the pier.');
    await orvik.invoke('plugin:window|close', { label: 'main' });
  } catch (e) {
    await __orvikTest.report({ failure: failureText(e) });
  }
})();
