/**
 * The local calendar date of `base` moved by `offset` whole days, as
 * YYYY-MM-DD. The move is calendar arithmetic (month and year ends and
 * daylight-saving changes are the calendar's business), not a multiple of
 * 24 hours, which would land on the wrong day around a clock change.
 */
export function localDateKey(offset = 0, base: Date = new Date()): string {
  // Noon, so that a clock change at midnight cannot move the result to
  // another day.
  const day = new Date(base.getFullYear(), base.getMonth(), base.getDate() + offset, 12);
  const year = String(day.getFullYear()).padStart(4, '0');
  const month = String(day.getMonth() + 1).padStart(2, '0');
  const date = String(day.getDate()).padStart(2, '0');
  return `${year}-${month}-${date}`;
}
