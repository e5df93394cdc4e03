// The stand-in front end: the library of books (create, open, rename, move to
// the trash and back), a plain-text editor for a book's scenes and the local
// backups, over the bridge that the program installs as window.orvik
// (docs/bridge.md). It is also the reference client of that bridge.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const bridge = window.orvik;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  const state = {
    book: null,        // { folderName, manifest }
    scene: null,       // the SceneFile being edited
    sceneTitle: '',
    dirty: false,
    placement: null,   // the last placement saved
    productName: '',   // the configured name, as the shell tells it
    closing: false,
  };

  // ---- messages ------------------------------------------------------------

  // A rejection is the command's text, or an object with a message.
  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    try { return JSON.stringify(e); } catch (_) { return String(e); }
  }

  // Outside the program nothing can tell its name.
  const kNoBridge = 'This page runs outside the program that serves it: the program bridge is missing.';

  function showError(context, e) {
    $('error-text').textContent = context ? context + ': ' + errorText(e) : errorText(e);
    $('error').hidden = false;
  }

  function clearError() { $('error').hidden = true; }

  // Notices float over the page (style.css), so that nothing under the
  // pointer moves when one comes or goes.
  const kNoticeMillis = 6000;
  let noticeTimer = 0;
  function notice(text) {
    $('notice').textContent = text;
    $('notice').hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { $('notice').hidden = true; }, kNoticeMillis);
  }

  async function invoke(command, args) {
    if (!bridge) throw kNoBridge;
    return bridge.invoke(command, args);
  }

  // ---- scene documents ---------------------------------------------------------

  // The editor works on plain text: one paragraph a line.
  function docToText(doc) {
    const lines = [];
    const textOf = (node) => {
      if (!node || typeof node !== 'object') return '';
      if (typeof node.text === 'string') return node.text;
      if (node.type === 'hardBreak') return '\n';
      return Array.isArray(node.content) ? node.content.map(textOf).join('') : '';
    };
    const blocks = doc && Array.isArray(doc.content) ? doc.content : [];
    for (const block of blocks) lines.push(textOf(block));
    return lines.join('\n');
  }

  function textToDoc(text) {
    const content = text.split('\n').map((line) =>
      line.length ? { type: 'paragraph', content: [{ type: 'text', text: line }] } : { type: 'paragraph' });
    return { type: 'doc', content };
  }

  function countWords(text) {
    const words = text.trim().split(/\s+/u).filter((w) => w.length > 0);
    return words.length;
  }

  const bookTitle = (title) => title || 'Untitled book';

  // An element of a list's row: its class and its text.
  function element(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  function actionButton(label, action, name) {
    const el = element('button', '', label);
    el.type = 'button';
    if (name) el.dataset.action = name;
    el.addEventListener('click', action);
    return el;
  }

  // ---- the trash ---------------------------------------------------------------
  // No command lists the trash: the page keeps the entries that
  // delete_project answered, in the web view's storage (which lives in the
  // application folder), and restore_project says when one has gone.

  const kTrashKey = 'orvik.trash';
  const kTrashDays = 30;

  function trashEntries() {
    try {
      const list = JSON.parse(localStorage.getItem(kTrashKey) || '[]');
      return Array.isArray(list) ? list.filter((e) => e && typeof e.entry === 'string') : [];
    } catch (_) {
      return [];
    }
  }

  function keepTrashEntries(list) {
    try {
      localStorage.setItem(kTrashKey, JSON.stringify(list));
    } catch (e) {
      console.warn('the trash list was not kept:', errorText(e));
    }
  }

  // The entry's name starts with the time of the deletion in Unix ms.
  const trashedAt = (entry) => Number.parseInt(entry.split('__')[0], 10);

  function renderTrash() {
    const cutoff = Date.now() - kTrashDays * 86400000;
    const list = trashEntries().filter((e) => !(trashedAt(e.entry) < cutoff));
    keepTrashEntries(list);
    $('trash-list').replaceChildren(...list.map((e) => {
      const li = element('li');
      li.dataset.entry = e.entry;
      const at = trashedAt(e.entry);
      const when = Number.isFinite(at) ? 'Moved to the trash ' + new Date(at).toLocaleString() : e.entry;
      li.append(element('span', 'title', bookTitle(e.title)), element('span', 'muted', when),
                actionButton('Restore', () => restoreFromTrash(e.entry)), element('span', 'problem'));
      return li;
    }));
    $('trash').hidden = list.length === 0;
  }

  function itemProblem(li, e) {
    const problem = li && li.querySelector('.problem');
    if (problem) problem.textContent = e ? errorText(e) : '';
  }

  async function moveToTrash(folderName) {
    const open = state.book && state.book.folderName === folderName;
    const li = open ? null : libraryItem(folderName);
    itemProblem(li, null);
    let title = folderName;
    try {
      if (open) {
        if (!(await leaveScene())) return null;
        title = state.book.manifest.title;
      } else {
        title = (await invoke('read_manifest', { folderName })).title;
      }
    } catch (_) {
      // The folder's name stands for the title.
    }
    let entry;
    try {
      entry = await invoke('delete_project', { folderName });
    } catch (e) {
      if (li) itemProblem(li, e); else showError(`“${bookTitle(title)}” could not be moved to the trash`, e);
      return null;
    }
    keepTrashEntries([{ entry, title, folderName }, ...trashEntries().filter((e) => e.entry !== entry)]);
    backups.changed.delete(folderName);
    notice(`“${bookTitle(title)}” is in the trash.`);
    if (open) {
      state.dirty = false;
      await showLibrary();
    } else {
      await refreshLibrary();
    }
    return entry;
  }

  async function restoreFromTrash(entry) {
    const li = document.querySelector(`#trash-list li[data-entry="${CSS.escape(entry)}"]`);
    return bringBack(li, 'restore_project', { trashEntry: entry },
                     () => keepTrashEntries(trashEntries().filter((e) => e.entry !== entry)));
  }

  // What a restore tells beside its answer (the event "restore-notes": the
  // series' records that came back beside the library's own), by the folder
  // it made. The event may come before the answer or after it.
  const restoreNotes = new Map();
  let restoresAsked = 0;
  const restoredText = (folderName, notes = []) => [`Restored as ${folderName}.`, ...notes].join(' ');

  function tellRestoreNotes({ folderName, notes }) {
    if (restoresAsked > 0) {
      restoreNotes.set(folderName, notes);
    } else {
      notice(restoredText(folderName, notes));
    }
  }

  // A book comes back, from the trash or from a backup, as the folder that
  // the command answers; the command's text stands beside the row when it
  // cannot. `taken` runs before the library is listed again.
  async function bringBack(li, command, args, taken = () => {}) {
    itemProblem(li, null);
    let folderName;
    restoresAsked += 1;
    try {
      folderName = await invoke(command, args);
    } catch (e) {
      itemProblem(li, e);
      return null;
    } finally {
      restoresAsked -= 1;
    }
    taken();
    notice(restoredText(folderName, restoreNotes.get(folderName)));
    restoreNotes.delete(folderName);
    if (!state.book) await refreshLibrary();
    return folderName;
  }

  // ---- library -------------------------------------------------------------------

  function libraryItem(folderName) {
    return document.querySelector(`#book-list li[data-folder="${CSS.escape(folderName)}"]`);
  }

  function showLibrary() {
    state.book = null;
    state.scene = null;
    $('book-view').hidden = true;
    $('library-view').hidden = false;
    $('to-library').hidden = true;
    return refreshLibrary();
  }

  async function refreshLibrary() {
    const list = $('book-list');
    let books;
    try {
      books = await invoke('list_projects');
    } catch (e) {
      list.replaceChildren();
      $('library-empty').hidden = true;
      showError('The library could not be listed', e);
      return [];
    }
    list.replaceChildren(...books.map((b) => {
      const li = element('li');
      li.dataset.folder = b.folderName;
      const actions = element('div', 'actions');
      actions.append(
        actionButton('Open', () => openBook(b.folderName), 'open'),
        actionButton('Rename…', () => startRename(li, b.folderName, b.title), 'rename'),
        actionButton('Move to trash', () => moveToTrash(b.folderName), 'trash'));
      li.append(element('span', 'title', bookTitle(b.title)), element('span', '', b.author || ''),
                element('span', 'muted', `${b.wordCount} words · ${b.folderName}`), actions,
                element('span', 'problem'));
      return li;
    }));
    $('library-empty').hidden = books.length > 0;
    renderTrash();
    return books;
  }

  // An inline form in place of the title: Enter or "Rename" renames, Escape
  // or "Cancel" leaves it.
  function startRename(li, folderName, title) {
    const form = document.createElement('form');
    form.className = 'rename';
    const input = document.createElement('input');
    input.value = title || '';
    input.setAttribute('aria-label', 'New title');
    const ok = document.createElement('button');
    ok.type = 'submit';
    ok.textContent = 'Rename';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    form.append(input, ok, cancel);
    const head = li.querySelector('.title');
    head.hidden = true;
    head.after(form);
    const close = () => { form.remove(); head.hidden = false; };
    cancel.addEventListener('click', close);
    input.addEventListener('keydown', (e) => { if (e.key === 'Escape') close(); });
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      ok.disabled = true;
      const renamed = await renameBook(folderName, input.value.trim());
      ok.disabled = false;
      if (renamed) close();
    });
    input.focus();
    input.select();
  }

  // The title goes into the manifest, then the folder follows it. The open
  // book is saved first.
  async function renameBook(folderName, newTitle) {
    const open = state.book && state.book.folderName === folderName;
    const li = open ? null : libraryItem(folderName);
    itemProblem(li, null);
    if (open && !(await leaveScene())) return null;
    let newFolder;
    let titled = false;
    try {
      const manifest = await invoke('read_manifest', { folderName });
      manifest.title = newTitle;
      await invoke('write_manifest', { folderName, manifest });
      titled = true;
      newFolder = await invoke('rename_project_folder', { folderName, newTitle });
    } catch (e) {
      // The text stands beside the book; a title already written shows.
      if (open) {
        await reloadManifest(folderName);
        showError('The book could not be renamed', e);
      } else if (li) {
        if (titled) li.querySelector('.title').textContent = bookTitle(newTitle);
        itemProblem(li, e);
      } else {
        showError('The book could not be renamed', e);
      }
      return null;
    }
    if (backups.changed.delete(folderName)) backups.changed.add(newFolder);
    if (state.book && state.book.folderName === folderName) {
      state.book.folderName = newFolder;
      await reloadManifest(newFolder);
      invoke('set_city_download_target', { folderName: newFolder }).catch((e) => showError('City maps', e));
    } else {
      await refreshLibrary();
    }
    notice(`Renamed to “${bookTitle(newTitle)}” (${newFolder}).`);
    return newFolder;
  }

  async function reloadManifest(folderName) {
    if (!state.book) return;
    try {
      state.book.manifest = await invoke('read_manifest', { folderName });
    } catch (e) {
      showError('The book could not be read again', e);
      return;
    }
    $('book-title').textContent = bookTitle(state.book.manifest.title);
    $('book-folder').textContent = state.book.folderName;
    renderScenes();
  }

  async function createBook(title, author, bookType) {
    clearError();
    $('create-button').disabled = true;
    try {
      const [manifest, folderName] = await invoke('create_project', {
        title, subtitle: '', author, synopsis: '', bookType,
      });
      notice(`Created “${bookTitle(manifest.title)}”.`);
      await openBook(folderName);
      return folderName;
    } catch (e) {
      showError('The book could not be created', e);
      return null;
    } finally {
      $('create-button').disabled = false;
    }
  }

  // ---- one book ---------------------------------------------------------------------

  async function openBook(folderName) {
    clearError();
    if (!(await leaveScene())) return false;
    let manifest;
    try {
      manifest = await invoke('read_manifest', { folderName });
    } catch (e) {
      showError(`The book ${folderName} could not be opened`, e);
      return false;
    }
    state.book = { folderName, manifest };
    state.scene = null;
    state.dirty = false;
    $('library-view').hidden = true;
    $('book-view').hidden = false;
    $('to-library').hidden = false;
    $('book-title').textContent = bookTitle(manifest.title);
    $('book-folder').textContent = folderName;
    $('editor-pane').hidden = true;
    $('editor-empty').hidden = false;
    renderScenes();
    // City maps drawn in this book land in its lore folder.
    invoke('set_city_download_target', { folderName }).catch((e) => showError('City maps', e));
    return true;
  }

  function renderScenes() {
    const list = $('scene-list');
    const items = [];
    for (const chapter of state.book.manifest.structure || []) {
      const head = document.createElement('li');
      head.className = 'chapter';
      head.textContent = chapter.title || 'Chapter';
      items.push(head);
      for (const scene of chapter.scenes || []) {
        const li = document.createElement('li');
        li.className = 'scene';
        const button = document.createElement('button');
        button.type = 'button';
        button.dataset.scene = scene.id;
        button.textContent = scene.title || 'Untitled scene';
        if (state.scene && state.scene.id === scene.id) button.classList.add('current');
        button.addEventListener('click', () => openScene(scene.id));
        li.append(button);
        items.push(li);
      }
    }
    list.replaceChildren(...items);
  }

  function sceneTitle(sceneId) {
    for (const chapter of state.book.manifest.structure || []) {
      for (const scene of chapter.scenes || []) if (scene.id === sceneId) return scene.title;
    }
    return '';
  }

  async function openScene(sceneId) {
    clearError();
    if (state.scene && state.scene.id === sceneId) return true;
    let scene;
    try {
      scene = await invoke('read_scene', { folderName: state.book.folderName, sceneId });
    } catch (e) {
      showError('The scene could not be opened', e);
      return false;
    }
    // Nothing runs between the last save's check and the new text (the
    // rest of this function follows it at once), so no key can fall between.
    if (!(await leaveScene())) return false;
    state.scene = scene;
    state.dirty = false;
    $('scene-title').textContent = sceneTitle(sceneId) || 'Untitled scene';
    $('scene-text').value = docToText(scene.doc);
    $('scene-status').textContent = scene.updatedAt ? 'Saved ' + new Date(scene.updatedAt).toLocaleString() : '';
    $('editor-empty').hidden = true;
    $('editor-pane').hidden = false;
    updateWordCount();
    renderScenes();
    return true;
  }

  function updateWordCount() {
    const n = countWords($('scene-text').value);
    $('word-count').textContent = n === 1 ? '1 word' : `${n} words`;
  }

  // Saves run one after the other; each writes the text as it is when it
  // starts, and the scene stays dirty when the author typed on meanwhile.
  let saving = Promise.resolve(true);
  let saveTimer = 0;
  const kSavePause = 1000;  // ms after the last key

  function saveScene() {
    clearTimeout(saveTimer);
    saving = saving.then(saveNow, saveNow);
    return saving;
  }

  function saveSoon() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(saveScene, kSavePause);
  }

  async function saveNow() {
    if (!state.scene) return false;
    clearError();
    const text = $('scene-text').value;
    const scene = {
      schemaVersion: state.scene.schemaVersion,
      id: state.scene.id,
      wordCount: countWords(text),
      updatedAt: state.scene.updatedAt,
      doc: textToDoc(text),
    };
    const book = state.book;
    $('save-scene').disabled = true;
    try {
      await invoke('write_scene', { folderName: book.folderName, scene });
      const stored = await invoke('read_scene', { folderName: book.folderName, sceneId: scene.id });
      if (state.scene && state.scene.id === scene.id) {
        // A save merged with another writer's change holds more than was
        // typed: show it, unless typing went on meanwhile. Then the text
        // shown is still made from the version read before, and the next
        // save says so, to be merged in its turn.
        const storedText = docToText(stored.doc);
        const shown = storedText === docToText(scene.doc) || $('scene-text').value === text;
        state.scene = shown ? stored : { ...stored, updatedAt: state.scene.updatedAt };
        if (storedText !== docToText(scene.doc) && $('scene-text').value === text) $('scene-text').value = storedText;
        state.dirty = $('scene-text').value !== text && $('scene-text').value !== storedText;
        $('scene-status').textContent = 'Saved ' + new Date(stored.updatedAt).toLocaleString();
      }
      backups.changed.add(book.folderName);
      return true;
    } catch (e) {
      showError('The scene could not be saved', e);
      return false;
    } finally {
      $('save-scene').disabled = false;
    }
  }

  // Before the editor shows something else: every key that reached the
  // scene is saved (keys that come while a save runs are saved by the next
  // one), or the author agrees to lose the change. The caller's next step
  // follows the last check without a pause, so no key falls in between.
  async function leaveScene() {
    while (state.scene && state.dirty) {
      if (!(await saveScene())) return window.confirm('The scene could not be saved. Leave it anyway?');
    }
    return true;
  }

  // ---- backups --------------------------------------------------------------------

  // The program backs up only when asked: on close (`onClose`) and every
  // `intervalMinutes` while a book is open, as the backup settings say.
  const backups = {
    prefs: null,
    running: null,      // the promise of the backup that runs
    lastStart: 0,       // archives are named to the second
    timer: 0,
    changed: new Set(), // books saved here since their last backup began
  };

  // Tests give a shorter interval in the page's address (the shell puts it
  // there only for them, docs/bridge.md).
  function backupIntervalMillis() {
    const injected = Number(new URLSearchParams(location.search).get('backupIntervalMs'));
    if (Number.isSafeInteger(injected) && injected > 0) return injected;
    const minutes = backups.prefs ? backups.prefs.intervalMinutes : 0;
    return minutes > 0 ? minutes * 60000 : 0;
  }

  function armBackupTimer() {
    clearInterval(backups.timer);
    backups.timer = 0;
    const every = backupIntervalMillis();
    if (every > 0) {
      backups.timer = setInterval(async () => {
        const book = state.book;
        if (!book || state.closing || backups.running || !backups.changed.has(book.folderName)) return;
        if ((await readBackupPrefs()).destination) backUp({ folderName: book.folderName });
      }, every);
    }
  }

  // The settings as they are now (another program may have changed them).
  async function readBackupPrefs() {
    try {
      backups.prefs = (await invoke('get_backup_state')).prefs;
    } catch (e) {
      showError('The backup settings could not be read', e);
    }
    renderBackupPrefs();
    return backups.prefs || {};
  }

  async function loadBackupState() {
    await readBackupPrefs();
    armBackupTimer();
  }

  function backupStatus(text, kind) {
    const el = $('backup-status');
    el.textContent = text;
    el.title = text;
    el.className = kind || '';
    el.hidden = !text;
  }

  // One backup at a time: `folderName` for one book, else every book
  // (`onlyIfChanged` for those changed since their last backup). Answers
  // { ok, results, error }.
  function backUp({ folderName = null, onlyIfChanged = false, reason = '' } = {}) {
    const after = backups.running || Promise.resolve();
    const run = after.then(async () => {
      // Two archives of a book within one second would share a name.
      const wait = backups.lastStart + 1000 - Date.now();
      if (wait > 0) await sleep(wait);
      backups.lastStart = Date.now();
      if (folderName) backups.changed.delete(folderName); else backups.changed.clear();
      backupStatus(reason || 'Backing up…', 'running');
      try {
        // The folder that a failure names is the one the run used.
        await readBackupPrefs();
        const results = folderName ? [await invoke('run_backup', { folderName })]
                                   : await invoke('run_backup_all', { onlyIfChanged });
        rememberBackupBooks(results);
        const failed = results.filter((r) => r.error);
        for (const r of failed) backups.changed.add(r.folderName);
        const made = results.filter((r) => !r.error);
        const error = failed.length ? backupFailureText(failed) : null;
        const lines = error ? [error] : made.map((r) =>
          `Backed up “${bookTitle(r.title)}” at ${new Date(r.at).toLocaleTimeString()}.`);
        backupStatus(lines.join(' ') || (onlyIfChanged ? 'Nothing changed since the last backup.' : ''),
                     failed.length ? 'failed' : 'done');
        if (!$('backup-panel').hidden) refreshBackupList();
        return { ok: failed.length === 0, results, error };
      } catch (e) {
        if (folderName) backups.changed.add(folderName);
        backupStatus('The backup failed: ' + errorText(e), 'failed');
        return { ok: false, results: [], error: errorText(e) };
      }
    });
    backups.running = run;
    run.then(() => { if (backups.running === run) backups.running = null; });
    return run;
  }

  // Each book's archives lie in a folder named after its title then, so a
  // renamed book has several; the page keeps which book each folder's
  // archives were made of (the runs tell the book's id), to list a book's
  // archives together.
  const kBackupBooksKey = 'orvik.backupBooks';
  const parentFolder = (path) => path.slice(0, Math.max(0, path.lastIndexOf('/')));

  function backupBooks() {
    try {
      const known = JSON.parse(localStorage.getItem(kBackupBooksKey) || '{}');
      return known && typeof known === 'object' ? known : {};
    } catch (_) {
      return {};
    }
  }

  function rememberBackupBooks(results) {
    const known = backupBooks();
    for (const r of results) if (r.file && r.bookId) known[parentFolder(r.file)] = r.bookId;
    try {
      localStorage.setItem(kBackupBooksKey, JSON.stringify(known));
    } catch (e) {
      console.warn('the backup folders of the books were not kept:', errorText(e));
    }
  }

  // One text for the books a run could not back up: the folder, then the
  // books that failed for each reason.
  function backupFailureText(failed) {
    const folder = backups.prefs && backups.prefs.destination ? backups.prefs.destination : 'the backup folder';
    const byReason = new Map();
    for (const r of failed) {
      if (!byReason.has(r.error)) byReason.set(r.error, []);
      byReason.get(r.error).push(`“${bookTitle(r.title)}”`);
    }
    return [...byReason].map(([reason, titles]) => {
      const books = titles.length === 1 ? titles[0]
                                        : `${titles.slice(0, -1).join(', ')} and ${titles[titles.length - 1]}`;
      return `${books} ${titles.length === 1 ? 'was' : 'were'} not backed up to ${folder}: ${reason}`;
    }).join('\n');
  }

  function backUpNow() {
    return state.book ? backUp({ folderName: state.book.folderName }) : backUp({ onlyIfChanged: false });
  }

  async function setBackupPrefs(change) {
    const prefs = { ...(backups.prefs || {}), ...change };
    try {
      await invoke('set_backup_prefs', { prefs });
      backups.prefs = (await invoke('get_backup_state')).prefs;
      $('backup-problem').textContent = '';
    } catch (e) {
      $('backup-problem').textContent = errorText(e);
      return false;
    }
    armBackupTimer();
    renderBackupPrefs();
    return true;
  }

  async function chooseBackupFolder() {
    let start = backups.prefs && backups.prefs.destination;
    try {
      if (!start) start = await invoke('plugin:path|resolve_directory', { directory: 6 });
      const folder = await invoke('plugin:dialog|open', {
        options: { title: 'Choose the backup folder', directory: true, multiple: false, defaultPath: start },
      });
      if (!folder) return null;
      if (!(await setBackupPrefs({ destination: folder }))) return null;
      await refreshBackupList();
      return folder;
    } catch (e) {
      $('backup-problem').textContent = errorText(e);
      return null;
    }
  }

  // `typed`: the author has just left the number of archives kept, which
  // then shows the value stored, whatever was typed.
  function renderBackupPrefs(typed = false) {
    const prefs = backups.prefs;
    $('backup-folder').textContent = prefs && prefs.destination ? prefs.destination : 'No folder chosen yet';
    if (prefs && (typed || document.activeElement !== $('backup-keep'))) $('backup-keep').value = String(prefs.keep);
    const every = prefs ? prefs.intervalMinutes : 0;
    const when = prefs
      ? [prefs.onClose ? 'when the window closes' : '',
         every ? `every ${every === 1 ? 'minute' : `${every} minutes`} while a book is open` : '']
        .filter(Boolean).join(' and ') || 'only when asked'
      : '';
    $('backup-schedule').textContent = !prefs ? ''
      : prefs.destination ? `Backups are made ${when}.`
      : 'No backup is made until a backup folder is chosen.';
  }

  async function refreshBackupList() {
    const list = $('backup-list');
    let entries;
    try {
      entries = await invoke('list_backups');
    } catch (e) {
      list.replaceChildren();
      $('backup-list-note').textContent = errorText(e);
      return [];
    }
    $('backup-list-note').textContent = entries.length ? '' : 'No backups yet.';
    // A book's archives stay together, under its title now, also when it was
    // renamed: by the book's id, where the listing or an earlier run tells
    // it, else by their folder.
    const known = backupBooks();
    const titles = new Map();
    try {
      for (const b of await invoke('list_projects')) titles.set(b.id, bookTitle(b.title));
    } catch (_) {
      // The folders' names stand for the titles.
    }
    const groups = new Map();
    for (const entry of entries) {
      const id = entry.bookId || known[parentFolder(entry.path)];
      const key = id ? 'book:' + id : 'folder:' + parentFolder(entry.path);
      if (!groups.has(key)) groups.set(key, { id, entries: [] });
      groups.get(key).entries.push(entry);
    }
    const items = [];
    for (const { id, entries: group } of groups.values()) {
      const newest = group.reduce((a, b) => (b.createdAt > a.createdAt ? b : a));
      items.push(element('li', 'book', titles.get(id) || newest.bookTitle));
      for (const entry of group) {
        const li = element('li', 'backup');
        li.dataset.path = entry.path;
        li.append(element('span', '', entry.createdAt),
                  element('span', 'muted', `${Math.max(1, Math.round(entry.size / 1024))} KB`),
                  actionButton('Restore', () => restoreBackup(entry.path)), element('span', 'problem'));
        items.push(li);
      }
    }
    list.replaceChildren(...items);
    return entries;
  }

  // A backup comes back as a new book beside the others.
  function restoreBackup(path) {
    return bringBack(document.querySelector(`#backup-list li[data-path="${CSS.escape(path)}"]`), 'restore_backup',
                     { path });
  }

  function toggleBackupPanel(show = $('backup-panel').hidden) {
    // The panel opens below the messages' strip, never over it.
    document.documentElement.style.setProperty('--below-messages',
                                               `${document.querySelector('.banners').getBoundingClientRect().bottom}px`);
    $('backup-panel').hidden = !show;
    if (show) {
      // The settings as stored, whatever changed them.
      readBackupPrefs();
      refreshBackupList();
    }
  }

  // ---- closing ----------------------------------------------------------------------

  async function ask(message) {
    try {
      return await invoke('plugin:dialog|message', {
        title: state.productName ? `Close ${state.productName}?` : 'Close the window?', kind: 'warning',
        buttons: 'OkCancel', message,
      });
    } catch (_) {
      return true;
    }
  }

  // Every book that changed since its last backup began, the ones saved here
  // included (the program counts a save stamped in the first moments of a
  // backup as a change). Answers the failures' text, or null.
  async function backUpBeforeClosing() {
    const outcome = await backUp({ onlyIfChanged: true, reason: 'Backing up before closing…' });
    return outcome.ok ? null : outcome.error;
  }

  // With no backup folder, the first close ever offers to choose one; the
  // author who declines closes all the same, and is not asked again.
  const kFolderOfferedKey = 'orvik.backupFolderOffered';
  async function offerBackupFolder() {
    try {
      if (localStorage.getItem(kFolderOfferedKey)) return false;
      localStorage.setItem(kFolderOfferedKey, '1');
    } catch (_) {
      return false;
    }
    const choose = 'Choose a folder…';
    let answer;
    try {
      answer = await invoke('plugin:dialog|message', {
        title: state.productName ? `Close ${state.productName}?` : 'Close the window?', kind: 'info',
        message: 'No backup is made until a backup folder is chosen. Choose one now, and back up your books ' +
                 'there before the window closes?',
        buttons: { OkCancelCustom: [choose, 'Close without a backup'] },
      });
    } catch (_) {
      return false;
    }
    return answer === choose && (await chooseBackupFolder()) !== null;
  }

  // Tells the shell that every key is stored (or that the author is being
  // asked about the ones that are not): until then a close never ends the
  // window (docs/bridge.md).
  function answerClose() {
    bridge.emit('orvik://close-saved').catch((e) => console.warn('the close was not answered:', errorText(e)));
  }

  // The window is closing: every key is saved, a running backup ends, the
  // backup on close runs, then the window ends. The author decides when a
  // save or that backup fails. A close that comes again meanwhile is
  // answered once the keys are stored.
  let keysStored = Promise.resolve();
  async function closeWindow() {
    if (state.closing) {
      await keysStored;
      answerClose();
      return;
    }
    state.closing = true;
    let stored;
    keysStored = new Promise((resolve) => { stored = resolve; });
    const text = $('scene-text');
    backupStatus('Saving before closing…', 'running');
    let saved = true;
    while (state.scene && state.dirty) {
      if (!(await saveScene())) {
        saved = false;
        break;
      }
    }
    // Keys after the last save would be lost with the window.
    text.readOnly = true;
    stored();
    answerClose();
    let close = saved || await ask('The scene could not be saved. Close the window and lose the last changes?');
    if (close && backups.running) {
      backupStatus('Waiting for the backup to finish before closing…', 'running');
      await backups.running;
    }
    const prefs = close ? await readBackupPrefs() : {};
    if (close && prefs.onClose && (prefs.destination || (await offerBackupFolder()))) {
      const failed = await backUpBeforeClosing();
      if (failed) close = await ask(`${failed}\nClose the window anyway?`);
    }
    if (!close) {
      text.readOnly = false;
      state.closing = false;
      return;
    }
    await invoke('plugin:window|destroy');
  }

  function listenForClose() {
    return bridge.listen('orvik://close-requested', () => { closeWindow(); });
  }

  // ---- scenes and export ------------------------------------------------------------

  async function newScene() {
    clearError();
    const book = state.book;
    const sceneId = crypto.randomUUID();
    const manifest = structuredClone(book.manifest);
    manifest.structure = manifest.structure || [];
    if (manifest.structure.length === 0) {
      manifest.structure.push({ id: crypto.randomUUID(), title: 'Chapter 1', scenes: [] });
    }
    const chapter = manifest.structure[manifest.structure.length - 1];
    chapter.scenes.push({ id: sceneId, title: `Scene ${chapter.scenes.length + 1}` });
    try {
      await invoke('create_scene', { folderName: book.folderName, sceneId });
      await invoke('write_manifest', { folderName: book.folderName, manifest });
      book.manifest = await invoke('read_manifest', { folderName: book.folderName });
    } catch (e) {
      showError('The scene could not be added', e);
      return null;
    }
    renderScenes();
    await openScene(sceneId);
    return sceneId;
  }

  // Where the save dialog of an export starts: the folder of the last
  // export, else the Documents folder.
  const kExportFolderKey = 'orvik.exportFolder';

  async function exportFolder() {
    try {
      const last = localStorage.getItem(kExportFolderKey);
      if (last) return last;
    } catch (_) {
      // No storage: the Documents folder.
    }
    return invoke('plugin:path|resolve_directory', { directory: 6 });
  }

  // The scene's text into a file of the user's choice, sent as one raw chunk.
  async function exportScene(path) {
    if (!state.scene) return false;
    clearError();
    try {
      if (!path) {
        const name = ($('scene-title').textContent || 'scene').replace(/[/\\]/g, '_') + '.txt';
        const folder = await exportFolder();
        path = await invoke('plugin:dialog|save', {
          options: { title: 'Export scene', defaultPath: await invoke('plugin:path|join', { paths: [folder, name] }),
                     filters: [{ name: 'Text', extensions: ['txt'] }] },
        });
        if (!path) return false;
      }
      const bytes = new TextEncoder().encode($('scene-text').value + '\n');
      await bridge.invokeRaw('write_export_chunk', bytes, {
        'x-path': encodeURIComponent(path), 'x-first': '1', 'x-last': '1',
      });
      try {
        localStorage.setItem(kExportFolderKey, await invoke('plugin:path|dirname', { path }));
      } catch (_) {
        // The next export starts in the Documents folder.
      }
      notice(`Exported to ${path}.`);
      return true;
    } catch (e) {
      showError('The scene could not be exported', e);
      return false;
    }
  }

  // ---- window placement ----------------------------------------------------------------

  // The window's placement in logical pixels, as save_window_state keeps it.
  async function currentPlacement() {
    const [size, scale, maximized] = await Promise.all([
      invoke('plugin:window|inner_size'), invoke('plugin:window|scale_factor'), invoke('plugin:window|is_maximized'),
    ]);
    let position = null;
    try {
      position = await invoke('plugin:window|outer_position');
    } catch (_) {
      // Some window systems do not tell positions; the size still counts.
    }
    return {
      x: position ? position.x / scale : 0,
      y: position ? position.y / scale : 0,
      width: size.width / scale,
      height: size.height / scale,
      maximized,
    };
  }

  async function savePlacement() {
    try {
      const now = await currentPlacement();
      // A maximized window keeps the size it will return to.
      const placement = now.maximized && state.placement ? { ...state.placement, maximized: true } : now;
      const last = state.placement;
      if (last && ['x', 'y', 'width', 'height', 'maximized'].every((k) => last[k] === placement[k])) return;
      await invoke('save_window_state', { state: placement });
      if (!now.maximized) state.placement = placement;
    } catch (e) {
      console.warn('window placement not saved:', errorText(e));
    }
  }

  // ---- start ---------------------------------------------------------------------------------

  function wire() {
    $('error-close').addEventListener('click', clearError);
    $('to-library').addEventListener('click', async () => {
      if (!(await leaveScene())) return;
      state.dirty = false;
      showLibrary();
    });
    $('create-form').addEventListener('submit', (e) => {
      e.preventDefault();
      createBook($('create-title').value.trim(), $('create-author').value.trim(), $('create-type').value);
    });
    $('scene-text').addEventListener('input', () => { state.dirty = true; updateWordCount(); saveSoon(); });
    $('save-scene').addEventListener('click', saveScene);
    $('new-scene').addEventListener('click', newScene);
    $('export-scene').addEventListener('click', () => exportScene());
    $('rename-book').addEventListener('click', () => {
      if (state.book) startRename($('book-view'), state.book.folderName, state.book.manifest.title);
    });
    $('trash-book').addEventListener('click', () => { if (state.book) moveToTrash(state.book.folderName); });
    $('backups-button').addEventListener('click', () => toggleBackupPanel());
    $('backup-panel-close').addEventListener('click', () => toggleBackupPanel(false));
    $('backup-choose').addEventListener('click', chooseBackupFolder);
    $('backup-keep').addEventListener('change', async () => {
      const keep = Number($('backup-keep').value);
      if (Number.isInteger(keep) && keep > 0) await setBackupPrefs({ keep });
      renderBackupPrefs(true);
    });
    $('backup-now').addEventListener('click', () => backUpNow());
    document.addEventListener('keydown', (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 's' && state.scene) {
        e.preventDefault();
        saveScene();
      }
    });
    let resizeTimer = 0;
    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(savePlacement, 800);
    });
    window.addEventListener('blur', savePlacement);
    // Moving a window tells the page nothing; look now and then.
    setInterval(savePlacement, 5000);
  }

  async function start() {
    wire();
    if (!bridge) {
      showError('', kNoBridge);
      return;
    }
    try {
      state.productName = await invoke('plugin:app|name');
    } catch (_) {
      state.productName = '';
    }
    document.title = state.productName;
    $('app-title').textContent = state.productName;
    try {
      await listenForClose();
      await bridge.listen('orvik://city-map-saved', ({ payload }) => {
        notice(`City map “${payload.title}” saved to ${payload.relPath} in ${payload.folderName}.`);
      });
      await bridge.listen('restore-notes', ({ payload }) => tellRestoreNotes(payload));
    } catch (e) {
      showError('Events', e);
    }
    try {
      state.placement = await currentPlacement();
    } catch (_) {
      state.placement = null;
    }
    await loadBackupState();
    await showLibrary();
  }

  // What automation (and the curious) can call.
  window.OrvikApp = Object.freeze({
    ready: start(),
    refreshLibrary, createBook, openBook, openScene, saveScene, newScene, exportScene, savePlacement,
    currentPlacement, docToText, textToDoc, renameBook, moveToTrash, restoreFromTrash, backUp, backUpNow,
    restoreBackup, refreshBackupList,
    setSceneText(text) {
      $('scene-text').value = text;
      state.dirty = true;
      updateWordCount();
      saveSoon();
    },
    get state() { return state; },
    get backupRunning() { return backups.running !== null; },
  });
})();
