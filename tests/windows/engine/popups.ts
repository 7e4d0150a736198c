// Windows the page opens (window.open, a link to _blank), held before their first request
// until the Hub's NewWindowRequested has answered. Only the browser's own DevTools session can
// auto-attach to new pages, and only in flat mode, which Playwright's sessions cannot address:
// this is a connection of its own to the browser's endpoint.
import WebSocket from 'ws';

type Message = { id?: number; method?: string; sessionId?: string; params?: Record<string, unknown>; error?: unknown };

export interface PopupHold {
  /** `handled`: the Hub opened it elsewhere, so it closes before anything loads; else it loads. */
  decide(popup: number, handled: boolean): void;
  close(): void;
}

export async function holdPopups(
  debuggingPort: number,
  opened: (popup: number, uri: string) => void,
  failed: (method: string, error: string) => void,
): Promise<PopupHold> {
  const version = (await (await fetch(`http://127.0.0.1:${debuggingPort}/json/version`)).json()) as { webSocketDebuggerUrl: string };
  const socket = new WebSocket(version.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise<void>((resolve, reject) => {
    socket.once('open', () => resolve());
    socket.once('error', reject);
  });
  // The browser may go first (a test ends it): nothing is left to hold then.
  socket.on('error', () => {});
  let nextId = 1;
  const methods = new Map<number, string>();
  const send = (method: string, params: Record<string, unknown> = {}, sessionId?: string) => {
    const id = nextId++;
    methods.set(id, method);
    socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
  };
  const waiting = new Map<string, string>(); // session → target, until its first request
  const held = new Map<number, { sessionId: string; targetId: string; requestId: string }>();
  let nextPopup = 1;

  socket.on('message', (data: Buffer) => {
    const message = JSON.parse(data.toString()) as Message;
    if (message.id !== undefined) {
      const method = methods.get(message.id) ?? '';
      methods.delete(message.id);
      if (message.error) failed(method, JSON.stringify(message.error));
      return;
    }
    const params = message.params ?? {};
    if (message.method === 'Target.attachedToTarget') {
      const sessionId = String(params.sessionId);
      const info = params.targetInfo as { targetId: string; type: string; openerId?: string };
      if (info.type === 'page' && info.openerId) {
        waiting.set(sessionId, info.targetId);
        send('Fetch.enable', { patterns: [{ urlPattern: '*', requestStage: 'Request' }] }, sessionId);
      }
      if (params.waitingForDebugger) send('Runtime.runIfWaitingForDebugger', {}, sessionId);
    } else if (message.method === 'Fetch.requestPaused' && message.sessionId) {
      const targetId = waiting.get(message.sessionId);
      const requestId = String(params.requestId);
      if (targetId === undefined) {
        send('Fetch.continueRequest', { requestId }, message.sessionId);
        return;
      }
      waiting.delete(message.sessionId);
      const popup = nextPopup++;
      held.set(popup, { sessionId: message.sessionId, targetId, requestId });
      opened(popup, String((params.request as { url: string }).url));
    }
  });
  send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });

  return {
    decide: (popup, handled) => {
      const entry = held.get(popup);
      held.delete(popup);
      if (!entry) return;
      if (handled) {
        send('Target.closeTarget', { targetId: entry.targetId });
        return;
      }
      send('Fetch.continueRequest', { requestId: entry.requestId }, entry.sessionId);
      send('Fetch.disable', {}, entry.sessionId);
    },
    close: () => socket.close(),
  };
}
