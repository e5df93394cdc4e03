// The Backups panel and the page's messages as an author meets them in a
// window of the default size: what the panel says with no folder and with
// one, what the number of archives kept shows after it is typed, one
// message for a backup of two books that fails, a header that stays put
// while that message comes, and messages that lie over no button.
// Last, a renamed book's archives are listed together under its new title.
// PARAMS (defined before this file) holds { missing }, a folder that does
// not exist, and { drive }, one that does.
reportSteps(async (report) => {
  await OrvikApp.ready;
  report.width = window.innerWidth;
  const openPanel = async () => {
    $('backup-panel-close').click();
    $('backups-button').click();
    const stored = (await orvik.invoke('get_backup_state')).prefs;
    await until('the panel', () => !$('backup-panel').hidden && $('backup-keep').value === String(stored.keep));
    return $('backup-schedule').textContent;
  };
  const setPrefs = async (change) => {
    const prefs = (await orvik.invoke('get_backup_state')).prefs;
    await orvik.invoke('set_backup_prefs', { prefs: { ...prefs, ...change } });
  };
  report.withoutFolder = await openPanel();
  await setPrefs({ destination: PARAMS.missing, intervalMinutes: 1 });
  report.everyMinute = await openPanel();
  await setPrefs({ intervalMinutes: 5 });
  report.everyFive = await openPanel();

  // The number kept shows what is stored once the author leaves it.
  const keep = $('backup-keep');
  report.keptShown = [];
  for (const typed of ['7', '0', '2.5', '']) {
    keep.focus();
    keep.value = typed;
    keep.dispatchEvent(new Event('change', { bubbles: true }));
    const stored = String((await orvik.invoke('get_backup_state')).prefs.keep);
    await until(`the stored number after "${typed}"`, async () =>
      keep.value === String((await orvik.invoke('get_backup_state')).prefs.keep));
    report.keptShown.push({ typed, shown: keep.value, stored });
  }
  $('backup-panel-close').click();

  // Two books, the second backed up once; then backed up to a folder that is
  // not there: one message.
  await OrvikApp.createBook('The Harbour Town', 'A. Writer', 'fiction');
  const folderName = await OrvikApp.createBook('The Night Ferry', 'A. Writer', 'fiction');
  const place = () => {
    const header = document.querySelector('header.top').getBoundingClientRect();
    const button = $('rename-book').getBoundingClientRect();
    return { headerHeight: header.height, renameTop: button.top, renameLeft: button.left };
  };
  report.placeWithoutStatus = $('backup-status').hidden ? place() : null;
  await setPrefs({ destination: PARAMS.drive });
  if (!(await OrvikApp.backUp({ folderName })).ok) throw new Error('no backup: ' + $('backup-status').textContent);
  await setPrefs({ destination: PARAMS.missing });
  report.placeWithDone = place();
  await OrvikApp.backUp({ onlyIfChanged: false });
  report.failure = $('backup-status').textContent;
  report.placeWithStatus = place();

  // A notice and an error at once, over the book and over the panel.
  await OrvikApp.renameBook(folderName, 'The Night Ferry Home');
  await OrvikApp.openScene('no-such-scene');
  const visible = ['error', 'notice'].filter((id) => !$(id).hidden).map((id) => $(id).getBoundingClientRect());
  report.bannersShown = visible.length;
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const covered = (id) => visible.some((box) => overlaps(box, $(id).getBoundingClientRect()));
  report.covered = ['rename-book', 'trash-book'].filter(covered);
  $('backups-button').click();
  await until('the panel', () => !$('backup-panel').hidden);
  if (covered('backup-panel-close')) report.covered.push('backup-panel-close');

  // Backed up again under its new title: the list shows each book once.
  await setPrefs({ destination: PARAMS.drive });
  const renamed = OrvikApp.state.book.folderName;
  if (!(await OrvikApp.backUp({ folderName: renamed })).ok) throw new Error('no backup: ' + $('backup-status').textContent);
  await OrvikApp.refreshBackupList();
  report.listed = Array.from(document.querySelectorAll('#backup-list li'))
    .map((li) => (li.classList.contains('book') ? li.textContent : 'archive'));
});
