// Calls the shell's own commands through the bridge and reports their
// answers. PARAMS (defined before this file) holds { revealPath, missingPath }.
// A companion answers the three message dialogs by key: Return, Escape,
// Return.
(async () => {
  const report = {};
  const call = (key, args) => orvik.invoke(key, args);
  const attempt = async (key, args) => {
    try {
      return { ok: await call(key, args) };
    } catch (e) {
      return { err: e };
    }
  };
  try {
    await OrvikApp.ready;
    report.headerTitle = document.getElementById('app-title').textContent;

    report.confirmed = await call('plugin:dialog|message', {
      message: 'The draft goes to the trash.', title: 'Delete the draft?', kind: 'warning', buttons: 'OkCancel',
    });
    report.declined = await call('plugin:dialog|message', {
      message: 'The notes stay in the book.', title: 'Keep the notes?', buttons: 'YesNo',
    });
    report.custom = await call('plugin:dialog|message', {
      message: 'Which format?', title: 'Export format', buttons: { YesNoCancelCustom: ['EPUB', 'PDF', 'Back'] },
    });

    const questions = ['is_fullscreen', 'is_minimized', 'is_maximized', 'is_focused', 'is_decorated', 'is_resizable',
      'is_maximizable', 'is_minimizable', 'is_closable', 'is_visible', 'is_enabled', 'is_always_on_top', 'title',
      'theme', 'get_all_windows', 'cursor_position', 'scale_factor'];
    report.window = {};
    for (const q of questions) report.window[q] = await attempt('plugin:window|' + q, { label: 'main' });
    report.monitorAtOrigin = await attempt('plugin:window|monitor_from_point', { x: 1, y: 1 });
    report.webviews = await call('plugin:webview|get_all_webviews');
    report.webviewSize = await call('plugin:webview|webview_size', { label: 'main' });
    report.innerSize = await call('plugin:window|inner_size', { label: 'main' });

    report.app = {};
    for (const q of ['name', 'version', 'identifier', 'toolkit_version', 'bundle_type', 'supports_multiple_windows']) {
      report.app[q] = await attempt('plugin:app|' + q);
    }
    report.appData = await call('plugin:path|resolve_directory', { directory: 14 });
    report.joined = await call('plugin:path|join', { paths: ['/books', 'harbour', '../lore.json'] });

    report.revealed = await attempt('plugin:opener|reveal_item_in_dir', { path: PARAMS.revealPath });
    report.revealMissing = await attempt('plugin:opener|reveal_item_in_dir', { path: PARAMS.missingPath });

    report.actions = {};
    report.actions.fullscreenOn = await attempt('plugin:window|set_fullscreen', { label: 'main', value: true });
    report.actions.fullscreenOff = await attempt('plugin:window|set_fullscreen', { label: 'main', value: false });
    report.actions.dragging = await attempt('plugin:window|start_dragging', { label: 'main' });
    report.actions.devtoolsOpen = await attempt('plugin:webview|internal_toggle_devtools');
    report.actions.devtoolsClose = await attempt('plugin:webview|internal_toggle_devtools');
    report.actions.hide = await attempt('plugin:window|hide', { label: 'main' });
    report.visibleAfterHide = await call('plugin:window|is_visible', { label: 'main' });
    report.stillUnsupported = await attempt('plugin:window|activity_name', { label: 'main' });
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.failure = String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
  }
  await __orvikTest.report(report);
})();
