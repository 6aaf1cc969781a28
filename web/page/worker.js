// The conversion, off the page's thread: the browser decodes the picture
// (EXIF orientation applied, colours turned into sRGB) and fit.js resamples
// it onto the screen where the one fit, in the WebAssembly module, puts it
// for img2kiv; the module converts it with the project's engines and draws
// the screen, the figures and the cartridge.
//
// Messages in, each with an id:
//   {id, convert: {key, file, width, height, fit, cropAt, engine, dither,
//    strength, brightness, contrast, gamma, saturation}}: a picture to
//    convert. One for the picture already decoded (the same key) reuses
//    it; one with the same fit and crop only converts again (the picture
//    controls are applied in WebAssembly, on the fitted picture, as img2kiv
//    applies them). Answered by {id, progress, stage}, then {id, done: {kiv,
//    screen, picture, name}} or {id, refused: reason}.
//   {id, figures: of}: the figures of conversion `of`, if it is still the
//    last one; answered by {id, figures: text or null}. They cost more than
//    the conversion's screen, so the page asks for them after showing it.
//   {id, slideshow: [KIV bytes...]}: the cartridge of these KIV files in
//    this order; answered by {id, rom}.
// A message only ever answers the request of its id; a conversion or a
// measure overtaken by a newer request is dropped unanswered. When it has
// started the module, the worker says how many pictures a cartridge holds,
// its largest size and how many threads convert: {capacity, megabytes,
// threads, cores}; before, a worker starting threads says when it begins
// to make their workers and when it has made them: {threadsMade: false},
// then {threadsMade: true}.
//
// A page that is cross-origin isolated (its service worker says so in the
// headers it serves the page's files with, from the second visit on) may
// share memory between threads: it runs bridge-threads.js, whose fidelity
// engine shares its work with one thread a core (up to 8), as img2kiv's
// does. Any other runs bridge.js, on this worker's thread alone. Both give
// the same bytes.
'use strict';

const CORES = Math.max(1, navigator.hardwareConcurrency || 1);
// Each thread is a worker of its own, started with the module, with a
// stack of 2 MB in the module's memory. The refinement keeps a few lines
// at work at once, each a few blocks behind the one above: a 12-megapixel
// photo's conversion took 91 ms on one thread in chromium, 62 on 4, 55 on
// 8 and 60 on 15 (firefox-esr: 89, 61, 56, 66), and the more threads, the
// more a busy machine slows them.
const MOST_THREADS = 8;
// worker.js?one-thread: on one thread whatever the page (page.js gives up
// on threads when their workers do not start).
const THREADS = self.crossOriginIsolated && !location.search.includes('one-thread') ? Math.min(CORES, MOST_THREADS) : 1;
const MODULE = THREADS > 1 ? 'bridge-threads.js' : 'bridge.js';
importScripts('fit.js', MODULE);

// More pixels than this are not decoded at all: 100 million would take
// 400 MB in the tab before the fit. img2kiv takes as many of most kinds
// (and up to 400 million of a JPEG or WebP, which it shrinks while it
// decodes them).
const MAX_PIXELS = 100000000;
const MEGAPIXEL = 1000000;

let bridge = null;
let session = 0;
let decoded = null;   // {file, bitmap, kind}
let fitted = null;    // {file, fit, cropAt}
let queue = Promise.resolve();
let latest = 0;
let converted = 0;    // the id of the conversion the session holds

function progress(id, fraction, stage) {
  postMessage({ id, progress: fraction, stage });
}

let starting = null;
function start() {
  if (starting) return starting;
  // The threads' workers load this same script (mainScriptUrlOrBlob) and
  // are all started before the module is ready; createBridge() makes them
  // before it returns, and the page is told before and after (page.js
  // starts a worker again that never gets past making them).
  if (THREADS > 1) postMessage({ threadsMade: false });
  starting = createBridge({ threads: THREADS, mainScriptUrlOrBlob: MODULE }).then((module) => {
    bridge = module;
    session = bridge._createSession(THREADS);
    // Once, so that the first photo is converted by code at its best.
    bridge._warmUp(session);
  });
  if (THREADS > 1) postMessage({ threadsMade: true });
  return starting;
}

async function decode(id, file, width, height) {
  if (decoded && decoded.file === file) return decoded.bitmap;
  if (decoded) decoded.bitmap.close();
  decoded = null;
  fitted = null;
  if (width * height > MAX_PIXELS) {
    throw new Refusal(`${width} \u00d7 ${height} pixels (${(width * height / MEGAPIXEL).toFixed(1)} megapixels) ` +
                      `is more than the page takes, ${MAX_PIXELS / MEGAPIXEL} megapixels; ` +
                      'img2kiv converts it on the command line');
  }
  progress(id, 0.1, 'decoding');
  let bitmap;
  try {
    // A PNG's gamma and chromaticities are not applied, as img2kiv does
    // not (fit.js).
    let picture = file;
    if (isPng(new Uint8Array(await file.slice(0, 8).arrayBuffer()))) {
      picture = new Blob([withoutGammaChunks(new Uint8Array(await file.arrayBuffer()))], { type: file.type });
    }
    bitmap = await createImageBitmap(picture, {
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

async function convert(id, message) {
  const { fit, cropAt, engine, dither, strength, width, height } = message;
  // Each message brings a copy of the File: the picture of the same key
  // is the one already decoded.
  const file = decoded && decoded.key === message.key ? decoded.file : message.file;
  progress(id, 0.02, 'starting');
  await start();
  const bitmap = await decode(id, file, width, height);
  decoded.key = message.key;
  if (id !== latest) return;
  if (!fitted || fitted.file !== file || fitted.fit !== fit || fitted.cropAt !== cropAt) {
    const place = placeOf(bridge, session, bitmap.width, bitmap.height, decoded.kind, fit, cropAt);
    if (place.refusal) throw new Refusal(place.refusal);
    progress(id, 0.3, 'fitting');
    await drawFitted(bridge, session, bitmap, place);
    fitted = { file, fit, cropAt };
  }
  if (id !== latest) return;
  progress(id, 0.5, 'converting');
  converted = 0;
  // The engine and the dither by img2kiv's words (fit.js's numberOf), a
  // failure in the module's words, which are img2kiv's.
  const failed = bridge._convertFittedPicture(session, numberOf(bridge, 'engines', engine),
                                              numberOf(bridge, 'dithers', dither), strength,
                                              message.brightness, message.contrast,
                                              message.gamma, message.saturation);
  if (failed) throw new Refusal(bridge.UTF8ToString(bridge._failure(session)));
  converted = id;
  const done = {
    kiv: copy(bridge._kivFile(session), bridge._kivFileSize()),
    screen: copy(bridge._screenPixels(session), LINE_PIXELS * SCREEN_LINES * 4),
    picture: copy(bridge._picturePixels(session), LINE_PIXELS * SCREEN_LINES * 4),
    name: baseName(file.name),
  };
  postMessage({ id, done }, [done.kiv.buffer, done.screen.buffer, done.picture.buffer]);
}

function copy(pointer, size) {
  return heapOf(bridge).slice(pointer, pointer + size);
}

function slideshow(id, kivs) {
  const at = bridge._slideshowBuffer(session, kivs.length);
  if (!at) {
    postMessage({ id, rom: null });
    return;
  }
  const heap = heapOf(bridge);
  kivs.forEach((kiv, i) => heap.set(kiv, at + i * bridge._kivFileSize()));
  const size = bridge._slideshow(session);
  const rom = copy(bridge._cartridge(session), size);
  postMessage({ id, rom }, [rom.buffer]);
}

async function handle(message) {
  const { id } = message;
  if (message.slideshow) {
    await start();
    slideshow(id, message.slideshow);
    return;
  }
  if (id !== latest) return;  // a newer request came in meanwhile
  if (message.figures !== undefined) {
    const figures = message.figures === converted ? bridge.UTF8ToString(bridge._measureFigures(session)) : null;
    postMessage({ id, figures });
    return;
  }
  try {
    await convert(id, message.convert);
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

start().then(() => postMessage({ capacity: bridge._cartridgeCapacity(),
                                    megabytes: bridge._cartridgeMegabytes(),
                                    threads: bridge._sessionThreads(session), cores: CORES }),
             (e) => postMessage({ failed: String(e && e.message ? e.message : e) }));
