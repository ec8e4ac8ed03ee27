// File and folder choice. In the window the shell's native dialogs answer; in the browser
// mode the page itself asks for a path in a small prompt, since a browser cannot hand a
// local path to the page.
import { transport } from './transport';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface PathRequest {
  kind: 'open' | 'save';
  title: string;
  directory: boolean;
  defaultPath: string;
  filters: DialogFilter[];
}

export type PathPresenter = (request: PathRequest) => Promise<string | null>;

let presenter: PathPresenter | null = null;

/** Installs the component that asks for paths in the browser mode; returns its removal. */
export function setPathPresenter(next: PathPresenter): () => void {
  presenter = next;
  return () => {
    if (presenter === next) presenter = null;
  };
}

function askForPath(request: PathRequest): Promise<string | null> {
  if (presenter) return presenter(request);
  const answer = window.prompt(request.title, request.defaultPath);
  return Promise.resolve(answer && answer.trim() ? answer.trim() : null);
}

// Only a text is a choice; a cancel (null) or anything else counts as no choice.
const asPath = (answer: unknown): string | null => (typeof answer === 'string' && answer !== '' ? answer : null);

export async function openDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  const t = transport();
  if (t.kind === 'window') {
    return asPath(
      await t.invoke('plugin:dialog|open', {
        title: options.title,
        directory: options.directory ?? false,
        multiple: options.multiple ?? false,
        filters: options.filters ?? [],
        defaultPath: options.defaultPath,
      }),
    );
  }
  return askForPath({
    kind: 'open',
    title: options.title ?? (options.directory ? 'Choose a folder' : 'Choose a file'),
    directory: options.directory ?? false,
    defaultPath: options.defaultPath ?? '',
    filters: options.filters ?? [],
  });
}

export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const t = transport();
  if (t.kind === 'window') {
    return asPath(
      await t.invoke('plugin:dialog|save', {
        title: options.title,
        defaultPath: options.defaultPath,
        filters: options.filters ?? [],
      }),
    );
  }
  return askForPath({
    kind: 'save',
    title: options.title ?? 'Save as',
    directory: false,
    defaultPath: options.defaultPath ?? '',
    filters: options.filters ?? [],
  });
}
