// Keys typed 5 ms apart, and while they still come the author switches to
// another scene, goes back to the library, and at last closes the window.
// Keys land in the scene's text while it is on screen and takes them, as a
// keyboard's would. PARAMS (defined before this file) holds { resultPath,
// typedPath }: what the first two steps saw goes to resultPath; what was
// typed before the close goes to typedPath, rewritten after every key (the
// window ends with the close, the report cannot).
(async () => {
  const writeFile = (path, text) => orvik.invokeRaw('write_export_chunk', new TextEncoder().encode(text), {
    'x-path': encodeURIComponent(path), 'x-first': '1', 'x-last': '1',
  });
  // Types `text` one key every 5 ms at the end of the scene's text while
  // `takesKeys()` holds; after key number `leaveAfter` it calls `leave`
  // (without waiting for it) and goes on typing. Answers what it typed.
  async function typeThenLeave(text, leaveAfter, leave, takesKeys, onKey) {
    const el = $('scene-text');
    el.focus();
    let typed = '';
    for (let i = 0; i < text.length; i++) {
      if (!takesKeys() || el.readOnly || el.disabled) break;
      el.setRangeText(text[i], el.value.length, el.value.length, 'end');
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text[i] }));
      typed += text[i];
      if (onKey) onKey(el.value);
      if (i + 1 === leaveAfter) leave();
      await sleep(5);
    }
    return typed;
  }
  const sceneButton = (title) => Array.from(document.querySelectorAll('#scene-list button[data-scene]'))
    .find((b) => b.textContent === title);

  try {
    await OrvikApp.ready;
    const folderName = await OrvikApp.createBook('The Night Ferry', 'A. Writer', 'fiction');
    if (!folderName) throw new Error('no book: ' + $('error-text').textContent);
    await OrvikApp.newScene();
    const first = sceneButton('Scene 1').dataset.scene;
    const second = sceneButton('Scene 2').dataset.scene;
    const result = { folderName, first, second };

    // A switch of scene while keys still come.
    await OrvikApp.openScene(first);
    const onFirst = () => !$('editor-pane').hidden && $('scene-title').textContent === 'Scene 1';
    result.typedFirst = await typeThenLeave('LINE-FOR-SCENE-1', 4, () => sceneButton('Scene 2').click(), onFirst);
    await until('the second scene', () => $('scene-title').textContent === 'Scene 2' && !OrvikApp.state.dirty);

    // Back to the library while keys still come.
    const onSecond = () => !$('book-view').hidden;
    result.typedSecond = await typeThenLeave('LINE-FOR-SCENE-2', 4, () => $('to-library').click(), onSecond);
    await until('the library', () => !$('library-view').hidden);

    const stored = async (sceneId) =>
      OrvikApp.docToText((await orvik.invoke('read_scene', { folderName, sceneId })).doc);
    result.storedFirst = await stored(first);
    result.storedSecond = await stored(second);
    await writeFile(PARAMS.resultPath, JSON.stringify(result));

    // The close while keys still come.
    await OrvikApp.openBook(folderName);
    await OrvikApp.openScene(first);
    await writeFile(PARAMS.typedPath, $('scene-text').value);
    await typeThenLeave(' AND-THEN-THE-WINDOW-CLOSED', 4,
      () => orvik.invoke('plugin:window|close', { label: 'main' }), () => !$('editor-pane').hidden,
      (value) => writeFile(PARAMS.typedPath, value));
    // Left to the window's end.
  } catch (e) {
    await __orvikTest.report({ failure: failureText(e) });
  }
})();
