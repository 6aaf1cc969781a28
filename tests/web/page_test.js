// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, the built page served by this test on 127.0.0.1 with the
// network cut off. Each case drops a file on the page as a user would and
// judges what it offers with the project's own programs:
//   - a screen-wide PNG gives img2kiv's KIV byte for byte (with several
//     options), and the canvas shows the screen as kiv2bmp draws it, whole
//     and each field alone;
//   - with the picture controls too, the same bytes as img2kiv's;
//   - a JPEG, and one stored turned with an EXIF orientation, convert, keep
//     the format's rules and come as close to the photo as img2kiv's KIV;
//     so do the JPEG cut at its top with the controls, grey only without
//     saturation, a portrait the fit enlarges, and a screen-wide picture
//     padded (fitted to 424 lines, with bars, as img2kiv --fit pad does);
//   - a text file named .jpg is refused with its reason and no download,
//     and so is a picture too thin to crop, in img2kiv's words;
//   - the cartridge is kiv2rom's for the page's KIV file.
//
//   node page_test.js   (settings in the environment, set by CTest)
//     SITE, WORK, FIXTURES, PHOTOS, IMG2KIV, KIV2ROM, KIV2BMP, WEB_FIGURES,
//     CHROMIUM; and LINPAL7_WEB_SCREENSHOT, if set, the PNG file to save a
//     picture of the page in (the README's: docs/web-page.png).
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { serveFolder, launchBrowser, openPage, dropFile, bytesOf } = require('./page_driver.js');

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
function pictureArgs(options) {
  return PICTURE_OPTIONS.filter((name) => options[name] !== undefined)
    .flatMap((name) => [`--${name}`, options[name]]);
}

function img2kivArgs(options, screenWide = false) {
  const args = ['--engine', options.engine || 'fidelity'];
  if (!screenWide) args.push('--fit', options.fit || 'crop');
  if (options.dither) args.push('--dither', options.dither);
  return [...args, ...pictureArgs(options)];
}

function img2kivOf(picture, options, out, screenWide = false) {
  run(env('IMG2KIV'), ['-q', ...img2kivArgs(options, screenWide), '-o', out, picture]);
  return fs.readFileSync(out);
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
const SAME_AS_IMG2KIV = [
  { picture: path.join(PHOTOS, 'chelsea.png'), options: {} },
  { picture: path.join(PHOTOS, 'coffee.png'), options: { engine: 'classic' } },
  { picture: path.join(PHOTOS, 'rocket.png'), options: { dither: 'none' } },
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
const CLOSE_TO_IMG2KIV = [
  { name: 'photo.jpg', options: {} },
  { name: 'photo-turned.jpg', options: {} },
  { name: 'tall.jpg', options: { 'crop-at': 'top', saturation: '0', brightness: '10' }, grey: true },
  { name: 'portrait.jpg', options: {} },
  { name: 'wide.jpg', options: { fit: 'pad' }, bars: [40, 41] },
];

async function main() {
  fs.rmSync(WORK, { recursive: true, force: true });
  fs.mkdirSync(WORK, { recursive: true });
  const server = await serveFolder(SITE);
  const browser = await launchBrowser(env('CHROMIUM'), WORK);
  const outside = [];
  let failures = 0;
  const check = async (name, body) => {
    try {
      await body();
      console.log(`ok   ${name}`);
    } catch (e) {
      ++failures;
      console.log(`FAIL ${name}\n${e.stack || e}`);
    }
  };
  try {
    for (const { picture, options } of SAME_AS_IMG2KIV) {
      const name = `${path.basename(picture)} ${JSON.stringify(options)} gives img2kiv's KIV`;
      await check(name, async () => {
        const page = await openPage(browser, server.url, outside);
        const status = await dropFile(page, picture, options);
        assert.equal(status, 'ready');
        const kiv = await bytesOf(page, 'download-kiv');
        assert.equal(kiv.name, path.basename(picture).replace(/\.[^.]*$/, '') + '.KIV');
        const expected = img2kivOf(picture, options, path.join(WORK, 'img2kiv.KIV'), true);
        assert.ok(kiv.bytes.equals(expected), 'the KIV files differ');
        // What the canvas shows is the screen kiv2bmp draws, the frame
        // and each field alone.
        assert.ok((await canvasPixels(page)).equals(kiv2bmpScreen(kiv.bytes, WORK)),
                  'the canvas is not the screen');
        for (const field of [0, 1]) {
          await page.select('#view', String(field));
          assert.ok((await canvasPixels(page)).equals(kiv2bmpScreen(kiv.bytes, WORK, field)),
                    `the canvas is not field ${field} alone`);
        }
        await page.close();
      });
    }

    let photoKiv = null;
    for (const { name, options, grey, bars } of CLOSE_TO_IMG2KIV) {
      await check(`${name} ${JSON.stringify(options)} converts, keeps the rules and is as close to the photo as img2kiv`, async () => {
        const picture = path.join(FIXTURES, name);
        const page = await openPage(browser, server.url, outside);
        assert.equal(await dropFile(page, picture, options), 'ready');
        const kiv = await bytesOf(page, 'download-kiv');
        const pageKiv = path.join(WORK, name + '.page.KIV');
        const img2kivKiv = path.join(WORK, name + '.img2kiv.KIV');
        fs.writeFileSync(pageKiv, kiv.bytes);
        img2kivOf(picture, options, img2kivKiv);
        const figures = JSON.parse(run(env('WEB_FIGURES'), [picture, options.fit || 'crop', pageKiv, img2kivKiv, ...pictureArgs(options)]));
        console.log(`     page psnr ${figures.page.psnr} dB, img2kiv ${figures.img2kiv.psnr} dB`);
        assert.equal(figures.rules, 'ok');
        assert.ok(Math.abs(figures.page.psnr - figures.img2kiv.psnr) <= 0.5,
                  `psnr ${figures.page.psnr} dB against img2kiv's ${figures.img2kiv.psnr} dB`);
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
        if (process.env.LINPAL7_WEB_SCREENSHOT) {
          await page.screenshot({ path: process.env.LINPAL7_WEB_SCREENSHOT });
          console.log(`     saved ${process.env.LINPAL7_WEB_SCREENSHOT}`);
        }
      });
    }

    await check("the cartridge is kiv2rom's for the page's KIV", async () => {
      assert.ok(photoKiv, 'no KIV file from the JPEG case');
      const rom = await bytesOf(photoKiv.page, 'download-rom');
      assert.equal(rom.name, 'photo.rom');
      const romPath = path.join(WORK, 'photo.rom');
      run(env('KIV2ROM'), ['-o', romPath, photoKiv.pageKiv]);
      assert.ok(rom.bytes.equals(fs.readFileSync(romPath)), 'the cartridges differ');
      await photoKiv.page.close();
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

    await check("a picture too thin to crop is refused in img2kiv's words", async () => {
      const page = await openPage(browser, server.url, outside);
      const status = await dropFile(page, path.join(FIXTURES, 'thin.png'), {});
      assert.equal(status, 'thin.png: 2000 \u00d7 1 pixels is too thin to fill the screen; try the pad fit');
      await page.close();
    });

    // The page and its worker asked for nothing beyond their origin (what
    // chromium asks for itself, its clock and updates, met the trap).
    await check('no request of the page left 127.0.0.1', async () => {
      assert.deepEqual(outside, []);
    });
  } finally {
    await browser.close();
    server.close();
  }
  if (failures > 0) {
    console.log(`${failures} case(s) failed`);
    process.exit(1);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
