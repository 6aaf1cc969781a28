// The conversion, off the page's thread: the browser decodes the picture
// (EXIF orientation applied, colours turned into sRGB) and fit.js resamples
// it onto the screen where the one fit, in the WebAssembly module, puts it
// for img2kiv; the module converts it with the project's engines and draws
// the screen, the figures and the cartridge.
//
// Messages in: {id, file, width, height, fit, cropAt, engine, dither,
// strength, brightness, contrast, gamma, saturation}. A message for the picture
// already decoded reuses it; one with the same fit and crop only converts
// again (the picture controls are applied in WebAssembly, on the fitted
// picture, as img2kiv applies them). Messages out: {id, progress, stage}, then {id, done: {...}} or
// {id, refused: reason}.
'use strict';

importScripts('fit.js', 'bridge.js');

// More pixels than this are not decoded at all: 100 million would take
// 400 MB in the tab before the fit. img2kiv takes as many of most kinds
// (and up to 400 million of a JPEG or WebP, which it shrinks while it
// decodes them).
const MAX_PIXELS = 100000000;

const ENGINES = { fidelity: 0, classic: 1 };
const DITHERS = { diffuse: 0, none: 1 };
const REFUSALS = {
  1: 'the picture has no lines to show',
  2: 'an internal check of the classic engine failed; please report it',
};

let bridge = null;
let session = 0;
let decoded = null;   // {file, bitmap, kind}
let fitted = null;    // {file, fit, cropAt}
let queue = Promise.resolve();
let latest = 0;

function progress(id, fraction, stage) {
  postMessage({ id, progress: fraction, stage });
}

async function start() {
  if (!bridge) {
    bridge = await createBridge();
    session = bridge._createSession();
  }
}

async function decode(id, file, width, height) {
  if (decoded && decoded.file === file) return decoded.bitmap;
  if (decoded) decoded.bitmap.close();
  decoded = null;
  fitted = null;
  if (width * height > MAX_PIXELS) {
    throw new Refusal(`a picture of ${width} \u00d7 ${height} pixels, more than the page takes (${MAX_PIXELS})`);
  }
  progress(id, 0.1, 'decoding');
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, {
      imageOrientation: 'from-image',
      colorSpaceConversion: 'default',
      premultiplyAlpha: 'default',
    });
  } catch (e) {
    throw new Refusal('not a picture the page reads (JPEG, PNG, WebP, GIF, AVIF or Windows bitmap)');
  }
  // A JPEG or a WebP by its first bytes, as img2kiv tells them.
  const head = new Uint8Array(await file.slice(0, 12).arrayBuffer());
  decoded = { file, bitmap, kind: pictureKind(head) };
  return bitmap;
}

class Refusal extends Error {}

async function handle(message) {
  const { id, file, fit, cropAt, engine, dither, strength, width, height } = message;
  if (id !== latest) return;  // a newer request came in meanwhile
  try {
    progress(id, 0.02, 'starting');
    await start();
    const bitmap = await decode(id, file, width, height);
    if (id !== latest) return;
    if (!fitted || fitted.file !== file || fitted.fit !== fit || fitted.cropAt !== cropAt) {
      const place = placeOf(bridge, session, bitmap.width, bitmap.height, decoded.kind, fit, cropAt);
      if (place.refusal) throw new Refusal(place.refusal);
      progress(id, 0.3, 'fitting');
      drawFitted(bridge, session, bitmap, place);
      fitted = { file, fit, cropAt };
    }
    if (id !== latest) return;
    progress(id, 0.5, 'converting');
    const result = bridge._convertFittedPicture(session, ENGINES[engine] ?? 0, DITHERS[dither] ?? 0, strength,
                                          message.brightness, message.contrast, message.gamma,
                                          message.saturation);
    if (result === 3) {
      throw new Refusal('the converted picture breaks a rule of the format (' +
                        bridge.UTF8ToString(bridge._breach(session)) + '); please report it');
    }
    if (result !== 0) throw new Refusal(REFUSALS[result] || 'the conversion failed');
    const copy = (pointer, size) => bridge.HEAPU8.slice(pointer, pointer + size);
    const done = {
      kiv: copy(bridge._kivFile(session), bridge._kivFileSize()),
      rom: copy(bridge._cartridge(session), bridge._cartridgeSize(session)),
      screen: copy(bridge._screenPixels(session), LINE_PIXELS * SCREEN_LINES * 4),
      figures: bridge.UTF8ToString(bridge._figures(session)),
      name: baseName(file.name),
    };
    postMessage({ id, done }, [done.kiv.buffer, done.rom.buffer, done.screen.buffer]);
  } catch (e) {
    if (e instanceof Refusal) {
      postMessage({ id, refused: e.message });
    } else {
      postMessage({ id, refused: 'the page failed: ' + (e && e.message ? e.message : String(e)) });
    }
  }
}

onmessage = (event) => {
  latest = event.data.id;
  queue = queue.then(() => handle(event.data));
};
