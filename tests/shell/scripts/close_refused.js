// The backup on close fails (the backup folder is gone): the page asks the
// author under the program's name (a companion answers "Close Morvane?"
// first with Escape), the window stays and the author writes on; the next
// close asks again (Return) and saves the new line before the window goes.
// PARAMS (defined before this file) holds { destination }, a folder that does
// not exist, and { resultPath }, where what the first close left goes.
(async () => {
  try {
    await OrvikApp.ready;
    await orvik.invoke('set_backup_prefs', { prefs: { destination: PARAMS.destination } });
    const folderName = await OrvikApp.createBook('The Quiet Pier', 'A. Writer', 'fiction');
    const sceneId = document.querySelector('#scene-list button[data-scene]').dataset.scene;
    await OrvikApp.openScene(sceneId);
    typeInto($('scene-text'), 'Gulls over the pier.');
    await orvik.invoke('plugin:window|close', { label: 'main' });
    await until('the close', () => OrvikApp.state.closing);
    await until('the close called off', () => !OrvikApp.state.closing);
    const result = {
      readOnly: $('scene-text').readOnly,
      status: $('backup-status').textContent,
      stored: OrvikApp.docToText((await orvik.invoke('read_scene', { folderName, sceneId })).doc),
    };
    await orvik.invokeRaw('write_export_chunk', new TextEncoder().encode(JSON.stringify(result)), {
      'x-path': encodeURIComponent(PARAMS.resultPath), 'x-first': '1', 'x-last': '1',
    });
    typeInto($('scene-text'), 'Gulls over the pier.\nThe boat came in late.');
    await orvik.invoke('plugin:window|close', { label: 'main' });
  } catch (e) {
    await __orvikTest.report({ failure: failureText(e) });
  }
})();
