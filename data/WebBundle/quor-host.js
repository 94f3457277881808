// The host's channels wrapped in promises, and its hooks as functions to install. Typed by
// quor-host.d.ts of the SDK (sdk/ in the Quor repository); the annotations below hold this
// file to those declarations. Outside the host (a plain browser) every call is harmless.
/** @import * as Api from '../../sdk/quor-host.js' */

// The declarations' types, under the same names for pages that import this file directly.
/** @typedef {Api.StoreCommands} StoreCommands */
/** @typedef {Api.StoreCommandName} StoreCommandName */
/** @typedef {Api.StoreErrorCode} StoreErrorCode */
/** @template {StoreCommandName} [C=StoreCommandName] @typedef {Api.StoreRequest<C>} StoreRequest */
/** @template {StoreCommandName} [C=StoreCommandName] @typedef {Api.StoreReply<C>} StoreReply */
/** @typedef {Api.StoreItem} StoreItem */
/** @typedef {Api.OpenedFile} OpenedFile */
/** @typedef {Api.ShellMessage} ShellMessage */
/** @typedef {Api.StateMessage} StateMessage */
/** @typedef {Api.TitleBarHole} TitleBarHole */
/** @typedef {Api.Labels} Labels */
/** @typedef {Api.LabelKey} LabelKey */
/** @typedef {Api.MenuCommand} MenuCommand */
/** @typedef {Api.ViewName} ViewName */
/** @typedef {Api.RevealCategory} RevealCategory */
/** @typedef {Api.ChromeState} ChromeState */
/** @typedef {Api.InitialChrome} InitialChrome */

const handlers = window.webkit?.messageHandlers;

/** @type {typeof Api.available} */
export const available = Boolean(handlers?.cvStore);

/** @type {typeof Api.HostError} */
export class HostError extends Error {
  /**
   * @param {Api.StoreErrorCode | 'unavailable'} code
   * @param {string} command
   */
  constructor(code, command) {
    super(`${command}: ${code}`);
    this.name = 'HostError';
    this.code = code;
    this.command = command;
  }
}

/** @type {typeof Api.store} */
export async function store(request) {
  if (!handlers) return { ok: false, error: 'unavailable' };
  return handlers.cvStore.postMessage(request);
}

/** @type {typeof Api.call} */
export async function call(request) {
  const reply = await store(request);
  if (!reply.ok) throw new HostError(reply.error, request.cmd);
  return reply;
}

/** @type {typeof Api.post} */
export function post(message) {
  handlers?.cvShell.postMessage(message);
}

/** @type {typeof Api.notify} */
export function notify(body, title) {
  post(title === undefined ? { type: 'notify', body } : { type: 'notify', title, body });
}

/** @type {typeof Api.reportTitleBar} */
export function reportTitleBar(band, holes = []) {
  post({ type: 'titlebar', band, holes });
}

/** @type {typeof Api.sendState} */
export function sendState(state) {
  post({ ...state, type: 'state' });
}

/** @type {typeof Api.print} */
export function print() {
  handlers?.cvPrint.postMessage('print');
}

/** @type {typeof Api.chrome} */
export function chrome() {
  return window.__cvChrome ?? { unified: true, fullscreen: false, shell: 0 };
}

/**
 * The host calls its hooks by name on window. A remover takes only its own hook away, so it
 * cannot undo a later install.
 * @param {'__cvMenu' | '__cvSetChrome' | '__cvFlush' | '__cvUpdateReady' | '__cvVellPing'} name
 * @param {Function} hook
 * @returns {() => void}
 */
function install(name, hook) {
  const hooks = /** @type {Record<string, unknown>} */ (/** @type {unknown} */ (window));
  hooks[name] = hook;
  return () => {
    if (hooks[name] === hook) delete hooks[name];
  };
}

/** @type {typeof Api.onMenu} */
export const onMenu = (hook) => install('__cvMenu', hook);
/** @type {typeof Api.onChrome} */
export const onChrome = (hook) => install('__cvSetChrome', hook);
/** @type {typeof Api.onFlush} */
export const onFlush = (hook) => install('__cvFlush', hook);
/** @type {typeof Api.onUpdateReady} */
export const onUpdateReady = (hook) => install('__cvUpdateReady', hook);
/** @type {typeof Api.onVellPing} */
export const onVellPing = (hook) => install('__cvVellPing', hook);
