// Closing with the backup on close. With PARAMS.mode "running" the author
// makes a book, saves, asks for a backup, types on and closes at once: the
// close waits for the running backup, saves the last keys and backs up
// what changed. With "plain" the author opens that book again, types and
// closes. PARAMS (defined before this file) also holds { destination,
// statusPath, library }; the backup status texts seen go to statusPath as they come.
// Reports only when something went wrong (a report ends the program).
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
    if (PARAMS.mode === 'running') {
      await orvik.invoke('set_backup_prefs', { prefs: { destination: PARAMS.destination } });
      await OrvikApp.createBook('The Quiet Pier', 'A. Writer', 'fiction');
      await OrvikApp.openScene(document.querySelector('#scene-list button[data-scene]').dataset.scene);
      typeInto($('scene-text'), 'Gulls over the pier.');
      await OrvikApp.saveScene();
      // Pictures of some size, so that the backup takes a while.
      const picture = new Uint8Array(24 << 20);
      for (let at = 0; at < picture.length; at += 65536) crypto.getRandomValues(picture.subarray(at, at + 65536));
      const file = await orvik.invoke('plugin:path|join', {
        paths: [PARAMS.library, 'The Quiet Pier.orvikproj', 'quay.png'],
      });
      await orvik.invokeRaw('write_export_chunk', picture, {
        'x-path': encodeURIComponent(file), 'x-first': '1', 'x-last': '1',
      });
      $('backup-now').click();
      await until('the backup to run',
        () => OrvikApp.backupRunning && $('backup-status').textContent === 'Backing up…');
      typeInto($('scene-text'), 'Gulls over the pier.\nThe boat came in late.');
    } else {
      await OrvikApp.openBook('The Quiet Pier.orvikproj');
      await OrvikApp.openScene(document.querySelector('#scene-list button[data-scene]').dataset.scene);
      typeInto($('scene-text'), $('scene-text').value + '\nNobody waited for it.');
    }
    await orvik.invoke('plugin:window|close', { label: 'main' });
  } catch (e) {
    await __orvikTest.report({ failure: failureText(e) });
  }
})();
