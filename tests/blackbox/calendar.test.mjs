// The calendar feed from outside: the exact wire form (CRLF, folding, no line a task could
// inject), the events as python3-icalendar reads them, the repeat rules as python-dateutil
// expands them, and the route's methods and Host screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { REPO, startServer, exchange, assertHeaders, getDoc, putRaw } from './bb-helpers.mjs';

// Debian's interpreter, which has Debian's python3-icalendar and python3-dateutil.
const PYTHON = '/usr/bin/python3';
const FEED_HEADERS = {
  'Content-Type': 'text/calendar; charset=utf-8',
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
};

const longKorean = '월간 보고서 작성하고 팀장님께 검토 요청 드린 다음 피드백 반영해서 최종본 제출하기';

// Each open task with a real date, and what a calendar must see of it. `occurrences` are the
// first five dates of the rule (null: no RRULE on the wire).
const EVENTS = [
  {
    task: {
      id: 'weekday',
      title: '우유, 빵; 그리고 \\ 백슬래시',
      status: 'todo',
      pri: 3,
      due: '2025-03-10',
      tags: ['장보기', '집'],
      repeat: 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR',
    },
    summary: '우유, 빵; 그리고 \\ 백슬래시',
    priority: 1,
    occurrences: ['2025-03-10', '2025-03-11', '2025-03-12', '2025-03-13', '2025-03-14'],
  },
  {
    task: {
      id: 'inject%\r\nEND:VEVENT',
      title: 'first\nEND:VEVENT\nBEGIN:VEVENT\nUID:evil',
      status: 'doing',
      pri: 2,
      due: '2025-03-11',
      tags: [],
      repeat: 'FREQ=DAILY;INTERVAL=3',
    },
    summary: 'first END:VEVENT BEGIN:VEVENT UID:evil',
    priority: 5,
    occurrences: ['2025-03-11', '2025-03-14', '2025-03-17', '2025-03-20', '2025-03-23'],
  },
  {
    task: {
      id: 'controls;a,b',
      title: 'cr\rinside\u0001\u001b\u007f\u0085end\ttab',
      status: 'todo',
      pri: 1,
      due: '2025-01-31',
      tags: ['a\nb'],
      repeat: 'FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1',
    },
    summary: 'cr insideend tab',
    categories: ['a b'],
    priority: 9,
    occurrences: ['2025-01-31', '2025-02-28', '2025-03-31', '2025-04-30', '2025-05-31'],
  },
  {
    task: {
      id: 'long',
      title: longKorean + ' ' + longKorean,
      status: 'todo',
      pri: 0,
      due: '2024-02-29',
      tags: ['업무', '보고'],
      repeat: 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1',
    },
    summary: longKorean + ' ' + longKorean,
    priority: null,
    occurrences: ['2024-02-29', '2025-02-28', '2026-02-28', '2027-02-28', '2028-02-29'],
  },
  {
    task: {
      id: 'biweekly',
      title: '격주 화요일',
      status: 'todo',
      due: '2025-03-11',
      repeat: 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU',
    },
    summary: '격주 화요일',
    priority: null,
    occurrences: ['2025-03-11', '2025-03-25', '2025-04-08', '2025-04-22', '2025-05-06'],
  },
  {
    task: {
      id: 'yearly',
      title: '생일',
      status: 'todo',
      pri: 3,
      due: '2025-07-20',
      repeat: 'FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=20',
    },
    summary: '생일',
    priority: 1,
    occurrences: ['2025-07-20', '2026-07-20', '2027-07-20', '2028-07-20', '2029-07-20'],
  },
  {
    task: {
      id: 'monthly',
      title: '월세 (N개월마다)',
      status: 'todo',
      pri: 2,
      due: '2025-01-15',
      repeat: 'FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15',
    },
    summary: '월세 (N개월마다)',
    priority: 5,
    occurrences: ['2025-01-15', '2025-03-15', '2025-05-15', '2025-07-15', '2025-09-15'],
  },
  // Rules the board does not write: the event stays, without a rule.
  {
    task: {
      id: 'rule-injection',
      title: 'rule with a line break',
      status: 'todo',
      pri: 7,
      due: '2025-05-05',
      repeat: 'FREQ=DAILY\r\nATTACH:http://example.org/x',
    },
    summary: 'rule with a line break',
    priority: null,
    occurrences: null,
  },
  {
    task: {
      id: 'rule-order',
      title: 'days out of order',
      status: 'todo',
      due: '2025-05-06',
      repeat: 'FREQ=WEEKLY;BYDAY=TH,TU',
    },
    summary: 'days out of order',
    priority: null,
    occurrences: null,
  },
  {
    task: {
      id: 'rule-count',
      title: 'count',
      status: 'todo',
      due: '2025-05-07',
      repeat: 'FREQ=DAILY;COUNT=3',
    },
    summary: 'count',
    priority: null,
    occurrences: null,
  },
];

// Elements that must give no event.
const SKIPPED = [
  {
    id: 'done',
    title: '끝난 일',
    status: 'done',
    pri: 3,
    due: '2025-03-10',
    doneAt: '2025-03-09T00:00:00.000Z',
  },
  { id: 'bad-date', title: '잘못된 날짜', status: 'todo', due: '2025-13-45' },
  { id: 'feb-30', title: '2월 30일', status: 'todo', due: '2025-02-30' },
  { id: 'no-date', title: '날짜 없음', status: 'todo', due: '' },
  { id: 'no-title', title: '', status: 'todo', due: '2025-03-10' },
  { id: 42, title: 'number id', status: 'todo', due: '2025-03-10' },
  { title: 'no id', status: 'todo', due: '2025-03-10' },
  { id: 'odd-status', title: 'odd status', status: 'someday', due: '2025-03-10' },
  'just text',
  17,
  null,
  ['id', 'title'],
];

function fixture() {
  const tasks = [];
  EVENTS.forEach((e, i) => {
    tasks.push(e.task);
    if (i < SKIPPED.length) tasks.push(SKIPPED[i]);
  });
  tasks.push(...SKIPPED.slice(EVENTS.length));
  return { rev: 5, tasks };
}

// Control characters and "%" percent-encoded (TEXT escaping comes on top on the wire).
function uidOf(id) {
  const encoded = [...id].map((c) => {
    const code = c.codePointAt(0);
    const plain = code >= 0x20 && code !== 0x7f && c !== '%';
    return plain ? c : '%' + code.toString(16).toUpperCase().padStart(2, '0');
  });
  return encoded.join('') + '@zelvo';
}

function nextDay(date) {
  const d = new Date(date + 'T00:00:00Z');
  d.setUTCDate(d.getUTCDate() + 1);
  return d.toISOString().slice(0, 10);
}

// The feed's physical lines after checking the wire form: every line ended by CRLF, no other CR
// or LF, at most 75 octets, valid UTF-8 on its own.
function wireLines(body) {
  const text = body.toString('latin1');
  assert.ok(text.endsWith('\r\n'), 'the feed ends with CRLF');
  const lines = text.slice(0, -2).split('\r\n');
  for (const line of lines) {
    assert.ok(!/[\r\n]/.test(line), `bare CR or LF in ${JSON.stringify(line)}`);
    const bytes = Buffer.from(line, 'latin1');
    assert.ok(bytes.length <= 75, `line of ${bytes.length} octets: ${bytes.toString('utf8')}`);
    assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), 'split UTF-8');
  }
  return lines.map((l) => Buffer.from(l, 'latin1').toString('utf8'));
}

function unfold(lines) {
  const out = [];
  for (const line of lines) {
    if (line.startsWith(' ')) out[out.length - 1] += line.slice(1);
    else out.push(line);
  }
  return out;
}

function parseWithIcalendar(body) {
  const run = spawnSync(PYTHON, [join(REPO, 'tests/blackbox/ics_check.py')], { input: body });
  assert.equal(run.status, 0, `ics_check.py failed: ${run.stderr}`);
  return JSON.parse(run.stdout.toString('utf8'));
}

async function serverFor(t, initial) {
  const server = await startServer({ initial });
  t.after(() => server.cleanup());
  return server;
}

test('the feed is well formed on the wire and nothing in a task adds a line', async (t) => {
  const server = await serverFor(t, fixture());
  const before = Date.now();
  const res = await exchange(server.port, 'GET', '/calendar.ics');
  assert.equal(res.status, 200);
  assertHeaders(res, FEED_HEADERS, { extra: ['etag'] });
  const lines = wireLines(res.body);
  assert.ok(
    lines.some((l) => l.startsWith(' ')),
    'the long titles are folded',
  );
  const content = unfold(lines);

  // The whole structure: one calendar, then exactly the expected events with exactly their lines.
  const stamp = content.find((l) => l.startsWith('DTSTAMP:'));
  assert.match(stamp, /^DTSTAMP:\d{8}T\d{6}Z$/);
  const m = /^DTSTAMP:(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(stamp);
  const stampMs = Date.UTC(m[1], m[2] - 1, m[3], m[4], m[5], m[6]);
  assert.ok(stampMs >= before - 2000 && stampMs <= Date.now() + 1000, `DTSTAMP ${stamp} is now`);
  const expected = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    content[2],
    'CALSCALE:GREGORIAN',
    'METHOD:PUBLISH',
    'X-WR-CALNAME:zelvo',
    'REFRESH-INTERVAL;VALUE=DURATION:PT15M',
    'X-PUBLISHED-TTL:PT15M',
  ];
  assert.match(content[2], /^PRODID:-\/\/zelvo\/\/zelvo v\d+\.\d+\.\d+\/\/KO$/);
  const escape = (s) => s.replace(/[\\;,]/g, '\\$&');
  for (const { task, summary, priority, occurrences, categories } of EVENTS) {
    expected.push(
      'BEGIN:VEVENT',
      `UID:${uidOf(task.id).replace(/[\\;,]/g, '\\$&')}`,
      stamp,
      `DTSTART;VALUE=DATE:${task.due.replaceAll('-', '')}`,
      `DTEND;VALUE=DATE:${nextDay(task.due).replaceAll('-', '')}`,
      `SUMMARY:${escape(summary)}`,
    );
    const tags = categories ?? task.tags ?? [];
    if (tags.length > 0) expected.push(`CATEGORIES:${tags.map(escape).join(',')}`);
    if (priority !== null) expected.push(`PRIORITY:${priority}`);
    if (occurrences) expected.push(`RRULE:${task.repeat}`);
    expected.push('END:VEVENT');
  }
  expected.push('END:VCALENDAR');
  assert.deepEqual(content, expected);
});

test('a real iCalendar parser reads every event, and dateutil expands the rules', async (t) => {
  const server = await serverFor(t, fixture());
  const res = await exchange(server.port, 'GET', '/calendar.ics');
  const parsed = parseWithIcalendar(res.body);
  assert.equal(parsed.name, 'VCALENDAR');
  assert.equal(parsed.version, '2.0');
  assert.equal(parsed.calname, 'zelvo');
  assert.ok(parsed.prodid.length > 0);
  assert.deepEqual(parsed.components, Array(EVENTS.length).fill('VEVENT'));
  assert.deepEqual(
    parsed.events.map((e) => ({
      uid: e.uid,
      summary: e.summary,
      dtstart: e.dtstart,
      dtstartIsDate: e.dtstartIsDate,
      dtend: e.dtend,
      categories: e.categories,
      priority: e.priority,
      rrule: e.rrule,
    })),
    EVENTS.map(({ task, summary, priority, occurrences, categories }) => ({
      uid: uidOf(task.id),
      summary,
      dtstart: task.due,
      dtstartIsDate: true,
      dtend: nextDay(task.due),
      categories: categories ?? task.tags ?? [],
      priority,
      rrule: occurrences,
    })),
  );
});

test('a tag with a comma is one escaped category on the wire', async (t) => {
  // python3-icalendar 4.0.3 splits CATEGORIES at escaped commas too, so the wire is checked.
  const server = await serverFor(t, {
    rev: 1,
    tasks: [{ id: 'x', title: 't', status: 'todo', due: '2025-06-01', tags: ['a,b', 'c;d', 'e\\f', ''] }],
  });
  const res = await exchange(server.port, 'GET', '/calendar.ics');
  const content = unfold(wireLines(res.body));
  assert.deepEqual(
    content.filter((l) => l.startsWith('CATEGORIES')),
    ['CATEGORIES:a\\,b,c\\;d,e\\\\f'],
  );
});

test('the feed follows the board: a save shows at the next fetch, and reading never writes', async (t) => {
  const server = await serverFor(t, { rev: 1, tasks: [] });
  const empty = await exchange(server.port, 'GET', '/calendar.ics');
  assert.deepEqual(parseWithIcalendar(empty.body).events, []);
  const { doc } = await getDoc(server);
  const put = await putRaw(
    server,
    JSON.stringify({
      rev: doc.rev,
      tasks: [{ id: 'n', title: '새 일', status: 'todo', pri: 1, due: '2026-01-02' }],
    }),
  );
  assert.equal(put.status, 200);
  const stored = (await getDoc(server)).raw;
  const res = await exchange(server.port, 'GET', '/calendar.ics');
  const events = parseWithIcalendar(res.body).events;
  assert.deepEqual(
    events.map((e) => [e.summary, e.dtstart, e.priority]),
    [['새 일', '2026-01-02', 9]],
  );
  assert.equal((await getDoc(server)).raw, stored, 'the document is unchanged by the feed');
});

test('HEAD has the headers of GET without a body; other methods get 405 with Allow', async (t) => {
  const server = await serverFor(t, fixture());
  const get = await exchange(server.port, 'GET', '/calendar.ics');
  const head = await exchange(server.port, 'HEAD', '/calendar.ics');
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  assertHeaders(head, FEED_HEADERS, { length: get.body.length, extra: ['etag'] });
  assert.equal(head.get('etag'), get.get('etag'));
  for (const method of ['POST', 'PUT', 'DELETE', 'OPTIONS', 'get']) {
    const res = await exchange(server.port, method, '/calendar.ics', method === 'PUT' ? { body: '{}' } : {});
    assert.equal(res.status, 405, method);
    assert.equal(res.text, '405 method not allowed\n');
    assertHeaders(res, {
      Allow: 'GET, HEAD',
      'Cache-Control': 'no-store',
      'Content-Type': 'text/plain; charset=utf-8',
      'X-Content-Type-Options': 'nosniff',
    });
  }
});

test('the feed is behind the Host screen like every route', async (t) => {
  const server = await serverFor(t, fixture());
  for (const host of ['evil.example', `evil.example:${server.port}`, `127.0.0.1:${server.port + 1}`]) {
    const res = await exchange(server.port, 'GET', '/calendar.ics', { host });
    assert.equal(res.status, 403, host);
    assert.ok(!res.text.includes('VCALENDAR'));
  }
  const ok = await exchange(server.port, 'GET', '/calendar.ics', { host: `localhost:${server.port}` });
  assert.equal(ok.status, 200);
});
