// The author types, the stand-in saves after a pause; the author types again
// and closes the window at once: the page saves before the window goes.
// Reports only when something went wrong (a report ends the program).
(async () => {
  try {
    await OrvikApp.ready;
    const folderName = await OrvikApp.createBook('The Quiet Pier', 'A. Writer', 'fiction');
    const first = document.querySelector('#scene-list button[data-scene]');
    await OrvikApp.openScene(first.dataset.scene);
    const typed = Date.now();
    typeInto($('scene-text'), 'Gulls over the pier.');
    await sleep(200);
    // The stand-in saves a second after the last key; on a busy machine the
    // sleep may last longer than that, and then a save is no fault.
    if (!OrvikApp.state.dirty && Date.now() - typed < 1000) throw new Error('saved before the pause');
    await until('the save after the pause', () => !OrvikApp.state.dirty);
    const saved = await orvik.invoke('read_scene', { folderName, sceneId: first.dataset.scene });
    if (OrvikApp.docToText(saved.doc) !== 'Gulls over the pier.') throw new Error('the pause saved ' + JSON.stringify(saved.doc));
    typeInto($('scene-text'), 'Gulls over the pier.\nThe boat came in late.');
    await orvik.invoke('plugin:window|close', { label: 'main' });
  } catch (e) {
    await __orvikTest.report({ failure: String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e)) });
  }
})();
