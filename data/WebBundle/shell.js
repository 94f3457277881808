// The page side of the host's channels: one-way "cvShell" messages and the "cvStore" request
// channel. Outside the host (a plain browser) every call is a harmless no-op.
const handlers = window.webkit?.messageHandlers;

const state = { type: 'state', title: '', labels: {}, inWorkspace: false, board: false, view: '', dna: {} };

export const host = {
  available: Boolean(handlers?.cvShell),
  state,
  // Commands the page's features offer to one another (the menu's "save" calls the library's).
  actions: {},

  post(message) {
    handlers?.cvShell?.postMessage(message);
  },

  // Resolves with the host's reply object; it always carries "ok".
  async store(command) {
    if (!handlers?.cvStore) return { ok: false, error: 'unavailable' };
    return handlers.cvStore.postMessage(command);
  },

  // Sends the whole page state; the host stores it, validates menus from it and takes the
  // window title from it.
  sendState(changes = {}) {
    Object.assign(state, changes);
    this.post(JSON.parse(JSON.stringify(state)));
  },

  // The band's height and the page controls inside it that must not drag the window.
  reportTitleBar(band) {
    const holes = [...band.querySelectorAll('button, input, a, [data-hole]')].map((el) => {
      const r = el.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height];
    });
    this.post({ type: 'titlebar', band: band.getBoundingClientRect().height, holes });
  },

  notify(title, body) {
    this.post({ type: 'notify', title, body });
  },
};
