import { invoke } from '../native';

// The native account commands as the page calls them. The token commands
// answer at once; the others open the account file for the call.

export interface AccountSpaceStatus {
  databaseUrl: string;
  taskCount: number;
  historyCount: number;
  imported: boolean;
  canImport: boolean;
  outboxCount: number;
}

export interface LocalImportPreview {
  newTasks: number;
  changedTasks: number;
  unchangedTasks: number;
}

export interface LocalImportResult {
  imported: number;
  skipped: number;
}

export interface AccountCommands {
  saveAccountToken(token: string): Promise<void>;
  loadAccountToken(): Promise<string | null>;
  deleteAccountToken(): Promise<void>;
  prepareAccountSpace(accountId: string): Promise<AccountSpaceStatus>;
  previewLocalImport(accountId: string): Promise<LocalImportPreview>;
  importLocalSpace(accountId: string): Promise<LocalImportResult>;
}

export const accountCommands: AccountCommands = {
  saveAccountToken: async (token) => {
    await invoke('save_account_token', { token });
  },
  loadAccountToken: async () => (await invoke<string | null>('load_account_token')) ?? null,
  deleteAccountToken: async () => {
    await invoke('delete_account_token');
  },
  prepareAccountSpace: (accountId) => invoke('prepare_account_space', { accountId }),
  previewLocalImport: (accountId) => invoke('preview_local_import', { accountId }),
  importLocalSpace: (accountId) => invoke('import_local_space', { accountId }),
};
