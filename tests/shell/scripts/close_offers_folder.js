// The first close with no backup folder chosen offers to choose one (a
// companion answers the offer, and the folder chooser when it comes); the
// window closes whatever the author answers. The scene is written in first.
// Reports only when something went wrong (a report ends the program).
(async () => {
  try {
    localStorage.removeItem('orvik.backupFolderOffered');
    await OrvikApp.ready;
    await OrvikApp.createBook('The Quiet Pier', 'A. Writer', 'fiction');
    await OrvikApp.openScene(document.querySelector('#scene-list button[data-scene]').dataset.scene);
    typeInto($('scene-text'), 'Gulls over the pier.');
    await orvik.invoke('plugin:window|close', { label: 'main' });
  } catch (e) {
    await __orvikTest.report({ failure: failureText(e) });
  }
})();
