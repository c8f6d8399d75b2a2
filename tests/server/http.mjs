// Small helpers for replies and request bodies shared by every route.

/** An error that becomes a reply with its status and a JSON body {detail}. */
export class HttpError extends Error {
  constructor(status, detail, headers = {}) {
    super(typeof detail === 'string' ? detail : `HTTP ${status}`);
    this.status = status;
    this.detail = detail;
    this.headers = headers;
  }
}

/** A reply that a route returns; the server writes it (or a fault replaces it). */
export function reply(status, body, headers = {}) {
  return { status, body, headers };
}

/** One validation issue in the list form the program's clients read. */
export function issue(type, loc, msg) {
  return { type, loc, msg };
}

/** 422 with a list of issues; the account client shows its generic text for it. */
export function invalid(issues) {
  return new HttpError(422, issues);
}

const JSON_TYPE = /^application\/json(\s*;\s*charset=utf-8)?$/i;

export function hasJsonContentType(req) {
  return JSON_TYPE.test(req.headers['content-type'] ?? '');
}

/** Reads the whole request body as text, refusing bodies over the limit. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, '请求内容过大'));
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

/** Parses a JSON body that must be an object. */
export function parseJsonObject(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new HttpError(400, '请求内容不是有效的 JSON');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw invalid([issue('model_attributes_type', ['body'], 'body must be a JSON object')]);
  }
  return value;
}

/**
 * Checks that a body has exactly the members named, in that order (the
 * program's clients write them so), and returns it.
 */
export function requireMembers(body, names) {
  const issues = [];
  for (const name of names) {
    if (!Object.hasOwn(body, name)) issues.push(issue('missing', ['body', name], 'Field required'));
  }
  for (const name of Object.keys(body)) {
    if (!names.includes(name)) issues.push(issue('extra_forbidden', ['body', name], 'Extra inputs are not permitted'));
  }
  if (issues.length === 0) {
    const order = Object.keys(body);
    if (order.some((name, i) => name !== names[i])) {
      issues.push(issue('member_order', ['body'], `members must come in the order ${names.join(', ')}`));
    }
  }
  if (issues.length > 0) throw invalid(issues);
  return body;
}

export function requireString(body, name, { min = 0, max = Infinity } = {}) {
  const value = body[name];
  if (typeof value !== 'string') throw invalid([issue('string_type', ['body', name], 'Input should be a valid string')]);
  if (value.length < min || value.length > max) {
    throw invalid([issue('string_length', ['body', name], `length must be between ${min} and ${max}`)]);
  }
  return value;
}

export function requireInteger(body, name, loc = ['body', name]) {
  const value = body[name];
  if (!Number.isSafeInteger(value) || value < 0) {
    throw invalid([issue('int_type', loc, 'Input should be a non-negative integer')]);
  }
  return value;
}

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
export const TOKEN = /^[A-Za-z0-9_-]{1,128}$/;
