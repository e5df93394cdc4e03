// A backup of a series book restored from the panel onto a library whose
// series folder lacks one of the characters the backup holds: the notice
// says where the book went and that the character came back. Every text the
// notice shows from the click on is reported, with a moment left for
// anything told after the answer.
reportSteps(async (report) => {
  await OrvikApp.ready;
  const shown = [];
  const seen = new MutationObserver(() => {
    const text = $('notice').textContent;
    if (!$('notice').hidden && text.startsWith('Restored as') && shown[shown.length - 1] !== text) shown.push(text);
  });
  seen.observe($('notice'), { attributes: true, childList: true, subtree: true, characterData: true });
  $('backups-button').click();
  const item = await until('the backup in the panel', () => document.querySelector('#backup-list li.backup'));
  item.querySelector('button').click();
  await until('the restore', () => shown.length > 0);
  await sleep(1500);
  seen.disconnect();
  report.notices = shown;
});
