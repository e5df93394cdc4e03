// The author saves, asks for a backup, types on and closes the window at
// once: the close waits for the running backup, saves the last keys and
// makes the backup on close. PARAMS (defined before this file) holds
// { destination, statusPath }; the backup status texts seen go to
// statusPath as they come. Reports only when something went wrong (a report
// ends the program).
(async () => {
  const statuses = [];
  new MutationObserver(() => {
    const text = $('backup-status').textContent;
    if (!text || statuses[statuses.length - 1] === text) return;
    statuses.push(text);
    orvik.invokeRaw('write_export_chunk', new TextEncoder().encode(statuses.join('\n')), {
      'x-path': encodeURIComponent(PARAMS.statusPath), 'x-first': '1', 'x-last': '1',
    });
  }).observe($('backup-status'), { childList: true, characterData: true, subtree: true });
  try {
    await OrvikApp.ready;
    await orvik.invoke('set_backup_prefs', { prefs: { destination: PARAMS.destination } });
    const folderName = await OrvikApp.createBook('The Quiet Pier', 'A. Writer', 'fiction');
    const sceneId = document.querySelector('#scene-list button[data-scene]').dataset.scene;
    await OrvikApp.openScene(sceneId);
    typeInto($('scene-text'), 'Gulls over the pier.');
    await OrvikApp.saveScene();
    $('backup-now').click();
    typeInto($('scene-text'), 'Gulls over the pier.\nThe boat came in late.');
    await orvik.invoke('plugin:window|close', { label: 'main' });
  } catch (e) {
    await __orvikTest.report({ failure: String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e)) });
  }
})();
