// A failure in its text form: a rejected native call already is a text and
// stays unchanged; an error raised in the page reads "Error: message".
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}
