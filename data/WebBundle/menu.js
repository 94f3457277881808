// The page's side of the menu bar. The host owns the menus but not their meaning: it takes the
// titles from the labels sent here, enables and checks items from the page state, and forwards
// every chosen command to window.__cvMenu(id, { key }).
import { onMenu } from './quor-host.js';

/** @import { Host } from './shell.js' */
/** @import { Labels, MenuCommand, RevealCategory, ViewName } from './quor-host.js' */

// This page's wording of its commands: sent as the host's labels, and shown when one arrives.
/** @type {Labels} */
const TITLES = {
  save: 'Save',
  undo: 'Undo',
  redo: 'Redo',
  find: 'Find & Replace…',
  'view:summary': 'Project Info',
  'view:board': 'Timeline & Editor',
  'view:beats': 'Beats & Structure',
  'view:list': 'Scenes List',
  'view:breakdown': 'Breakdown',
  'view:notes': 'Journal',
};

/** @type {Record<string, string>} */
const VIEW_NAMES = {
  summary: 'Project Info',
  board: 'Timeline & Editor',
  beats: 'Beats & Structure',
  overview: 'Beats & Structure',
  list: 'Scenes List',
  breakdown: 'Breakdown',
  notes: 'Journal',
};

function makeToast() {
  const toast = document.createElement('div');
  toast.id = 'menu-toast';
  toast.setAttribute('role', 'status');
  toast.setAttribute('aria-live', 'polite');
  Object.assign(toast.style, {
    position: 'fixed', left: '50%', bottom: '24px', transform: 'translateX(-50%)',
    padding: '8px 16px', borderRadius: '8px', font: '13px system-ui, sans-serif',
    background: 'var(--ink, #23201b)', color: 'var(--paper, #f7f2e7)',
    boxShadow: '0 4px 16px rgba(0,0,0,.2)', opacity: '0', transition: 'opacity .2s',
    pointerEvents: 'none', zIndex: '1000',
  });
  document.body.append(toast);
  let timer = 0;
  /** @param {string} text */
  return (text) => {
    toast.textContent = text;
    toast.style.opacity = '1';
    clearTimeout(timer);
    timer = setTimeout(() => { toast.style.opacity = '0'; }, 1800);
  };
}

/** @param {Host} host */
export function start(host) {
  // What reached the page, for tests and for looking into from the Web Inspector.
  /** @type {{ id: string, key: boolean }[]} */
  const log = [];
  Object.assign(window, { __cvMenuLog: log });
  const show = makeToast();
  const state = host.state;
  if (typeof state.view !== 'string') state.view = '';
  if (!state.dna || typeof state.dna !== 'object') state.dna = {};

  // Undo and redo are the page's own: a small history of the commands that changed something.
  /** @type {string[]} */
  const done = [];
  /** @type {string[]} */
  const undone = [];

  /** @type {{ [K in MenuCommand]?: () => void }} */
  const actions = {
    save: () => show('Saved'),
    undo: () => {
      const last = done.pop();
      if (!last) return show('Nothing to undo');
      undone.push(last);
      show(`Undo ${last}`);
    },
    redo: () => {
      const next = undone.pop();
      if (!next) return show('Nothing to redo');
      done.push(next);
      show(`Redo ${next}`);
    },
  };

  /** @param {ViewName} name */
  function setView(name) {
    done.push(`view ${VIEW_NAMES[state.view] || state.view || 'home'}`);
    undone.length = 0;
    host.sendState({ view: name });
    document.body.dataset.view = name;
    show(VIEW_NAMES[name] || name);
  }

  /** @param {RevealCategory} category */
  function toggleReveal(category) {
    const on = state.dna[category] !== true;
    host.sendState({ dna: { ...state.dna, [category]: on } });
    show(`${on ? 'Showing' : 'Hiding'} ${category} in the script`);
  }

  onMenu((id, options) => {
    const command = id;
    const key = Boolean(options && options.key);
    log.push({ id: command, key });
    // A feature of the page that offers the command (the library's save) takes it first.
    const feature = host.actions && host.actions[command];
    const action = actions[command];
    if (typeof feature === 'function') {
      Promise.resolve(feature()).catch((error) => console.error(error));
      show(TITLES[command] || command);
    } else if (action) action();
    else if (command.startsWith('view:')) setView(/** @type {ViewName} */ (command.slice(5)));
    else if (command.startsWith('dna:')) toggleReveal(/** @type {RevealCategory} */ (command.slice(4)));
    else show(TITLES[command] || command);
  });

  // Sent with the first state: the host titles its menus from it.
  Object.assign(state.labels, TITLES);
}
