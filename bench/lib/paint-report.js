// Start-up benchmark only: once the page has painted its first content, one console line with
// that moment and the load's steps before it, all in milliseconds since the epoch.
(() => {
  const at = (t) => Math.round((performance.timeOrigin + t) * 10) / 10;
  new PerformanceObserver((list, observer) => {
    const paint = list.getEntries().find((entry) => entry.name === 'first-contentful-paint');
    if (!paint) return;
    observer.disconnect();
    const marks = { 'page time origin': at(0) };
    const navigation = performance.getEntriesByType('navigation')[0];
    if (navigation) {
      marks['page response end'] = at(navigation.responseEnd);
      marks['page DOM interactive'] = at(navigation.domInteractive);
    }
    for (const resource of performance.getEntriesByType('resource')) {
      marks[`page loaded ${new URL(resource.name).pathname.replace(/-[\w-]{8}\./, '.')}`] = at(resource.responseEnd);
    }
    marks['page first contentful paint'] = at(paint.startTime);
    console.log(`startup-trace page ${JSON.stringify(marks)}`);
  }).observe({ type: 'paint', buffered: true });
})();
