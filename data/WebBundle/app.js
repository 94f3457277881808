// Entry of the built-in page: wires the host channels, then the features.
import { host } from './shell.js';
import { chrome as hostChrome, onChrome } from './quor-host.js';

const status = /** @type {HTMLElement} */ (document.getElementById('status'));
const band = /** @type {HTMLElement} */ (document.getElementById('band'));

const chrome = hostChrome();
document.body.classList.toggle('standard-titlebar', !chrome.unified);

onChrome((state) => {
  document.body.classList.toggle('standard-titlebar', !state.unified || state.fullscreen);
  host.reportTitleBar(band);
});

host.reportTitleBar(band);
window.addEventListener('resize', () => host.reportTitleBar(band));

// Features register themselves on the shared page state, then the first "state" confirms that
// this bundle started.
const features = await Promise.allSettled([
  import('./library.js').then((m) => m.start?.(host)),
  import('./menu.js').then((m) => m.start?.(host)),
]);
host.sendState();
status.textContent = host.available
  ? `Ready — host build ${chrome.shell}`
  : 'Ready (outside the Quor host)';
features.forEach((f) => {
  if (f.status === 'rejected') console.error(f.reason);
});
