// What the page's test and its bench share: the built folder served on
// 127.0.0.1, Debian's chromium or firefox-esr started headless with the
// network cut off (firefox driven over WebDriver BiDi), and files given to
// the page as a user gives them.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// A static server of one folder on a free port of 127.0.0.1. With
// { times: true }, as most static servers do, each file is sent with its
// time (Last-Modified), and a request that has it already (If-Modified-Since
// no older) is told so (304): a browser may then keep the files by itself.
function serveFolder(folder, { times = false } = {}) {
  const root = path.resolve(folder);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.resolve(root, '.' + (name.endsWith('/') ? name + 'index.html' : name));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' };
    if (times) {
      const modified = new Date(Math.floor(fs.statSync(file).mtimeMs / 1000) * 1000);
      const since = Date.parse(request.headers['if-modified-since'] || '');
      if (!Number.isNaN(since) && since >= modified.getTime()) {
        response.writeHead(304).end();
        return;
      }
      headers['Last-Modified'] = modified.toUTCString();
    }
    response.writeHead(200, headers);
    fs.createReadStream(file).pipe(response);
  });
  // A browser may drop a connection at any moment (a reload, its end): not
  // the page's fault, and never a reason for the test to stop.
  server.on('clientError', (error, socket) => socket.destroy());
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      // close() ends the connections the browser keeps open too: the
      // server is gone for it at once.
      const close = () => {
        server.close();
        server.closeAllConnections();
      };
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close });
    });
  });
}

// Every request the browser makes for anywhere but 127.0.0.1 goes to this
// proxy (the browser never sends loopback addresses to a proxy), which
// writes it down in browser.outside and refuses it. Chromium asks for a few
// things of its own there (its clock, its updates), whatever it is told.
function startTrap(outside) {
  const trap = http.createServer((request, response) => {
    outside.push(`${request.method} ${request.url}`);
    response.writeHead(403).end();
  });
  trap.on('connect', (request, socket) => {
    outside.push(`CONNECT ${request.url}`);
    // Chromium may reset the tunnel it asked for before it reads the
    // refusal: that is no error of the page's.
    socket.on('error', () => socket.destroy());
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  trap.on('clientError', (error, socket) => socket.destroy());
  return new Promise((resolve) => trap.listen(0, '127.0.0.1', () => resolve(trap)));
}

const VIEWPORT = { width: 1100, height: 760 };

// Headless chromium with a fresh profile (its shared memory in /tmp, as a
// container's /dev/shm is small) and the network cut off: every
// host name but 127.0.0.1 unresolvable, everything else sent to the trap.
// Requests are watched, never paused: pausing them (puppeteer's request
// interception) stalls a page's worker's requests at random.
async function launchChromium(executablePath, work, trap) {
  const profile = fs.mkdtempSync(path.join(work || os.tmpdir(), 'chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-dev-shm-usage',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`,
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    `--proxy-server=http://127.0.0.1:${trap.address().port}`,
  ];
  // Chromium's sandbox refuses to start as root (CI's containers run so).
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath, headless: true, args, defaultViewport: VIEWPORT });
}

// Headless firefox-esr over WebDriver BiDi, with a fresh profile whose
// every connection but to 127.0.0.1 goes to the trap (puppeteer's own
// preferences already point Firefox's updates and reports nowhere).
async function launchFirefox(executablePath, trap) {
  const port = trap.address().port;
  return puppeteer.launch({
    browser: 'firefox',
    executablePath,
    headless: true,
    defaultViewport: VIEWPORT,
    extraPrefsFirefox: {
      'network.proxy.type': 1,
      'network.proxy.http': '127.0.0.1',
      'network.proxy.http_port': port,
      'network.proxy.ssl': '127.0.0.1',
      'network.proxy.ssl_port': port,
      'network.proxy.no_proxies_on': '127.0.0.1',
      'network.proxy.allow_hijacking_localhost': false,
      'network.dns.disablePrefetch': true,
      'network.prefetch-next': false,
    },
  });
}

// `kind` is 'chromium' or 'firefox'.
async function launchBrowser(kind, executablePath, work) {
  const outside = [];
  const trap = await startTrap(outside);
  const browser = kind === 'firefox' ? await launchFirefox(executablePath, trap)
    : await launchChromium(executablePath, work, trap);
  browser.outside = outside;
  browser.on('disconnected', () => trap.close());
  return browser;
}

// A fresh page; whatever it or its worker asks of somewhere other than
// the page's origin is written down in `outside` (the trap refuses it).
async function openPage(browser, url, outside) {
  const page = await browser.newPage();
  page.on('request', (request) => {
    const to = request.url();
    if (!(to.startsWith(url) || to.startsWith('blob:') || to.startsWith('data:'))) outside.push(to);
  });
  // Any error of the page counts too, but one: Firefox's word for a load of
  // the page's own files cut short because the test closed or reloaded the
  // page meanwhile (its worker still fetching the module, on a loaded
  // machine), which no request beyond the origin makes and no user sees.
  page.on('pageerror', (e) => {
    if (!e.message.startsWith('NS_BINDING_ABORTED')) outside.push(`page error: ${e.message}`);
  });
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

// Sets the options (a choice, or a number in a slider or box), gives the
// page the file (or files, an array) through its chooser and waits until
// the status says `ready` or why it refused; answers the status.
async function dropFile(page, file, options, timeout = 60000) {
  for (const [id, value] of Object.entries(options)) {
    const kind = await page.$eval(`#${id}`, (e) => e.tagName);
    if (kind === 'SELECT') {
      await page.select(`#${id}`, value);
    } else {
      await page.$eval(`#${id}`, (e, v) => {
        e.value = v;
        e.dispatchEvent(new Event('change'));
      }, value);
    }
  }
  const input = await page.$('#picture');
  const files = Array.isArray(file) ? file : [file];
  await input.uploadFile(...files);
  return settled(page, files.map((f) => path.basename(f)).join(', '), timeout);
}

// Waits until the page has done what it was given: the status says `ready`
// or why it refused; answers the status.
async function settled(page, what, timeout = 60000) {
  try {
    await page.waitForFunction(() => {
      const status = document.getElementById('status');
      return status.textContent === 'ready' || status.classList.contains('refused');
    }, { timeout, polling: 'mutation' });
  } catch (e) {
    const shown = await page.$eval('#status', (s) => s.textContent);
    throw new Error(`${what}: the page still says "${shown}" after ${timeout} ms`);
  }
  return page.$eval('#status', (s) => s.textContent);
}

// The bytes and the name of a download the page offers: the link of that
// id, or the one a selector finds.
async function bytesOf(page, id) {
  const { name, text } = await page.evaluate(async (id) => {
    const a = document.getElementById(id) || document.querySelector(id);
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return { name: a.download, text: btoa(text) };
  }, id);
  return { name, bytes: Buffer.from(text, 'base64') };
}

// The picture the page fitted (the controls applied), as it shows it for a
// comparison: red, green, blue, alpha, 512 x 424, black below its lines.
async function fittedPicture(page) {
  const text = await page.evaluate(async () => {
    const compare = document.getElementById('compare');
    compare.checked = true;
    compare.dispatchEvent(new Event('change'));
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    compare.checked = false;
    compare.dispatchEvent(new Event('change'));
    let out = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      out += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(out);
  });
  return Buffer.from(text, 'base64');
}

module.exports = { serveFolder, launchBrowser, openPage, dropFile, settled, bytesOf, fittedPicture };
