// Talking to the server: loading, adopting another tab's document, the delayed save and the poll.

async function apiGet() {
  const res = await fetch('/api/tasks', { cache: 'no-store' });
  return res.json();
}

function adopt(doc) {
  const d = doc !== null && typeof doc === 'object' ? doc : {};
  rev = d.rev;
  tasks = Array.isArray(d.tasks)
    ? d.tasks.map(normalizeTask).filter((t) => isObject(t) && t.id && t.title)
    : [];
  render();
}

function scheduleSave() {
  dirty = true;
  render();
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    saveNow();
  }, 300);
}

async function saveNow() {
  if (saving) {
    scheduleSave();
    return;
  }
  saving = true;
  try {
    let res;
    let doc;
    try {
      res = await fetch('/api/tasks', {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ rev, tasks }),
      });
      doc = await res.json();
    } catch (e) {
      toast('저장 실패 — 서버가 종료됐을 수 있어요');
      return;
    }
    if (res.status === 409) {
      adopt(doc);
      toast('다른 탭의 변경을 불러왔어요');
    } else if (res.ok) {
      if (doc !== null && typeof doc === 'object') rev = doc.rev;
      // A change made during the flight is still waiting for its own save: until that one is
      // confirmed the page must stay dirty, or a poll could adopt over it.
      if (!saveTimer) dirty = false;
    }
  } finally {
    saving = false;
    renderFoot();
  }
}

async function poll() {
  try {
    const doc = await apiGet();
    if (doc !== null && typeof doc === 'object' && doc.rev !== rev && !dirty && !editingId) adopt(doc);
  } catch (e) {
    // The next tick tries again.
  }
}
