// The live page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. What it shows is what the board shows, its controls change
// the run as the API does, and the end of a run and a fault show on it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const puppeteer = require('puppeteer-core');
const { startBoard, haveFirmware, image, sleep, slow } = require('./board.js');

const skip = haveFirmware() ? false : 'the firmware image is not built';
let browser;

before(async () => {
  browser = await puppeteer.launch({
    executablePath: process.env.TONELOCK_CHROMIUM,
    headless: true,
    // As root (CI) chromium's sandbox cannot start; the page is our own.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
  });
});
after(async () => { if (browser) await browser.close(); });

async function open(board) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1000 });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(board.url, { waitUntil: 'load' });
  page.problems = problems;
  return page;
}
const lcdLines = (page) =>
  page.$$eval('[data-lcd-line]', (els) => els.map((e) => e.textContent));
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const waitText = (page, selector, pattern, timeout = 4000) =>
  page.waitForFunction((s, p) => new RegExp(p).test(document.querySelector(s).textContent), { timeout: timeout * slow },
                       selector, pattern.source);

test('the display on the page is the board\'s at the same simulated time', { skip }, async () => {
  const board = await startBoard(['--ref-hz', '1000']);
  try {
    const page = await open(board);
    await waitText(page, '[data-lcd-line="0"]', /Fin=/);
    // Board time held still: the page's display and the one the summary prints at the end are the same moment's.
    await page.click('#pause');
    await waitText(page, '#status', /paused/);
    const paused = await board.until((s) => s.paused);
    await sleep(200);  // a frame or more
    const shown = await lcdLines(page);
    assert.deepEqual(shown, paused.lcd);
    await page.click('#stop');
    const end = await board.exited;
    const box = end.stdout.split('\n').filter((l) => /^\|.*\|$/.test(l)).map((l) => l.slice(1, -1));
    assert.deepEqual(shown, box);
    const simulated = Number(/simulated time:\s+([\d.]+) s/.exec(end.stdout)[1]);
    assert.ok(Math.abs(simulated - paused.time_s) < 1e-4, `${simulated} s at the end, ${paused.time_s} s paused`);
    assert.deepEqual(page.problems, []);
  } finally {
    board.kill();
  }
});

const haveGdb = require('node:child_process').spawnSync('gdb-multiarch', ['--version']).status === 0;

test('halted by gdb, the page shows what monitor lcd shows at the same simulated time',
     { skip: skip || (haveGdb ? false : 'no gdb-multiarch') }, async () => {
  const board = await startBoard(['--ref-hz', '2500', '--gdb', '0']);
  let gdb;
  try {
    const port = /gdb: listening on 127\.0\.0\.1:(\d+)/.exec(board.stderr)[1];
    const page = await open(board);
    await waitText(page, '[data-lcd-line="0"]', /Fin=/);
    // gdb takes the core, asks the board, and holds it a while before it lets go.
    gdb = require('node:child_process').spawn('gdb-multiarch', [
      '--batch', '-nx', '-ex', `target remote 127.0.0.1:${port}`, '-ex', 'monitor time', '-ex', 'monitor lcd',
      '-ex', 'shell sleep 1.5', '-ex', 'detach', process.env.TONELOCK_FIRMWARE_ELF]);
    let said = '';
    gdb.stdout.on('data', (d) => { said += d; });
    gdb.stderr.on('data', (d) => { said += d; });  // (monitor replies come there in batch mode)
    const done = new Promise((resolve) => gdb.on('exit', resolve));
    // (gdb's output to a pipe comes when it ends: what the page showed while held is read first.)
    await waitText(page, '#status', /halted by gdb/);
    await sleep(200);
    const shownLcd = await lcdLines(page);
    const shown = Number(await page.$eval('#time', (e) => e.dataset.seconds));
    await done;
    const box = said.split('\n').filter((l) => /^\|.*\|$/.test(l)).map((l) => l.slice(1, -1));
    assert.equal(box.length, 2, said);
    assert.deepEqual(shownLcd, box);
    const at = Number(/simulated time: ([\d.]+) s/.exec(said)[1]);
    assert.ok(Math.abs(shown - at) < 1e-9, `the page at ${shown} s, gdb at ${at} s`);
    await waitText(page, '#status', /^live$/);  // gdb let go: the board runs on
  } finally {
    if (gdb && gdb.exitCode === null) gdb.kill('SIGKILL');
    board.kill();
  }
});

test('pause holds simulated time over a wall second; resume goes on', { skip }, async () => {
  const board = await startBoard(['--ref-hz', '1000', '--speed', 'max']);
  try {
    const page = await open(board);
    await waitText(page, '#status', /^live$/);
    const timeOf = async () => Number(await page.$eval('#time', (e) => e.dataset.seconds));
    await page.click('#pause');
    await waitText(page, '#status', /paused/);
    await sleep(100);
    const held = await timeOf();
    await sleep(1000);
    assert.equal(await timeOf(), held);
    assert.equal((await board.state()).time_s, held);
    await page.click('#resume');
    await waitText(page, '#status', /^live$/);
    await sleep(500);
    const later = await timeOf();
    assert.ok(later > held, `${later} s after resuming at ${held} s`);
    // A step of one tick: ten microseconds on.
    await page.click('#pause');
    await waitText(page, '#status', /paused/);
    const before = (await board.until((s) => s.paused)).ticks;
    await page.click('#step');
    const after = await board.until((s) => s.paused && s.ticks === before + 1, 3000, 'one tick on');
    assert.equal(after.ticks, before + 1);
  } finally {
    board.kill();
  }
});

test('a new frequency from the page moves K to its band, and the summary records it', { skip }, async () => {
  const board = await startBoard(['--ref-hz', '1000']);
  try {
    const page = await open(board);
    await waitText(page, '[data-lcd-line="0"]', /Fin=/);
    await page.$eval('#hz', (e) => { e.value = ''; });
    await page.type('#hz', '4000');
    await page.click('#apply-wave');
    await waitText(page, '[data-lcd-line="0"]', /Fin=\s+400[2-5] Hz/, 3000);
    const s = await board.state();
    assert.ok(Math.abs(s.K_hz - 4000) < 2, `K as ${s.K_hz} Hz`);
    await waitText(page, '#locked', /^locked$/, 3000);
    await waitText(page, '#changes', /page: square wave 4000 Hz/);
    await sleep(300);  // a few more frames of the scope and the strip chart
    if (process.env.TONELOCK_SCREENSHOT) await page.screenshot({ path: process.env.TONELOCK_SCREENSHOT, fullPage: true });
    await page.click('#stop');
    await waitText(page, '#summary', /to 4000\.0 Hz \(page\): locked after/);
    const end = await board.exited;
    assert.equal(end.code, 0);
    assert.match(end.stdout, /to 4000\.0 Hz \(page\): locked after/);
    assert.match(end.stdout, /at 1000\.0 Hz: (?!not locked)/);  // the stretch the change ended, judged on its own wave
    assert.match(end.stdout, /the run was ended from the page \(stop\)/);
  } finally {
    board.kill();
  }
});

test('the knob runs from 100 Hz to 50 kHz on a log scale and sends what it shows', { skip }, async () => {
  const board = await startBoard(['--ref-hz', '1000', '--speed', 'max']);
  try {
    const page = await open(board);
    await waitText(page, '#status', /^live$/);
    const turn = (v) => page.$eval('#hz-knob', (e, value) => {
      e.value = value;
      e.dispatchEvent(new Event('input'));
      e.dispatchEvent(new Event('change'));
    }, v);
    for (const [knob, hz] of [[0, 100], [500, 2236.1], [1000, 50000]]) {
      await turn(knob);
      assert.equal(Number(await page.$eval('#hz', (e) => e.value)), hz);
      // (The list of changes comes a moment after the state that shows the change.)
      await board.until((x) => x.ref_hz !== null && Math.abs(x.ref_hz - hz) < 1e-6 &&
                               x.changes.at(-1).description === `square wave ${hz} Hz, duty 0.5`, 3000, `${hz} Hz on PE15`);
    }
  } finally {
    board.kill();
  }
});

test('the end of a run shows on the page', { skip }, async () => {
  const board = await startBoard(['--ref-hz', '1000', '--seconds', '1.5']);
  try {
    const page = await open(board);
    await waitText(page, '#status', /run ended: completed/, 5000);
    assert.equal(await page.$eval('#status', (e) => e.dataset.status), 'ended');
    assert.match(await text(page, '#summary'), /simulated time:\s+1\.500000 s/);
    // The display as the run left it: the summary's box.
    const box = (await text(page, '#summary')).split('\n').filter((l) => /^\|.*\|$/.test(l)).map((l) => l.slice(1, -1));
    assert.deepEqual(await lcdLines(page), box);
    assert.match(box[0], /Fin=\s+\d+ Hz/);
    assert.equal((await board.exited).code, 0);
    await sleep(300);
    assert.match(await text(page, '#status'), /run ended: completed/);  // not "the board is gone"
  } finally {
    board.kill();
  }
});

// How a run can end that is not its time running out, each shown on the page as it happened.
const ends = [
  ['undefined', 'firmware fault', 3, /undefined instruction at PC 0x0800018E[\s\S]*pc 0x0800018A/],
  ['unmapped', 'bus fault', 4, /address 0x30000000[\s\S]*pc 0x0800018C/],
  ['count_down', 'board limit', 6, /TIM5 counts down, and only up-counting is modelled/],
];
for (const [name, outcome, status, message] of ends) {
  test(`${outcome} shows on the page${status !== 6 ? ' with the registers' : ''}`,
       { skip: image(name) ? false : 'no test images' }, async () => {
    const board = await startBoard(['--hold'], { elf: image(name) });
    try {
      const page = await open(board);
      await waitText(page, '#status', new RegExp(`run ended: ${outcome}`));
      assert.equal(await page.$eval('#status', (e) => e.dataset.status), 'fault');
      assert.match(await text(page, '#ended-message'), message);
      assert.match(await text(page, '#ended-outcome'), new RegExp(`exit status ${status}`));
      await board.post('api/quit');
      assert.equal((await board.exited).code, status);
    } finally {
      board.kill();
    }
  });
}
