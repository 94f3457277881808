// Entry of the built-in page: wires the host channels, then the features.
import { host } from './shell.js';

const status = document.getElementById('status');
const band = document.getElementById('band');

const chrome = window.__cvChrome || { unified: true, fullscreen: false, shell: 0 };
document.body.classList.toggle('standard-titlebar', !chrome.unified);

window.__cvSetChrome = (state) => {
  document.body.classList.toggle('standard-titlebar', !state.unified || state.fullscreen);
  host.reportTitleBar(band);
};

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
features.filter((f) => f.status === 'rejected').forEach((f) => console.error(f.reason));
