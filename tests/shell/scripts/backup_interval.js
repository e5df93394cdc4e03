// Backups as an author meets them: the backup folder chosen in the panel
// (a companion accepts the folder chooser where it starts, the Documents
// folder), the number of archives kept, a backup made by itself on the
// interval (the test's short one, in the page's address) while a book is
// open, and that backup restored from the panel's list as a new book. Ends
// with the panel open, for the picture.
reportSteps(async (report) => {
  new MutationObserver(() => {
    const text = $('backup-status').textContent;
    if (text && report.statuses[report.statuses.length - 1] !== text) report.statuses.push(text);
  }).observe($('backup-status'), { childList: true, characterData: true, subtree: true });

  await OrvikApp.ready;
  report.address = location.search;
  $('backups-button').click();
  report.folderBefore = $('backup-folder').textContent;
  $('backup-choose').click();
  report.folderShown = await until('the chosen folder', () =>
    $('backup-folder').textContent !== report.folderBefore && $('backup-folder').textContent);
  $('backup-keep').value = '5';
  $('backup-keep').dispatchEvent(new Event('change', { bubbles: true }));
  await until('the kept number', async () => (await orvik.invoke('get_backup_state')).prefs.keep === 5);
  report.prefs = (await orvik.invoke('get_backup_state')).prefs;

  // A book written in and saved; the interval backs it up.
  const folderName = await OrvikApp.createBook('The Harbour Town', 'A. Writer', 'fiction');
  const sceneId = document.querySelector('#scene-list button[data-scene]').dataset.scene;
  await OrvikApp.openScene(sceneId);
  typeInto($('scene-text'), 'The tide came in at dusk.');
  $('save-scene').click();
  const backups = await until('a backup', async () => {
    const list = await orvik.invoke('list_backups');
    return list.length > 0 && list;
  });
  report.backupTitle = backups[0].bookTitle;
  await until('the backup in the panel', () => document.querySelector('#backup-list li.backup'));
  report.listed = Array.from(document.querySelectorAll('#backup-list li')).map((li) => li.textContent);

  // Restored from the panel: a new book beside the first.
  let restoredNotice = null;
  const seen = new MutationObserver(() => {
    const text = $('notice').textContent;
    if (!$('notice').hidden && text.startsWith('Restored as')) restoredNotice = text;
  });
  seen.observe($('notice'), { attributes: true, childList: true, subtree: true, characterData: true });
  const item = document.querySelector('#backup-list li.backup');
  item.querySelector('button').click();
  report.restoredNotice = await until('the restore', () => restoredNotice);
  seen.disconnect();
  const restored = report.restoredNotice.slice('Restored as '.length, -1);
  report.restoredFolder = restored;
  report.restoredTitle = (await orvik.invoke('read_manifest', { folderName: restored })).title;
  report.restoredText = OrvikApp.docToText((await orvik.invoke('read_scene', { folderName: restored, sceneId })).doc);
  report.folderName = folderName;
  await OrvikApp.refreshBackupList();
  await until('the notice to go', () => $('notice').hidden);
}, { statuses: [] });
