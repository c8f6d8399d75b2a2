// The origin of the account and sync server. The build passes the value it
// was configured with (the same one the native side and the content security
// policy carry); a page built without it talks to nobody.
export const SERVER_BASE_URL: string = (import.meta.env?.VITE_NORVEL_SERVER_BASE_URL as string | undefined) ?? '';
