// First run: saves a placement and asks for a restart. The program starts
// anew with the same script; that run reports where its window is.
// PARAMS (defined before this file) holds { saved }.
(async () => {
  const report = {};
  try {
    await OrvikApp.ready;
    // The page's storage outlives the process: it tells the runs apart.
    const run = Number(localStorage.getItem('placement-run') || '0') + 1;
    localStorage.setItem('placement-run', String(run));
    report.run = run;
    if (run === 1) {
      report.firstPlacement = await OrvikApp.currentPlacement();
      localStorage.setItem('first-placement', JSON.stringify(report.firstPlacement));
      await orvik.invoke('save_window_state', { state: PARAMS.saved });
      await orvik.invoke('plugin:process|restart');
      return;
    }
    report.firstPlacement = JSON.parse(localStorage.getItem('first-placement'));
    report.placement = await OrvikApp.currentPlacement();
    report.scale = await orvik.invoke('plugin:window|scale_factor');
    report.innerSize = await orvik.invoke('plugin:window|inner_size');
    report.outerPosition = await orvik.invoke('plugin:window|outer_position');
  } catch (e) {
    report.failure = String(e && e.stack ? e + '\n' + e.stack : JSON.stringify(e));
  }
  await __orvikTest.report(report);
})();
