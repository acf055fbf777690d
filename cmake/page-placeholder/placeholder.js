// Boots like the real page: subscribe to snapshots, then read the current one once.
const state = document.querySelector('.state');
const show = (snapshot) => {
  state.textContent = `Phase: ${snapshot && snapshot.phase} · view: ${location.hash.slice(1) || 'popover'}`;
};
window.__tq_event = (name, payload) => {
  if (name === 'snapshot') show(payload);
};
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tq;
if (bridge) {
  bridge.postMessage({ cmd: 'get_snapshot', args: {} }).then(show, (err) => {
    state.textContent = `get_snapshot failed: ${err && err.message ? err.message : err}`;
  });
}

// The popover closes on Escape, as the real popover view does.
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && bridge && (location.hash === '' || location.hash === '#popover')) {
    bridge.postMessage({ cmd: 'close_popover', args: {} }).catch(() => {});
  }
});
