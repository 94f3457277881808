// What the declarations accept and refuse. Each @ts-expect-error line must be an error: if a
// declaration grows loose enough to accept it, tsc reports the unused directive and fails.
import * as Api from '../../sdk/quor-host.js';
import * as Implementation from '../../data/WebBundle/quor-host.js';

// The module the page runs provides everything the declarations promise, with their types.
const implemented: typeof Api = Implementation;

async function channels(handlers: Api.HostMessageHandlers) {
    // The raw store channel: the reply's keys follow the command, after "ok" is tested.
    const root = await handlers.cvStore.postMessage({ cmd: 'vellRoot' });
    if (root.ok) {
        const custom: boolean = root.custom;
        // @ts-expect-error a success carries no error code
        root.error;
    } else {
        const code: 'bad_message' = root.error;
        // @ts-expect-error a failure carries nothing but its code
        root.path;
    }
    const got = await handlers.cvStore.postMessage({ cmd: 'get', key: 'k' });
    // @ts-expect-error "value" is read only after "ok" is tested
    got.value;
    // @ts-expect-error "get" needs its key
    await handlers.cvStore.postMessage({ cmd: 'get' });
    // @ts-expect-error command names are exact
    await handlers.cvStore.postMessage({ cmd: 'Put', key: 'k', value: 'v' });
    // @ts-expect-error arguments sit beside "cmd", not under another key
    await handlers.cvStore.postMessage({ cmd: 'put', args: { key: 'k', value: 'v' } });

    handlers.cvShell.postMessage({ type: 'titlebar', band: 52, holes: [[0, 0, 10, 10]] });
    // @ts-expect-error a hole is four numbers
    handlers.cvShell.postMessage({ type: 'titlebar', band: 52, holes: [[0, 0, 10]] });
    // @ts-expect-error "print" is not a shell message; printing has its own handler
    handlers.cvShell.postMessage({ type: 'print' });
    // @ts-expect-error only three icons exist
    handlers.cvShell.postMessage({ type: 'state', dockIcon: 'white' });
    handlers.cvPrint.postMessage('print');
}

async function promises() {
    // call() resolves with the success reply only; failures reject with the code.
    const written = await Api.call({ cmd: 'vellWrite', id: 'p1', json: '{}', title: 'Act One' });
    const path: string = written.path;
    try {
        await Api.call({ cmd: 'vellPick' });
    } catch (error) {
        if (error instanceof Api.HostError) {
            const code: Api.StoreErrorCode | 'unavailable' = error.code;
        }
    }
    // @ts-expect-error "keep" is a number of backups
    await Api.call({ cmd: 'vellBackup', json: '{}', keep: '12' });
    // @ts-expect-error a misspelt optional argument is not silently dropped
    await Api.call({ cmd: 'vellBackup', json: '{}', titel: 'Act One' });
    // @ts-expect-error the state's type is added by sendState
    Api.sendState({ type: 'state' });
    // @ts-expect-error labels are titled by the host's label keys
    Api.sendState({ labels: { 'view:sumary': 'Info' } });
}

function hooks() {
    const removeMenu = Api.onMenu((id, { key }) => {
        if (id === 'tl:zoom-in' && key) return;
        // @ts-expect-error the title bar item is the host's own and never reaches the page
        if (id === 'titlebar') return;
    });
    removeMenu();
    Api.onUpdateReady((build) => build.toFixed());
    // @ts-expect-error the ready build arrives as a number
    Api.onUpdateReady((build: string) => build);
    window.__cvFlush = async () => true;
    // @ts-expect-error the host sets __cvChrome; the page only reads it
    window.__cvChrome = { unified: true, fullscreen: false, shell: 1 };
    const shell: number | undefined = window.__cvChrome?.shell;
}

export { implemented, channels, promises, hooks };
