// The page's figures in headless chromium (a bench, not a test; see
// page_bench.sh, which makes the pictures and sets the environment):
//   - how close each way of fitting comes to img2kiv: the browser's decoder
//     and resampler (what the page uses) and, if WASM_VIPS names a folder
//     with npm's wasm-vips, libvips in WebAssembly; psnr and field psnr
//     of each screen against the picture as img2kiv fits it, beside
//     img2kiv's own, and the page's fitted picture against img2kiv's (its
//     psnr, and its bias: the page's levels less img2kiv's on average),
//     with the means over the pictures and fits;
//   - the time from giving the page a 12-megapixel JPEG to `ready` (its
//     screen shown and its downloads offered; the figures follow), on
//     threads where the page is cross-origin isolated and on one thread
//     on its first visit, beside img2kiv's time for the same picture (the
//     whole run of the program, as a user waits for it), and from an
//     option change to `ready` again;
//   - what very large pictures (HUGE) do: the status, the time, and the
//     most memory the browser's processes held together.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { serveFolder, launchBrowser, openPage, dropFile, bytesOf, fittedPicture } = require('../../tests/web/page_driver.js');

const env = (name) => process.env[name];
const WORK = env('WORK');
const run = (program, args, extra = {}) =>
  execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], ...extra });

function img2kiv(picture, fit, out) {
  run(env('IMG2KIV'), ['-q', '--fit', fit, '-o', out, picture]);
  return out;
}

function figures(picture, fit, kiv, reference, fitted) {
  return JSON.parse(run(env('WEB_FIGURES'), [picture, fit, kiv, reference, ...(fitted ? [fitted] : [])]));
}

// Resident memory of the browser and every process under it, in MB.
function browserMemory(rootPid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(fields[1]), rss: Number(fields[21]) * 4096 });
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  for (const [pid, p] of parents) {
    for (let up = pid; up > 1; up = parents.get(up)?.ppid ?? 0) {
      if (up === rootPid) {
        total += p.rss;
        break;
      }
    }
  }
  return total / 1048576;
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// The page's own time from the picture given (or the option changed) to
// its first `ready`, from its performance marks.
const pageTime = (page) => page.evaluate(() => {
  const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
  return at('linpal7-ready') - at('linpal7-asked');
});

// From a page ready for a picture: its module started, as it is by the
// time anyone has chosen a file.
async function timed(page, file, options) {
  await page.waitForFunction(() => document.getElementById('capacity').textContent.includes('up to'),
                             { timeout: 30000, polling: 'mutation' });
  const status = await dropFile(page, file, options, 120000);
  return { status, ms: await pageTime(page) };
}

async function main() {
  fs.mkdirSync(WORK, { recursive: true });
  const server = await serveFolder(env('SITE'));
  const kind = env('BROWSER') || 'chromium';
  const browser = await launchBrowser(kind, env(kind.toUpperCase()), WORK);
  const outside = [];
  try {
    console.log('Fitting: the screen against the picture as img2kiv fits it, psnr and field psnr;');
    console.log('the fitted picture against img2kiv\'s, psnr and bias');
    console.log('picture            fit      img2kiv (field)    page: diff (field)   fitted           wasm-vips (diff)');
    const sums = { diff: 0, field: 0, fitted: 0, bias: 0, n: 0 };
    for (const picture of env('PICTURES').split(':')) {
      for (const fit of ['crop', 'pad', 'stretch']) {
        const name = path.basename(picture);
        const reference = img2kiv(picture, fit, path.join(WORK, 'img2kiv.KIV'));
        const page = await openPage(browser, server.url, outside);
        const status = await dropFile(page, picture, { fit }, 120000);
        if (status !== 'ready') throw new Error(`${name}: ${status}`);
        const pageKiv = path.join(WORK, 'page.KIV');
        fs.writeFileSync(pageKiv, (await bytesOf(page, 'download-kiv')).bytes);
        const fittedFile = path.join(WORK, 'page.rgba');
        fs.writeFileSync(fittedFile, await fittedPicture(page));
        await page.close();
        const browserFigures = figures(picture, fit, pageKiv, reference, fittedFile);
        let vipsText = '';
        if (env('WASM_VIPS')) {
          const fitted = path.join(WORK, 'wasm-vips.png');
          run(process.execPath, [path.join(__dirname, 'wasm_vips_fit.js'), picture, fit, fitted],
              { env: { ...process.env, NODE_PATH: env('WASM_VIPS') } });
          const vipsKiv = img2kiv(fitted, 'crop', path.join(WORK, 'wasm-vips.KIV'));
          const p = figures(picture, fit, vipsKiv, reference).page.psnr;
          vipsText = `${p.toFixed(2)} dB (${(p - browserFigures.img2kiv.psnr).toFixed(2)})`;
        }
        const mine = browserFigures.page, theirs = browserFigures.img2kiv, fitted = browserFigures.fitted;
        const diff = mine.psnr - theirs.psnr, field = mine.fieldPsnr - theirs.fieldPsnr;
        Object.assign(sums, { diff: sums.diff + diff, field: sums.field + field, fitted: sums.fitted + fitted.psnr,
                              bias: sums.bias + fitted.bias, n: sums.n + 1 });
        console.log(`${name.padEnd(18)} ${fit.padEnd(8)} ${theirs.psnr.toFixed(2)} (${theirs.fieldPsnr.toFixed(2)}) dB  ` +
                    `${diff.toFixed(2).padStart(5)} (${field.toFixed(2).padStart(5)}) dB    ` +
                    `${fitted.psnr.toFixed(2)} dB ${fitted.bias.toFixed(3).padStart(6)}   ${vipsText}` +
                    (browserFigures.rules === 'ok' ? '' : `  RULES: ${browserFigures.rules}`));
      }
    }
    console.log(`mean                         page ${(sums.diff / sums.n).toFixed(2)} (${(sums.field / sums.n).toFixed(2)}) dB, ` +
                `fitted ${(sums.fitted / sums.n).toFixed(2)} dB, bias ${(sums.bias / sums.n).toFixed(3)}`);

    // Each run in turn: the page served by its service worker (the pages
    // above visited it first), cross-origin isolated, on one thread a
    // core; the page's first visit from an origin never visited (a server
    // of its own), not isolated, on one thread; and img2kiv. Side by side,
    // as the machine's load goes.
    const twelve = env('TWELVE_MP');
    const shown = [], again = [], alone = [], img2kivTimes = [];
    let threads = '', oneThread = '';
    for (let i = 0; i < 5; ++i) {
      const page = await openPage(browser, server.url, outside);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null,
                                 { timeout: 30000, polling: 100 });
      const first = await timed(page, twelve, {});
      if (first.status !== 'ready') throw new Error(`12 MP: ${first.status}`);
      threads = await page.$eval('#threads', (e) => e.textContent);
      shown.push(first.ms);
      await page.select('#dither', 'none');
      await page.waitForFunction(() => document.getElementById('status').textContent === 'ready',
                                 { polling: 'mutation' });
      again.push(await pageTime(page));
      await page.close();

      const own = await serveFolder(env('SITE'));
      const firstVisit = await openPage(browser, own.url, outside);
      const single = await timed(firstVisit, twelve, {});
      if (single.status !== 'ready') throw new Error(`12 MP on one thread: ${single.status}`);
      oneThread = await firstVisit.$eval('#threads', (e) => e.textContent);
      alone.push(single.ms);
      await firstVisit.close();
      own.close();

      const start = process.hrtime.bigint();
      img2kiv(twelve, 'crop', path.join(WORK, 'twelve.KIV'));
      img2kivTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    const times = (values) => `${values.map((t) => t.toFixed(0)).join(', ')} ms (median ${median(values).toFixed(0)} ms)`;
    console.log(`\n12-megapixel JPEG (${path.basename(twelve)}), 5 runs in ${kind}, each beside the others:`);
    console.log(`the page isolated ("${threads}"): ready after ${times(shown)}; ` +
                `an option change ready again after median ${median(again).toFixed(0)} ms`);
    console.log(`its first visit ("${oneThread}"): ready after ${times(alone)}`);
    console.log(`img2kiv for the same picture: ${times(img2kivTimes)}; the page takes ` +
                `${(median(shown) / median(img2kivTimes)).toFixed(2)} times as long isolated, ` +
                `${(median(alone) / median(img2kivTimes)).toFixed(2)} on its first visit`);

    for (const huge of (env('HUGE') || '').split(':').filter(Boolean)) {
      const pid = browser.process().pid;
      const before = browserMemory(pid);
      let peak = before;
      const sampler = setInterval(() => { peak = Math.max(peak, browserMemory(pid)); }, 50);
      const page = await openPage(browser, server.url, outside);
      const result = await timed(page, huge, {});
      clearInterval(sampler);
      const alive = await page.evaluate(() => 1 + 1).then(() => 'the tab still answers', () => 'the tab is gone');
      console.log(`\n${path.basename(huge)}: "${result.status}" after ${result.ms.toFixed(0)} ms; ` +
                  `browser memory ${before.toFixed(0)} MB before, at most ${peak.toFixed(0)} MB; ${alive}`);
      await page.close();
    }
    console.log(`\nrequests of the page beyond 127.0.0.1: ${outside.length ? outside.join(', ') : 'none'}` +
                `; the browser's own, refused by the trap: ${browser.outside.length}`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
