// The library's everyday actions, by clicks: rename the open book (its
// unsaved text is saved first), rename a book in the library, move the open
// book to the trash and get it back from the trash list, and the commands'
// own texts beside a book that went away behind the page's back. Ends on the
// library, for the picture.
reportSteps(async (report) => {
  const book = (folder) => document.querySelector(`#book-list li[data-folder="${CSS.escape(folder)}"]`);
  const folders = () => Array.from(document.querySelectorAll('#book-list li')).map((li) => li.dataset.folder);
  const problemOf = (li) => li.querySelector('.problem').textContent;
  // Types the title into the open rename form of `where` and sends it.
  const renameIn = (where, title) => {
    const form = where.querySelector('form.rename');
    if (!form) throw new Error('no rename form');
    form.querySelector('input').value = title;
    form.requestSubmit();
  };

  await OrvikApp.ready;
  localStorage.removeItem('orvik.trash');
  // Three books; the last one is open.
  for (const title of ['Drafts', 'Spare Book']) {
    await OrvikApp.createBook(title, 'A. Writer', 'fiction');
    $('to-library').click();
    await until('the library', () => !$('library-view').hidden);
  }
  const harbour = await OrvikApp.createBook('The Harbour Town', 'A. Writer', 'fiction');

  // Rename the open book right after typing: the text is saved first.
  const sceneButton = await until('a scene', () => document.querySelector('#scene-list button[data-scene]'));
  report.sceneId = sceneButton.dataset.scene;
  sceneButton.click();
  await until('the editor', () => !$('editor-pane').hidden);
  typeInto($('scene-text'), 'Lanterns lit the quay, one by one.');
  $('rename-book').click();
  renameIn($('book-view'), 'The Lantern Quay');
  report.renamedFolder = await until('the new folder', () => $('book-folder').textContent !== harbour &&
    !document.querySelector('#book-view form.rename') && $('book-folder').textContent);
  report.renamedHeading = $('book-title').textContent;
  report.dirtyAfterRename = OrvikApp.state.dirty;

  // Rename a book in the library.
  $('to-library').click();
  await until('the library', () => !$('library-view').hidden && book('Drafts.orvikproj'));
  book('Drafts.orvikproj').querySelector('button[data-action="rename"]').click();
  renameIn(book('Drafts.orvikproj'), 'First Drafts');
  await until('the renamed book', () => book('First Drafts.orvikproj'));
  report.afterLibraryRename = folders();

  // A book that went to the trash behind the page's back: the commands'
  // texts stand beside it.
  await orvik.invoke('delete_project', { folderName: 'Spare Book.orvikproj' });
  const spare = book('Spare Book.orvikproj');
  spare.querySelector('button[data-action="trash"]').click();
  report.trashGoneText = await until('the trash text', () => problemOf(spare));
  spare.querySelector('.problem').textContent = '';
  spare.querySelector('button[data-action="rename"]').click();
  renameIn(spare, 'Spare Parts');
  report.renameGoneText = await until('the rename text', () => problemOf(spare));

  // The open book to the trash (its last keys saved first), then back.
  await OrvikApp.openBook(report.renamedFolder);
  await OrvikApp.openScene(report.sceneId);
  typeInto($('scene-text'), 'Lanterns lit the quay, one by one.\nThe ferry was late.');
  $('trash-book').click();
  await until('the library', () => !$('library-view').hidden && !$('trash').hidden);
  report.afterTrash = folders();
  const trashed = Array.from(document.querySelectorAll('#trash-list li'));
  report.trashList = trashed.map((li) => li.querySelector('.title').textContent);
  report.trashEntry = trashed[0].dataset.entry;
  trashed[0].querySelector('button').click();
  await until('the book back', () => book(report.renamedFolder));
  report.afterRestore = folders();
  report.trashShownAfterRestore = !$('trash').hidden;

  // A stale entry of the trash list: the command's text beside it.
  localStorage.setItem('orvik.trash', JSON.stringify([{ entry: report.trashEntry, title: 'The Lantern Quay' }]));
  await OrvikApp.refreshLibrary();
  const stale = document.querySelector('#trash-list li');
  stale.querySelector('button').click();
  report.staleText = await until('the stale text', () => problemOf(stale));
  localStorage.removeItem('orvik.trash');
  await OrvikApp.refreshLibrary();
  await until('the notice to go', () => $('notice').hidden);
});
