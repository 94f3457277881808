// Reports through the window title what loaded through the app scheme.
import { answer } from './lib/util.mjs';

const results = [];
results.push(answer === 42 ? 'module' : 'no-module');
const color = getComputedStyle(document.getElementById('probe')).color;
results.push(color === 'rgb(1, 2, 3)' ? 'css' : 'no-css');
const spaced = getComputedStyle(document.getElementById('spaced')).color;
results.push(spaced === 'rgb(4, 5, 6)' ? 'spaced' : 'no-spaced');
const img = document.getElementById('img');
await (img.complete ? Promise.resolve() : new Promise((r) => { img.onload = r; img.onerror = r; }));
results.push(img.naturalWidth === 4 ? 'img' : 'no-img');
try {
  const info = await (await fetch('data/info.json')).json();
  results.push(info.ok === true ? 'json' : 'no-json');
} catch (e) { results.push('no-json'); }
try { await fetch('missing.png'); results.push('missing-served'); } catch (e) { results.push('missing-fails'); }
results.push(typeof window.__cvChrome?.shell === 'number' && window.__cvChrome.unified === true ? 'chrome' : 'no-chrome');
results.push(String(window.print).includes('cvPrint') ? 'shim' : 'no-shim');
window.webkit.messageHandlers.cvShell.postMessage({ type: 'state', title: results.join(',') });
