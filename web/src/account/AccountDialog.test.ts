import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import AccountDialog from './AccountDialog.vue';
import { AccountServiceError, type AccountClient } from './accountClient';
import { CHECKING_SIGN_IN, STORE_FAILED } from './accountForm';

enableAutoUnmount(afterEach);
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function fakeClient(over: Partial<AccountClient> = {}) {
  const calls: Array<[string, ...unknown[]]> = [];
  const record =
    <T>(name: string, reply: T) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args]);
      return reply;
    };
  const client: AccountClient = {
    accountRequest: record('accountRequest', undefined),
    requestRegisterEmailCode: record('requestRegisterEmailCode', { retry_after_seconds: 60 }),
    postRegister: record('postRegister', { username: 'ann' }),
    requestPasswordResetEmailCode: record('requestPasswordResetEmailCode', { retry_after_seconds: 60 }),
    resetPassword: record('resetPassword', undefined),
    postLogin: record('postLogin', { access_token: 'tok' }),
    postLogout: record('postLogout', undefined),
    fetchMe: record('fetchMe', { id: 'id-1', username: 'ann' }),
    ...over,
  };
  return { client, calls };
}

interface Options {
  props?: Record<string, unknown>;
  client?: Partial<AccountClient>;
  saveToken?: (token: string) => Promise<void>;
}

function open(options: Options = {}) {
  const { client, calls } = fakeClient(options.client);
  const saved: string[] = [];
  const wrapper = mount(AccountDialog, {
    props: {
      token: '',
      signedInAs: '',
      signOutLocally: async () => undefined,
      client,
      saveToken: options.saveToken ?? (async (token: string) => void saved.push(token)),
      deleteToken: async () => undefined,
      ...options.props,
    },
    attachTo: document.body,
  });
  return { wrapper, calls, saved };
}

const button = (wrapper: VueWrapper, label: string) => {
  const found = wrapper.findAll('button').find((b) => b.text() === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
};
const sendButton = (wrapper: VueWrapper) => wrapper.find('.send-code');
const errorLines = (wrapper: VueWrapper) => wrapper.findAll('[role="alert"]').map((e) => e.text());

async function fillRegister(wrapper: VueWrapper, password: string, confirmation = password) {
  await button(wrapper, '注册').trigger('click');
  await wrapper.find('input[name="username"]').setValue('ann');
  await wrapper.find('input[name="invitation"]').setValue(' INV-1 ');
  await wrapper.find('input[name="email"]').setValue(' ann@example.com ');
  await wrapper.find('input[name="email-code"]').setValue('012345');
  await wrapper.find('input[name="password"]').setValue(password);
  await wrapper.find('input[name="confirmation"]').setValue(confirmation);
}

describe('signed-out forms', () => {
  it('opens in login mode with the focus in the user-name field', async () => {
    const { wrapper } = open({ props: { startup: true } });
    await flushPromises();
    expect(wrapper.find('h2').text()).toBe('账号');
    expect(document.activeElement).toBe(wrapper.find('input[name="username"]').element);
    expect(button(wrapper, '登录').attributes('aria-pressed')).toBe('true');
    expect(wrapper.findAll('button').map((b) => b.text())).toContain('离线使用');
  });

  it.each([
    ['an address, trimmed', ' ann@example.com ', 'ann@example.com'],
    ['a plain user name', 'ann', ''],
  ])('"忘记密码？" with %s in the user-name field', async (_, typed, expected) => {
    const { wrapper } = open();
    await wrapper.find('input[name="username"]').setValue(typed);
    await button(wrapper, '忘记密码？').trigger('click');
    await flushPromises();
    expect(wrapper.find('h2').text()).toBe('重置密码');
    expect((wrapper.find('input[name="email"]').element as HTMLInputElement).value).toBe(expected);
    expect(document.activeElement).toBe(wrapper.find('input[name="email"]').element);
  });

  it.each<[string, string, string, string[]]>([
    ['seven characters', 'abcdefg', 'abcdefg', ['密码至少 8 个字符。']],
    ['four emoji (eight UTF-16 units)', '😀😀😀😀', '😀😀😀😀', ['密码至少 8 个字符。']],
    ['an empty confirmation', 'abcdefgh', '', ['请再次输入密码。']],
    ['a different confirmation', 'abcdefgh', 'abcdefgX', ['两次输入的密码不一致。']],
  ])('registration refuses %s', async (_, password, confirmation, errors) => {
    const { wrapper, calls } = open();
    await fillRegister(wrapper, password, confirmation);
    // An empty confirmation would fail the page's own check first; that check is skipped here.
    (wrapper.find('form').element as HTMLFormElement).reportValidity = () => true;
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(errorLines(wrapper)).toEqual(errors);
    expect(calls).toEqual([]);
  });

  it('registers with trimmed fields, then changes to login mode with the registered name', async () => {
    const { wrapper, calls } = open();
    await fillRegister(wrapper, '密码密码密码密码');
    expect(wrapper.find('.password-meter').text()).toContain('密码复杂度 低');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(calls).toEqual([['postRegister', 'ann', '密码密码密码密码', 'INV-1', 'ann@example.com', '012345']]);
    expect(button(wrapper, '登录').attributes('aria-pressed')).toBe('true');
    expect(wrapper.find('.message-line').text()).toBe('注册成功，请登录。');
    expect((wrapper.find('input[name="username"]').element as HTMLInputElement).value).toBe('ann');
    expect((wrapper.find('input[name="password"]').element as HTMLInputElement).value).toBe('');
  });

  it("shows the server's detail and keeps what was typed", async () => {
    const { wrapper } = open({
      client: { postLogin: () => Promise.reject(new AccountServiceError('用户名或密码错误', 401)) },
    });
    await wrapper.find('input[name="username"]').setValue('ann');
    await wrapper.find('input[name="password"]').setValue('secret');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(errorLines(wrapper)).toEqual(['用户名或密码错误']);
    expect((wrapper.find('input[name="password"]').element as HTMLInputElement).value).toBe('secret');
    expect(wrapper.emitted('signedIn')).toBeUndefined();
  });

  it('a sign-in stores the token, then reports it', async () => {
    const { wrapper, calls, saved } = open();
    await wrapper.find('input[name="username"]').setValue(' ann ');
    await wrapper.find('input[name="password"]').setValue('secret');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(calls).toEqual([
      ['postLogin', 'ann', 'secret'],
      ['fetchMe', 'tok'],
    ]);
    expect(saved).toEqual(['tok']);
    expect(wrapper.emitted('signedIn')).toEqual([['tok', 'ann', 'id-1']]);
  });

  it('a token that cannot be stored signs the server session out again', async () => {
    const { wrapper, calls } = open({ saveToken: () => Promise.reject('无法保存登录凭据：no bus') });
    await wrapper.find('input[name="username"]').setValue('ann');
    await wrapper.find('input[name="password"]').setValue('secret');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(errorLines(wrapper)).toEqual([STORE_FAILED]);
    expect(calls.at(-1)).toEqual(['postLogout', 'tok']);
    expect(wrapper.emitted('signedIn')).toBeUndefined();
  });

  it('offers no sign-in while the start-up check runs', async () => {
    const { wrapper, calls } = open({ props: { checking: true } });
    expect(wrapper.text()).toContain(CHECKING_SIGN_IN);
    expect(wrapper.find('button[type="submit"]').attributes('disabled')).toBeDefined();
    await wrapper.find('input[name="username"]').setValue('ann');
    await wrapper.find('input[name="password"]').setValue('secret');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(calls).toEqual([]);
  });
});

describe('e-mail codes', () => {
  it("counts down from the server's wait; a new address empties the code but keeps the countdown", async () => {
    vi.useFakeTimers();
    const { wrapper, calls } = open();
    await fillRegister(wrapper, 'abcdefgh');
    await sendButton(wrapper).trigger('click');
    await flushPromises();
    expect(calls).toEqual([['requestRegisterEmailCode', 'ann@example.com', 'INV-1']]);
    expect(sendButton(wrapper).text()).toBe('60 秒后重发');
    expect(wrapper.find('.message-line').text()).toBe('验证码已发送，请查收邮件。');
    await vi.advanceTimersByTimeAsync(1000);
    expect(sendButton(wrapper).text()).toBe('59 秒后重发');

    await wrapper.find('input[name="email-code"]').setValue('123456');
    await wrapper.find('input[name="email"]').setValue('other@example.com');
    expect((wrapper.find('input[name="email-code"]').element as HTMLInputElement).value).toBe('');
    expect(wrapper.find('.message-line').exists()).toBe(false);
    expect(sendButton(wrapper).text()).toBe('59 秒后重发');

    await vi.advanceTimersByTimeAsync(59_000);
    expect(sendButton(wrapper).text()).toBe('发送验证码');
    expect(sendButton(wrapper).attributes('disabled')).toBeUndefined();
  });

  it('a reply without a usable wait counts down from 60', async () => {
    vi.useFakeTimers();
    const { wrapper } = open({
      client: { requestPasswordResetEmailCode: async () => ({ retry_after_seconds: Number.NaN }) },
    });
    await button(wrapper, '忘记密码？').trigger('click');
    await wrapper.find('input[name="email"]').setValue('ann@example.com');
    await sendButton(wrapper).trigger('click');
    await flushPromises();
    expect(sendButton(wrapper).text()).toBe('60 秒后重发');
    expect(wrapper.find('.message-line').text()).toBe('如果该邮箱已绑定账号，验证码会发送到邮箱。');
  });

  it('a failed request shows its message and starts no countdown', async () => {
    const { wrapper } = open({
      client: { requestRegisterEmailCode: () => Promise.reject(new AccountServiceError('邀请码无效', 400)) },
    });
    await fillRegister(wrapper, 'abcdefgh');
    await sendButton(wrapper).trigger('click');
    await flushPromises();
    expect(errorLines(wrapper)).toEqual(['邀请码无效']);
    expect(sendButton(wrapper).text()).toBe('发送验证码');
    expect((wrapper.find('input[name="email-code"]').element as HTMLInputElement).value).toBe('');
  });
});

describe('changes of mode', () => {
  it('each form starts afresh, the user name carries over and the countdown runs on', async () => {
    vi.useFakeTimers();
    const { wrapper } = open();
    await fillRegister(wrapper, 'abcdefgh');
    await sendButton(wrapper).trigger('click');
    await flushPromises();
    await button(wrapper, '登录').trigger('click');
    await wrapper.find('input[name="password"]').setValue('secret');
    await button(wrapper, '登录').trigger('click');
    expect((wrapper.find('input[name="password"]').element as HTMLInputElement).value).toBe('');
    await button(wrapper, '注册').trigger('click');
    const value = (name: string) => (wrapper.find(`input[name="${name}"]`).element as HTMLInputElement).value;
    expect([value('username'), value('invitation'), value('email'), value('email-code')]).toEqual(['ann', '', '', '']);
    expect(wrapper.find('.message-line').exists()).toBe(false);
    expect(sendButton(wrapper).text()).toBe('60 秒后重发');
  });
});

describe('signed-in panel', () => {
  it('shows the choice with the local counts and the preview', async () => {
    const { wrapper } = open({
      props: {
        signedInAs: 'ann',
        hasLocalData: true,
        localTaskCount: 3,
        localHistoryCount: 5,
        importPreview: { newTasks: 2, changedTasks: 1, unchangedTasks: 0 },
      },
    });
    expect(wrapper.text()).toContain('已登录：ann');
    expect(wrapper.text()).toContain('这台电脑存有 3 个任务和 5 条历史记录。');
    expect(wrapper.text()).toContain('新增 2 · 副本 1 · 跳过 0');
    await button(wrapper, '确认导入').trigger('click');
    await button(wrapper, '重新检查').trigger('click');
    expect(wrapper.emitted('importLocal')).toHaveLength(1);
    expect(wrapper.emitted('requestImportPreview')).toHaveLength(1);
  });

  it('the sign-out shows its progress for at least 450 ms and signs the server session out', async () => {
    vi.useFakeTimers();
    const signOutLocally = vi.fn(async () => undefined);
    const { wrapper, calls } = open({ props: { signedInAs: 'ann', token: 'tok', signOutLocally } });
    await button(wrapper, '退出登录').trigger('click');
    expect(wrapper.find('[role="alertdialog"] h2').text()).toBe('退出登录？');
    await button(wrapper, '确认退出').trigger('click');
    await vi.advanceTimersByTimeAsync(400);
    expect(wrapper.text()).toContain('正在退出…');
    await wrapper.setProps({ signedInAs: '', token: '' });
    await vi.advanceTimersByTimeAsync(50);
    await flushPromises();
    expect(signOutLocally).toHaveBeenCalledOnce();
    expect(calls).toEqual([['postLogout', 'tok']]);
    expect(wrapper.find('[role="alertdialog"]').exists()).toBe(false);
    expect(wrapper.find('.message-line').text()).toBe('已退出登录，当前使用本机数据。');
  });

  it('the focus stays in the confirmation while the sign-out runs', async () => {
    vi.useFakeTimers();
    const { wrapper } = open({ props: { signedInAs: 'ann', token: 'tok' } });
    await button(wrapper, '退出登录').trigger('click');
    await flushPromises();
    expect(document.activeElement?.textContent).toBe('取消');
    await button(wrapper, '确认退出').trigger('click');
    await flushPromises();
    expect(document.activeElement).toBe(wrapper.find('[role="alertdialog"]').element);
  });

  it('a failed server sign-out other than 401 changes the message', async () => {
    vi.useFakeTimers();
    const { wrapper } = open({
      props: { signedInAs: 'ann', token: 'tok' },
      client: { postLogout: () => Promise.reject(new AccountServiceError('x', 500)) },
    });
    await button(wrapper, '退出登录').trigger('click');
    await button(wrapper, '确认退出').trigger('click');
    await wrapper.setProps({ signedInAs: '', token: '' });
    await vi.advanceTimersByTimeAsync(450);
    await flushPromises();
    expect(wrapper.find('.message-line').text()).toBe('已退出登录。服务器会话将在到期后失效。');
  });

  it('Escape in the confirmation closes only the confirmation', async () => {
    const { wrapper } = open({ props: { signedInAs: 'ann' } });
    await button(wrapper, '退出登录').trigger('click');
    await wrapper.find('.account-backdrop').trigger('keydown', { key: 'Escape' });
    expect(wrapper.find('[role="alertdialog"]').exists()).toBe(false);
    expect(wrapper.emitted('close')).toBeUndefined();
    await wrapper.find('.account-backdrop').trigger('keydown', { key: 'Escape' });
    expect(wrapper.emitted('close')).toHaveLength(1);
  });

  it('a failed local sign-out keeps the confirmation with the error', async () => {
    vi.useFakeTimers();
    const { wrapper, calls } = open({
      props: {
        signedInAs: 'ann',
        token: 'tok',
        signOutLocally: () => Promise.reject(new Error('无法切回本机数据，请重试。')),
      },
    });
    await button(wrapper, '退出登录').trigger('click');
    await button(wrapper, '确认退出').trigger('click');
    await vi.advanceTimersByTimeAsync(450);
    await flushPromises();
    expect(wrapper.find('[role="alertdialog"]').exists()).toBe(true);
    expect(errorLines(wrapper)).toEqual(['无法切回本机数据，请重试。']);
    expect(calls).toEqual([]);
  });
});
