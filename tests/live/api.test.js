// The live page's API without a browser: paced at real time, a change of the
// reference from the API, every kind of bad request refused with a one-line
// error while the board runs on, two clients at once, a stalled client.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const WebSocket = require('ws');
const { startBoard, haveFirmware, sleep } = require('./board.js');

const skip = haveFirmware() ? false : 'the firmware image is not built';
// Cases about real time need a board that keeps up with it, which the sanitizers' build does not.
const realTime = skip || (process.env.TONELOCK_SANITIZED ? 'the sanitized board is slower than real time' : false);

// One raw request, so that the Host, the method and the body can be anything.
function raw(port, text) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1', () => s.end(text));
    let got = '';
    s.setEncoding('utf8');
    s.on('data', (d) => { got += d; });
    s.on('end', () => resolve(got));
    s.on('error', reject);
  });
}

test('paced at 1x, the time follows the wall clock and a new reference reaches the display', { skip: realTime }, async () => {
  const board = await startBoard(['--ref-hz', '1000']);
  try {
    await sleep(3000);
    const s = await board.state();
    assert.ok(s.time_s > 2 && s.time_s < 4, `time_s ${s.time_s} after 3 wall seconds`);
    assert.equal(s.asked_speed, 1);
    assert.match(s.lcd[0], /Fin=\s+(999|1000|1001) Hz/);
    const r = await board.post('api/ref', { hz: 4000 });
    assert.equal(r.status, 202);
    assert.equal(r.body.reference, 'square wave 4000 Hz, duty 0.5');
    const shown = await board.until((x) => x.shown_hz >= 4002 && x.shown_hz <= 4005, 2000, 'a display of 4002-4005 Hz');
    assert.equal(shown.changes.length, 2);
    assert.equal(shown.changes[1].source, 'page');
  } finally {
    board.kill();
  }
});

test('bad requests get a 4xx and one line of JSON; the board runs on', { skip }, async () => {
  const board = await startBoard(['--ref-hz', '1000']);
  try {
    const cases = [
      ['api/ref', '{"hz": 4000', 400, /not JSON/],
      ['api/ref', '[4000]', 400, /not a JSON object/],
      ['api/ref', { hz: 4000, volume: 11 }, 400, /unknown field "volume"/],
      ["api/ref", { hz: 0 }, 400, /"hz" 0: a square wave needs a frequency above 0/],
      ['api/ref', { hz: 1e12 }, 400, /"hz" 1000000000000/],
      ['api/ref', { hz: true }, 400, /"hz": expected a number/],
      ['api/ref', { hz: 1000, duty: 1.5 }, 400, /"duty"/],
      ['api/ref', { hz: 1000, level: 1 }, 400, /"hz"|"level"/],
      ['api/ref', { steps: 5 }, 400, /"steps": expected a string/],
      ['api/ref', { steps: '0:1000,x' }, 400, /"steps"/],
      ['api/ref', { level: 2 }, 400, /"level"/],
      ['api/ref', { duty: 0.5 }, 400, /one of "hz", "steps" and "level"/],
      ['api/ref', { hz: 1000, jitter: 1e-300 }, 400, /"jitter"/],
      ['api/speed', { speed: 0 }, 400, /"speed" 0/],
      ['api/speed', { speed: 'fast' }, 400, /"speed": expected a number or "max"/],
      ['api/speed', {}, 400, /expected "speed"/],
      ['api/step', { ticks: 0 }, 400, /"ticks"/],
      ['api/step', { ticks: 1.5 }, 400, /"ticks"/],
      ['api/pause', { now: true }, 400, /unknown field "now" \(this takes none\)/],
      ['api/reboot', {}, 404, /no such command/],
      ['api/ref', JSON.stringify({ steps: '0:1000,' + '1:2000,'.repeat(2000) + '2:3000' }), 413, /larger than/],
    ];
    for (const [path, body, status, error] of cases) {
      const r = await board.post(path, body);
      assert.equal(r.status, status, `${path} ${JSON.stringify(body).slice(0, 60)}: ${JSON.stringify(r.body)}`);
      assert.match(r.body.error, error);
      assert.ok(!r.body.error.includes('\n'));
    }
    // Whoever is not this server's own: another Host (a rebound name), another site's page.
    const evilHost = await raw(board.port, 'GET /api/state HTTP/1.1\r\nHost: evil.example:80\r\nConnection: close\r\n\r\n');
    assert.match(evilHost, /^HTTP\/1\.1 403/);
    const evilOrigin = await board.post('api/pause', {}, { Origin: 'http://evil.example' });
    assert.equal(evilOrigin.status, 403);
    assert.match(await raw(board.port, 'PUT /api/ref HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'), /^HTTP\/1\.1 403/);
    assert.match(await raw(board.port, `PUT /api/ref HTTP/1.1\r\nHost: 127.0.0.1:${board.port}\r\nConnection: close\r\n\r\n`),
                 /^HTTP\/1\.1 405/);
    assert.match(await raw(board.port, 'NONSENSE\r\n\r\n'), /^HTTP\/1\.1 400/);
    const wsRefused = await new Promise((resolve) => {
      const ws = new WebSocket(`ws://127.0.0.1:${board.port}/api/live`, { origin: 'http://evil.example' });
      ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
      ws.on('open', () => resolve('opened'));
      ws.on('error', () => {});
    });
    assert.equal(wsRefused, 403);
    // None of it reached the board: one change, still running, still paced.
    const before = (await board.state()).time_s;
    await sleep(300);
    const s = await board.state();
    assert.ok(s.time_s > before, 'the board runs on');
    assert.equal(s.changes.length, 1);
    assert.equal(s.paused, false);
  } finally {
    board.kill();
  }
});

// Frames of /api/live as they come, for ms.
function frames(port, ms, { stall = false, window } = {}) {
  return new Promise((resolve, reject) => {
    const got = [];
    const ws = new WebSocket(`ws://127.0.0.1:${port}/api/live`);
    ws.on('open', () => {
      if (window) ws.send(JSON.stringify({ window_s: window }));
      if (stall) ws._socket.pause();  // reads nothing more: its buffers fill
    });
    ws.on('message', (m) => got.push(JSON.parse(m)));
    ws.on('error', reject);
    setTimeout(() => { ws.terminate(); resolve(got); }, ms);
  });
}

test('two clients get frames at a bounded rate; a bad message is answered, not fatal', { skip }, async () => {
  const board = await startBoard(['--ref-hz', '2500', '--speed', 'max']);
  try {
    await board.until((s) => s.ticks > 1000, 10000, 'the first ticks');
    const [a, b] = await Promise.all([frames(board.port, 1500), frames(board.port, 1500, { window: 0.001 })]);
    for (const got of [a, b]) {
      assert.ok(got.length >= 10 && got.length <= 60, `${got.length} frames in 1.5 s`);
      assert.ok(got.at(-1).state.time_s > got[0].state.time_s);
    }
    const scope = b.map((f) => f.scope).filter(Boolean).at(-1);
    assert.ok(scope.triggered);
    assert.equal(scope.ref.length, 100);  // 1 ms of ticks
    assert.equal(scope.ref[scope.trigger_index], '1');
    assert.equal(scope.ref[scope.trigger_index - 1], '0');
    assert.equal(scope.dac1.length, scope.ref.length);
    assert.equal(a.map((f) => f.state.clients).at(-1), 2);

    const answered = await new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${board.port}/api/live`);
      ws.on('open', () => ws.send('{"window_s": 5}'));
      ws.on('message', (m) => { const j = JSON.parse(m); if (j.error) { ws.terminate(); resolve(j.error); } });
      ws.on('error', reject);
    });
    assert.match(answered, /"window_s": expected seconds/);
  } finally {
    board.kill();
  }
});

test('a stalled client leaves the board paced as it was', { skip: realTime }, async () => {
  const board = await startBoard(['--ref-hz', '1000']);
  try {
    const stalled = frames(board.port, 3500, { stall: true, window: 0.02 });
    await sleep(1000);
    const t0 = (await board.state()).time_s, w0 = Date.now();
    await sleep(2000);
    const s = await board.state();
    const speed = (s.time_s - t0) / ((Date.now() - w0) / 1000);
    assert.ok(speed > 0.9 && speed < 1.1, `speed ${speed} with a stalled client`);
    assert.ok(s.speed > 0.9 && s.speed < 1.1, `the board's own figure ${s.speed}`);
    await stalled;
  } finally {
    board.kill();
  }
});

test('halted by gdb, the page\'s time stands still', { skip }, async () => {
  // The core waits at the reset vector for gdb: a halt from the start.
  const board = await startBoard(['--ref-hz', '1000', '--gdb', '0', '--gdb-wait']);
  try {
    const s = await board.until((x) => x.halted, 3000, 'the halt');
    await sleep(500);
    const later = await board.state();
    assert.equal(later.time_s, s.time_s);
    assert.equal(later.halted, true);
    assert.equal(later.speed, 0);
  } finally {
    board.kill();
  }
});

test('served, a run writes the CSV and VCD an unserved flat-out run writes', { skip }, async () => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { execFileSync } = require('node:child_process');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'live-outputs-'));
  try {
    const args = (name) => ['--ref-steps', '0:1000,0.3:3000', '--seconds', '0.6', '--csv', path.join(dir, `${name}.csv`),
                            '--vcd', path.join(dir, `${name}.vcd`)];
    const board = await startBoard([...args('served'), '--speed', '2']);
    const end = await board.exited;
    assert.equal(end.code, 0, end.stderr);
    execFileSync(process.env.TONELOCK_VBOARD, [process.env.TONELOCK_FIRMWARE_ELF, ...args('plain'), '--no-progress']);
    for (const ext of ['csv', 'vcd'])
      assert.ok(fs.readFileSync(path.join(dir, `served.${ext}`)).equals(fs.readFileSync(path.join(dir, `plain.${ext}`))), ext);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('what the run cannot take is refused: a reference under --ref-bits, any command once it has ended', { skip },
     async () => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'live-bits-'));
  try {
    const bits = path.join(dir, 'levels.txt');
    fs.writeFileSync(bits, '01'.repeat(50000));
    const levels = await startBoard(['--ref-bits', bits, '--ticks', '100000', '--speed', 'max']);
    const r = await levels.post('api/ref', { hz: 1000 });
    assert.equal(r.status, 409);
    assert.match(r.body.error, /--ref-bits/);
    levels.kill();

    const held = await startBoard(['--ref-hz', '1000', '--seconds', '0.7', '--speed', 'max', '--hold']);
    const ended = await held.until((s) => s.ended, 10000, 'the end');
    assert.equal(ended.ended.outcome, 'completed');
    assert.equal(ended.ended.exit_status, 0);
    assert.equal((await held.post('api/pause')).status, 409);
    assert.equal((await held.post('api/quit')).status, 200);
    assert.equal((await held.exited).code, 0);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('at a slow pace the scope still gets its whole window of ticks', { skip: realTime }, async () => {
  // Snapshots come faster than frames: each one's ticks must reach the scope, or its window has gaps.
  const board = await startBoard(['--ref-hz', '2500', '--speed', 'max']);
  try {
    await board.until((s) => s.ticks > 1000, 5000, 'the first ticks');
    await board.post('api/speed', { speed: 0.1 });
    const got = await frames(board.port, 3000, { window: 0.02 });
    // (The first frames may hold ticks from before the change of pace.)
    const whole = got.slice(got.length / 2).map((f) => f.scope).filter((s) => s && s.triggered && s.ref.length === 1998);
    assert.ok(whole.length > 0, `scopes: ${got.map((f) => f.scope && f.scope.ref.length).join(' ')}`);
  } finally {
    board.kill();
  }
});
