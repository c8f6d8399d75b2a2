import type { InjectionKey } from 'vue';
import type { TaskWorkspaceOptions } from './useTaskWorkspace';

/** Hands the task workspace view another database, storage or clock than the real ones, as tests do. */
export const taskWorkspaceOptionsKey: InjectionKey<TaskWorkspaceOptions> = Symbol('taskWorkspaceOptions');
