// The project library of the built-in page: projects kept in the host's key/value store,
// written as ".vell" project files in the library folder, backed up on request.
import { onFlush, onVellPing } from './quor-host.js';

/** @import { Host } from './shell.js' */

/** @typedef {{ id: string, title: string, text: string, updated: number }} Project */

const PREFIX = 'project:';

const html = String.raw;

/** @type {Record<string, string>} */
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/** @param {string} text */
function escapeText(text) {
  return text.replace(/[&<>"]/g, (c) => ENTITIES[c]);
}

/** @param {Host} host */
export async function start(host) {
  if (!host.available) return;
  const workspace = /** @type {HTMLElement} */ (document.getElementById('workspace'));
  workspace.hidden = false;
  document.body.classList.add('has-library');
  workspace.innerHTML = html`
    <div class="library">
      <aside class="projects">
        <header>
          <h2>Projects</h2>
          <button type="button" id="lib-new" class="small">New</button>
        </header>
        <ul id="lib-list"></ul>
        <footer>
          <p id="lib-root" class="path"></p>
          <button type="button" id="lib-pick" class="small">Choose folder…</button>
          <button type="button" id="lib-reveal" class="small">Show in Files</button>
        </footer>
      </aside>
      <section class="editor" id="lib-editor" hidden>
        <input id="lib-title" class="title" placeholder="Untitled" aria-label="Title">
        <textarea id="lib-text" spellcheck="true" aria-label="Script"></textarea>
        <div class="editor-actions">
          <button type="button" id="lib-save">Save</button>
          <button type="button" id="lib-backup">Back up</button>
          <span id="lib-status" class="status"></span>
        </div>
      </section>
      <section class="editor empty" id="lib-empty"><p>Pick a project or start a new one.</p></section>
    </div>`;

  /** @param {string} id */
  const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
  const titleField = /** @type {HTMLInputElement} */ ($('lib-title'));
  const textField = /** @type {HTMLTextAreaElement} */ ($('lib-text'));
  /** @type {Map<string, Project>} */
  const projects = new Map();
  /** @type {Project | undefined} */
  let current;

  /** @param {string} text */
  const status = (text) => { $('lib-status').textContent = text; };

  async function showRoot() {
    const root = await host.store({ cmd: 'vellRoot' });
    if (root.ok) $('lib-root').textContent = root.projects + (root.custom ? '' : ' (default)');
  }

  function renderList() {
    const list = $('lib-list');
    const sorted = [...projects.values()].sort((a, b) => b.updated - a.updated);
    list.innerHTML = sorted.map((p) => html`
      <li><button type="button" data-id="${escapeText(p.id)}" class="${p.id === current?.id ? 'current' : ''}">
        ${escapeText(p.title || 'Untitled')}</button></li>`).join('') || '<li class="none">No projects yet</li>';
    list.querySelectorAll('button[data-id]').forEach((b) => {
      const id = /** @type {HTMLElement} */ (b).dataset.id ?? '';
      b.addEventListener('click', () => open(id));
    });
  }

  /** @param {string} id */
  function open(id) {
    current = projects.get(id);
    if (!current) return;
    $('lib-editor').hidden = false;
    $('lib-empty').hidden = true;
    titleField.value = current.title;
    textField.value = current.text;
    status('');
    renderList();
    // The editor is this page's board: the host enables the board's menu items from "board".
    host.sendState({ inWorkspace: true, board: true, title: current.title || 'Untitled' });
  }

  // A project file handed over by the desktop: one written by vellWrite carries its id, title
  // and text; any other text becomes a new project named after the file.
  /**
   * @param {string} name
   * @param {string} value
   */
  function adoptOpenedFile(name, value) {
    /** @type {Project | null} */
    let project = null;
    try {
      const parsed = JSON.parse(value);
      if (parsed && typeof parsed.id === 'string' && typeof parsed.text === 'string') project = parsed;
    } catch { /* plain text */ }
    if (!project) project = { id: crypto.randomUUID(), title: '', text: value, updated: 0 };
    project.title = project.title || name.replace(/\.vell$/i, '');
    project.updated = Date.now();
    projects.set(project.id, project);
    return project.id;
  }

  // The host pings when files were opened from the desktop; they wait until the page takes
  // them, so one take after start also gets those opened with the launch.
  async function takeOpenedFiles() {
    const reply = await host.store({ cmd: 'vellTakePending' });
    let last = null;
    for (const item of reply.ok ? reply.items : []) last = adoptOpenedFile(item.name, item.value);
    if (last) open(last);
  }
  onVellPing(() => { takeOpenedFiles(); });

  function edited() {
    if (!current) return;
    current.title = titleField.value;
    current.text = textField.value;
  }

  async function save() {
    if (!current) return;
    edited();
    current.updated = Date.now();
    const json = JSON.stringify({ id: current.id, title: current.title, text: current.text });
    const kept = await host.store({ cmd: 'put', key: PREFIX + current.id, value: JSON.stringify(current) });
    const written = await host.store({ cmd: 'vellWrite', id: current.id, json, title: current.title });
    if (!written.ok) status(`Not saved: ${written.error}`);
    else if (!kept.ok) status(`Not saved: ${kept.error}`);
    else status(`Saved to ${written.path}`);
    renderList();
    host.sendState({ title: current.title || 'Untitled' });
  }

  async function backup() {
    if (!current) return;
    edited();
    const json = JSON.stringify({ id: current.id, title: current.title, text: current.text });
    const reply = await host.store({ cmd: 'vellBackup', json, title: current.title, keep: 12 });
    status(reply.ok ? `Backed up to ${reply.path}` : `No backup: ${reply.error}`);
  }

  $('lib-new').addEventListener('click', () => {
    const id = crypto.randomUUID();
    projects.set(id, { id, title: 'Untitled', text: 'FADE IN:\n\n', updated: Date.now() });
    open(id);
    titleField.select();
  });
  titleField.addEventListener('input', edited);
  textField.addEventListener('input', edited);
  $('lib-save').addEventListener('click', save);
  $('lib-backup').addEventListener('click', backup);
  $('lib-pick').addEventListener('click', async () => {
    const reply = await host.store({ cmd: 'vellPick' });
    if (reply.ok) await showRoot();
  });
  $('lib-reveal').addEventListener('click', () => host.store({ cmd: 'vellReveal' }));
  host.actions.save = save;
  onFlush(save);

  const scan = await host.store({ cmd: 'scan', prefix: PREFIX });
  for (const item of scan.ok ? scan.items : []) {
    try { const p = JSON.parse(item.value); projects.set(p.id, p); } catch { /* not ours */ }
  }
  renderList();
  await showRoot();
  await takeOpenedFiles();
}
