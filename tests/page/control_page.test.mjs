// The control page in a real browser, against the real program.
// Needs: VELDERHOP_BIN (the program), Debian's chromium, and playwright-core
// from `npm ci --prefix tests/page`. Screenshots go to VELDERHOP_SCREENSHOTS.
// All traffic stays on 127.0.0.1: the page's outside addresses are blocked and
// the featured server's check is answered here. Run in a network namespace of
// its own (scripts/in-netns --lan): the relay binds UDP 19132, and fake consoles
// use other 127.0.0.x addresses. VELDERHOP_TEST_LAN ("192.168.1.10/24 vh-lan0")
// names the one address that the namespace gave this PC.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  throw new Error(`playwright-core is missing: run "npm ci --prefix tests/page" (${e.message})`);
}

const BIN = process.env.VELDERHOP_BIN;
const VERSION = process.env.VELDERHOP_VERSION;  // project(VERSION), from CMake
const CHROMIUM = process.env.VELDERHOP_CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.VELDERHOP_SCREENSHOTS || path.resolve('page-screenshots');
const FEATURED_HOST = 'play.nethergames.org';
const FEATURED_PICTURE = 'https://cdn.nethergames.org/img/logo/double-line-light.png';
const LAN_PORT = 19132;
const MAGIC = Buffer.from('00ffff00fefefefefdfdfdfd12345678', 'hex');
const FAKE_DESCRIPTION = 'MCPE;Fake SMP;712;1.21.0;3;20;123;Sub;Survival;1;19132;19133;';
const FAKE_SUMMARY = 'Fake SMP • 3/20 players • 1.21.0';
const TEST_LAN = process.env.VELDERHOP_TEST_LAN || '';
const PROBE_HELP = 'The address and port must be the server\'s Bedrock address, and the server must accept classic RakNet or NetherNet connections (most community and Geyser servers do).';
const NEITHER = 'server answered neither a Bedrock ping (RakNet) nor NetherNet signaling (HTTP 404 from http://127.0.0.1:1/v1/join): i/o timeout';
const noConsoleHint = (networks) => 'No console has looked for LAN games yet. On the console, open the Friends tab. If it is open: allow Velderhop for Private networks in the firewall, make sure the console is on the same network as this PC (' + networks + '), and turn off Wi-Fi client isolation on the router.';
const versionHint = (version) => `Your console sees the LAN entry. If joining fails, the server may run a different game version than your console (the server reports ${version}).`;
const OTHER_BUTTONS = ['startBtn', 'checkBtn', 'clearBtn', 'copyHostBtn', 'copyPortBtn', 'supportToggle'];

// A Bedrock server on loopback: answers unconnected pings, echoes the rest.
async function startFakeBedrock() {
  const socket = dgram.createSocket('udp4');
  socket.on('message', (msg, from) => {
    if (msg.length >= 33 && msg[0] === 0x01) {
      const text = Buffer.from(FAKE_DESCRIPTION);
      const pong = Buffer.alloc(35 + text.length);
      pong[0] = 0x1c;
      msg.copy(pong, 1, 1, 9);
      pong.writeBigUInt64BE(0x0123456789abcdefn, 9);
      MAGIC.copy(pong, 17);
      pong.writeUInt16BE(text.length, 33);
      text.copy(pong, 35);
      socket.send(pong, from.port, from.address);
    } else {
      socket.send(msg, from.port, from.address);
    }
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return { port: socket.address().port, close: () => socket.close() };
}

// A bound UDP port that never answers, so a check of it runs its full time.
async function startSilentPort() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return { port: socket.address().port, close: () => socket.close() };
}

// The program, with a stand-in for xdg-open that only notes the address.
async function startProgram() {
  assert.ok(BIN, 'VELDERHOP_BIN must name the program');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velderhop-page-'));
  const opened = path.join(dir, 'opened');
  fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\nexit 0\n`, { mode: 0o755 });
  const proc = spawn(BIN, [], {
    env: { ...process.env, PATH: `${dir}:${process.env.PATH}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const program = { proc, dir, opened, stdout: [], stderr: '', exit: null };
  proc.stderr.on('data', (d) => { program.stderr += d; });
  proc.on('exit', (code, signal) => { program.exit = { code, signal }; });
  const lines = readline.createInterface({ input: proc.stdout });
  program.url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no banner within 30 s; stderr:\n${program.stderr}`)), 30000);
    proc.on('exit', () => reject(new Error(`the program ended at start; stderr:\n${program.stderr}`)));
    proc.on('error', (e) => reject(new Error(`cannot start ${BIN}: ${e.message}`)));
    lines.on('line', (line) => {
      program.stdout.push(line);
      const m = /^Control page: (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line.trimEnd());
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  return program;
}

async function stopProgram(program) {
  if (program.exit) return program.exit;
  const ended = new Promise((resolve) => program.proc.on('exit', (code, signal) => resolve({ code, signal })));
  program.proc.kill('SIGINT');
  const timer = setTimeout(() => program.proc.kill('SIGKILL'), 30000);
  const result = await ended;
  clearTimeout(timer);
  return result;
}

async function launchBrowser(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // No name lookups at all: the only address the tests use is 127.0.0.1.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const className = (page, id) => page.evaluate((i) => document.getElementById(i).className, id);
const disabled = (page, id) => page.evaluate((i) => document.getElementById(i).disabled, id);

// Waits until the element's text equals the string or matches the RegExp.
// A route's made-up JSON answer.
const answer = (body) => (route) => route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(body) });

// Made-up answers of /api/status and /api/lan, so that each state shows at
// once: set `status` and `lan`, then reload; `restore()` gives the program back.
async function madeUpStatusAndLan(page) {
  const api = { status: null, lan: null };
  const onStatus = (route) => answer({ ok: true, status: api.status })(route);
  const onLan = (route) => answer({ lan: api.lan, ok: true })(route);
  await page.route('**/api/status', onStatus);
  await page.route('**/api/lan', onLan);
  api.restore = async () => {
    await page.unroute('**/api/status', onStatus);
    await page.unroute('**/api/lan', onLan);
  };
  return api;
}

async function waitText(page, id, want, timeout = 20000) {
  const expected = want instanceof RegExp ? { re: want.source } : { eq: want };
  try {
    await page.waitForFunction(([i, s]) => {
      const t = document.getElementById(i).textContent;
      return s.re !== undefined ? new RegExp(s.re).test(t) : t === s.eq;
    }, [id, expected], { timeout, polling: 50 });
  } catch (e) {
    const shown = JSON.stringify(await text(page, id));
    const context = id === 'statusMsg' ? '' : ` (status message: ${JSON.stringify(await text(page, 'statusMsg'))})`;
    assert.fail(`#${id}: waited for ${want}, it shows ${shown}${context}`);
  }
}

async function fillForm(page, { host = '', port = '19132', motd = '', sub = '' }) {
  await page.fill('#host', host);
  await page.fill('#port', port);
  await page.fill('#motd', motd);
  await page.fill('#sub', sub);
}

async function waitIdle(page) {
  await page.waitForFunction(() => document.getElementById('busyBar').className === '', null, { timeout: 20000 });
}

// While a link runs every poll rewrites the status message, possibly a moment
// after an action wrote its own. So each write is recorded with the link state
// shown at that moment, and the tests look for the write they expect.
async function recordStatus(page) {
  await page.evaluate(() => {
    const msg = document.getElementById('statusMsg');
    window.statusWrites = [];
    new MutationObserver(() => {
      window.statusWrites.push({
        msg: msg.textContent,
        title: document.getElementById('runTitle').textContent,
        dot: document.getElementById('runDot').className,
        stopDisabled: document.getElementById('stopBtn').disabled,
      });
    }).observe(msg, { childList: true, characterData: true, subtree: true });
  });
}

async function forgetStatusWrites(page) {
  await page.evaluate(() => { window.statusWrites.length = 0; });
}

// The first status write since the last forgetStatusWrites whose message is `want`.
async function waitStatusWrite(page, want, timeout = 20000) {
  try {
    const handle = await page.waitForFunction((w) => window.statusWrites.find((s) => s.msg === w), want, { timeout, polling: 50 });
    return await handle.jsonValue();
  } catch (e) {
    const seen = await page.evaluate(() => window.statusWrites.map((s) => s.msg));
    assert.fail(`status message: waited for ${JSON.stringify(want)}, saw ${JSON.stringify(seen)}`);
  }
}


// Pictures of one state at the three widths, for a look by eye; none of them
// may scroll sideways.
async function screenshots(page, state) {
  for (const width of [1280, 800, 500]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(SHOTS, `${state}-${width}.png`), fullPage: true });
    const wide = await page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);
    assert.ok(wide <= 0, `${state} at ${width}px scrolls sideways by ${wide}px`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

const consoleLines = (page) => page.evaluate(() => [...document.querySelectorAll('#lanConsoles li')].map((li) => li.textContent));
const transportShown = (page) => page.evaluate(() => {
  const transport = document.getElementById('runTransport');
  return transport.hidden ? null : transport.textContent;
});
const lanHintShown = (page) => page.evaluate(() => {
  const hint = document.getElementById('lanHint');
  return hint.hidden ? null : hint.textContent;
});

// A console on a loopback address of its own that looks for LAN games: one
// discovery ping now and then, as the Friends tab sends them.
async function startFakeConsole(address) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, address, resolve);
  });
  const pongs = [];
  socket.on('message', (msg) => { if (msg[0] === 0x1c) pongs.push(msg); });
  const ping = () => {
    const p = Buffer.alloc(33);
    p[0] = 0x01;
    p.writeBigUInt64BE(BigInt(Date.now()), 1);
    MAGIC.copy(p, 9);
    socket.send(p, LAN_PORT, '127.0.0.1');
  };
  let timer = null;
  return {
    pongs,
    look(everyMs = 500) { ping(); timer = setInterval(ping, everyMs); },
    stopLooking() { clearInterval(timer); timer = null; },
    // The first datagram of a game connection: the relay opens a session.
    join() { socket.send(Buffer.from([0x05, 0x00, 0xff, 0xff, 0x00, 0xfe, 0x01]), LAN_PORT, '127.0.0.1'); },
    close() { clearInterval(timer); socket.close(); },
  };
}

describe('control page', () => {
  let fake;
  let silent;
  let program;
  let context;
  let page;
  let profile;
  let featuredReply;
  const featuredRequests = [];

  before(async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    fake = await startFakeBedrock();
    silent = await startSilentPort();
    program = await startProgram();
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velderhop-chromium-'));
    context = await launchBrowser(profile);
    context.setDefaultTimeout(20000);
    const origin = program.url.replace(/\/$/, '');
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
    await context.route('**/*', async (route) => {
      const request = route.request();
      if (!request.url().startsWith(program.url)) return route.abort('blockedbyclient');
      if (request.url() === `${origin}/api/probe` && request.postDataJSON()?.host === FEATURED_HOST) {
        featuredRequests.push(request.postDataJSON());
        return route.fulfill(featuredReply);
      }
      return route.continue();
    });
    page = context.pages()[0] || (await context.newPage());
  });

  after(async () => {
    await context?.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
    fake?.close();
    silent?.close();
    if (program) {
      const earlyExit = program.exit;
      const result = await stopProgram(program);
      fs.rmSync(program.dir, { recursive: true, force: true });
      assert.equal(earlyExit, null, `the program ended during the tests; stderr:\n${program.stderr}`);
      assert.deepEqual(result, { code: 0, signal: null }, `stderr:\n${program.stderr}`);
    }
  });

  it('loads without errors, shows the state at load and the monogram in place of the blocked picture', async () => {
    featuredReply = {
      status: 200,
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({ ok: true, server: { host: FEATURED_HOST, port: 19132, motd: 'NetherGames', players: '1234', maxPlayers: '5000', version: '1.21.2' } }),
    };
    const problems = [];
    const onConsole = (msg) => {
      // The picture is blocked on purpose; its failure is the one expected error.
      if (msg.type() === 'error' && msg.location().url !== FEATURED_PICTURE) problems.push(`console: ${msg.text()}`);
    };
    const onError = (err) => problems.push(`page error: ${err.message}`);
    page.on('console', onConsole);
    page.on('pageerror', onError);
    try {
      const response = await page.goto(program.url);
      assert.equal(response.status(), 200);
      assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
      assert.equal(response.headers()['cache-control'], 'no-store');
      assert.equal(await page.title(), 'Velderhop');

      await waitText(page, 'featuredStatus', '1234 / 5000 players • 1.21.2');
      assert.equal(await className(page, 'featuredDot'), 'statusdot on');
      // The featured server's Bedrock port, shown, checked and copied alike.
      assert.deepEqual(featuredRequests.at(-1), { host: FEATURED_HOST, port: 19132 });
      assert.equal(await text(page, 'featuredPort'), '19132');
      await page.waitForSelector('#featuredFallback', { state: 'visible' });
      assert.equal(await page.isHidden('#featuredHero'), true);

      assert.equal(await text(page, 'runTitle'), 'Ready');
      assert.equal(await className(page, 'runDot'), 'statusdot');
      assert.equal(await disabled(page, 'stopBtn'), true);
      assert.equal(await text(page, 'statusMsg'), 'Enter a compatible Bedrock/Geyser server above to create a temporary LAN entry.');
      assert.equal(await text(page, 'localSessions'), '0');
      assert.equal(await text(page, 'remotePlayers'), '—');
      assert.equal(await page.inputValue('#port'), '19132');
      // Outlive one poll, so its reply is part of what is checked.
      const poll = await page.waitForResponse((r) => r.url().endsWith('/api/status'), { timeout: 30000 });
      await poll.finished();
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.deepEqual(problems, []);
    } finally {
      page.off('console', onConsole);
      page.off('pageerror', onError);
    }
    const opened = fs.existsSync(program.opened) ? fs.readFileSync(program.opened, 'utf8') : '';
    assert.equal(opened, `${program.url}\n`, 'the browser is opened once on the banner address');
  });

  it('shows a featured server that does not answer as offline', async () => {
    featuredReply = {
      status: 502,
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({ error: 'no answer from the server', ok: false }),
    };
    await page.reload();
    await waitText(page, 'featuredStatus', 'Offline / unreachable');
    assert.equal(await className(page, 'featuredDot'), 'statusdot bad');
  });

  it('sends the form as the API expects and shows its answer after the prefix', async () => {
    const cases = [
      { form: { host: '127.0.0.1', port: String(fake.port) }, body: { host: '127.0.0.1', port: fake.port }, shows: `Server online: ${FAKE_SUMMARY}` },
      { form: { host: '  127.0.0.1\t', port: ` ${fake.port}abc` }, body: { host: '127.0.0.1', port: fake.port }, shows: `Server online: ${FAKE_SUMMARY}` },
      { form: { host: '', port: '19132' }, body: { host: '', port: 19132 }, shows: 'Check failed: enter a server address' },
      { form: { host: '127.0.0.1', port: '' }, body: { host: '127.0.0.1', port: null }, shows: 'Check failed: port must be between 1 and 65535' },
      { form: { host: '127.0.0.1', port: 'abc' }, body: { host: '127.0.0.1', port: null }, shows: 'Check failed: port must be between 1 and 65535' },
      { form: { host: '127.0.0.1', port: '99999' }, body: { host: '127.0.0.1', port: 99999 }, shows: 'Check failed: port must be between 1 and 65535' },
      { form: { host: '127.0.0.1', port: '-7' }, body: { host: '127.0.0.1', port: -7 }, shows: 'Check failed: port must be between 1 and 65535' },
      { form: { host: 'http://127.0.0.1/', port: '1' }, body: { host: 'http://127.0.0.1/', port: 1 }, shows: 'Check failed: enter only the server hostname/IP, not a URL' },
    ];
    for (const c of cases) {
      await fillForm(page, { ...c.form, motd: 'Ignored', sub: 'Ignored too' });
      const [request] = await Promise.all([
        page.waitForRequest((r) => r.url().endsWith('/api/probe') && r.postDataJSON()?.host !== FEATURED_HOST),
        page.click('#checkBtn'),
      ]);
      assert.equal(request.method(), 'POST');
      assert.equal(request.headers()['content-type'], 'application/json');
      assert.deepEqual(request.postDataJSON(), c.body, JSON.stringify(c.form));
      await waitText(page, 'statusMsg', c.shows);
      await waitIdle(page);
    }
    assert.equal(await text(page, 'runTitle'), 'Ready');
  });

  it('shows a reply without JSON by its status and a network failure by the browser\'s message', async () => {
    const cases = [
      { answer: (route) => route.fulfill({ status: 404, contentType: 'text/plain; charset=utf-8', body: '404 page not found\n' }), shows: 'Check failed: HTTP 404' },
      { answer: (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":true}' }), shows: 'Check failed: HTTP 500' },
      { answer: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":false}' }), shows: 'Check failed: HTTP 200' },
      { answer: (route) => route.abort('connectionrefused'), shows: /^Check failed: \S.*/ },
    ];
    for (const c of cases) {
      await page.route('**/api/probe', c.answer);
      await fillForm(page, { host: '127.0.0.1', port: '1' });
      await page.click('#checkBtn');
      await waitText(page, 'statusMsg', c.shows);
      await waitIdle(page);
      await page.unroute('**/api/probe', c.answer);
    }
  });

  it('disables every button but STOP while a request runs', async () => {
    await fillForm(page, { host: '127.0.0.1', port: String(silent.port) });
    await page.click('#checkBtn');
    await page.waitForFunction(() => document.getElementById('busyBar').className === 'run');
    assert.equal(await text(page, 'statusMsg'), 'Checking server…');
    for (const id of OTHER_BUTTONS) assert.equal(await disabled(page, id), true, id);
    // Not running, so STOP stays as the link state left it: disabled.
    assert.equal(await disabled(page, 'stopBtn'), true);
    await waitText(page, 'statusMsg', /^Check failed: \S/, 6000);
    await waitIdle(page);
    for (const id of OTHER_BUTTONS) assert.equal(await disabled(page, id), false, id);
    assert.equal(await disabled(page, 'stopBtn'), true);
  });

  it('CLEAR empties the form and puts the port back', async () => {
    await fillForm(page, { host: 'example.invalid', port: '1234', motd: 'Name', sub: 'Subtitle' });
    const before = await text(page, 'statusMsg');
    await page.click('#clearBtn');
    assert.deepEqual(
      await Promise.all(['#host', '#port', '#motd', '#sub'].map((s) => page.inputValue(s))),
      ['', '19132', '', ''],
    );
    assert.equal(await text(page, 'statusMsg'), before);
  });

  it('copies the featured address and port', async () => {
    const cases = [
      { name: 'clipboard API', button: 'copyHostBtn', caption: 'COPY IP', want: FEATURED_HOST },
      { name: 'clipboard API', button: 'copyPortBtn', caption: 'COPY PORT', want: '19132' },
      {
        name: 'text area fallback', button: 'copyPortBtn', caption: 'COPY PORT', want: '19132',
        init: () => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined }),
      },
      {
        name: 'refused write', button: 'copyHostBtn', caption: 'COPY IP', shows: 'COPY FAILED', want: 'untouched',
        init: () => Object.defineProperty(Navigator.prototype, 'clipboard', {
          get: () => ({ writeText: () => Promise.reject(new Error('denied')) }),
        }),
      },
    ];
    for (const c of cases) {
      const tab = c.init ? await context.newPage() : page;
      try {
        if (c.init) {
          await tab.addInitScript(c.init);
          await tab.goto(program.url);
        }
        await page.evaluate(() => navigator.clipboard.writeText('untouched'));
        await tab.click(`#${c.button}`);
        await waitText(tab, c.button, c.shows || 'COPIED', 1000);
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), c.want, c.name);
        await waitText(tab, c.button, c.caption, 2500);
      } finally {
        if (tab !== page) await tab.close();
      }
    }
  });

  it('opens and closes the support panel', async () => {
    await page.setViewportSize({ width: 1280, height: 900 });
    const state = () => page.evaluate(() => {
      const panel = document.getElementById('supportPanel');
      return {
        expanded: document.getElementById('supportToggle').getAttribute('aria-expanded'),
        open: panel.classList.contains('open'),
        maxHeight: panel.style.maxHeight,
        contentHeight: panel.scrollHeight,
      };
    });
    const closed = await state();
    assert.equal(closed.expanded, 'false');
    assert.equal(closed.open, false);
    assert.equal(await page.isVisible('#youtubeLink'), false);

    await page.click('#supportToggle');
    const opened = await state();
    assert.equal(opened.expanded, 'true');
    assert.equal(opened.open, true);
    assert.equal(opened.maxHeight, `${opened.contentHeight}px`);
    await page.waitForSelector('#youtubeLink', { state: 'visible' });
    for (const [id, href] of [['youtubeLink', 'https://www.youtube.com/@velderhop'], ['paypalLink', 'https://www.paypal.com/donate/?hosted_button_id=VLDRHP7Q2K4MS']]) {
      const link = await page.evaluate((i) => {
        const a = document.getElementById(i);
        return { href: a.href, target: a.target, rel: a.rel };
      }, id);
      assert.deepEqual(link, { href, target: '_blank', rel: 'noopener noreferrer' });
    }

    // A narrower window makes the content taller; the panel must follow it.
    await page.setViewportSize({ width: 500, height: 900 });
    await page.waitForFunction(() => {
      const panel = document.getElementById('supportPanel');
      return panel.style.maxHeight === `${panel.scrollHeight}px`;
    });
    assert.ok((await state()).contentHeight > opened.contentHeight);

    await page.click('#supportToggle');
    const shut = await state();
    assert.equal(shut.expanded, 'false');
    assert.equal(shut.open, false);
    assert.equal(shut.maxHeight, '0px');
    await page.waitForSelector('#youtubeLink', { state: 'hidden' });
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  it('fits 1280, 800 and 500 pixels without sideways scrolling', async () => {
    await page.reload();
    await page.click('#supportToggle');
    const cases = [
      { width: 1280, cardsSideBySide: true, stepsPerRow: 4, portBesideHost: true, optionalTag: true, supportSideBySide: true },
      { width: 800, cardsSideBySide: false, stepsPerRow: 4, portBesideHost: true, optionalTag: true, supportSideBySide: true },
      { width: 500, cardsSideBySide: false, stepsPerRow: 2, portBesideHost: false, optionalTag: false, supportSideBySide: false },
    ];
    for (const c of cases) {
      await page.setViewportSize({ width: c.width, height: 900 });
      await page.waitForFunction(() => {
        const panel = document.getElementById('supportPanel');
        return panel.style.maxHeight === `${panel.scrollHeight}px` && getComputedStyle(panel).opacity === '1';
      });
      // Let the max-height animation end before measuring and taking the picture.
      await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));
      const m = await page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const steps = [...document.querySelectorAll('.steps li')].map((li) => li.getBoundingClientRect().top);
        // Any element whose own content is wider than its box is clipped text.
        const clipped = [...document.querySelectorAll('button, a, input, code, .chips li, .stat strong, .featuredname, h1, h2')]
          .filter((el) => el.offsetParent !== null && el.scrollWidth > el.clientWidth + 1)
          .map((el) => el.id || el.className || el.tagName);
        return {
          scrollWidth: document.scrollingElement.scrollWidth,
          innerWidth: window.innerWidth,
          cardsSideBySide: box('.card.custom').top === box('.card.featured').top,
          stepsPerRow: steps.filter((top) => top === steps[0]).length,
          portBesideHost: box('#port').top === box('#host').top,
          optionalTag: getComputedStyle(document.querySelector('.opttag')).display !== 'none',
          supportSideBySide: box('.scard.youtube').top === box('.scard.paypal').top,
          clipped,
        };
      });
      await page.screenshot({ path: path.join(SHOTS, `control-page-${c.width}.png`), fullPage: true });
      assert.ok(m.scrollWidth <= m.innerWidth, `${c.width}px: page is ${m.scrollWidth}px wide`);
      assert.deepEqual(m.clipped, [], `${c.width}px: clipped`);
      const { width, ...want } = c;
      const got = Object.fromEntries(Object.keys(want).map((k) => [k, m[k]]));
      assert.deepEqual(got, want, `${width}px`);
    }
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  it('adds one line of help when checking the server fails, and only then', async () => {
    const help = () => page.evaluate(() => !document.getElementById('probeHelp').hidden);
    await fillForm(page, { host: '127.0.0.1', port: String(silent.port) });
    await page.click('#checkBtn');
    await waitText(page, 'statusMsg', /^Check failed: server answered neither a Bedrock ping \(RakNet\) nor NetherNet signaling \(HTTP .*\): server did not answer Bedrock ping: i\/o timeout$/, 6000);
    assert.equal(await help(), true);
    assert.equal(await text(page, 'probeHelp'), PROBE_HELP);
    await waitIdle(page);
    await screenshots(page, 'check-failed');

    await fillForm(page, { host: '', port: '19132' });
    await page.click('#checkBtn');
    await waitText(page, 'statusMsg', 'Check failed: enter a server address');
    assert.equal(await help(), false, 'a refused form is not a failed check');
    await waitIdle(page);

    await fillForm(page, { host: '127.0.0.1', port: String(silent.port) });
    await page.click('#startBtn');
    await waitText(page, 'statusMsg', /^Could not start: server answered neither a Bedrock ping \(RakNet\) nor NetherNet signaling \(HTTP .*\): server did not answer Bedrock ping: i\/o timeout$/, 6000);
    assert.equal(await help(), true, 'a start whose check failed');
    await waitIdle(page);

    // A server that answered on neither transport, as the relay words it.
    const neither = [
      { path: '**/api/probe', button: '#checkBtn', status: 502, shows: `Check failed: ${NEITHER}` },
      { path: '**/api/start', button: '#startBtn', status: 400, shows: `Could not start: ${NEITHER}` },
    ];
    for (const c of neither) {
      const answer = (route) => route.fulfill({ status: c.status, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ error: NEITHER, ok: false }) });
      await page.route(c.path, answer);
      try {
        await fillForm(page, { host: '127.0.0.1', port: '1' });
        await page.click(c.button);
        await waitText(page, 'statusMsg', c.shows);
        assert.equal(await help(), true, c.shows);
        assert.equal(await text(page, 'probeHelp'), PROBE_HELP);
        await waitIdle(page);
      } finally {
        await page.unroute(c.path, answer);
      }
    }
    await screenshots(page, 'check-failed-neither');

    await fillForm(page, { host: '127.0.0.1', port: String(fake.port) });
    await page.click('#checkBtn');
    await waitText(page, 'statusMsg', `Server online: ${FAKE_SUMMARY}`);
    assert.equal(await help(), false);
    await waitIdle(page);
  });

  it('LAN panel: shows this PC, each console and the guidance that fits what was heard', async () => {
    const api = await madeUpStatusAndLan(page);
    const server = { host: 'play.example.net', port: 19132, motd: 'Fake', version: '1.21.50', players: '1', maxPlayers: '9' };
    const runningStatus = { lanPort: 19132, motd: 'Fake', remote: '203.0.113.5:19132', running: true, server, sessions: 0, subMotd: '', version: VERSION };
    const wifi = { address: '192.168.1.10', name: 'Wi-Fi', prefix: 24 };
    const ethernet = { address: '10.0.0.5', name: 'Ethernet', prefix: 8 };
    const looking = { address: '192.168.1.23', joined: false, lastPingAgoMs: 850, pings: 42 };
    const joined = { address: '192.168.1.24', joined: true, lastPingAgoMs: 61000, pings: 3 };
    const cases = [
      { name: 'stopped', status: { lanPort: 19132, running: false, sessions: 0, version: VERSION },
        lan: { addresses: [wifi], consoles: [], runningForMs: 0 },
        pc: 'This PC: 192.168.1.10 (Wi-Fi)', lines: [], hint: null },
      { name: 'no network', status: { lanPort: 19132, running: false, sessions: 0, version: VERSION },
        lan: { addresses: [], consoles: [], runningForMs: 0 },
        pc: 'This PC: no network connection found', lines: [], hint: null },
      { name: 'running, not yet 20 s', status: runningStatus,
        lan: { addresses: [wifi], consoles: [], runningForMs: 19999 },
        pc: 'This PC: 192.168.1.10 (Wi-Fi)', lines: [], hint: null },
      { name: 'no console after 20 s', status: runningStatus, shot: 'lan-no-console',
        lan: { addresses: [wifi], consoles: [], runningForMs: 20000 },
        pc: 'This PC: 192.168.1.10 (Wi-Fi)', lines: [], hint: noConsoleHint('192.168.1.x') },
      { name: 'no console, two networks', status: runningStatus,
        lan: { addresses: [wifi, ethernet, { address: '172.16.4.2', name: 'vEthernet (WSL)', prefix: 20 }], consoles: [], runningForMs: 25000 },
        pc: 'This PC: 192.168.1.10 (Wi-Fi), 10.0.0.5 (Ethernet), 172.16.4.2 (vEthernet (WSL))', lines: [],
        hint: noConsoleHint('192.168.1.x or 10.x.x.x or 172.16.x.x') },
      { name: 'looking, not yet 60 s', status: runningStatus,
        lan: { addresses: [wifi], consoles: [looking], runningForMs: 59999 },
        pc: 'This PC: 192.168.1.10 (Wi-Fi)', lines: ['192.168.1.23 RakNet — sees the LAN entry (last looked 1 s ago)'], hint: null },
      { name: 'looking, not joined after 60 s', status: runningStatus, shot: 'lan-looking',
        lan: { addresses: [wifi], consoles: [looking, { ...looking, address: '192.168.1.30', lastPingAgoMs: 125000 }], runningForMs: 60000 },
        pc: 'This PC: 192.168.1.10 (Wi-Fi)',
        lines: ['192.168.1.23 RakNet — sees the LAN entry (last looked 1 s ago)', '192.168.1.30 RakNet — sees the LAN entry (last looked 2 min ago)'],
        hint: versionHint('1.21.50') },
      { name: 'joined', status: runningStatus, shot: 'lan-joined',
        lan: { addresses: [wifi], consoles: [joined, looking], runningForMs: 300000 },
        pc: 'This PC: 192.168.1.10 (Wi-Fi)',
        lines: ['192.168.1.24 RakNet — joined', '192.168.1.23 RakNet — sees the LAN entry (last looked 1 s ago)'], hint: null },
    ];
    try {
      for (const c of cases) {
        api.status = c.status;
        api.lan = c.lan;
        await page.reload();
        await waitText(page, 'lanAddresses', c.pc);
        assert.deepEqual(await consoleLines(page), c.lines, c.name);
        assert.equal(await lanHintShown(page), c.hint, c.name);
        if (c.shot) await screenshots(page, c.shot);
      }
    } finally {
      await api.restore();
    }
    await page.reload();
  });

  it('names the transport of the link and of each console, RakNet where the API names none', async () => {
    const api = await madeUpStatusAndLan(page);
    const server = { host: 'play.example.net', port: 19132, motd: 'Fake', version: '1.26.50', players: '1', maxPlayers: '9' };
    const stopped = { lanPort: 19132, running: false, sessions: 0, version: '1.1.0' };
    const running = (transports) => ({
      lanPort: 19132, motd: 'Fake', remote: '203.0.113.5:19132', running: true, server, sessions: 1, subMotd: '', version: '1.1.0',
      ...(transports ? { transports } : {}),
    });
    const wifi = { address: '192.168.1.10', name: 'Wi-Fi', prefix: 24 };
    const heard = (address, transport, joined) => ({
      address, joined, lastPingAgoMs: 850, pings: joined ? 0 : 12, ...(transport ? { transport } : {}),
    });
    const cases = [
      { name: 'stopped', status: stopped, consoles: [], transport: null, lines: [] },
      { name: 'RakNet only: no key', status: running(), shot: 'transport-raknet',
        consoles: [heard('192.168.1.23', undefined, true)], transport: 'RakNet', lines: ['192.168.1.23 RakNet — joined'] },
      { name: 'RakNet named', status: running(['raknet']),
        consoles: [heard('192.168.1.23', 'raknet', false)], transport: 'RakNet',
        lines: ['192.168.1.23 RakNet — sees the LAN entry (last looked 1 s ago)'] },
      { name: 'NetherNet only', status: running(['nethernet']), shot: 'transport-nethernet',
        consoles: [heard('192.168.1.23', 'nethernet', true), heard('192.168.1.30', 'nethernet', false)], transport: 'NetherNet',
        lines: ['192.168.1.23 NetherNet — joined', '192.168.1.30 NetherNet — sees the LAN entry (last looked 1 s ago)'] },
      { name: 'both', status: running(['raknet', 'nethernet']), shot: 'transport-both',
        consoles: [heard('192.168.1.23', 'nethernet', true), heard('192.168.1.24', 'raknet', true), heard('192.168.1.24', 'nethernet', false)],
        transport: 'RakNet + NetherNet',
        lines: ['192.168.1.23 NetherNet — joined', '192.168.1.24 RakNet — joined', '192.168.1.24 NetherNet — sees the LAN entry (last looked 1 s ago)'] },
      { name: 'both, other order', status: running(['nethernet', 'raknet']),
        consoles: [], transport: 'RakNet + NetherNet', lines: [] },
    ];
    try {
      for (const c of cases) {
        api.status = c.status;
        api.lan = { addresses: [wifi], consoles: c.consoles, runningForMs: 30000 };
        await page.reload();
        await waitText(page, 'lanAddresses', 'This PC: 192.168.1.10 (Wi-Fi)');
        await waitText(page, 'runTitle', c.status.running ? 'LAN link running' : 'Ready');
        assert.equal(await transportShown(page), c.transport, c.name);
        assert.deepEqual(await consoleLines(page), c.lines, c.name);
        if (c.shot) await screenshots(page, c.shot);
      }

      // A start names the transport at once; a poll that has not caught up yet
      // leaves it, and a stop takes it away.
      api.status = stopped;
      api.lan = { addresses: [wifi], consoles: [], runningForMs: 0 };
      await page.reload();
      await waitText(page, 'lanAddresses', 'This PC: 192.168.1.10 (Wi-Fi)');
      const onStart = answer({ ok: true, server, status: running(['nethernet']) });
      const onStop = answer({ ok: true, status: stopped });
      await page.route('**/api/start', onStart);
      await page.route('**/api/stop', onStop);
      try {
        await fillForm(page, { host: 'play.example.net', port: '19132' });
        await page.click('#startBtn');
        await waitText(page, 'runTitle', 'LAN link running');
        assert.equal(await transportShown(page), 'NetherNet');
        await page.waitForResponse((r) => r.url().endsWith('/api/status'), { timeout: 5000 });
        await waitIdle(page);
        assert.equal(await transportShown(page), 'NetherNet', 'a poll that says stopped changes nothing');
        await page.click('#stopBtn');
        await waitText(page, 'runTitle', 'Ready');
        assert.equal(await transportShown(page), null);
      } finally {
        await page.unroute('**/api/start', onStart);
        await page.unroute('**/api/stop', onStop);
      }
    } finally {
      await api.restore();
    }
    await page.reload();
  });

  describe('with the relay', () => {
    let consoleSocket;

    before(async () => {
      // Say so plainly when another program holds the LAN port.
      const probe = dgram.createSocket('udp4');
      try {
        await new Promise((resolve, reject) => {
          probe.once('error', reject);
          probe.bind(LAN_PORT, '0.0.0.0', resolve);
        });
      } catch (e) {
        throw new Error(`UDP ${LAN_PORT} is taken by another program (${e.code}); the relay cases need it free`);
      } finally {
        probe.close();
      }
      await page.reload();
      await recordStatus(page);
      consoleSocket = dgram.createSocket('udp4');
      await new Promise((resolve) => consoleSocket.bind(0, '127.0.0.1', resolve));
    });

    after(async () => {
      consoleSocket?.close();
      // Leave nothing running for the tests that share UDP 19132.
      await fetch(new URL('/api/stop', program.url), { method: 'POST', body: '{}' }).catch(() => {});
    });

    const running = { title: 'LAN link running', dot: 'statusdot on', stopDisabled: false };
    const ready = { title: 'Ready', dot: 'statusdot', stopDisabled: true };
    const linkState = ({ title, dot, stopDisabled }) => ({ title, dot, stopDisabled });
    const pollMessage = (sessions) => `Running: 127.0.0.1:${fake.port} • ${sessions} active local session(s) • LAN UDP ${LAN_PORT}`;

    it('refuses an invalid port', async () => {
      await forgetStatusWrites(page);
      await fillForm(page, { host: '127.0.0.1', port: '99999' });
      await page.click('#startBtn');
      const write = await waitStatusWrite(page, 'Could not start: port must be between 1 and 65535');
      assert.deepEqual(linkState(write), ready);
      await waitIdle(page);
    });

    it('START LAN LINK starts the link under the remote\'s own name and enables STOP', async () => {
      await forgetStatusWrites(page);
      await fillForm(page, { host: '127.0.0.1', port: String(fake.port), motd: '', sub: 'Evening games' });
      const [request] = await Promise.all([
        page.waitForRequest((r) => r.url().endsWith('/api/start')),
        page.click('#startBtn'),
      ]);
      assert.deepEqual(request.postDataJSON(), { host: '127.0.0.1', port: fake.port, motd: '', subMotd: 'Evening games' });
      const started = await waitStatusWrite(page, `Running: 127.0.0.1:${fake.port} • LAN name: Fake SMP. ${FAKE_SUMMARY}`);
      assert.deepEqual(linkState(started), running);
      await waitIdle(page);
      assert.equal(await disabled(page, 'stopBtn'), false);
      await waitStatusWrite(page, pollMessage(0), 4500);
      assert.equal(await text(page, 'remotePlayers'), '3 / 20');
      assert.equal(await text(page, 'localSessions'), '0');
      assert.equal(await transportShown(page), 'RakNet');
    });

    it('counts a console that sends a datagram as a local session', async () => {
      await forgetStatusWrites(page);
      const echoed = new Promise((resolve) => consoleSocket.once('message', (msg, from) => resolve({ msg, from })));
      const datagram = Buffer.from([0x05, 0x00, 0xff, 0xff, 0x00, 0xfe, 0x42]);
      consoleSocket.send(datagram, LAN_PORT, '127.0.0.1');
      const { msg, from } = await echoed;
      assert.deepEqual([msg, from.port], [datagram, LAN_PORT], 'the remote\'s reply comes back from the LAN port');
      await waitText(page, 'localSessions', '1', 4500);
      await waitStatusWrite(page, pollMessage(1), 4500);
    });

    it('keeps STOP usable during a check, and the next poll shows the link again', async () => {
      await fillForm(page, { host: '127.0.0.1', port: String(silent.port) });
      await page.click('#checkBtn');
      await page.waitForFunction(() => document.getElementById('busyBar').className === 'run');
      for (const id of OTHER_BUTTONS) assert.equal(await disabled(page, id), true, id);
      assert.equal(await disabled(page, 'stopBtn'), false);
      await waitIdle(page);

      await forgetStatusWrites(page);
      await fillForm(page, { host: '127.0.0.1', port: String(fake.port) });
      await page.click('#checkBtn');
      const checked = await waitStatusWrite(page, `Server online: ${FAKE_SUMMARY}`);
      assert.deepEqual(linkState(checked), running, 'a check leaves the link state alone');
      await forgetStatusWrites(page);
      await waitStatusWrite(page, pollMessage(1), 4500);
    });

    it('refuses a second start until the next poll shows the running link', async () => {
      await forgetStatusWrites(page);
      await fillForm(page, { host: '127.0.0.1', port: String(fake.port), motd: 'Second' });
      await page.click('#startBtn');
      const refused = await waitStatusWrite(page, 'Could not start: a connection is already running; stop it first');
      assert.deepEqual(linkState(refused), ready);
      await forgetStatusWrites(page);
      const polled = await waitStatusWrite(page, pollMessage(1), 4500);
      assert.deepEqual(linkState(polled), running);
    });

    it('STOP CONNECTION returns to Ready', async () => {
      await forgetStatusWrites(page);
      await page.click('#stopBtn');
      const stopped = await waitStatusWrite(page, 'Connection stopped. You can start another server.');
      assert.deepEqual(linkState(stopped), ready);
      await waitText(page, 'localSessions', '0', 4500);
      await waitText(page, 'remotePlayers', '—', 4500);
      // A poll of a stopped relay changes nothing else.
      assert.equal(await text(page, 'statusMsg'), 'Connection stopped. You can start another server.');
      assert.equal(await text(page, 'runTitle'), 'Ready');
      assert.equal(await transportShown(page), null);
    });
  });
  describe('LAN panel with fake consoles', () => {
    let tab;
    let consoles = [];

    before(async () => {
      tab = await context.newPage();
      // Guidance after 1.5 s and 4 s instead of 20 s and 60 s.
      await tab.addInitScript(() => { window.velderhopLanHintMs = { noConsole: 1500, notJoined: 4000 }; });
      await tab.goto(program.url);
    });

    after(async () => {
      for (const c of consoles) c.close();
      await fetch(new URL('/api/stop', program.url), { method: 'POST', body: '{}' }).catch(() => {});
      await tab?.close();
    });

    it('names this PC while stopped and lists no console', async () => {
      if (TEST_LAN) {
        const [cidr, name] = TEST_LAN.split(' ');
        await waitText(tab, 'lanAddresses', `This PC: ${cidr.split('/')[0]} (${name})`);
      } else {
        await waitText(tab, 'lanAddresses', /^This PC: /);
      }
      const reply = await (await fetch(new URL('/api/lan', program.url))).json();
      assert.deepEqual(reply.lan.consoles, []);
      assert.equal(reply.lan.runningForMs, 0);
      assert.deepEqual(await consoleLines(tab), []);
      assert.equal(await lanHintShown(tab), null);
    });

    it('tells that no console has looked, then lists consoles as they look and join', async () => {
      await fillForm(tab, { host: '127.0.0.1', port: String(fake.port), motd: 'Panel test' });
      await tab.click('#startBtn');
      await waitText(tab, 'runTitle', 'LAN link running');
      await tab.waitForFunction(() => !document.getElementById('lanHint').hidden, null, { timeout: 8000 });
      const networks = TEST_LAN ? '192.168.1.x' : null;
      const hint = await lanHintShown(tab);
      if (networks) assert.equal(hint, noConsoleHint(networks));
      else assert.match(hint, /^No console has looked for LAN games yet\./);

      const first = await startFakeConsole('127.0.0.2');
      const second = await startFakeConsole('127.0.0.3');
      consoles = [first, second];
      first.look();
      await tab.waitForFunction(() => document.querySelectorAll('#lanConsoles li').length === 1, null, { timeout: 8000 });
      assert.match((await consoleLines(tab))[0], /^127\.0\.0\.2 RakNet — sees the LAN entry \(last looked [01] s ago\)$/);
      assert.ok(first.pongs.length > 0, 'the console got its pong');
      second.look(400);
      await tab.waitForFunction(() => document.querySelectorAll('#lanConsoles li').length === 2, null, { timeout: 8000 });
      // Past 4 s of running, looked at and nobody in: the version note.
      await waitText(tab, 'lanHint', versionHint('1.21.0'), 8000);
      assert.equal(await lanHintShown(tab), versionHint('1.21.0'));

      // The second stops looking; then only the first is heard recently.
      second.stopLooking();
      await tab.waitForTimeout(600);
      await tab.waitForFunction(() => document.querySelector('#lanConsoles li')?.textContent.startsWith('127.0.0.2'), null, { timeout: 8000 });
      await screenshots(tab, 'lan-fake-consoles-looking');

      first.stopLooking();
      second.join();
      await tab.waitForFunction(() => [...document.querySelectorAll('#lanConsoles li')].some((li) => li.textContent === '127.0.0.3 RakNet — joined'), null, { timeout: 8000 });
      assert.equal(await lanHintShown(tab), null, 'someone joined: nothing extra');
      const reply = await (await fetch(new URL('/api/lan', program.url))).json();
      const byAddress = Object.fromEntries(reply.lan.consoles.map((c) => [c.address, c]));
      assert.equal(byAddress['127.0.0.3'].joined, true);
      assert.equal(byAddress['127.0.0.2'].joined, false);
      assert.ok(byAddress['127.0.0.2'].pings >= 2);
      assert.equal(reply.lan.consoles[0].address, '127.0.0.3', 'its session made it the most recently heard');
      await screenshots(tab, 'lan-fake-consoles-joined');

      await tab.click('#stopBtn');
      await waitText(tab, 'runTitle', 'Ready');
      await tab.waitForFunction(() => document.querySelectorAll('#lanConsoles li').length === 0, null, { timeout: 8000 });
      assert.equal(await lanHintShown(tab), null);
    });
  });
});
