// The page's shared view of the host: the SDK module's channels, plus the page state that
// every feature adds to and sends whole. Outside the Quor host (a plain browser) every call is
// a harmless no-op.
import * as quor from './quor-host.js';

/** @import { StateMessage, TitleBarHole } from './quor-host.js' */

/** @type {StateMessage & Required<Pick<StateMessage, 'title' | 'labels' | 'inWorkspace' | 'board' | 'view' | 'dna'>>} */
const state = { type: 'state', title: '', labels: {}, inWorkspace: false, board: false, view: '', dna: {} };

export const host = {
  available: quor.available,
  state,
  /**
   * Commands the page's features offer to one another (the menu's "save" calls the library's).
   * @type {Partial<Record<string, () => unknown>>}
   */
  actions: {},

  post: quor.post,

  // Resolves with the host's reply object; it always carries "ok".
  store: quor.store,

  /**
   * Sends the whole page state; the host stores it, validates menus from it and takes the
   * window title from it.
   * @param {Omit<StateMessage, 'type'>} [changes]
   */
  sendState(changes = {}) {
    Object.assign(state, changes);
    quor.post(JSON.parse(JSON.stringify(state)));
  },

  /**
   * The band's height and the page controls inside it that must not drag the window.
   * @param {HTMLElement} band
   */
  reportTitleBar(band) {
    const holes = [...band.querySelectorAll('button, input, a, [data-hole]')].map((el) => {
      const r = el.getBoundingClientRect();
      /** @type {TitleBarHole} */
      const hole = [r.x, r.y, r.width, r.height];
      return hole;
    });
    quor.reportTitleBar(band.getBoundingClientRect().height, holes);
  },

  /**
   * @param {string} title
   * @param {string} body
   */
  notify(title, body) {
    quor.notify(body, title);
  },
};

/** @typedef {typeof host} Host */
