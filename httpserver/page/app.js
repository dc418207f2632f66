// thermgate's page: the gateway, its controllers' values live from the
// frame stream, an element read and write, a chart of the last hour and the
// frames themselves.
//
// Rules that hold throughout:
// - Every text that comes from the gateway or the bus goes into the page as
//   textContent, never as HTML.
// - Every list the page keeps is bounded (the constants below), so a page
//   left open for days keeps its size.
// - The stream's frames only mark what changed; the page's DOM is touched
//   once per animation frame, so a busy bus costs short tasks.
// - Every request carries the access token once one was given
//   (sessionStorage, for this tab's session), so the stream is read with
//   fetch(), which can send it, and not with EventSource, which cannot.
'use strict';

const maxFrameRows = 1000; // rows of the frame view
const maxValues = 16384; // values kept, the gateway's own bound
const maxHistories = 300; // values with a chart history
const historyBucketMs = 10000; // one chart point per value and 10 s
const chartSpanMs = 3600 * 1000; // the chart's hour
const maxLoadPoints = 800; // bus load points: one per poll
const infoPollMs = 5000;
const valuesRefreshMs = 60000; // the cache read again, for frames the stream missed
const streamSilenceMs = 45000; // three keep-alives missed: the stream is dead
const maxStreamBuffer = 1 << 20; // bytes of one unfinished event
const tokenKey = 'thermgate.token';

const $ = (id) => document.getElementById(id);

// --- Requests and the token ------------------------------------------------

let gateway = {readOnly: false, token: 'none'};
let tokenAsked = null; // the form's promise while it is open

function storedToken() {
  try {
    return sessionStorage.getItem(tokenKey) || '';
  } catch (e) {
    return '';
  }
}

function withToken(options) {
  const headers = new Headers((options && options.headers) || {});
  const token = storedToken();
  if (token) headers.set('Authorization', 'Bearer ' + token);
  return Object.assign({}, options, {headers: headers});
}

// Shows the token form once for every caller that needs it at the time.
function askToken(reason) {
  if (tokenAsked) return tokenAsked;
  const dialog = $('token-dialog');
  $('token-reason').textContent = reason;
  $('token-input').value = '';
  tokenAsked = new Promise((resolve) => {
    const done = () => {
      const token = $('token-input').value.trim();
      if (token) {
        try {
          sessionStorage.setItem(tokenKey, token);
        } catch (e) {
          // Without storage the token lasts as long as the form's answer.
        }
      }
      tokenAsked = null;
      resolve(token);
    };
    dialog.addEventListener('close', done, {once: true});
  });
  dialog.showModal();
  return tokenAsked;
}

// fetch with the token; a 401 asks for it and tries once more.
async function authorizedFetch(path, options) {
  let response = await fetch(path, withToken(options));
  if (response.status === 401) {
    const had = storedToken();
    await askToken(had ? 'The gateway refused the token: enter it again.' :
                         'This gateway asks for its access token.');
    response = await fetch(path, withToken(options));
  }
  return response;
}

// A JSON request: {status, body}, body null when it was no JSON.
async function api(path, options) {
  const response = await authorizedFetch(path, options);
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    body = null;
  }
  return {status: response.status, body: body};
}

function errorText(reply) {
  if (reply.body && typeof reply.body.error === 'string') return reply.body.error;
  return 'HTTP ' + reply.status;
}

// --- Times and numbers -----------------------------------------------------

function ageText(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min';
  if (s < 86400) return Math.floor(s / 3600) + ' h';
  return Math.floor(s / 86400) + ' d';
}

// --- Rendering in batches --------------------------------------------------

const dirtyValues = new Set(); // keys whose row must show a new value
let pendingFrames = []; // frames not yet in the view, newest last
let renderAsked = false;
let chartDirty = false;

function scheduleRender() {
  if (renderAsked) return;
  renderAsked = true;
  requestAnimationFrame(render);
}

function render() {
  renderAsked = false;
  renderValues();
  renderFrames();
}

// --- The gateway -----------------------------------------------------------

const loadSeries = []; // {t, v}: bus load in percent

async function pollInfo() {
  try {
    const reply = await api('/api/v1/info');
    if (reply.status !== 200 || !reply.body) {
      showGatewayError('the gateway\'s figures: ' + errorText(reply));
    } else {
      showInfo(reply.body);
    }
  } catch (e) {
    showGatewayError('the gateway does not answer');
  }
  setTimeout(pollInfo, infoPollMs);
}

function showGatewayError(text) {
  const line = $('gw-error');
  line.textContent = text;
  line.hidden = false;
}

function showInfo(info) {
  $('gw-error').hidden = true;
  const stats = info.statistics || {};
  const clients = info.clients || {};
  $('gw-version').textContent = String(info.version);
  $('gw-device').textContent = String(info.device);
  $('gw-identification').textContent =
      String(info.identification) + (info.identification_version ? ' (version ' + info.identification_version + ')' : '');
  $('gw-clients').textContent = 'telegram ' + (clients.telegram || 0) + ', monitor ' + (clients.monitor || 0) +
      ', http ' + (clients.http || 0);
  const load = Number(stats.busload) || 0;
  $('gw-busload').textContent = load.toFixed(1) + ' %';
  $('gw-frames').textContent = 'received ' + (stats.rx || 0) + ', sent ' + (stats.tx || 0) +
      (stats.dropped ? ', dropped for slow clients ' + stats.dropped : '');
  // A gateway without the field learns it from a refused write.
  if (typeof info.read_only === 'boolean') gateway.readOnly = info.read_only;
  if (typeof info.token === 'string') gateway.token = info.token;
  $('write-card').hidden = gateway.readOnly;
  addPoint(loadSeries, Date.now(), load, maxLoadPoints);
  chartDirty = true;
}

// --- Values ----------------------------------------------------------------

// key "0x180/12" -> {key, controller, index, element, english, value, raw,
// kind, at, row}; in the order of their last change, oldest first.
const values = new Map();
// "0x180" -> {id, block, tbody, summary, lastHeard, count}
const controllers = new Map();
const histories = new Map(); // key -> [{t, v}], at most maxHistories keys
let refreshTimer = 0;

function valueKey(controller, index) {
  return controller + '/' + index;
}

function noteValue(controller, index, fields, at) {
  const key = valueKey(controller, index);
  let entry = values.get(key);
  if (entry) {
    values.delete(key);
  } else {
    entry = {key: key, controller: controller, index: index, element: '', english: null, row: null};
    if (!controllers.has(controller)) noteController(controller, null);
    scheduleRefresh(); // the English name comes with the cache's answer
  }
  values.set(key, entry);
  Object.assign(entry, fields);
  entry.at = at;
  dirtyValues.add(key);
  while (values.size > maxValues) forgetValue(values.keys().next().value);
  const number = parseFloat(entry.value);
  if (!Number.isNaN(number)) noteHistory(key, at, number);
  const heard = controllers.get(controller);
  if (heard && (!heard.lastHeard || heard.lastHeard < at)) heard.lastHeard = at;
  scheduleRender();
}

function forgetValue(key) {
  const entry = values.get(key);
  values.delete(key);
  dirtyValues.delete(key);
  histories.delete(key);
  if (entry && entry.row) {
    entry.row.remove();
    const block = controllers.get(entry.controller);
    if (block) block.count--;
    const option = [...$('chart-value').options].find((o) => o.value === key);
    if (option) option.remove();
  }
}

function noteHistory(key, at, number) {
  let points = histories.get(key);
  if (points) {
    histories.delete(key);
  } else {
    points = [];
    if (histories.size >= maxHistories) {
      const oldest = histories.keys().next().value;
      if (oldest !== chosenKey) histories.delete(oldest);
    }
  }
  histories.set(key, points);
  const last = points[points.length - 1];
  if (last && Math.floor(last.t / historyBucketMs) === Math.floor(at / historyBucketMs)) {
    last.t = at;
    last.v = number;
  } else {
    addPoint(points, at, number, Math.ceil(chartSpanMs / historyBucketMs) + 2);
  }
  if (key === chosenKey) chartDirty = true;
}

function addPoint(points, t, v, bound) {
  points.push({t: t, v: v});
  while (points.length > bound || (points.length > 1 && points[0].t < t - chartSpanMs)) points.shift();
}

function noteController(id, lastHeard) {
  let block = controllers.get(id);
  if (!block) {
    const element = document.createElement('div');
    element.className = 'controller-block';
    const title = document.createElement('h3');
    const name = document.createElement('span');
    name.textContent = 'Controller ' + id;
    const summary = document.createElement('span');
    summary.className = 'quiet';
    title.append(name, summary);
    const scroll = document.createElement('div');
    scroll.className = 'scroll';
    const table = document.createElement('table');
    const head = document.createElement('thead');
    const headRow = document.createElement('tr');
    for (const [text, cls] of [['Name', ''], ['Table name', 'hide-narrow'], ['Value', 'num'], ['Age', 'num']]) {
      const th = document.createElement('th');
      th.textContent = text;
      if (cls) th.className = cls;
      headRow.append(th);
    }
    head.append(headRow);
    const tbody = document.createElement('tbody');
    table.append(head, tbody);
    scroll.append(table);
    element.append(title, scroll);
    block = {id: id, block: element, tbody: tbody, summary: summary, lastHeard: null, count: 0};
    controllers.set(id, block);
    // In the order of their ids.
    const list = $('controller-list');
    const after = [...controllers.values()].filter((c) => c !== block && parseInt(c.id, 16) > parseInt(id, 16))
        .sort((a, b) => parseInt(a.id, 16) - parseInt(b.id, 16))[0];
    list.insertBefore(element, after ? after.block : null);
    $('no-controllers').hidden = true;
    const option = document.createElement('option');
    option.value = id;
    $('known-controllers').append(option);
    if (controllers.size === 1) {
      $('read-controller').value = id;
      $('write-controller').value = id;
    }
  }
  if (lastHeard && (!block.lastHeard || block.lastHeard < lastHeard)) block.lastHeard = lastHeard;
  return block;
}

function makeValueRow(entry) {
  const row = document.createElement('tr');
  row.className = 'values';
  row.dataset.key = entry.key;
  row.dataset.index = String(entry.index);
  const cells = ['name', 'element hide-narrow', 'value num', 'age num'].map((cls) => {
    const cell = document.createElement('td');
    cell.className = cls;
    row.append(cell);
    return cell;
  });
  row.addEventListener('click', () => choose(entry.key));
  entry.row = row;
  entry.cells = cells;
  const block = noteController(entry.controller, null);
  // Rows in the order of the element indices.
  let before = null;
  for (const other of block.tbody.rows) {
    if (Number(other.dataset.index) > entry.index) {
      before = other;
      break;
    }
  }
  block.tbody.insertBefore(row, before);
  block.count++;
  return row;
}

function renderValues() {
  if (dirtyValues.size === 0) return;
  let newNames = false;
  for (const key of dirtyValues) {
    const entry = values.get(key);
    if (!entry) continue;
    if (!entry.row) {
      makeValueRow(entry);
      newNames = true;
    }
    const [name, element, value, age] = entry.cells;
    const nameText = entry.english || entry.element;
    if (name.textContent !== nameText) name.textContent = nameText;
    if (element.textContent !== entry.element) element.textContent = entry.element;
    value.textContent = entry.value === null || entry.value === undefined ? '–' : String(entry.value);
    value.title = entry.kind === 'write' ? 'written on the bus, not confirmed' : '';
    entry.row.classList.toggle('write', entry.kind === 'write');
    age.textContent = ageText(Date.now() - entry.at);
  }
  dirtyValues.clear();
  if (newNames) {
    updateValueChoices();
    showSummaries(Date.now());
  }
}

// Every second: the ages, and the chart when it changed.
function tick() {
  const now = Date.now();
  for (const entry of values.values()) {
    if (!entry.cells) continue;
    const text = ageText(now - entry.at);
    if (entry.cells[3].textContent !== text) entry.cells[3].textContent = text;
  }
  showSummaries(now);
  if (chartDirty) drawChart();
}

function showSummaries(now) {
  for (const block of controllers.values()) {
    const text = block.count + (block.count === 1 ? ' value' : ' values') +
        (block.lastHeard ? ', heard ' + ageText(now - block.lastHeard) + ' ago' : '');
    if (block.summary.textContent !== text) block.summary.textContent = text;
  }
}

function scheduleRefresh() {
  if (refreshTimer) return;
  refreshTimer = setTimeout(() => {
    refreshTimer = 0;
    loadValues();
  }, 2000);
}

// What the gateway's cache holds: no bus time.
async function loadValues() {
  try {
    const [known, held] = await Promise.all([api('/api/v1/controllers'), api('/api/v1/values')]);
    const now = Date.now();
    if (known.status === 200 && known.body && Array.isArray(known.body.controllers)) {
      for (const c of known.body.controllers)
        noteController(String(c.id), now - (Number(c.last_heard_age) || 0) * 1000);
    }
    if (held.status === 200 && held.body && Array.isArray(held.body.values)) {
      for (const v of held.body.values) {
        const at = now - (Number(v.age) || 0) * 1000;
        const key = valueKey(String(v.controller), v.index);
        const entry = values.get(key);
        // The stream's newer frame stays; the English name is taken anyway.
        if (entry && entry.at > at + 1000) {
          if (v.english && entry.english !== v.english) {
            entry.english = v.english;
            dirtyValues.add(key);
            scheduleRender();
          }
          continue;
        }
        noteValue(String(v.controller), v.index,
                  {element: String(v.element), english: v.english, value: v.value, raw: v.raw, kind: v.kind}, at);
      }
    }
    tick();
  } catch (e) {
    // The next refresh or the stream brings them.
  }
}

// --- The chart -------------------------------------------------------------

let chosenKey = '';
const knownNames = new Set(); // the write box's suggestions

function updateValueChoices() {
  const select = $('chart-value');
  const known = new Set([...select.options].map((o) => o.value));
  const fresh = [...values.values()].filter((entry) => !known.has(entry.key) && entry.row);
  for (const entry of fresh) {
    const option = document.createElement('option');
    option.value = entry.key;
    option.textContent = entry.controller + ' ' + (entry.english || entry.element);
    select.append(option);
  }
  const names = $('known-elements');
  for (const entry of fresh) {
    if (!entry.element || knownNames.has(entry.element)) continue;
    knownNames.add(entry.element); // at most the element table's names
    const option = document.createElement('option');
    option.value = entry.element;
    names.append(option);
  }
}

function choose(key) {
  chosenKey = key;
  $('chart-value').value = key;
  for (const row of document.querySelectorAll('tr.chosen')) row.classList.remove('chosen');
  const entry = values.get(key);
  if (entry && entry.row) entry.row.classList.add('chosen');
  $('chart-value-name').textContent = entry ? entry.controller + ' ' + (entry.english || entry.element) :
                                              'no value chosen';
  if (entry) $('write-element').value = entry.element;
  drawChart();
}

function drawChart() {
  chartDirty = false;
  const canvas = $('chart');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(200, canvas.clientWidth);
  const height = Math.max(120, canvas.clientHeight);
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  const left = 40, right = 48, top = 10, bottom = 22;
  const plotW = width - left - right, plotH = height - top - bottom;
  const now = Date.now();
  const x = (t) => left + plotW * (1 - (now - t) / chartSpanMs);
  const style = getComputedStyle(document.documentElement);
  g.font = '11px system-ui, sans-serif';
  g.lineWidth = 1;
  g.strokeStyle = '#e3e8ee';
  g.fillStyle = '#5f6b78';
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  // The load's axis, 0 to 100 % or the least step above its highest.
  const highest = loadSeries.reduce((m, p) => Math.max(m, p.v), 0);
  const loadTop = [4, 8, 20, 40, 100].find((s) => s >= highest) || 100;
  for (let i = 0; i <= 4; i++) {
    const y = top + plotH * (1 - i / 4);
    g.beginPath();
    g.moveTo(left, y);
    g.lineTo(left + plotW, y);
    g.stroke();
    g.fillText((loadTop * i / 4).toFixed(0) + '%', left - 4, y);
  }
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (let m = 60; m >= 0; m -= 15) g.fillText(m === 0 ? 'now' : '-' + m + ' min', x(now - m * 60000), top + plotH + 5);
  const line = (points, color, scale) => {
    if (points.length === 0) return;
    g.strokeStyle = color;
    g.fillStyle = color;
    g.lineWidth = 2;
    g.beginPath();
    points.forEach((p, i) => {
      const px = x(p.t), py = top + plotH * (1 - scale(p.v));
      if (i === 0) g.moveTo(px, py);
      else g.lineTo(px, py);
    });
    g.stroke();
    // The latest point as a dot, so that a series of one shows too.
    const last = points[points.length - 1];
    g.beginPath();
    g.arc(x(last.t), top + plotH * (1 - scale(last.v)), 3, 0, 2 * Math.PI);
    g.fill();
  };
  line(loadSeries, style.getPropertyValue('--load').trim() || '#1f5f8b', (v) => Math.min(1, v / loadTop));
  const points = chosenKey ? histories.get(chosenKey) || [] : [];
  if (points.length > 0) {
    let lo = Math.min(...points.map((p) => p.v)), hi = Math.max(...points.map((p) => p.v));
    if (hi - lo < 1e-9) {
      lo -= 1;
      hi += 1;
    }
    const pad = (hi - lo) * 0.1;
    lo -= pad;
    hi += pad;
    g.fillStyle = style.getPropertyValue('--value').trim() || '#d9532c';
    g.textAlign = 'left';
    g.textBaseline = 'middle';
    for (let i = 0; i <= 4; i++) {
      const v = lo + (hi - lo) * i / 4;
      g.fillText(Math.abs(hi - lo) < 10 ? v.toFixed(1) : v.toFixed(0), left + plotW + 4, top + plotH * (1 - i / 4));
    }
    line(points, style.getPropertyValue('--value').trim() || '#d9532c', (v) => (v - lo) / (hi - lo));
  }
}

// --- The frame stream ------------------------------------------------------

let paused = false;
let framesReceived = 0;
let framesMissed = 0; // gaps in the stream's ids
let framesNotShown = 0; // arrived while paused
let frameRows = 0;
let lastSequence = null;

function setStreamState(text, cls) {
  const badge = $('stream-state');
  badge.textContent = text;
  badge.className = 'badge' + (cls ? ' ' + cls : '');
}

function onFrame(frame, id) {
  framesReceived++;
  const sequence = Number(id);
  if (id !== '' && Number.isInteger(sequence)) {
    if (lastSequence !== null && sequence > lastSequence + 1) framesMissed += sequence - lastSequence - 1;
    lastSequence = sequence;
  }
  if (frame.decoded && frame.value !== null && frame.value !== undefined && typeof frame.index === 'number') {
    if (frame.type === 'answer') {
      noteValue(String(frame.sender), frame.index,
                {element: String(frame.element), value: frame.value, raw: frame.raw, kind: 'answer'}, Date.now());
    } else if (frame.type === 'write') {
      noteValue(String(frame.receiver), frame.index,
                {element: String(frame.element), value: frame.value, raw: frame.raw, kind: 'write'}, Date.now());
    }
  }
  const heard = frame.decoded ? controllers.get(String(frame.sender)) : null;
  if (heard) heard.lastHeard = Date.now();
  if (paused) {
    framesNotShown++;
  } else {
    pendingFrames.push(frame);
    // Only the newest rows can show.
    if (pendingFrames.length > 2 * maxFrameRows) pendingFrames = pendingFrames.slice(-maxFrameRows);
  }
  scheduleRender();
}

function cell(row, text, cls) {
  const span = document.createElement('span');
  span.textContent = text;
  if (cls) span.className = cls;
  row.append(span);
}

function renderFrames() {
  const status = $('frames-status');
  status.dataset.received = String(framesReceived);
  status.textContent = framesReceived + ' frames received' +
      (framesMissed ? ', ' + framesMissed + ' missed by the stream' : '') +
      (paused ? ', paused (' + framesNotShown + ' not shown)' : '');
  if (pendingFrames.length === 0) return;
  const shown = pendingFrames.slice(-maxFrameRows);
  pendingFrames = [];
  const body = $('frames-body');
  const batch = document.createDocumentFragment();
  for (let i = shown.length - 1; i >= 0; i--) {
    const f = shown[i];
    const row = document.createElement('div');
    row.className = f.type === 'write' ? 'frame write' : 'frame';
    row.setAttribute('role', 'row');
    cell(row, f.time ? String(f.time) : '');
    if (f.decoded) {
      cell(row, String(f.sender));
      cell(row, String(f.receiver));
      cell(row, String(f.type));
      cell(row, f.element ? String(f.element) : '');
      cell(row, f.value === null || f.value === undefined ? '' : String(f.value), 'num');
    } else {
      cell(row, String(f.id));
      cell(row, '');
      cell(row, f.error_frame ? 'error frame' : f.remote ? 'remote' : 'raw');
      cell(row, '');
      cell(row, '');
    }
    cell(row, String(f.data), 'data');
    batch.append(row);
  }
  body.prepend(batch);
  frameRows += shown.length;
  while (frameRows > maxFrameRows) {
    body.lastElementChild.remove();
    frameRows--;
  }
}

// Server-Sent Events, read by hand: lines of "field: value", an event ends
// with an empty line, a line beginning with ':' is a comment (keep-alive).
function eventReader(dispatch) {
  let rest = '';
  let data = [];
  let id = '';
  return (chunk) => {
    rest += chunk;
    let at = 0;
    for (;;) {
      const end = rest.indexOf('\n', at);
      if (end < 0) break;
      let line = rest.slice(at, end);
      at = end + 1;
      if (line.endsWith('\r')) line = line.slice(0, -1);
      if (line === '') {
        if (data.length > 0) dispatch(data.join('\n'), id);
        data = [];
        continue;
      }
      if (line[0] === ':') continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value[0] === ' ') value = value.slice(1);
      if (field === 'data') data.push(value);
      else if (field === 'id' && value.indexOf('\0') < 0) id = value;
    }
    rest = rest.slice(at);
    if (rest.length > maxStreamBuffer) throw new Error('an event beyond ' + maxStreamBuffer + ' bytes');
  };
}

async function readStreamOnce() {
  const abort = new AbortController();
  let silence = 0;
  const watch = () => {
    clearTimeout(silence);
    silence = setTimeout(() => abort.abort(), streamSilenceMs);
  };
  watch();
  try {
    const response =
        await authorizedFetch('/api/v1/frames', {headers: {Accept: 'text/event-stream'}, signal: abort.signal});
    if (!response.ok || !response.body) throw new Error('HTTP ' + response.status);
    setStreamState('live', 'live');
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const feed = eventReader((data, id) => {
      let frame;
      try {
        frame = JSON.parse(data);
      } catch (e) {
        return;
      }
      if (frame && typeof frame === 'object') onFrame(frame, id);
    });
    for (;;) {
      const {value, done} = await reader.read();
      if (done) break;
      watch();
      feed(decoder.decode(value, {stream: true}));
    }
    return true;
  } finally {
    clearTimeout(silence);
    abort.abort();
  }
}

// The stream for as long as the page is open; a lost one is opened again
// after 1 s, then 2, 4 ... up to 30 s while it keeps failing.
async function runStream() {
  let backOff = 1000;
  for (;;) {
    const opened = Date.now();
    try {
      await readStreamOnce();
    } catch (e) {
      // Told by the badge; the next try follows.
    }
    if (Date.now() - opened > 60000) backOff = 1000;
    setStreamState('reconnecting in ' + Math.round(backOff / 1000) + ' s', 'lost');
    await new Promise((resolve) => setTimeout(resolve, backOff));
    setStreamState('connecting');
    backOff = Math.min(backOff * 2, 30000);
  }
}

// --- Reading an element ----------------------------------------------------

let searchTimer = 0;
let searchNumber = 0;

function elementPath(controller, element) {
  return '/api/v1/controllers/' + encodeURIComponent(controller.trim()) + '/elements/' +
      encodeURIComponent(element.trim());
}

function showResult(line, text, cls) {
  line.textContent = text;
  line.className = 'result' + (cls ? ' ' + cls : '');
  line.hidden = false;
}

async function search(text) {
  const number = ++searchNumber;
  const list = $('search-results');
  const more = $('search-more');
  if (text.trim() === '') {
    list.replaceChildren();
    more.hidden = true;
    return;
  }
  let reply;
  try {
    reply = await api('/api/v1/elements?match=' + encodeURIComponent(text.trim()));
  } catch (e) {
    return;
  }
  if (number !== searchNumber) return; // a newer search is under way
  const items = [];
  if (reply.status === 200 && reply.body && Array.isArray(reply.body.elements)) {
    for (const found of reply.body.elements) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      const name = document.createElement('span');
      name.textContent = String(found.element);
      button.append(name);
      if (found.english) {
        const english = document.createElement('span');
        english.className = 'english';
        english.textContent = String(found.english);
        button.append(english);
      }
      button.addEventListener('click', () => {
        $('read-element').value = String(found.element);
        readElement();
      });
      item.append(button);
      items.push(item);
    }
    more.textContent = reply.body.more ? reply.body.more + ' more: type more of the name' : '';
    more.hidden = !reply.body.more;
  } else {
    more.textContent = errorText(reply);
    more.hidden = false;
  }
  list.replaceChildren(...items);
}

async function readElement() {
  const controller = $('read-controller').value;
  const element = $('read-element').value;
  const line = $('read-result');
  const button = $('read-button');
  button.disabled = true;
  showResult(line, 'asking ' + controller.trim() + ' for ' + element.trim() + ' …');
  try {
    const reply = await api(elementPath(controller, element));
    if (reply.status === 200 && reply.body) {
      const v = reply.body;
      showResult(line, (v.english ? v.english + ' (' + v.element + ')' : String(v.element)) + ' = ' + v.value +
                           (v.source === 'cache' ? ', from the cache' : ', read on the bus'), 'ok');
      noteValue(String(v.controller), v.index,
                {element: String(v.element), english: v.english, value: v.value, raw: v.raw, kind: 'answer'},
                Date.now() - (Number(v.age) || 0) * 1000);
    } else {
      showResult(line, 'not read: ' + errorText(reply), 'refused');
    }
  } catch (e) {
    showResult(line, 'not read: the gateway does not answer', 'refused');
  } finally {
    button.disabled = false;
  }
}

// --- Writing an element ----------------------------------------------------

async function writeElement() {
  const controller = $('write-controller').value;
  const element = $('write-element').value;
  const value = $('write-value').value;
  const line = $('write-result');
  const button = $('write-button');
  if (gateway.token === 'writes' && !storedToken()) await askToken('A write needs the gateway\'s access token.');
  button.disabled = true;
  showResult(line, 'writing ' + value.trim() + ' to ' + element.trim() + ' …');
  try {
    const reply = await api(elementPath(controller, element), {
      method: 'PUT',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({value: value.trim()}),
    });
    const v = reply.body || {};
    if (reply.status === 200 && v.confirmed) {
      showResult(line, 'confirmed: ' + v.element + ' = ' + v.value, 'ok');
      noteValue(String(v.controller), v.index,
                {element: String(v.element), english: v.english, value: v.value, raw: v.raw, kind: 'answer'},
                Date.now());
    } else {
      showResult(line, 'refused: ' + errorText(reply), 'refused');
      if (reply.status === 403 && /read-only/.test(errorText(reply))) {
        gateway.readOnly = true;
        $('write-card').hidden = true;
      }
    }
  } catch (e) {
    showResult(line, 'not written: the gateway does not answer', 'refused');
  } finally {
    button.disabled = false;
  }
}

// --- Start -----------------------------------------------------------------

function start() {
  $('frames-pause').addEventListener('click', () => {
    paused = !paused;
    // The view holds what it shows at the click: frames not yet drawn wait no more.
    framesNotShown = paused ? pendingFrames.length : 0;
    if (paused) pendingFrames = [];
    $('frames-pause').textContent = paused ? 'Resume' : 'Pause';
    scheduleRender();
  });
  $('chart-value').addEventListener('change', (e) => choose(e.target.value));
  $('read-form').addEventListener('submit', (e) => {
    e.preventDefault();
    readElement();
  });
  $('read-element').addEventListener('input', (e) => {
    clearTimeout(searchTimer);
    const text = e.target.value;
    searchTimer = setTimeout(() => search(text), 250);
  });
  $('write-form').addEventListener('submit', (e) => {
    e.preventDefault();
    writeElement();
  });
  $('token-form').addEventListener('submit', () => {
    // method="dialog" closes the dialog, which resolves the wait.
  });
  window.addEventListener('resize', () => {
    chartDirty = true;
  });
  pollInfo();
  loadValues();
  setInterval(loadValues, valuesRefreshMs);
  setInterval(tick, 1000);
  drawChart();
  runStream();
}

start();
