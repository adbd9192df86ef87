import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "./bridge";
import { invoke, type ArgsParam, type CommandName, type CommandResult } from "./commands";
import { useToastStore } from "./toastStore";

// Request scopes: the one rule by which an answer reaches the screen that asked
// for it.
//
// A native command may answer long after it was sent: the user has closed the
// dialog, opened another table, asked again. A screen must therefore send
// every command whose answer changes what it shows through a request of a
// `RequestScope`, never through `invoke` of commands.ts (the lint forbids it
// outside this file):
//
// - a scope stands for one opening of what asks (a dialog opened for
//   database 7, the table view of table A): `useRequestScope(key)` gives a
//   component one scope per key, closed when the key changes or the
//   component goes; `createRequestScope` gives a store or a dialog that
//   stays mounted one it closes itself;
// - `scope.begin(lane)` starts a request, which overtakes every earlier
//   request of the same lane in that scope (lanes keep independent reads of
//   one screen, say its rows and its sizes, from overtaking each other);
// - `request.invoke` settles only while the request is current, that is the
//   newest of its lane in a scope still open; an answer or a failure that
//   arrives later is dropped whole and the promise never settles, so nothing
//   after its `await` runs (no state set, no error shown, no `finally`);
// - `request.invokeToEnd` is for the few commands that deliberately finish in
//   the background and tell the user their end (a toast): it always settles,
//   and the code after it changes the screen's state only while
//   `request.current`.

/** One request of a scope; see the notes above. */
export interface Request<Key = unknown> {
  /** What asked: the key of the scope's opening. */
  readonly key: Key;
  /** True while this is the newest request of its lane and its scope is open. */
  readonly current: boolean;
  /** Calls a command; settles only if the request is still current when the answer arrives, otherwise never. */
  invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult[K]>;
  /** Calls a command and always settles; check `current` before changing what the screen shows. */
  invokeToEnd<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult[K]>;
}

/** The requests of one opening of a screen, a dialog or a store; see the notes above. */
export interface RequestScope<Key = unknown> {
  /** What asked: the key the scope was made for. */
  readonly key: Key;
  /** False once closed. */
  readonly open: boolean;
  /** Starts a request that overtakes every earlier request of `lane` in this scope. */
  begin(lane?: string): Request<Key>;
  /** Closes the scope: no request of it, begun before or after, is current any more. */
  close(): void;
}

class Scope<Key> implements RequestScope<Key> {
  private opening = 0;
  private isOpen = true;
  private readonly newest = new Map<string, number>();
  private seq = 0;

  constructor(readonly key: Key) {}

  get open(): boolean {
    return this.isOpen;
  }

  begin(lane = ""): Request<Key> {
    const seq = ++this.seq;
    const opening = this.opening;
    this.newest.set(lane, seq);
    const isCurrent = () => this.isOpen && this.opening === opening && this.newest.get(lane) === seq;
    const key = this.key;
    return {
      key,
      get current() {
        return isCurrent();
      },
      invoke: (cmd, ...args) =>
        new Promise((resolve, reject) => {
          invoke(cmd, ...args).then(
            (value) => {
              if (isCurrent()) resolve(value);
            },
            (error: unknown) => {
              if (isCurrent()) reject(error);
            },
          );
        }),
      invokeToEnd: (cmd, ...args) => invoke(cmd, ...args),
    };
  }

  close(): void {
    this.isOpen = false;
    this.opening++;
  }

  /** A component's scope again after React ran its effects' cleanup without unmounting it (the strict mode's check). */
  reopen(): void {
    this.isOpen = true;
  }
}

/** A scope for `key`, open until closed. */
export function createRequestScope<Key = undefined>(key?: Key): RequestScope<Key> {
  return new Scope(key as Key);
}

/**
 * A component's scope for `key`: a new one, and the previous one closed, each
 * time the key changes (another database, table or opening), closed when the
 * component goes.
 */
export function useRequestScope<Key = undefined>(key?: Key): RequestScope<Key> {
  const scope = useMemo(() => new Scope(key as Key), [key]);
  useEffect(() => {
    scope.reopen();
    return () => scope.close();
  }, [scope]);
  return scope;
}

/**
 * The loading and error state of a screen whose reads may overlap (a new
 * place, a second click, a timer), on one lane of `scope`: only the newest
 * read's answer counts. One overtaken by a later read, or whose scope closed,
 * is dropped whole: its data, its failure and its end of loading. A failure
 * is kept as the screen's error and shown as a toast.
 */
export function useNewestLoad(scope: RequestScope, lane = "load") {
  // Kept with the scope it belongs to: a new scope starts neither loading nor failed.
  const [state, setState] = useState<{ scope: RequestScope | null; loading: boolean; error: string | null }>({
    scope: null,
    loading: false,
    error: null,
  });
  const mine = state.scope === scope;
  const loading = mine && state.loading;
  const error = mine ? state.error : null;

  /** Sets or clears the screen's error text. */
  const setError = useCallback(
    (text: string | null) => setState((s) => ({ scope, loading: s.scope === scope && s.loading, error: text })),
    [scope],
  );

  /** Reads through the request given; `onData` gets the answer and `onSettled` runs at the end, both only while it is current. */
  const run = useCallback(
    async <T>(read: (request: Request) => Promise<T>, onData: (data: T) => void, onSettled?: () => void) => {
      const request = scope.begin(lane);
      setState({ scope, loading: true, error: null });
      let failure: string | null = null;
      try {
        const data = await read(request);
        if (request.current) onData(data);
      } catch (e) {
        if (request.current) {
          failure = errorText(e);
          useToastStore.getState().addToast(failure, "error");
        }
      } finally {
        if (request.current) {
          onSettled?.();
          setState({ scope, loading: false, error: failure });
        }
      }
    },
    [scope, lane],
  );

  return { loading, error, setError, run };
}
