// Starts tonelock-vboard with --serve 0 for a test and talks to it: the URL
// from its first line, the API, and its end (exit status, standard output).
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');

const vboard = process.env.TONELOCK_VBOARD;
const firmware = process.env.TONELOCK_FIRMWARE_ELF;
const images = process.env.TONELOCK_VBOARD_IMAGES || '';

const haveFirmware = () => Boolean(firmware) && fs.existsSync(firmware);
const image = (name) => (images ? `${images}/${name}.elf` : '');

// The sanitizers' build runs the board several times slower: waits for board time stretch by this.
const slow = process.env.TONELOCK_SANITIZED ? 6 : 1;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the board; resolves once it has printed its URL.
async function startBoard(args, { elf = firmware } = {}) {
  const child = spawn(vboard, [elf, '--serve', '0', '--no-progress', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr })));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL within 10 s: ${stderr}`)), 10000);
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /^serving (http:\/\/127\.0\.0\.1:(\d+)\/)\n/.exec(stdout);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error(`the board ended before its URL: ${stderr}`)); });
  });
  const board = {
    url, child, exited,
    get stderr() { return stderr; },
    port: Number(new URL(url).port),
    async state() { return (await fetch(url + 'api/state')).json(); },
    async post(path, body, headers = {}) {
      const res = await fetch(url + path.replace(/^\//, ''), {
        method: 'POST', headers: { 'Content-Type': 'application/json', ...headers },
        body: typeof body === 'string' ? body : JSON.stringify(body ?? {}),
      });
      return { status: res.status, body: await res.json() };
    },
    // Polls the state until pred holds (or throws after ms).
    async until(pred, ms = 5000, what = 'the state') {
      const end = Date.now() + ms * slow;
      let s;
      while (Date.now() < end) {
        s = await board.state();
        if (pred(s)) return s;
        await sleep(50);
      }
      throw new Error(`${what} did not come within ${ms} ms: ${JSON.stringify(s && { time_s: s.time_s, lcd: s.lcd, ended: s.ended })}`);
    },
    // Ends the run from the API and waits for the tool.
    async end() {
      if (child.exitCode === null) await board.post('api/quit').catch(() => {});
      return exited;
    },
    kill() { if (child.exitCode === null) child.kill('SIGKILL'); },
  };
  return board;
}

module.exports = { startBoard, haveFirmware, image, sleep, slow };
