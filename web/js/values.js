// Plain values of the task document, which may hold anything another program wrote: the stages,
// text access that never throws, and new ids.

export const STATUSES = ['todo', 'doing', 'done'];
export const STATUS_NAMES = { todo: '실행 전', doing: '실행 중', done: '완료' };

export function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

export function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A task's title as it is spoken and named in controls: 'title'.
export function quoted(t) {
  return "'" + text(t && t.title) + "'";
}

export function newId() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}
