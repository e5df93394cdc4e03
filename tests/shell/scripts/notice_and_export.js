// A notice comes and goes while the scene list stays where it is; then the
// scene is exported through the save dialog (a companion presses Return in
// it), once where the dialog starts by itself, once to a path of the
// author's, and once more through the dialog. PARAMS (defined before this
// file) holds { elsewhere }, the path of the export in between.
reportSteps(async (report) => {
  await OrvikApp.ready;
  report.documentTitle = document.title;
  report.heading = $('app-title').textContent;

  // The scene list's place while the notice shows and after it has gone.
  typeInto($('create-title'), 'The Harbour Town');
  $('create-form').requestSubmit();
  const first = await until('the scene list', () => document.querySelector('#scene-list button[data-scene]'));
  report.noticeText = await until('the notice', () => !$('notice').hidden && $('notice').textContent);
  const place = () => {
    const box = first.getBoundingClientRect();
    return { top: box.top, left: box.left };
  };
  report.placeWithNotice = place();
  await until('the notice to go', () => $('notice').hidden);
  report.placeWithoutNotice = place();

  // Exports: where the dialog starts, to a path of the author's, and again.
  first.click();
  await until('the editor', () => !$('editor-pane').hidden);
  typeInto($('scene-text'), 'The tide came in at dusk.');
  report.first = await OrvikApp.exportScene();
  report.elsewhere = await OrvikApp.exportScene(PARAMS.elsewhere);
  report.second = await OrvikApp.exportScene();
});
