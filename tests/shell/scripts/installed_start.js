// The installed program starts and answers through its bridge.
(async () => {
  const report = {};
  try {
    await OrvikApp.ready;
    report.resources = await orvik.invoke('plugin:path|resolve_directory', { directory: 11 });
    report.books = await orvik.invoke('list_projects');
    report.ok = true;
  } catch (e) {
    report.ok = false;
    report.failure = String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
  }
  await __orvikTest.report(report);
})();
