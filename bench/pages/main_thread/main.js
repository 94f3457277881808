// Workloads that reach the host's main thread, one after another, each marked with its start
// and end on the wall clock so the benchmark can tell which one a long main-thread stretch fell
// in: page reloads, the bundle's files fetched, store puts and gets, a scan of the whole store,
// and project saves with rotated backups. The marks travel in the address from reload to
// reload; at the end the title reads "done ", the number of failed requests and the marks as
// JSON. How much of each the benchmark asks for is in the bundle's config.json.
const shell = window.webkit.messageHandlers.cvShell;
const store = (m) => window.webkit.messageHandlers.cvStore.postMessage(m);
const params = new URLSearchParams(location.search);
const { reloads, files, projects } = await (await fetch('config.json')).json();
const n = Number(params.get('n') || 0);
const marks = JSON.parse(params.get('marks') || '[]');
const say = (title) => shell.postMessage({ type: 'state', title });

async function step(name, work) {
  const start = Date.now();
  await work();
  marks.push([name, start, Date.now()]);
}

async function inFlight(count, limit, one) {
  let next = 0;
  const worker = async () => { while (next < count) await one(next++); };
  await Promise.all(Array.from({ length: Math.min(limit, count) }, worker));
}

async function run() {
  let failures = 0;
  const expect = (reply) => { if (!reply || reply.ok !== true) failures++; return reply; };
  await step('bundle files', () => inFlight(files, 50, async (i) => {
    const response = await fetch(`files/${String(i).padStart(5, '0')}.txt`);
    if (!response.ok) failures++;
    await response.text();
  }));
  const value = 'v'.repeat(1024);
  await step('store puts and gets', async () => {
    for (let i = 0; i < 2000; i++) expect(await store({ cmd: 'put', key: `work:${i % 200}`, value }));
    for (let i = 0; i < 2000; i++) expect(await store({ cmd: 'get', key: `work:${i % 200}` }));
  });
  await step('store scan', async () => {
    const reply = expect(await store({ cmd: 'scan', prefix: 'seed:' }));
    if (!reply || !reply.items || reply.items.length === 0) failures++;
  });
  const json = JSON.stringify({ scenes: Array.from({ length: 40 }, (_, i) => ({ i, text: value })) });
  await step('project saves with backups', async () => {
    for (let i = 0; i < projects; i++) {
      const title = `Project ${i}`;
      expect(await store({ cmd: 'vellWrite', id: `p${i}`, title, json }));
      expect(await store({ cmd: 'vellBackup', title, json, keep: 5 }));
    }
  });
  say(`done ${failures} ${JSON.stringify(marks)}`);
}

if (n === 0) marks.push(['reloads', Date.now(), 0]);
if (n < reloads) {
  params.set('n', n + 1);
  params.set('marks', JSON.stringify(marks));
  location.replace(`index.html?${params}`);
} else {
  marks[0][2] = Date.now();
  run();
}
