// The only script that reaches the native side. It runs in a script world of its own, in the top
// frame of the shell's own pages only, so no other frame or page can post to the native handler;
// it carries the page's calls there and the answers back, as text.
(() => {
  const handler = window.webkit.messageHandlers.hosta;
  // A call is "{id}:{text}" and its answer "{id}:{reply}".
  window.addEventListener('__hosta_call', async (event) => {
    if (typeof event.detail !== 'string') return;
    const colon = event.detail.indexOf(':');
    if (colon < 0) return;
    const id = event.detail.slice(0, colon);
    let reply;
    try {
      reply = await handler.postMessage(event.detail.slice(colon + 1));
    } catch (error) {
      reply = JSON.stringify({ ok: false, value: String(error?.message ?? error) });
    }
    window.dispatchEvent(new CustomEvent('__hosta_answer', { detail: `${id}:${reply}` }));
  });
})();
