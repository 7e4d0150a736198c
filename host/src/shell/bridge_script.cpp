#include "shell/bridge_script.h"

namespace hub {
namespace {

// Call ids carry a per-document prefix so an answer that arrives after a reload cannot
// resolve a call of the new document; channel ids start at a random point per document for
// the same reason, and stay below 2^53 so they cross JSON exactly. Only the top frame gets
// the bridge.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__HALVANE_HUB__ || window !== window.top) return;
  const handler = window.webkit?.messageHandlers?.halvaneHub;
  const webview = handler ? undefined : window.chrome?.webview;
  if (!handler && !webview) return;
  const post = (text) => (handler ?? webview).postMessage(text);
  const documentId = Math.random().toString(36).slice(2);
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = Math.floor(Math.random() * 2 ** 52) + 1;
  const bridge = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = documentId + ':' + nextCall++;
        pending.set(id, { resolve, reject });
        post(JSON.stringify({ id, cmd: String(name), args: args ?? {} }));
      });
    },
    registerChannel(sink) {
      const id = nextChannel++;
      channels.set(id, sink);
      return id;
    },
    unregisterChannel(id) {
      channels.delete(id);
    },
    _reply(id, ok, payload) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(payload);
      else call.reject(payload);
    },
    _channel(id, kind, index, payload) {
      const sink = channels.get(id);
      if (sink) sink(kind, index, payload);
    },
  };
  if (webview) {
    webview.addEventListener('message', (event) => {
      const m = event.data;
      if (m?.kind === 'reply') bridge._reply(m.id, m.ok, m.payload);
      else if (m?.kind === 'channel') bridge._channel(m.channel, m.event, m.index, m.payload);
    });
  }
  Object.defineProperty(window, '__HALVANE_HUB__', { value: Object.freeze(bridge) });
})();)JS";

}  // namespace

std::string_view bridge_script() {
  return kBridgeScript;
}

}  // namespace hub
