import { computed, ref } from 'vue';
import { readCompletedVisibility, storeCompletedVisibility, tasksOfSection } from './boardLogic';
import { localDateKey } from './localDate';
import type { Section, Task, TaskCategory } from './types';

// What the board shows: the loaded tasks, the chosen section and category,
// the day keys that place scheduled tasks, and the filtered lists drawn from
// them. The completed groups' visibility is a stored preference per section.

export function useBoardView(options: { storage: Storage | undefined; now: () => Date }) {
  const { storage, now } = options;
  const tasks = ref<Task[]>([]);
  const section = ref<Section>('today');
  const category = ref<TaskCategory | null>(null);
  const today = ref(localDateKey(0, now()));
  const tomorrow = ref(localDateKey(1, now()));
  const completedVisibility = ref(readCompletedVisibility(storage));

  const showCompleted = computed({
    get: () => completedVisibility.value[section.value],
    set: (value: boolean) => {
      completedVisibility.value = { ...completedVisibility.value, [section.value]: value };
      storeCompletedVisibility(storage, completedVisibility.value);
    },
  });
  const visible = computed(() =>
    tasksOfSection(tasks.value, section.value, category.value, today.value, tomorrow.value),
  );
  const activeTasks = computed(() => visible.value.filter((task) => task.completed === 0));
  const completedTasks = computed(() => visible.value.filter((task) => task.completed === 1));

  function findTask(id: string | null): Task | undefined {
    return id === null ? undefined : tasks.value.find((task) => task.id === id);
  }

  function refreshDays(time: Date): void {
    today.value = localDateKey(0, time);
    tomorrow.value = localDateKey(1, time);
  }

  return {
    tasks,
    section,
    category,
    today,
    tomorrow,
    showCompleted,
    visible,
    activeTasks,
    completedTasks,
    findTask,
    refreshDays,
  };
}

export type BoardView = ReturnType<typeof useBoardView>;
