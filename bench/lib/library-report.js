// Start-up benchmark only: once the library's rows with their install state are in the page,
// one console line with that moment, the start of the frame that draws them, and the page's
// own start marks ("hub:…"), all in milliseconds since the epoch.
(() => {
  const at = (t) => Math.round((performance.timeOrigin + t) * 10) / 10;
  // A row's status icon comes from the scan's answer: rows are only drawn once it is written.
  const rowsShown = () => document.querySelector('.product-list .product-item .status') !== null;
  const observer = new MutationObserver(() => {
    if (!rowsShown()) return;
    observer.disconnect();
    const inPage = performance.now();
    requestAnimationFrame((frame) => {
      const marks = { 'rows in page': at(inPage), 'rows frame': at(frame) };
      // When the network had each answer, whatever the page was busy with then.
      for (const resource of performance.getEntriesByType('resource')) {
        const path = new URL(resource.name).pathname;
        if (path === '/releases/manifest' || path === '/me/products') marks[`net ${path} answered`] = at(resource.responseEnd);
      }
      for (const mark of performance.getEntriesByType('mark')) {
        if (mark.name.startsWith('hub:')) marks[`page ${mark.name.slice(4)}`] = at(mark.startTime);
      }
      console.log(`startup-trace rows ${JSON.stringify(marks)}`);
    });
  });
  observer.observe(document, { childList: true, subtree: true });
})();
