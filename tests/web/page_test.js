// The page in real browsers: Debian's chromium and firefox-esr, headless,
// driven by puppeteer-core (Firefox over WebDriver BiDi), the built page
// served by this test on 127.0.0.1 with the network cut off. Every case
// runs in both. Each drops files on the page as a user would and judges
// what it offers with the project's own programs:
//   - a screen-wide PNG gives img2kiv's KIV byte for byte (with several
//     options, the dither's strength among them, and one whose gAMA and
//     cHRM chunks neither applies), the canvas shows the
//     screen as kiv2bmp draws it, whole and each field alone, and the
//     figures, shown after the screen, are img2kiv's;
//   - with the picture controls too, the same bytes as img2kiv's;
//   - a JPEG, and one stored turned with an EXIF orientation, convert, keep
//     the format's rules and come as close to the photo as img2kiv's KIV
//     (its field psnr never more than 0.25 dB below img2kiv's), fitted as
//     img2kiv fits them (within 45 dB of its fitted picture, no more than a
//     quarter of a level darker or lighter on average);
//     so do the JPEG cut at its top with the controls, grey only without
//     saturation, a portrait the fit enlarges, and a screen-wide picture
//     padded (fitted to 424 lines, with bars, as img2kiv --fit pad does);
//     so do the tall JPEG cut at its bottom, and a progressive JPEG whose
//     sides its shrink on decode does not divide, cut in the middle, at
//     its left and at its right;
//   - a text file named .jpg is refused with its reason and no download,
//     and so is a picture too thin to crop, in img2kiv's words; one named
//     .png added after a good picture shows nothing of the good one in its
//     place, and clearing the list leaves nothing of either; a picture over
//     the page's limit is refused in megapixels;
//   - the cartridge is kiv2rom's for the page's KIV file, and for three
//     pictures, reordered, kiv2rom's slideshow of their KIV files (the
//     first one's way up, the last one's down and a drag onto its own
//     place change nothing); 38 get kiv2rom's words instead; two pictures
//     dropped at once are both converted; a second choice adds to the list;
//   - the verdict is a sentence; the comparison shows the photo instead of
//     the screen; zoom enlarges the screen with sharp pixels; reset brings
//     back img2kiv's defaults; a 390-pixel-wide window keeps the screen's
//     shape, and with long names in the list it never scrolls sideways,
//     every control whole and the whole screen in view above the controls;
//   - its first visit converts on one thread, and once its service worker
//     serves it, cross-origin isolated, on one thread a core, both giving
//     img2kiv's KIV byte for byte;
//   - once visited, the page reloads and converts with its server gone; its
//     manifest names it and its icons.
//
//   node page_test.js   (settings in the environment, set by CTest)
//     SITE, WORK, FIXTURES, PHOTOS, IMG2KIV, KIV2ROM, KIV2BMP, WEB_FIGURES,
//     CHROMIUM, FIREFOX; and LINPAL7_WEB_SCREENSHOT, if set, the PNG file to
//     save a picture of the page in (the README's: docs/web-page.png).
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { serveFolder, launchBrowser, openPage, dropFile, settled, bytesOf, fittedPicture } = require('./page_driver.js');

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`page_test.js: set ${name}`);
  return value;
};
const SITE = env('SITE');
const WORK = env('WORK');
const FIXTURES = env('FIXTURES');
const PHOTOS = env('PHOTOS');

function run(program, args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// img2kiv's arguments for the page's options (a dithering only for the
// fidelity engine, as img2kiv takes it; the crop and the picture controls
// under the same names as the page's). The page's crop, its first choice,
// takes a screen-wide picture as it is, as img2kiv does when no --fit is
// given.
const PICTURE_OPTIONS = ['crop-at', 'brightness', 'contrast', 'gamma', 'saturation'];
const FIDELITY_OPTIONS = ['dither', 'dither-strength'];
function pictureArgs(options) {
  return PICTURE_OPTIONS.filter((name) => options[name] !== undefined)
    .flatMap((name) => [`--${name}`, options[name]]);
}

function img2kivArgs(options, screenWide = false) {
  const args = ['--engine', options.engine || 'fidelity'];
  if (!screenWide) args.push('--fit', options.fit || 'crop');
  for (const name of FIDELITY_OPTIONS) {
    if (options[name] !== undefined) args.push(`--${name}`, options[name]);
  }
  return [...args, ...pictureArgs(options)];
}

// img2kiv's KIV (written to `out` too), and its --psnr figures if asked
// for, for a picture; each made once, whichever browser asks for it again
// (under the sanitizers one run of img2kiv takes seconds).
const img2kivRuns = new Map();
function img2kivRun(picture, options, out, screenWide, withFigures = false) {
  const args = [...img2kivArgs(options, screenWide), '-o', out, picture];
  const key = JSON.stringify(args.filter((a) => a !== out));
  let made = img2kivRuns.get(key);
  if (!made || (withFigures && made.figures === null)) {
    const figures = run(env('IMG2KIV'), [withFigures ? '--psnr' : '-q', ...args]);
    made = { kiv: fs.readFileSync(out), figures: withFigures ? figures : null };
    img2kivRuns.set(key, made);
  }
  fs.writeFileSync(out, made.kiv);
  return made;
}

function img2kivOf(picture, options, out, screenWide = false) {
  return img2kivRun(picture, options, out, screenWide).kiv;
}

// The screen kiv2bmp draws for a KIV file (or one field alone), as red,
// green, blue, alpha rows top first (its bitmap is 24-bit, rows of 1536
// bytes, bottom-up for a positive height).
function kiv2bmpScreen(kiv, work, field) {
  const kivPath = path.join(work, 'screen-check.KIV');
  const bmpPath = path.join(work, 'screen-check.bmp');
  fs.writeFileSync(kivPath, kiv);
  run(env('KIV2BMP'), [...(field === undefined ? [] : ['--field', String(field)]), kivPath, bmpPath]);
  const bmp = fs.readFileSync(bmpPath);
  const offset = bmp.readUInt32LE(10), width = bmp.readInt32LE(18), height = bmp.readInt32LE(22);
  assert.equal(width, 512);
  const lines = Math.abs(height);
  const rgba = Buffer.alloc(512 * lines * 4);
  for (let y = 0; y < lines; ++y) {
    const row = offset + (height > 0 ? lines - 1 - y : y) * 512 * 3;
    for (let x = 0; x < 512; ++x) {
      rgba[(y * 512 + x) * 4] = bmp[row + 3 * x + 2];
      rgba[(y * 512 + x) * 4 + 1] = bmp[row + 3 * x + 1];
      rgba[(y * 512 + x) * 4 + 2] = bmp[row + 3 * x];
      rgba[(y * 512 + x) * 4 + 3] = 255;
    }
  }
  return rgba;
}

async function canvasPixels(page) {
  const text = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let out = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      out += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(out);
  });
  return Buffer.from(text, 'base64');
}

// Screen-wide pictures: the page's KIV is img2kiv's, byte for byte, with
// the picture controls too (the page applies them with img2kiv's
// arithmetic).
const GAMMA_PNG = path.join(WORK, 'gamma-chunks.png');
const SAME_AS_IMG2KIV = [
  { picture: path.join(PHOTOS, 'chelsea.png'), options: {} },
  // gAMA and cHRM, as ImageMagick writes them: not applied, on the page as
  // in img2kiv.
  { picture: GAMMA_PNG, options: {} },
  { picture: path.join(PHOTOS, 'coffee.png'), options: { engine: 'classic' } },
  { picture: path.join(PHOTOS, 'rocket.png'), options: { dither: 'none' } },
  { picture: path.join(PHOTOS, 'ihc.png'), options: { 'dither-strength': '40' } },
  {
    picture: path.join(PHOTOS, 'chelsea.png'),
    options: { brightness: '-12', contrast: '135', gamma: '1.3', saturation: '160' },
  },
];

// JPEGs the page fits itself, as close to the photo as img2kiv's KIV: the
// photo; the same photo stored turned a quarter left with EXIF orientation
// 6 (turn right to show), which must come out upright as img2kiv shows it;
// a picture taller than the screen (the photo turned a quarter and
// enlarged to 636 x 1536, stored upright) cut at its top, lightened, with
// no colour left, which must show grey only; the photo turned a quarter,
// 530 x 1280, which the crop enlarges by 1.1; and a screen-wide 512 x 300
// picture padded, which fills 343 of 424 lines, bars of 40 and 41 lines
// above and below.
// How close a JPEG the page fits comes to img2kiv's: its screens' field
// psnr on average no more than 0.25 dB below (what the page promises), and
// no single one more than 0.5 dB below (one photo's field psnr moves by up
// to 0.45 dB when its fitted picture changes by an unbiased level here and
// there, so a single case judges the fit only with that room); its fitted
// picture within 45 dB of img2kiv's and a quarter of a level of its
// brightness (the canvas's shrink, which drops every fraction, left
// Firefox's 35 to 47 dB apart and 0.1 to 0.45 of a level darker).
const FIELD_PSNR_BELOW = 0.25;
const ONE_FIELD_PSNR_BELOW = 0.5;
const FITTED_PSNR = 45;
const FITTED_BIAS = 0.25;
const CLOSE_TO_IMG2KIV = [
  { name: 'photo.jpg', options: {} },
  { name: 'photo-turned.jpg', options: {} },
  { name: 'tall.jpg', options: { 'crop-at': 'top', saturation: '0', brightness: '10' }, grey: true },
  { name: 'portrait.jpg', options: {} },
  { name: 'wide.jpg', options: { fit: 'pad' }, bars: [40, 41] },
  { name: 'tall.jpg', options: { 'crop-at': 'bottom' } },
  // 1603 x 851, progressive: decoded shrunk by 2 for img2kiv, 801 x 425
  // (libvips rounds down), at each crop place across.
  { name: 'odd.jpg', options: {} },
  { name: 'odd.jpg', options: { 'crop-at': 'left' } },
  { name: 'odd.jpg', options: { 'crop-at': 'right' } },
];

// The figures img2kiv prints with --psnr ("x.png: psnr 25.03 dB", ...),
// as {name: value}; the page's details hold the same lines without the
// file's name.
function figuresIn(text) {
  const figures = {};
  for (const m of text.matchAll(/(psnr|blurred psnr|field psnr|flicker) (inf|-?[0-9.]+)/g)) {
    figures[m[1]] = m[2] === 'inf' ? Infinity : Number(m[2]);
  }
  return figures;
}

// The figures once the page has measured them (they follow the screen).
async function pageFigures(page) {
  await page.waitForFunction(() => document.getElementById('figures').textContent !== '',
                             { timeout: 30000, polling: 'mutation' });
  return page.$eval('#figures', (e) => e.textContent);
}

// A PNG of width x height black pixels, a few KB however large (grey, one
// bit a pixel, every row filtered alike).
function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A PNG with a gamma of 1/1.8 and another white point and primaries than
// sRGB's, in chunks after its header: a browser that applied them would
// show it lighter and in other colours.
function withGammaChunks(png) {
  const gamma = Buffer.alloc(4);
  gamma.writeUInt32BE(55556);
  const chromaticities = Buffer.alloc(32);
  [31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000].forEach((v, i) => chromaticities.writeUInt32BE(v, 4 * i));
  const headerEnd = 8 + 12 + png.readUInt32BE(8);
  return Buffer.concat([png.subarray(0, headerEnd), pngChunk('gAMA', gamma),
                        pngChunk('cHRM', chromaticities), png.subarray(headerEnd)]);
}

function blackPng(width, height) {
  const chunk = pngChunk;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1;  // bit depth
  header[9] = 0;  // grey
  const rows = Buffer.alloc((1 + Math.ceil(width / 8)) * height);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The canvas's size on the page, in CSS pixels.
const canvasBox = (page) => page.$eval('#screen', (c) => {
  const box = c.getBoundingClientRect();
  return { width: box.width, height: box.height, rendering: getComputedStyle(c).imageRendering };
});

// What the page's options hold, by id.
const OPTION_IDS = ['fit', 'crop-at', 'engine', 'dither', 'dither-strength', 'brightness', 'contrast',
                    'gamma', 'saturation'];
const optionValues = (page) => page.evaluate((ids) =>
  Object.fromEntries(ids.map((id) => [id, document.getElementById(id).value])), OPTION_IDS);
// img2kiv's defaults, as the page names them.
const IMG2KIV_DEFAULTS = {
  fit: 'crop', 'crop-at': 'centre', engine: 'fidelity', dither: 'diffuse', 'dither-strength': '100',
  brightness: '0', contrast: '100', gamma: '1', saturation: '100',
};

const BROWSERS = [['chromium', 'CHROMIUM'], ['firefox', 'FIREFOX']];

async function main() {
  fs.rmSync(WORK, { recursive: true, force: true });
  fs.mkdirSync(WORK, { recursive: true });
  fs.writeFileSync(GAMMA_PNG, withGammaChunks(fs.readFileSync(path.join(PHOTOS, 'coffee.png'))));
  const server = await serveFolder(SITE);
  let failures = 0;
  for (const [kind, variable] of BROWSERS) {
    failures += await runCases(kind, env(variable), server);
  }
  server.close();
  if (failures > 0) {
    console.log(`${failures} case(s) failed`);
    process.exit(1);
  }
}

// Every case in one browser; answers how many failed.
async function runCases(kind, executable, server) {
  const work = path.join(WORK, kind);
  fs.mkdirSync(work, { recursive: true });
  const browser = await launchBrowser(kind, executable, work);
  const outside = [];
  let failures = 0;
  const check = async (name, body) => {
    try {
      await body();
      console.log(`ok   ${kind}: ${name}`);
    } catch (e) {
      ++failures;
      console.log(`FAIL ${kind}: ${name}\n${e.stack || e}`);
    }
  };
  const chelsea = path.join(PHOTOS, 'chelsea.png');
  try {
    for (const { picture, options } of SAME_AS_IMG2KIV) {
      const name = `${path.basename(picture)} ${JSON.stringify(options)} gives img2kiv's KIV and figures`;
      await check(name, async () => {
        const page = await openPage(browser, server.url, outside);
        const status = await dropFile(page, picture, options);
        assert.equal(status, 'ready');
        const kiv = await bytesOf(page, 'download-kiv');
        assert.equal(kiv.name, path.basename(picture).replace(/\.[^.]*$/, '') + '.KIV');
        const out = path.join(work, 'img2kiv.KIV');
        const made = img2kivRun(picture, options, out, true, true);
        const expected = made.kiv;
        assert.ok(kiv.bytes.equals(expected), 'the KIV files differ');
        // What the canvas shows is the screen kiv2bmp draws, the frame
        // and each field alone.
        assert.ok((await canvasPixels(page)).equals(kiv2bmpScreen(kiv.bytes, work)),
                  'the canvas is not the screen');
        for (const field of [0, 1]) {
          await page.select('#view', String(field));
          assert.ok((await canvasPixels(page)).equals(kiv2bmpScreen(kiv.bytes, work, field)),
                    `the canvas is not field ${field} alone`);
        }
        // The figures, measured after the screen is shown, are img2kiv's.
        const mine = figuresIn(await pageFigures(page));
        const theirs = figuresIn(made.figures);
        assert.deepEqual(Object.keys(mine), ['psnr', 'blurred psnr', 'field psnr', 'flicker']);
        for (const [figure, value] of Object.entries(theirs)) {
          assert.ok(Math.abs(mine[figure] - value) <= 0.01, `${figure}: page ${mine[figure]}, img2kiv ${value}`);
        }
        await page.close();
      });
    }

    let photoKiv = null;
    const fieldPsnrBelow = [];
    for (const { name, options, grey, bars } of CLOSE_TO_IMG2KIV) {
      await check(`${name} ${JSON.stringify(options)} converts, keeps the rules and is as close to the photo as img2kiv`, async () => {
        const picture = path.join(FIXTURES, name);
        const page = await openPage(browser, server.url, outside);
        assert.equal(await dropFile(page, picture, options), 'ready');
        const kiv = await bytesOf(page, 'download-kiv');
        const pageKiv = path.join(work, name + '.page.KIV');
        const img2kivKiv = path.join(work, name + '.img2kiv.KIV');
        const fitted = path.join(work, name + '.page.rgba');
        fs.writeFileSync(pageKiv, kiv.bytes);
        fs.writeFileSync(fitted, await fittedPicture(page));
        img2kivOf(picture, options, img2kivKiv);
        const figures = JSON.parse(run(env('WEB_FIGURES'), [picture, options.fit || 'crop', pageKiv, img2kivKiv, fitted, ...pictureArgs(options)]));
        const { page: mine, img2kiv: theirs } = figures;
        console.log(`     page psnr ${mine.psnr} (field ${mine.fieldPsnr}) dB, img2kiv ${theirs.psnr} ` +
                    `(field ${theirs.fieldPsnr}) dB; fitted ${figures.fitted.psnr} dB apart, bias ${figures.fitted.bias}`);
        assert.equal(figures.rules, 'ok');
        assert.ok(Math.abs(mine.psnr - theirs.psnr) <= 0.5, `psnr ${mine.psnr} dB against img2kiv's ${theirs.psnr} dB`);
        fieldPsnrBelow.push(theirs.fieldPsnr - mine.fieldPsnr);
        assert.ok(mine.fieldPsnr >= theirs.fieldPsnr - ONE_FIELD_PSNR_BELOW,
                  `field psnr ${mine.fieldPsnr} dB against img2kiv's ${theirs.fieldPsnr} dB`);
        assert.ok(figures.fitted.psnr >= FITTED_PSNR, `the fitted picture is ${figures.fitted.psnr} dB from img2kiv's`);
        assert.ok(Math.abs(figures.fitted.bias) <= FITTED_BIAS,
                  `the fitted picture is ${figures.fitted.bias} of a level off img2kiv's on average`);
        if (grey) {
          const screen = await canvasPixels(page);
          let coloured = 0;
          for (let i = 0; i < screen.length; i += 4) {
            if (screen[i] !== screen[i + 1] || screen[i] !== screen[i + 2]) ++coloured;
          }
          assert.equal(coloured, 0, `${coloured} pixels of colour on a screen with no saturation`);
        }
        if (bars) {
          // Each line of the bars one colour (the diffusion may carry into
          // the first lines below the picture, as on img2kiv's screen), and
          // the picture's first and last lines not.
          const screen = await canvasPixels(page);
          const oneColour = (y) => {
            const line = screen.subarray(y * 512 * 4, (y + 1) * 512 * 4);
            return line.every((value, i) => value === line[i % 4]);
          };
          const below = 424 - bars[1];
          for (let y = 0; y < 424; ++y) {
            if (y < bars[0] || y >= below + 3) assert.ok(oneColour(y), `line ${y} is not a bar`);
          }
          assert.ok(!oneColour(bars[0]) && !oneColour(below - 1), 'the picture is not between the bars');
        }
        if (name !== 'photo.jpg') {
          await page.close();
          return;
        }
        photoKiv = { page, pageKiv };
        if (process.env.LINPAL7_WEB_SCREENSHOT && kind === 'chromium') {
          await pageFigures(page);
          await page.screenshot({ path: process.env.LINPAL7_WEB_SCREENSHOT });
          console.log(`     saved ${process.env.LINPAL7_WEB_SCREENSHOT}`);
        }
      });
    }

    await check('the JPEGs it fits are on average within 0.25 dB of img2kiv\'s field psnr', async () => {
      assert.equal(fieldPsnrBelow.length, CLOSE_TO_IMG2KIV.length, 'a case above failed before its figures');
      const mean = fieldPsnrBelow.reduce((sum, d) => sum + d, 0) / fieldPsnrBelow.length;
      console.log(`     field psnr on average ${mean.toFixed(3)} dB below img2kiv's`);
      assert.ok(mean <= FIELD_PSNR_BELOW, `on average ${mean.toFixed(3)} dB below img2kiv's`);
    });

    await check("the cartridge is kiv2rom's for the page's KIV", async () => {
      assert.ok(photoKiv, 'no KIV file from the JPEG case');
      const rom = await bytesOf(photoKiv.page, 'download-rom');
      assert.equal(rom.name, 'photo.rom');
      const romPath = path.join(work, 'photo.rom');
      run(env('KIV2ROM'), ['-o', romPath, photoKiv.pageKiv]);
      assert.ok(rom.bytes.equals(fs.readFileSync(romPath)), 'the cartridges differ');
      await photoKiv.page.close();
    });

    await check("three pictures, reordered, give kiv2rom's slideshow of their KIV files", async () => {
      const pictures = ['chelsea.png', 'coffee.png', 'rocket.png'].map((name) => path.join(PHOTOS, name));
      const page = await openPage(browser, server.url, outside);
      assert.equal(await dropFile(page, pictures, {}), 'ready');
      // The first one down a place, the last one dragged to the top:
      // rocket, coffee, chelsea.
      // (Clicked in the page: the list is drawn anew as answers come in.)
      await page.$eval('#pictures li:nth-child(1) button[title="down"]', (b) => b.click());
      assert.equal(await settled(page, 'the list moved'), 'ready');
      await page.$$eval('#pictures li', (items) => {
        const data = new DataTransfer();
        items[2].dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
        items[0].dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      });
      assert.equal(await settled(page, 'the list dragged'), 'ready');
      const names = await page.$$eval('#pictures .name', (spans) => spans.map((s) => s.textContent));
      assert.deepEqual(names, ['rocket.png', 'coffee.png', 'chelsea.png']);
      // The list's ends: the first one's way up and the last one's way
      // down are shut, and pressed anyway (or a picture dragged onto its
      // own place) leave the order and the cartridge as they are.
      await page.waitForFunction(() => document.getElementById('download-rom').getAttribute('href') !== null,
                                 { timeout: 60000 });
      const ends = await page.evaluate(() => {
        const look = () => ({
          rom: document.getElementById('download-rom').getAttribute('href'),
          names: [...document.querySelectorAll('#pictures .name')].map((s) => s.textContent),
        });
        const before = look();
        const up = document.querySelector('#pictures li:first-child button[title="up"]');
        const down = document.querySelector('#pictures li:last-child button[title="down"]');
        const shut = [up.disabled, down.disabled];
        for (const b of [up, down]) {
          b.disabled = false;
          b.click();
        }
        const middle = document.querySelectorAll('#pictures li')[1];
        const data = new DataTransfer();
        middle.dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
        middle.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
        return { before, shut, after: look() };
      });
      assert.deepEqual(ends.shut, [true, true], 'the ends of the list can be moved past');
      assert.deepEqual(ends.after, ends.before, 'a move past an end, or onto its own place, changed the list');
      const kivs = [];
      for (let i = 1; i <= 3; ++i) {
        const kiv = await bytesOf(page, `#pictures li:nth-child(${i}) a.kiv`);
        assert.equal(kiv.name, names[i - 1].replace('.png', '.KIV'));
        kivs.push(path.join(work, `slide-${i}.KIV`));
        fs.writeFileSync(kivs.at(-1), kiv.bytes);
      }
      const rom = await bytesOf(page, 'download-rom');
      assert.equal(rom.name, 'rocket.rom');
      const romPath = path.join(work, 'slideshow.rom');
      run(env('KIV2ROM'), ['-o', romPath, ...kivs]);
      assert.ok(rom.bytes.equals(fs.readFileSync(romPath)), "the cartridge is not kiv2rom's");
      // How many fit, as kiv2rom says it.
      assert.match(await page.$eval('#capacity', (e) => e.textContent), /up to 37 pictures/);
      await page.close();
    });

    await check("38 pictures get kiv2rom's words and no cartridge", async () => {
      const kiv = path.join(work, 'one.KIV');
      img2kivOf(chelsea, { engine: 'classic' }, kiv, true);
      let words = '';
      try {
        execFileSync(env('KIV2ROM'), ['-o', path.join(work, 'too-many.rom'), ...Array(38).fill(kiv)],
                     { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      } catch (e) {
        words = e.stderr;
      }
      const said = /38 pictures do not fit in a cartridge: 37 fit in its 4 MB/;
      assert.match(words, said, 'kiv2rom says otherwise');
      const pictures = [];
      for (let i = 1; i <= 38; ++i) {
        pictures.push(path.join(work, `many-${String(i).padStart(2, '0')}.png`));
        fs.copyFileSync(chelsea, pictures.at(-1));
      }
      const page = await openPage(browser, server.url, outside);
      assert.equal(await dropFile(page, pictures, { engine: 'classic' }, 120000), 'ready');
      assert.equal(await page.$$eval('#pictures a.kiv', (links) => links.length), 38);
      assert.equal(await page.$eval('#download-rom', (a) => a.getAttribute('href')), null);
      assert.match(await page.$eval('#capacity', (e) => e.textContent), said);
      // One out: the 37 left fit.
      await page.$eval('#pictures li:nth-child(38) button[title="remove"]', (b) => b.click());
      assert.equal(await settled(page, 'one out'), 'ready');
      // The status says 'ready' already before the 37 are put together: wait
      // for the cartridge's link, not the status.
      await page.waitForFunction(
        () => document.getElementById('download-rom').getAttribute('href') !== null,
        { timeout: 60000 });
      const rom = await bytesOf(page, 'download-rom');
      assert.equal(rom.bytes.length, 4 * 1024 * 1024);
      await page.close();
    });

    await check('two pictures dropped on the page are listed and converted, each KIV offered', async () => {
      const page = await openPage(browser, server.url, outside);
      const files = ['retina.png', 'coffee.png'].map((name) =>
        ({ name, base64: fs.readFileSync(path.join(PHOTOS, name)).toString('base64') }));
      await page.waitForFunction(() => document.getElementById('capacity').textContent.includes('up to'),
                                 { timeout: 30000, polling: 'mutation' });
      await page.evaluate((files) => {
        const data = new DataTransfer();
        for (const { name, base64 } of files) {
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          data.items.add(new File([bytes], name, { type: 'image/png' }));
        }
        document.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      }, files);
      assert.equal(await settled(page, 'the drop'), 'ready');
      const names = await page.$$eval('#pictures .name', (spans) => spans.map((s) => s.textContent));
      assert.deepEqual(names, ['retina.png', 'coffee.png']);
      for (let i = 1; i <= 2; ++i) {
        const kiv = await bytesOf(page, `#pictures li:nth-child(${i}) a.kiv`);
        const expected = img2kivOf(path.join(PHOTOS, names[i - 1]), {}, path.join(work, 'dropped.KIV'), true);
        assert.ok(kiv.bytes.equals(expected), `${names[i - 1]}: not img2kiv's KIV`);
      }
      assert.equal((await bytesOf(page, 'download-rom')).name, 'retina.rom');
      await page.close();
    });

    await check('a text file named .jpg is refused with its reason and no download', async () => {
      const page = await openPage(browser, server.url, outside);
      const status = await dropFile(page, path.join(FIXTURES, 'not-a-picture.jpg'), {});
      assert.match(status, /^not-a-picture\.jpg: not a picture the page reads/);
      for (const id of ['download-kiv', 'download-rom']) {
        assert.equal(await page.$eval(`#${id}`, (a) => a.getAttribute('href')), null, `${id} has a file`);
      }
      await page.close();
    });

    await check('a good picture, then a text file named .png added: nothing of the good one in its place; cleared, nothing of either', async () => {
      const page = await openPage(browser, server.url, outside);
      assert.equal(await dropFile(page, chelsea, {}), 'ready');
      await pageFigures(page);
      const text = path.join(work, 'not-a-picture.png');
      fs.copyFileSync(path.join(FIXTURES, 'not-a-picture.jpg'), text);
      assert.match(await dropFile(page, text, {}), /^not-a-picture\.png: not a picture the page reads/);
      const look = () => page.evaluate(() => ({
        figures: document.getElementById('figures').textContent,
        verdict: document.getElementById('verdict').textContent,
        kiv: [document.getElementById('download-kiv').textContent,
              document.getElementById('download-kiv').getAttribute('href')],
        names: [...document.querySelectorAll('#pictures .name')].map((s) => s.textContent),
        listed: [...document.querySelectorAll('#pictures a.kiv')].map((a) => a.download),
        links: [...document.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.download]),
        text: document.body.innerText,
      }));
      // The refused one is shown: no figures, no verdict, no KIV file; the
      // good one stays listed with its own.
      const shown = await look();
      assert.equal(shown.figures, '');
      assert.equal(shown.verdict, '');
      assert.deepEqual(shown.kiv, ['KIV file', null]);
      assert.deepEqual(shown.names, ['chelsea.png', 'not-a-picture.png']);
      assert.deepEqual(shown.listed, ['chelsea.KIV']);
      assert.ok((await canvasPixels(page)).every((v) => v === 0), 'the screen still shows chelsea');
      // Cleared: the page names neither and offers nothing.
      await page.click('#clear');
      await page.waitForFunction(() => document.getElementById('status').textContent === 'choose a picture',
                                 { timeout: 30000, polling: 'mutation' });
      const left = await look();
      assert.deepEqual(left.names, []);
      assert.ok(!left.text.includes('chelsea') && !left.text.includes('not-a-picture'),
                'the page still names a picture');
      for (const [words, href, name] of left.links) {
        assert.equal(href, null, `a download is left: ${words}`);
        assert.ok(!`${words} ${name}`.includes('chelsea'), `a link keeps an old name: ${words}`);
      }
      assert.ok(await page.$eval('#clear', (b) => b.hidden), 'an empty list offers to clear it');
      await page.close();
    });

    await check('a picture over the page\'s limit is refused in megapixels, pointing at img2kiv', async () => {
      const huge = path.join(work, 'huge.png');
      fs.writeFileSync(huge, blackPng(12000, 9000));
      const page = await openPage(browser, server.url, outside);
      const status = await dropFile(page, huge, {});
      assert.match(status, /^huge\.png: 12000 × 9000 pixels \(108\.0 megapixels\) is more than the page takes, 100 megapixels; img2kiv converts it/);
      await page.close();
    });

    await check('the verdict is a sentence; compare, zoom and reset change what they should', async () => {
      const page = await openPage(browser, server.url, outside);
      const options = { engine: 'classic', brightness: '15', gamma: '1.4', fit: 'stretch' };
      assert.equal(await dropFile(page, chelsea, options), 'ready');
      await pageFigures(page);
      const verdict = await page.$eval('#verdict', (e) => e.textContent);
      assert.match(verdict, /^[A-Z][a-z ,:;()]+\.$/, `verdict "${verdict}"`);
      assert.ok(await page.$eval('#details', (d) => !d.open), 'the figures are not tucked under details');

      // Before and after: the photo instead of the screen, and back.
      const kiv = await bytesOf(page, 'download-kiv');
      const screen = kiv2bmpScreen(kiv.bytes, work);
      assert.ok((await canvasPixels(page)).equals(screen), 'the canvas is not the screen');
      await page.click('#compare');
      const photo = await canvasPixels(page);
      assert.ok(!photo.equals(screen), 'compare left the screen as it was');
      let differ = 0;
      for (let i = 0; i < photo.length; ++i) if (Math.abs(photo[i] - screen[i]) > 40) ++differ;
      assert.ok(differ < photo.length / 20, `the photo is not the picture the screen shows (${differ} values far off)`);
      await page.click('#compare');
      assert.ok((await canvasPixels(page)).equals(screen), 'compare off did not bring the screen back');

      // Zoom: twice and four times as large, pixels sharp.
      const one = await canvasBox(page);
      for (const zoom of [2, 4]) {
        await page.select('#zoom', String(zoom));
        const box = await canvasBox(page);
        assert.ok(Math.abs(box.width - zoom * one.width) <= 1 && Math.abs(box.height - zoom * one.height) <= 1,
                  `zoom ${zoom}: ${box.width} x ${box.height} from ${one.width} x ${one.height}`);
        assert.equal(box.rendering, 'pixelated');
      }
      await page.select('#zoom', '1');
      assert.deepEqual(await canvasBox(page), one);

      // Reset: img2kiv's defaults, and the KIV img2kiv makes with them.
      assert.notDeepEqual(await optionValues(page), IMG2KIV_DEFAULTS);
      await page.click('#reset');
      assert.equal(await settled(page, 'reset'), 'ready');
      assert.deepEqual(await optionValues(page), IMG2KIV_DEFAULTS);
      const reset = await bytesOf(page, 'download-kiv');
      assert.ok(reset.bytes.equals(img2kivOf(chelsea, {}, path.join(work, 'defaults.KIV'), true)),
                "after reset the KIV is not img2kiv's with its defaults");
      await page.close();
    });

    await check('at a 390-pixel-wide window the screen keeps its shape', async () => {
      const page = await openPage(browser, server.url, outside);
      await page.setViewport({ width: 390, height: 844 });
      const box = await canvasBox(page);
      const shape = (512 * 8 / 7) / 424;
      assert.ok(box.width <= 390, `the screen is ${box.width} pixels wide`);
      assert.ok(Math.abs(box.width / box.height / shape - 1) <= 0.02,
                `${box.width} x ${box.height}, not the screen's shape`);
      await page.close();
    });

    await check('at 390 pixels wide, long names: no sideways scroll, every control whole, the screen in view above the controls; a second choice adds to the list', async () => {
      const page = await openPage(browser, server.url, outside);
      await page.setViewport({ width: 390, height: 844 });
      // What a phone shows: how wide the page is against the window, what
      // sticks out of it, the menus narrower than their longest choice, and
      // where the screen and the controls are (from the page's top).
      const layout = () => page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const name = (e) => e.id || e.className || e.tagName.toLowerCase();
        const outside = [];
        for (const e of document.querySelectorAll('body *')) {
          const box = e.getBoundingClientRect();
          if (box.width === 0 && box.height === 0) continue;
          if (box.left < -0.5 || box.right > width + 0.5) outside.push(`${name(e)}: ${box.left} to ${box.right}`);
        }
        const cut = [];
        for (const menu of document.querySelectorAll('select')) {
          const free = menu.cloneNode(true);
          free.style.cssText = 'position: absolute; left: 0; top: 0; width: auto; max-width: none; visibility: hidden';
          document.body.append(free);
          const whole = free.getBoundingClientRect().width;
          free.remove();
          const box = menu.getBoundingClientRect();
          if (box.width < whole - 0.5) cut.push(`${menu.id}: ${box.width} of ${whole}`);
        }
        const top = (selector) => document.querySelector(selector).getBoundingClientRect().top + scrollY;
        const screen = document.getElementById('screen').getBoundingClientRect();
        return {
          width, scrolled: document.documentElement.scrollWidth, outside, cut,
          screenBottom: screen.bottom + scrollY, window: innerHeight, controls: top('.options'),
        };
      });
      const judge = (what, l) => {
        assert.ok(l.scrolled <= l.width, `${what}: the page is ${l.scrolled} pixels wide in a window of ${l.width}`);
        assert.deepEqual(l.outside, [], `${what}: beyond the window's edge`);
        assert.deepEqual(l.cut, [], `${what}: menus cut short`);
        assert.ok(l.screenBottom <= l.window, `${what}: the screen ends ${l.screenBottom} pixels down, below the window's ${l.window}`);
        assert.ok(l.screenBottom <= l.controls, `${what}: the controls start above the screen's end`);
      };
      judge('empty', await layout());
      const bridge = path.join(work, 'Bridge_by_Sander_Klootwijk.jpg');
      fs.copyFileSync(path.join(FIXTURES, 'photo.jpg'), bridge);
      const longer = path.join(work, 'Bridge_by_Sander_Klootwijk_at_dusk_from_the_north_bank_2019-06-21.png');
      fs.copyFileSync(path.join(PHOTOS, 'coffee.png'), longer);
      assert.equal(await dropFile(page, bridge, {}), 'ready');
      judge('one long name', await layout());
      // A second choice: added after the first, shown, and in the cartridge.
      assert.equal(await dropFile(page, longer, {}), 'ready');
      const names = await page.$$eval('#pictures .name', (spans) => spans.map((s) => s.textContent));
      assert.deepEqual(names, [path.basename(bridge), path.basename(longer)]);
      assert.equal(await page.$eval('#download-kiv', (a) => a.download), path.basename(longer).replace('.png', '.KIV'));
      await page.waitForFunction(() => document.getElementById('download-rom').getAttribute('href') !== null,
                                 { timeout: 60000 });
      const kivs = [];
      for (let i = 1; i <= 2; ++i) {
        kivs.push(path.join(work, `added-${i}.KIV`));
        fs.writeFileSync(kivs.at(-1), (await bytesOf(page, `#pictures li:nth-child(${i}) a.kiv`)).bytes);
      }
      const rom = await bytesOf(page, 'download-rom');
      assert.equal(rom.name, 'Bridge_by_Sander_Klootwijk.rom');
      const romPath = path.join(work, 'added.rom');
      run(env('KIV2ROM'), ['-o', romPath, ...kivs]);
      assert.ok(rom.bytes.equals(fs.readFileSync(romPath)), "the cartridge is not kiv2rom's of both");
      judge('two long names', await layout());
      await page.close();
    });

    // A copy of the site, its files ten days old, served with their times,
    // so that the browser would keep them by itself; then a new build of
    // the page and its script, their times as old (unpacked from an
    // archive, say): a reload and a new tab show the new build whole.
    await check('a new build is served whole, past the HTTP cache', async () => {
      const site = path.join(work, 'rebuilt-site');
      fs.rmSync(site, { recursive: true, force: true });
      fs.cpSync(SITE, site, { recursive: true });
      const old = new Date(Date.now() - 10 * 24 * 3600 * 1000);
      for (const name of fs.readdirSync(site)) fs.utimesSync(path.join(site, name), old, old);
      const own = await serveFolder(site, { times: true });
      const page = await openPage(browser, own.url, outside);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null,
                                 { timeout: 30000, polling: 100 });
      await page.reload({ waitUntil: 'load' });
      const html = path.join(site, 'index.html'), script = path.join(site, 'page.js');
      fs.writeFileSync(html, fs.readFileSync(html, 'utf8')
        .replace('</head>', '<meta name="build" content="2"></head>'));
      fs.appendFileSync(script, '\nself.linpal7Build = 2;\n');
      for (const file of [html, script]) fs.utimesSync(file, old, old);
      const build = (p) => p.evaluate(() =>
        [document.querySelector('meta[name="build"]')?.content ?? 'old', self.linpal7Build ?? 'old']);
      await page.reload({ waitUntil: 'load' });
      assert.deepEqual(await build(page), ['2', 2], 'a reload');
      const tab = await openPage(browser, own.url, outside);
      assert.deepEqual(await build(tab), ['2', 2], 'a new tab');
      await tab.close();
      await page.close();
      own.close();
    });

    // A server of its own, so that its origin's page was never visited:
    // the first visit is not cross-origin isolated and converts on one
    // thread; reloaded, the page is served by its service worker, isolated,
    // and converts on one thread a core (up to 8). Both give img2kiv's KIV.
    await check("the page converts on one thread, and isolated on one a core, both giving img2kiv's KIV", async () => {
      const own = await serveFolder(SITE);
      const page = await openPage(browser, own.url, outside);
      const expected = img2kivOf(chelsea, {}, path.join(work, 'threads.KIV'), true);
      const visit = async (isolated) => {
        await page.waitForFunction(() => document.getElementById('threads').textContent !== '',
                                   { timeout: 30000, polling: 100 });
        const { crossOriginIsolated, cores, said } = await page.evaluate(() => ({
          crossOriginIsolated: self.crossOriginIsolated,
          cores: navigator.hardwareConcurrency,
          said: document.getElementById('threads').textContent,
        }));
        assert.equal(crossOriginIsolated, isolated, 'cross-origin isolated');
        assert.ok(cores > 1, `the browser says ${cores} cores: no threads to test`);
        assert.equal(said, isolated ? `It converts on ${Math.min(cores, 8)} threads.`
          : 'It converts on one thread; reloaded, on several.');
        assert.equal(await dropFile(page, chelsea, {}), 'ready');
        const kiv = await bytesOf(page, 'download-kiv');
        assert.ok(kiv.bytes.equals(expected), `${said}: the KIV is not img2kiv's`);
      };
      await visit(false);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null,
                                 { timeout: 30000, polling: 100 });
      await page.reload({ waitUntil: 'load' });
      await visit(true);
      await page.close();
      own.close();
    });

    // A server of its own, so that its origin's page was never visited.
    await check('after one visit the page reloads and converts with its server gone', async () => {
      const own = await serveFolder(SITE);
      const page = await openPage(browser, own.url, outside);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null,
                                 { timeout: 30000, polling: 100 });
      // Installable: a manifest with a name, a start, its own window and
      // icons of the sizes it says.
      const manifest = await page.evaluate(async () => {
        const link = document.querySelector('link[rel="manifest"]');
        const m = await (await fetch(link.href)).json();
        const icons = [];
        for (const icon of m.icons) {
          const image = new Image();
          image.src = new URL(icon.src, link.href).href;
          await image.decode();
          icons.push([icon.sizes, `${image.naturalWidth}x${image.naturalHeight}`]);
        }
        return { name: m.name, start: m.start_url, display: m.display, icons };
      });
      assert.ok(manifest.name && manifest.start && manifest.display === 'standalone', JSON.stringify(manifest));
      assert.deepEqual(manifest.icons.map(([said]) => said), ['192x192', '512x512']);
      for (const [said, found] of manifest.icons) assert.equal(found, said);
      own.close();
      await page.reload({ waitUntil: 'load' });
      assert.equal(await dropFile(page, chelsea, {}), 'ready');
      const kiv = await bytesOf(page, 'download-kiv');
      assert.ok(kiv.bytes.equals(img2kivOf(chelsea, {}, path.join(work, 'offline.KIV'), true)),
                "offline, the KIV is not img2kiv's");
      await page.close();
    });

    await check("a picture too thin to crop is refused in img2kiv's words", async () => {
      const page = await openPage(browser, server.url, outside);
      const status = await dropFile(page, path.join(FIXTURES, 'thin.png'), {});
      assert.equal(status, 'thin.png: 2000 \u00d7 1 pixels is too thin to fill the screen; try the pad fit');
      await page.close();
    });

    // The page and its worker asked for nothing beyond their origin (what
    // the browser asks for itself, its clock and updates, met the trap).
    await check('no request of the page left 127.0.0.1', async () => {
      assert.deepEqual(outside, []);
    });
  } finally {
    await browser.close();
  }
  return failures;
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
