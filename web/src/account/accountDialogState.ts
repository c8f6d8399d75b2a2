// What the parts of the account dialog share while it is open: the mode of
// the signed-out forms and the user name carried between them, whether a
// request runs, the e-mail code's countdown, and the two lines under the
// forms. The dialog makes it and provides it; its parts inject it.
import {
  computed,
  inject,
  nextTick,
  onBeforeUnmount,
  provide,
  ref,
  type ComputedRef,
  type InjectionKey,
  type Ref,
} from 'vue';
import type { AccountClient } from './accountClient';
import { createCountdown, failureText, type AccountMode } from './accountForm';

export interface AccountDialogState {
  mode: Ref<AccountMode>;
  /** Bumped at each change of mode, so that the form starts afresh even in the same mode. */
  formGeneration: Ref<number>;
  userName: Ref<string>;
  /** A form's request, a sign-out or the clearing of a stored sign-in runs. */
  busy: Ref<boolean>;
  /** An e-mail code is being asked for. */
  sending: Ref<boolean>;
  /** Seconds until another e-mail code may be asked for; it runs on across changes of mode. */
  countdown: Ref<number>;
  errorLine: Ref<string>;
  messageLine: Ref<string>;
  signedIn: ComputedRef<boolean>;
  /** The start-up check of a stored sign-in runs: nothing may sign in or out yet. */
  checking: ComputedRef<boolean>;
  /** Nothing in the forms may start. */
  blocked: ComputedRef<boolean>;
  fieldsReadOnly: ComputedRef<boolean>;
  client: ComputedRef<AccountClient>;
  saveToken: (token: string) => Promise<void>;
  startCountdown: (seconds: number) => void;
  setMode: (next: AccountMode) => void;
  /**
   * Runs a form's request: nothing while another runs or the form's own
   * checks fail; the lines are cleared, then `check` may refuse with its
   * own message; a failure lands in the error line.
   */
  submit: (form: HTMLFormElement | null, action: () => Promise<void>, check?: () => boolean) => Promise<void>;
}

const KEY: InjectionKey<AccountDialogState> = Symbol('account dialog');

export interface AccountDialogOptions {
  initialError: string;
  signedIn: () => boolean;
  checking: () => boolean;
  client: () => AccountClient;
  saveToken: (token: string) => Promise<void>;
  /** Called after a change of mode, once the new form is on the page. */
  onModeChanged: () => void;
}

export function provideAccountDialogState(options: AccountDialogOptions): AccountDialogState {
  const mode = ref<AccountMode>('login');
  const formGeneration = ref(0);
  const userName = ref('');
  const busy = ref(false);
  const sending = ref(false);
  const countdown = ref(0);
  const errorLine = ref(options.initialError);
  const messageLine = ref('');
  const checking = computed(options.checking);

  const timer = createCountdown((seconds) => (countdown.value = seconds));
  onBeforeUnmount(timer.stop);

  function setMode(next: AccountMode): void {
    mode.value = next;
    formGeneration.value += 1;
    errorLine.value = '';
    messageLine.value = '';
    options.onModeChanged();
  }

  async function submit(
    form: HTMLFormElement | null,
    action: () => Promise<void>,
    check: () => boolean = () => true,
  ): Promise<void> {
    if (busy.value || sending.value || checking.value) return;
    if (form && !form.reportValidity()) return;
    errorLine.value = '';
    messageLine.value = '';
    if (!check()) return;
    busy.value = true;
    try {
      await action();
    } catch (failure) {
      errorLine.value = failureText(failure, '操作失败，请重试。');
    } finally {
      busy.value = false;
    }
  }

  const state: AccountDialogState = {
    mode,
    formGeneration,
    userName,
    busy,
    sending,
    countdown,
    errorLine,
    messageLine,
    signedIn: computed(options.signedIn),
    checking,
    blocked: computed(() => busy.value || sending.value || checking.value),
    fieldsReadOnly: computed(() => sending.value || busy.value),
    client: computed(options.client),
    saveToken: options.saveToken,
    startCountdown: timer.start,
    setMode,
    submit,
  };
  provide(KEY, state);
  return state;
}

export function useAccountDialogState(): AccountDialogState {
  const state = inject(KEY);
  if (!state) throw new Error('an account dialog part outside the account dialog');
  return state;
}

/** Focuses an element once the page shows the latest state. */
export function focusLater(element: () => { focus(): void } | null | undefined): void {
  void nextTick(() => element()?.focus());
}
