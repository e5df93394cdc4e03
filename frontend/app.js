// The stand-in front end: the library of books and a plain-text editor for a
// book's scenes, over the bridge that the program installs as window.orvik
// (docs/bridge.md). It is also the reference client of that bridge.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const bridge = window.orvik;

  const state = {
    book: null,        // { folderName, manifest }
    scene: null,       // the SceneFile being edited
    sceneTitle: '',
    dirty: false,
    placement: null,   // the last placement saved
  };

  // ---- messages ------------------------------------------------------------

  // A rejection is the command's text, or an object with a message.
  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    try { return JSON.stringify(e); } catch (_) { return String(e); }
  }

  function showError(context, e) {
    $('error-text').textContent = context ? context + ': ' + errorText(e) : errorText(e);
    $('error').hidden = false;
  }

  function clearError() { $('error').hidden = true; }

  let noticeTimer = 0;
  function notice(text) {
    $('notice').textContent = text;
    $('notice').hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { $('notice').hidden = true; }, 6000);
  }

  async function invoke(command, args) {
    if (!bridge) throw 'This page runs outside Orvik Author: the program bridge is missing.';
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

  // ---- library -------------------------------------------------------------------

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
      const li = document.createElement('li');
      li.dataset.folder = b.folderName;
      const title = document.createElement('span');
      title.className = 'title';
      title.textContent = b.title || 'Untitled book';
      const author = document.createElement('span');
      author.textContent = b.author || '';
      const meta = document.createElement('span');
      meta.className = 'muted';
      meta.textContent = `${b.wordCount} words · ${b.folderName}`;
      const open = document.createElement('button');
      open.type = 'button';
      open.textContent = 'Open';
      open.addEventListener('click', () => openBook(b.folderName));
      li.append(title, author, meta, open);
      return li;
    }));
    $('library-empty').hidden = books.length > 0;
    return books;
  }

  async function createBook(title, author, bookType) {
    clearError();
    $('create-button').disabled = true;
    try {
      const [manifest, folderName] = await invoke('create_project', {
        title, subtitle: '', author, synopsis: '', bookType,
      });
      notice(`Created “${manifest.title || 'Untitled book'}”.`);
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
    let manifest;
    try {
      manifest = await invoke('read_manifest', { folderName });
    } catch (e) {
      showError(`The book ${folderName} could not be opened`, e);
      return false;
    }
    state.book = { folderName, manifest };
    state.scene = null;
    $('library-view').hidden = true;
    $('book-view').hidden = false;
    $('to-library').hidden = false;
    $('book-title').textContent = manifest.title || 'Untitled book';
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
    if (!(await leaveScene())) return false;
    let scene;
    try {
      scene = await invoke('read_scene', { folderName: state.book.folderName, sceneId });
    } catch (e) {
      showError('The scene could not be opened', e);
      return false;
    }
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
        state.scene = stored;
        // A save merged with another writer's change holds more than was
        // typed: show it, unless typing went on meanwhile.
        const storedText = docToText(stored.doc);
        if (storedText !== docToText(scene.doc) && $('scene-text').value === text) $('scene-text').value = storedText;
        state.dirty = $('scene-text').value !== text && $('scene-text').value !== storedText;
        $('scene-status').textContent = 'Saved ' + new Date(stored.updatedAt).toLocaleString();
      }
      return true;
    } catch (e) {
      showError('The scene could not be saved', e);
      return false;
    } finally {
      $('save-scene').disabled = false;
    }
  }

  // Before the editor shows something else: the scene is saved, or the
  // author agrees to lose the change.
  async function leaveScene() {
    if (!state.scene || !state.dirty) return true;
    if (await saveScene()) return true;
    return window.confirm('The scene could not be saved. Leave it anyway?');
  }

  // The window is closing: save first, then end it. When the save fails the
  // author decides.
  async function closeWindow() {
    let close = true;
    if (state.scene && state.dirty && !(await saveScene())) {
      try {
        close = await invoke('plugin:dialog|message', {
          title: 'Close Orvik Author?', kind: 'warning', buttons: 'OkCancel',
          message: 'The scene could not be saved. Close the window and lose the last changes?',
        });
      } catch (_) {
        close = true;
      }
    }
    if (close) await invoke('plugin:window|destroy');
  }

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

  // The scene's text into a file of the user's choice, sent as one raw chunk.
  async function exportScene(path) {
    if (!state.scene) return false;
    clearError();
    try {
      if (!path) {
        path = await invoke('plugin:dialog|save', {
          options: { title: 'Export scene', defaultPath: ($('scene-title').textContent || 'scene') + '.txt',
                     filters: [{ name: 'Text', extensions: ['txt'] }] },
        });
        if (!path) return false;
      }
      const bytes = new TextEncoder().encode($('scene-text').value + '\n');
      await bridge.invokeRaw('write_export_chunk', bytes, {
        'x-path': encodeURIComponent(path), 'x-first': '1', 'x-last': '1',
      });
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
      showError('', 'This page runs outside Orvik Author: the program bridge is missing.');
      return;
    }
    try {
      $('app-title').textContent = await invoke('plugin:window|title');
    } catch (_) {
      // The page's own heading stays.
    }
    try {
      await bridge.listen('orvik://close-requested', () => { closeWindow(); });
      await bridge.listen('orvik://city-map-saved', ({ payload }) => {
        notice(`City map “${payload.title}” saved to ${payload.relPath} in ${payload.folderName}.`);
      });
    } catch (e) {
      showError('Events', e);
    }
    try {
      state.placement = await currentPlacement();
    } catch (_) {
      state.placement = null;
    }
    await showLibrary();
  }

  // What automation (and the curious) can call.
  window.OrvikApp = Object.freeze({
    ready: start(),
    refreshLibrary, createBook, openBook, openScene, saveScene, newScene, exportScene, savePlacement,
    currentPlacement, docToText, textToDoc,
    setSceneText(text) {
      $('scene-text').value = text;
      state.dirty = true;
      updateWordCount();
      saveSoon();
    },
    get state() { return state; },
  });
})();
