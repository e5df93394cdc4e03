// The backup on close fails (the backup folder is gone): the page asks the
// author under the program's name (a companion answers "Close Morvane?"
// with Escape), the window stays and the author can write on. PARAMS
// (defined before this file) holds { destination }, a folder that does not
// exist.
reportSteps(async (report) => {
  await OrvikApp.ready;
  await orvik.invoke('set_backup_prefs', { prefs: { destination: PARAMS.destination } });
  const folderName = await OrvikApp.createBook('The Quiet Pier', 'A. Writer', 'fiction');
  const sceneId = document.querySelector('#scene-list button[data-scene]').dataset.scene;
  await OrvikApp.openScene(sceneId);
  typeInto($('scene-text'), 'Gulls over the pier.');
  await orvik.invoke('plugin:window|close', { label: 'main' });
  await until('the close', () => OrvikApp.state.closing);
  await until('the close called off', () => !OrvikApp.state.closing);
  report.readOnly = $('scene-text').readOnly;
  report.status = $('backup-status').textContent;
  report.stored = OrvikApp.docToText((await orvik.invoke('read_scene', { folderName, sceneId })).doc);
});
