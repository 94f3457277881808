// The page's view of the Quor desktop host: everything a page served from a Quor bundle can
// ask of the host, and everything the host calls in the page.
//
// Three script message handlers carry the page's requests:
//   cvShell  one-way messages: "notify", "titlebar", "state"
//   cvPrint  one-way: any body starts printing (the host's print shim posts "print")
//   cvStore  request and reply: one reply object for every request, never a rejection
// and the host calls back through functions the page puts on window (__cvMenu,
// __cvSetChrome, __cvFlush, __cvUpdateReady, __cvVellPing). __cvChrome is set by the host
// before the page's own scripts run.
//
// This file declares quor-host.js, the small module beside it that wraps the channels in
// promises; the protocol types below describe the raw channels for pages that post by hand.

// ---- The store channel ("cvStore") ------------------------------------------------------

/** A key/value entry as "scan" lists it. */
export interface StoreItem {
    key: string;
    value: string;
}

/** A file the desktop opened with Quor, waiting for the page: its file name and its text. */
export interface OpenedFile {
    name: string;
    value: string;
}

/**
 * Every command of the store channel: its arguments (keys beside "cmd", never nested), the
 * keys of its success reply besides "ok", and the error codes it can answer with besides
 * "bad_message". Arguments of the wrong kind count as absent: a required one gives "bad_args".
 */
export interface StoreCommands {
    /** Stores a text value under a text key, atomically. */
    put: { args: { key: string; value: string }; reply: {}; errors: 'bad_args' | 'write_failed' };
    /** A key never stored (or unreadable) answers "ok" true with value null. */
    get: { args: { key: string }; reply: { value: string | null }; errors: 'bad_args' };
    /** A missing key is not an error. */
    delete: { args: { key: string }; reply: {}; errors: 'bad_args' | 'write_failed' };
    /** Entries whose key starts with prefix (all when absent), in no particular order. */
    scan: { args: { prefix?: string }; reply: { items: StoreItem[] }; errors: never };
    /** Removes the entries whose key starts with prefix (all when absent). */
    clearPrefix: { args: { prefix?: string }; reply: {}; errors: 'write_failed' };
    /** Shows the store folder in the file manager; answers at once. */
    reveal: { args: {}; reply: {}; errors: never };
    /** The library root and its two folders; custom is true once the user chose a folder. */
    vellRoot: {
        args: {};
        reply: { path: string; projects: string; backups: string; custom: boolean };
        errors: never;
    };
    /** Opens the folder chooser; the chosen folder becomes the library root. */
    vellPick: { args: {}; reply: { path: string }; errors: 'cancelled' };
    /**
     * Writes json as the project file of id, named after title ("Untitled" when absent); a
     * changed title renames the project's file. path is the file written.
     */
    vellWrite: {
        args: { id: string; json: string; title?: string };
        reply: { path: string };
        errors: 'bad_args' | 'vell_write_failed';
    };
    /** Writes a time-stamped backup and keeps the newest keep (default 12, at least 1) per title. */
    vellBackup: {
        args: { json: string; title?: string; keep?: number };
        reply: { path: string };
        errors: 'bad_args' | 'backup_write_failed';
    };
    /** Shows the projects folder in the file manager; answers at once. */
    vellReveal: { args: {}; reply: {}; errors: never };
    /** Takes every file opened from the desktop since the last take, oldest first. */
    vellTakePending: { args: {}; reply: { items: OpenedFile[] }; errors: never };
    /**
     * An HTTPS request to one of the host's allowed hosts (or their subdomains), through the
     * host. method defaults to "GET"; header values that are not text are skipped; an empty
     * body sends none. A body that is not UTF-8 arrives as "". A body longer than the host's
     * limit (64 MiB unless the build says otherwise) answers "too_large", whatever the status.
     */
    http: {
        args: { url: string; method?: string; headers?: Record<string, string>; body?: string };
        reply: { status: number; body: string };
        errors: 'blocked_url' | 'network' | 'bad_args' | 'too_large';
    };
}

export type StoreCommandName = keyof StoreCommands;

/** Every error code the store channel answers with. */
export type StoreErrorCode =
    | 'bad_message'
    | 'unknown_cmd'
    | 'bad_args'
    | 'write_failed'
    | 'vell_write_failed'
    | 'backup_write_failed'
    | 'cancelled'
    | 'blocked_url'
    | 'network'
    | 'too_large';

/** The message posted for command C: "cmd" and the command's arguments beside it. */
export type StoreRequest<C extends StoreCommandName = StoreCommandName> = {
    [K in C]: { cmd: K } & StoreCommands[K]['args'];
}[C];

export type StoreSuccess<C extends StoreCommandName> = { ok: true } & StoreCommands[C]['reply'];

/**
 * A failure carries exactly "ok" false and one code. "bad_message" can answer any command:
 * the host answers so when the message does not come from the app's own page.
 */
export interface StoreFailure<C extends StoreCommandName = StoreCommandName> {
    ok: false;
    error: StoreCommands[C]['errors'] | 'bad_message';
}

/** The one reply to a request for C; test "ok" before reading anything else. */
export type StoreReply<C extends StoreCommandName = StoreCommandName> = StoreSuccess<C> | StoreFailure<C>;

// ---- The shell channel ("cvShell", "cvPrint") ---------------------------------------------

/** A rectangle of the page's title band that does not drag the window: [x, y, width, height]. */
export type TitleBarHole = [x: number, y: number, width: number, height: number];

/** Shows a desktop notification at once. An empty body shows nothing; title defaults to "Quor". */
export interface NotifyMessage {
    type: 'notify';
    title?: string;
    body: string;
}

/**
 * The page's title band: its height from the top of the view and the controls inside it.
 * With the desktop's own title bar (window.__cvChrome.unified false) the band does not drag.
 */
export interface TitleBarMessage {
    type: 'titlebar';
    band: number;
    holes: TitleBarHole[];
}

export type DockIcon = 'auto' | 'cream' | 'black';

/**
 * The identifiers of the page's commands in the host's menu bar; window.__cvMenu receives
 * them. Each is also the label key of its menu item.
 */
export type MenuCommand =
    | 'about'
    | 'settings'
    | 'projects'
    | 'save'
    | 'print'
    | 'undo'
    | 'redo'
    | 'select-all'
    | 'find'
    | 'tl:new-scene'
    | 'tl:new-sequence'
    | 'tl:split'
    | 'tl:duplicate'
    | 'tl:merge-next'
    | 'tl:move-left'
    | 'tl:move-right'
    | 'tl:marker'
    | 'tl:trash'
    | 'tl:zoom-in'
    | 'tl:zoom-out'
    | 'tl:zoom-fit'
    | `view:${ViewName}`
    | 'present'
    | `dna:${RevealCategory}`
    | 'export:script'
    | 'export:fountain'
    | 'export:fdx'
    | 'export:beats'
    | 'export:breakdown'
    | 'export:production'
    | 'export:producer'
    | 'export:summaries'
    | 'export:backup'
    | 'export:encrypted'
    | 'swap-panels'
    | 'focus-editor'
    | 'help:open'
    | 'help:shortcuts'
    | 'release-notes'
    | 'site';

/** The views the View menu switches between. */
export type ViewName = 'summary' | 'board' | 'beats' | 'list' | 'breakdown' | 'notes';

/** The categories of View › Reveal in the script; their check marks come from state.dna. */
export type RevealCategory = 'chars' | 'props' | 'moments' | 'comments';

/**
 * Keys whose titles the page may supply: every menu item and menu, and the texts of the
 * update prompts. ("{v}" and "{b}" in upd_body and upd_ready_body stand for version and build.)
 */
export type LabelKey =
    | MenuCommand
    | 'updates'
    | 'hide'
    | 'hideOthers'
    | 'showAll'
    | 'quit'
    | 'file'
    | 'close'
    | 'edit'
    | 'cut'
    | 'copy'
    | 'paste'
    | 'timeline'
    | 'view'
    | 'dna'
    | 'fullscreen'
    | 'titlebar'
    | 'export'
    | 'window'
    | 'minimize'
    | 'zoom'
    | 'bringAll'
    | 'help'
    | 'upd_none'
    | 'upd_fail'
    | 'upd_busy'
    | 'upd_ready_title'
    | 'upd_ready_body'
    | 'upd_title'
    | 'upd_body'
    | 'upd_download'
    | 'upd_later'
    | 'upd_restart'
    | 'ok';

/** Titles by label key. A missing or empty title keeps the host's English one. */
export type Labels = { [K in LabelKey]?: string };

/**
 * The page's whole state. Every "state" message confirms that the bundle started (a
 * downloaded bundle that sends none within 25 seconds is set aside), replaces the previous
 * state whole (nothing is merged), and updates the menus and the window title from it.
 */
export interface StateMessage {
    type: 'state';
    /** Menu and prompt titles; one value that is not text drops them all. */
    labels?: Labels;
    /** The window title; empty or absent restores "Quor — Plotloom". */
    title?: string;
    /** The application icon; absent leaves the choice as it is. */
    dockIcon?: DockIcon;
    /** A project is open: enables the project commands. */
    inWorkspace?: boolean;
    /** The board is shown: enables the timeline commands and Reveal in the script. */
    board?: boolean;
    /** The current view: its View item carries the check mark ("overview" checks Beats). */
    view?: ViewName | 'overview' | '';
    /** The Reveal in the script categories that are on. */
    dna?: { [K in RevealCategory]?: boolean };
}

export type ShellMessage = NotifyMessage | TitleBarMessage | StateMessage;

// ---- What the host calls in the page -----------------------------------------------------

/** The window chrome, as window.__cvSetChrome receives it. */
export interface ChromeState {
    /** The page draws the title band with the window buttons in it (the "Quor Title Bar"). */
    unified: boolean;
    fullscreen: boolean;
}

/** window.__cvChrome, set by the host before the page's scripts run. */
export interface InitialChrome extends ChromeState {
    /** The host's own build number: the lowest host build a bundle may need. */
    shell: number;
}

export interface MenuCommandOptions {
    /** Chosen with the item's keyboard shortcut, not with the mouse or inside an open menu. */
    key: boolean;
}

/** Called with the identifier of every command chosen in the menu bar. The result is ignored. */
export type MenuHook = (id: MenuCommand, options: MenuCommandOptions) => void;

/** Called when the title-bar mode changes and around full screen. */
export type SetChromeHook = (state: ChromeState) => void;

/**
 * Called before the host quits or switches to an updated bundle; save pending work. The
 * host awaits the result: quitting waits at most 3 seconds, the switch waits for as long as
 * it takes. Whatever it resolves or rejects with, the host goes on.
 */
export type FlushHook = () => unknown;

/** Called by quiet update checks while a downloaded bundle waits for the next start. */
export type UpdateReadyHook = (build: number) => void;

/** Called after every page load and whenever the desktop opens files: take them with "vellTakePending". */
export type VellPingHook = () => void;

/** A one-way message handler of the host. */
export interface OneWayHandler<M> {
    postMessage(message: M): void;
}

export interface StoreHandler {
    postMessage<C extends StoreCommandName>(request: StoreRequest<C>): Promise<StoreReply<C>>;
}

/** window.webkit.messageHandlers inside the host. */
export interface HostMessageHandlers {
    cvShell: OneWayHandler<ShellMessage>;
    /** The host's print shim makes window.print() post "print" here; any body prints. */
    cvPrint: OneWayHandler<unknown>;
    cvStore: StoreHandler;
}

declare global {
    interface Window {
        /** Only inside the host (a plain browser has no window.webkit). */
        readonly webkit?: { readonly messageHandlers: HostMessageHandlers };
        readonly __cvChrome?: Readonly<InitialChrome>;
        __cvMenu?: MenuHook;
        __cvSetChrome?: SetChromeHook;
        __cvFlush?: FlushHook;
        __cvUpdateReady?: UpdateReadyHook;
        __cvVellPing?: VellPingHook;
    }
}

// ---- The module ----------------------------------------------------------------------------

/** Whether the page runs inside the host; outside it every call below is harmless. */
export declare const available: boolean;

/** Rejections of call(): the host's error code, or "unavailable" outside the host. */
export declare class HostError extends Error {
    constructor(code: StoreErrorCode | 'unavailable', command: string);
    readonly code: StoreErrorCode | 'unavailable';
    /** The "cmd" of the request that failed. */
    readonly command: string;
}

/**
 * Sends a store request and resolves with the host's reply, failures included: test "ok".
 * Outside the host it resolves with "ok" false and the code "unavailable".
 */
export declare function store<C extends StoreCommandName>(
    request: StoreRequest<C>,
): Promise<StoreReply<C> | { ok: false; error: 'unavailable' }>;

/** Sends a store request and resolves with the success reply; a failure rejects with a HostError. */
export declare function call<C extends StoreCommandName>(request: StoreRequest<C>): Promise<StoreSuccess<C>>;

/** Posts a shell message (one-way). */
export declare function post(message: ShellMessage): void;

/** Shows a desktop notification now; an empty body shows nothing. */
export declare function notify(body: string, title?: string): void;

/** Tells the host the title band's height and the rectangles in it that must not drag. */
export declare function reportTitleBar(band: number, holes?: TitleBarHole[]): void;

/** Sends the page's whole state (the host keeps only the last one). */
export declare function sendState(state: Omit<StateMessage, 'type'>): void;

/** Prints the page through the host (what window.print() does inside the host). */
export declare function print(): void;

/** The chrome as the host set it at this load; outside the host the custom title bar, shell 0. */
export declare function chrome(): Readonly<InitialChrome>;

/** Installs a hook the host calls; each returns a function that removes it again. */
export declare function onMenu(hook: MenuHook): () => void;
export declare function onChrome(hook: SetChromeHook): () => void;
export declare function onFlush(hook: FlushHook): () => void;
export declare function onUpdateReady(hook: UpdateReadyHook): () => void;
export declare function onVellPing(hook: VellPingHook): () => void;
