// The live bench: draws what the board's server sends over /api/live and
// posts the controls' commands to /api/... (the same API scripts use).
'use strict';

const $ = (id) => document.getElementById(id);
const MIN_HZ = 100, MAX_HZ = 50000, KNOB_STEPS = 1000;
const STRIP_SECONDS = 10;
const strip = [];  // {t, k, ref}
let lastState = null;
let socket = null;
const frameTimes = [];  // wall times of the last second's frames

// --- commands ---------------------------------------------------------------

async function post(path, body) {
  $('error').textContent = '';
  try {
    const res = await fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                   body: JSON.stringify(body || {})});
    const reply = await res.json();
    if (!res.ok) $('error').textContent = reply.error || res.statusText;
    return reply;
  } catch (e) {
    $('error').textContent = String(e);
    return null;
  }
}

const knobToHz = (v) => MIN_HZ * Math.pow(MAX_HZ / MIN_HZ, v / KNOB_STEPS);
const hzToKnob = (hz) => Math.round(KNOB_STEPS * Math.log(hz / MIN_HZ) / Math.log(MAX_HZ / MIN_HZ));

function waveBody() {
  const body = {hz: Number($('hz').value), duty: Number($('duty').value)};
  const jitter = Number($('jitter').value);
  if (jitter > 0) body.jitter = jitter;
  return body;
}

function wireControls() {
  $('hz-knob').value = hzToKnob(Number($('hz').value));
  $('hz-knob').addEventListener('input', () => { $('hz').value = knobToHz($('hz-knob').value).toFixed(1); });
  $('hz-knob').addEventListener('change', () => post('/api/ref', waveBody()));
  $('hz').addEventListener('change', () => {
    const hz = Number($('hz').value);
    if (hz >= MIN_HZ && hz <= MAX_HZ) $('hz-knob').value = hzToKnob(hz);
  });
  $('hz').addEventListener('keydown', (e) => { if (e.key === 'Enter') post('/api/ref', waveBody()); });
  $('apply-wave').addEventListener('click', () => post('/api/ref', waveBody()));
  $('level-low').addEventListener('click', () => post('/api/ref', {level: 0}));
  $('level-high').addEventListener('click', () => post('/api/ref', {level: 1}));
  $('apply-steps').addEventListener('click', () => post('/api/ref', {steps: $('steps').value}));
  $('pause').addEventListener('click', () => post('/api/pause'));
  $('resume').addEventListener('click', () => post('/api/resume'));
  $('step').addEventListener('click', () => post('/api/step', {ticks: 1}));
  $('stop').addEventListener('click', () => post('/api/stop'));
  $('speed-select').addEventListener('change', () => {
    const v = $('speed-select').value;
    post('/api/speed', {speed: v === 'max' ? 'max' : Number(v)});
  });
  $('window').addEventListener('change', () => {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({window_s: Number($('window').value)}));
  });
}

// --- the display ------------------------------------------------------------

function drawLcd(lines) {
  const c = $('lcd-canvas'), g = c.getContext('2d');
  const cols = 16, cw = c.width / cols, ch = c.height / 2;
  g.fillStyle = '#7fbf3f';
  g.fillRect(0, 0, c.width, c.height);
  g.font = `bold ${Math.floor(ch * 0.78)}px monospace`;
  g.textBaseline = 'middle';
  g.textAlign = 'center';
  for (let row = 0; row < 2; ++row) {
    const text = (lines[row] || '').padEnd(cols).slice(0, cols);
    for (let col = 0; col < cols; ++col) {
      g.fillStyle = '#74b237';  // the unlit cell
      g.fillRect(col * cw + 2, row * ch + 4, cw - 4, ch - 8);
      g.fillStyle = '#16300c';
      g.fillText(text[col], col * cw + cw / 2, row * ch + ch / 2 + 1);
    }
  }
}

// --- the scope --------------------------------------------------------------

function drawScope(scope, state) {
  const c = $('scope'), g = c.getContext('2d');
  const W = c.width, H = c.height;
  g.fillStyle = '#101418';
  g.fillRect(0, 0, W, H);
  if (!scope) return;
  const n = scope.ref.length, x = (i) => (i / Math.max(n - 1, 1)) * (W - 60) + 50;
  const logic = [['PE15', scope.ref, '#e0c050'], ['PE10', scope.pe10, '#60c0f0']];
  const laneH = 34;
  g.font = '12px monospace';
  logic.forEach(([name, bits, colour], lane) => {
    const top = 8 + lane * (laneH + 8);
    g.fillStyle = '#9aa7b4';
    g.fillText(name, 4, top + laneH / 2 + 4);
    g.strokeStyle = colour;
    g.beginPath();
    let prev = null;
    for (let i = 0; i < n; ++i) {
      const y = top + (bits[i] === '1' ? 2 : laneH - 2);
      if (prev === null) g.moveTo(x(i), y); else { g.lineTo(x(i), prev); g.lineTo(x(i), y); }
      prev = y;
    }
    g.stroke();
  });
  // PE8: the tick probe, high for the handler's cycles at each tick.
  const top8 = 8 + 2 * (laneH + 8);
  g.fillStyle = '#9aa7b4';
  g.fillText('PE8', 4, top8 + laneH / 2 + 4);
  const budget = state && state.tick_budget, pe8 = state && state.pe8_cycles;
  if (pe8 && budget && budget.period_cycles) {
    const width = Math.max(1, (pe8 / budget.period_cycles) * (x(1) - x(0)));
    g.fillStyle = '#c080f0';
    for (let i = 0; i < n; i += Math.max(1, Math.floor(n / 400))) g.fillRect(x(i), top8 + 2, width, laneH - 4);
  }
  // DAC1 and DAC2 in volts.
  const aTop = top8 + laneH + 16, aH = H - aTop - 20, vdd = (state && state.vdd) || 3.3;
  const y = (code) => aTop + aH - (code / 4095) * aH;
  g.strokeStyle = '#333c46';
  for (let v = 0; v <= vdd; v += 0.5) {
    const yy = aTop + aH - (v / vdd) * aH;
    g.beginPath(); g.moveTo(50, yy); g.lineTo(W - 10, yy); g.stroke();
    g.fillStyle = '#6c7884'; g.fillText(v.toFixed(1) + ' V', 4, yy + 4);
  }
  [['dac1', '#70e070'], ['dac2', '#f07070']].forEach(([key, colour]) => {
    g.strokeStyle = colour;
    g.beginPath();
    scope[key].forEach((code, i) => (i === 0 ? g.moveTo(x(i), y(code)) : g.lineTo(x(i), y(code))));
    g.stroke();
  });
  if (scope.triggered) {
    g.strokeStyle = '#e0c05080';
    g.beginPath(); g.moveTo(x(scope.trigger_index), 0); g.lineTo(x(scope.trigger_index), H); g.stroke();
  }
  g.fillStyle = '#9aa7b4';
  const span = n * scope.dt * 1000;
  g.fillText(`${span.toFixed(2)} ms from ${scope.t0.toFixed(4)} s${scope.triggered ? '' : ' (no trigger)'}` +
             '   DAC1 green, DAC2 red', 50, H - 4);
}

// --- the strip chart --------------------------------------------------------

function drawStrip() {
  const c = $('strip'), g = c.getContext('2d');
  const W = c.width, H = c.height;
  g.fillStyle = '#101418';
  g.fillRect(0, 0, W, H);
  if (strip.length < 2) return;
  const t1 = strip[strip.length - 1].t, t0 = t1 - STRIP_SECONDS;
  let lo = Infinity, hi = -Infinity;
  for (const p of strip) for (const v of [p.k, p.ref]) if (v != null) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  if (!isFinite(lo)) return;
  const pad = Math.max((hi - lo) * 0.1, 1);
  lo -= pad; hi += pad;
  const x = (t) => 60 + ((t - t0) / STRIP_SECONDS) * (W - 70), y = (v) => H - 16 - ((v - lo) / (hi - lo)) * (H - 26);
  g.font = '12px monospace';
  g.fillStyle = '#6c7884';
  g.fillText(`${hi.toFixed(0)} Hz`, 2, 14);
  g.fillText(`${lo.toFixed(0)} Hz`, 2, H - 18);
  g.fillText(`up to ${t1.toFixed(1)} s simulated   K as Hz (green), reference (yellow)`, 60, H - 2);
  [['ref', '#e0c050'], ['k', '#70e070']].forEach(([key, colour]) => {
    g.strokeStyle = colour;
    g.beginPath();
    let on = false;
    for (const p of strip) {
      if (p[key] == null) { on = false; continue; }
      if (!on) g.moveTo(x(p.t), y(p[key])); else g.lineTo(x(p.t), y(p[key]));
      on = true;
    }
    g.stroke();
  });
}

// --- state ------------------------------------------------------------------

function fmtHz(v) { return v == null ? '–' : `${v.toFixed(2)} Hz`; }

function showState(s) {
  lastState = s;
  const lcd = s.lcd || ['', ''];
  document.querySelector('[data-lcd-line="0"]').textContent = lcd[0];
  document.querySelector('[data-lcd-line="1"]').textContent = lcd[1];
  drawLcd(lcd);
  $('time').textContent = `${s.time_s.toFixed(4)} s (${s.ticks} ticks)`;
  $('time').dataset.seconds = s.time_s;
  const asked = s.asked_speed === 'max' ? 'max' : `${s.asked_speed}×`;
  // Paced, a board that reaches less than it was asked for runs flat out.
  const behind = s.asked_speed !== 'max' && s.speed > 0 && s.speed < 0.95 * s.asked_speed;
  $('speed').textContent = s.halted ? 'halted by gdb' : s.paused ? `paused (asked ${asked})`
                         : `${s.speed.toFixed(2)}× (asked ${asked})${behind ? ': cannot keep up, flat out' : ''}`;
  $('speed').dataset.speed = s.speed;
  $('locked').textContent = s.locked == null ? 'not judged yet' : s.locked ? 'locked' : 'not locked';
  $('locked').dataset.locked = String(s.locked);
  $('k').textContent = s.K == null ? '–' : `${s.K} (${fmtHz(s.K_hz)})`;
  $('ref').textContent = s.ref_hz == null ? 'held (no wave)' : fmtHz(s.ref_hz);
  const b = s.tick_budget;
  $('budget').textContent = b ? (b.period_cycles ? `${b.cycles} of ${b.period_cycles.toFixed(0)} cycles (${(100 * b.cycles / b.period_cycles).toFixed(1)} %)`
                                               : `${b.cycles} cycles`) : '–';
  $('pe8').textContent = s.pe8_cycles == null ? '–' : `${s.pe8_cycles} cycles`;
  $('stack').textContent = s.stack_bytes == null ? '–' : `${s.stack_bytes} bytes`;
  const askedValue = s.asked_speed === 'max' ? 'max' : String(s.asked_speed);
  const select = $('speed-select');
  if (document.activeElement !== select && select.value !== askedValue) {
    // A pace asked for elsewhere (the command line, a script) joins the choices.
    if (![...select.options].some((o) => o.value === askedValue)) select.add(new Option(`${askedValue}×`, askedValue));
    select.value = askedValue;
  }
  const list = $('changes');
  if (list.dataset.count !== String(s.change_count)) {
    list.dataset.count = String(s.change_count);
    list.replaceChildren(...s.changes.map((c) => {
      const li = document.createElement('li');
      li.textContent = `${c.at.toFixed(6)} s, ${c.source}: ${c.description}`;
      return li;
    }));
  }
  if (s.started && !s.ended) {
    if (strip.length && s.time_s < strip[strip.length - 1].t) strip.length = 0;
    strip.push({t: s.time_s, k: s.K_hz, ref: s.ref_hz});
    while (strip.length && strip[0].t < s.time_s - STRIP_SECONDS) strip.shift();
  }
  const status = $('status');
  if (s.ended) {
    status.dataset.status = s.ended.outcome === 'completed' ? 'ended' : 'fault';
    status.textContent = `run ended: ${s.ended.outcome}`;
    $('ended').hidden = false;
    $('ended-outcome').textContent = `${s.ended.outcome} at ${s.time_s.toFixed(6)} s simulated (exit status ${s.ended.exit_status})`;
    const regs = Object.entries(s.ended.registers || {}).map(([n, v]) => `${n.padStart(4)} ${v}`);
    $('ended-message').textContent = s.ended.message + (regs.length ? '\n\n' + regs.join('\n') : '');
    $('summary').textContent = s.ended.summary;
  } else {
    status.dataset.status = 'live';
    status.textContent = s.halted ? 'live: halted by gdb' : s.paused ? 'live: paused' : 'live';
  }
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/api/live`);
  socket.addEventListener('open', () => socket.send(JSON.stringify({window_s: Number($('window').value)})));
  socket.addEventListener('message', (event) => {
    const m = JSON.parse(event.data);
    if (m.error) { $('error').textContent = m.error; return; }
    const now = performance.now();
    frameTimes.push(now);
    while (frameTimes[0] < now - 1000) frameTimes.shift();
    $('fps').textContent = `${frameTimes.length} frames a second`;
    showState(m.state);
    if (m.scope) drawScope(m.scope, m.state);
    drawStrip();
  });
  socket.addEventListener('close', () => {
    const status = $('status');
    if (lastState && lastState.ended) return;
    status.dataset.status = 'closed';
    status.textContent = 'the board is gone (the tool has ended)';
  });
}

async function start() {
  wireControls();
  drawLcd(['', '']);
  try {
    const res = await fetch('/api/state');
    const s = await res.json();
    showState(s);
    if (s.ended) return;  // the run is over: nothing more will come
  } catch (e) {
    $('error').textContent = String(e);
  }
  connect();
}

start();
