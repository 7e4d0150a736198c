// Waiting on state, for the benches that drive a browser or the Hub.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls probe until it gives a truthy value; a probe that throws counts as not yet. */
export async function until(probe, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(50);
  }
}
