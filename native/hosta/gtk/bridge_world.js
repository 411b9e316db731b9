// The only script that reaches the native side. It runs in a script world of its own, in the top
// frame of the shell's own pages only, so no other frame or page can post to the native handler;
// it carries the page's calls there and the answers back, as text.
(() => {
  const handler = window.webkit.messageHandlers.hosta;
  window.addEventListener('__hosta_call', async (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    let reply;
    try {
      reply = await handler.postMessage(String(call.text));
    } catch (error) {
      reply = JSON.stringify({ ok: false, value: String(error?.message ?? error) });
    }
    window.dispatchEvent(new CustomEvent('__hosta_answer', { detail: JSON.stringify({ id: call.id, reply }) }));
  });
})();
