// The fitted picture, as img2kiv fits it: where it lands is the one fit in
// WebAssembly (formats/picture_fit, which img2kiv follows too); this file
// does only what the browser must do itself: decode the picture (the
// worker's createImageBitmap) and resample it to the numbers it is given:
// in WebAssembly, as libvips resamples it for img2kiv, or, for a shrink,
// by the browser's resampler where that comes as close (drawFitted).
'use strict';

const LINE_PIXELS = 512;
const SCREEN_LINES = 424;

// The words the page's menus use and the numbers the module takes for them
// (the kinds of picture, the fits, the crop places, the engines and the
// dithers, img2kiv's words all), and the names of the fit's numbers in
// their order: the module's own (optionWords() in web/wasm/bridge.cpp),
// read once.
let optionWords = null;
function wordsOf(bridge) {
  optionWords ??= JSON.parse(bridge.UTF8ToString(bridge._optionWords()));
  return optionWords;
}

// The module's number for `word` in one of its tables; a word it does not
// know is the page's fault, never the picture's.
function numberOf(bridge, table, word) {
  const number = wordsOf(bridge)[table][word];
  if (number === undefined) throw new Error(`the module knows no ${table} "${word}"`);
  return number;
}

// The kind of picture its first bytes say, as img2kiv tells them apart for
// its shrink on decode.
function pictureKind(head) {
  const at = (offset, text) => [...text].every((c, i) => head[offset + i] === c.charCodeAt(0));
  if (head[0] === 0xFF && head[1] === 0xD8) return 'jpeg';
  if (at(0, 'RIFF') && at(8, 'WEBP')) return 'webp';
  return 'other';
}

// A PNG's bytes without its gAMA and cHRM chunks, any other bytes as they
// are. The one rule for a PNG's colours, img2kiv's and the page's: its
// colour profile (iCCP) is applied, its gamma and chromaticities (gAMA,
// cHRM) are not, as libvips reads them for img2kiv; the browser would apply
// them. Chunks are walked by their lengths; a PNG that ends in the middle
// of one is left for the decoder to refuse.
const PNG_SIGNATURE = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A];
const IGNORED_CHUNKS = ['gAMA', 'cHRM'];
function isPng(head) {
  return head.length >= 8 && PNG_SIGNATURE.every((b, i) => head[i] === b);
}
function withoutGammaChunks(bytes) {
  if (!isPng(bytes)) return bytes;
  const kept = [bytes.subarray(0, 8)];
  let at = 8, removed = false;
  while (at + 12 <= bytes.length) {
    const length = ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
    const end = at + 12 + length;
    if (end > bytes.length) break;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (IGNORED_CHUNKS.includes(type)) removed = true;
    else kept.push(bytes.subarray(at, end));
    at = end;
    if (type === 'IEND') break;
  }
  if (at < bytes.length) kept.push(bytes.subarray(at));
  if (!removed) return bytes;
  const out = new Uint8Array(kept.reduce((n, part) => n + part.length, 0));
  let to = 0;
  for (const part of kept) {
    out.set(part, to);
    to += part.length;
  }
  return out;
}

// Where a picture of width x height (upright) lands: {refusal} in
// img2kiv's words, or {lines, asIs, enlarges, source, target, strip}: the
// source in the picture's own pixels, the target on the screen, the strip
// the window in whole pixels with how many of its lines go to WebAssembly
// at a time. The page's crop, its first choice, is img2kiv's default: a
// picture already 512 wide and at most 424 high is taken as it is; pad and
// stretch are img2kiv's --fit pad and --fit stretch, which fit it like any
// other picture.
function placeOf(bridge, session, width, height, kind, fit, cropAt) {
  const refused = bridge._placePicture(session, width, height, numberOf(bridge, 'pictureKinds', kind),
                                       numberOf(bridge, 'fits', fit), fit !== 'crop' ? 1 : 0,
                                       numberOf(bridge, 'cropPlaces', cropAt));
  if (refused) return { refusal: bridge.UTF8ToString(bridge._fitRefusal(session)) };
  const names = wordsOf(bridge).fitNumbers;
  const numbers = new Float64Array(heapOf(bridge).buffer, bridge._fitNumbers(session), names.length);
  const n = Object.fromEntries(names.map((name, i) => [name, numbers[i]]));
  return {
    lines: n.lines,
    asIs: n.asItIs === 1,
    enlarges: n.enlarges === 1,
    source: { x: n.sourceX, y: n.sourceY, width: n.sourceWidth, height: n.sourceHeight },
    target: { x: n.targetX, y: n.targetY, width: n.targetWidth, height: n.targetHeight },
    strip: { x: n.stripX, y: n.stripY, width: n.stripWidth, height: n.stripHeight, lines: n.stripLines },
  };
}

// The module's memory as it is now. A module on threads shares its memory
// with them, and one of them may grow it: a view made before would then
// still show the memory as it was (bridge.HEAPU8 is made afresh only when
// the worker's own thread grows it).
function heapOf(bridge) {
  return bridge.wasmMemory ? new Uint8Array(bridge.wasmMemory.buffer) : bridge.HEAPU8;
}

// A canvas of width x lines, black (what alpha is laid on).
function blackCanvas(width, lines) {
  const canvas = new OffscreenCanvas(width, lines);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.fillStyle = '#000';
  context.fillRect(0, 0, width, lines);
  return context;
}

// The window resampled in WebAssembly, as libvips resamples it for
// img2kiv (web/wasm/bridge.cpp): the window's own pixels drawn one for one,
// a strip at a time, and handed in, so the tab never holds more than a
// strip of the picture beside its decoded bitmap and the module never more
// than the window box-shrunk. False when the window is too large for the
// module, which the canvas then draws.
function resampleInModule(bridge, session, bitmap, place) {
  const s = place.strip;
  if (!bridge._windowBuffer(session)) return false;
  const context = blackCanvas(s.width, s.lines);
  context.imageSmoothingEnabled = false;
  for (let top = 0; top < s.height; top += s.lines) {
    const lines = Math.min(s.lines, s.height - top);
    context.fillRect(0, 0, s.width, s.lines);
    context.drawImage(bitmap, s.x, s.y + top, s.width, lines, 0, 0, s.width, lines);
    const pixels = context.getImageData(0, 0, s.width, lines).data;
    const at = bridge._stripBuffer(session, lines);
    if (!at) return false;
    heapOf(bridge).set(pixels, at);
    if (!bridge._shrinkStrip(session, top, lines)) return false;
  }
  return bridge._resampleWindow(session) !== 0;
}

// A window the fit shrinks is resampled in WebAssembly up to this many
// pixels: the module's box and Catmull-Rom come within 47 to 53 dB of
// img2kiv's fitted picture, the same in every browser, where the
// browsers' own resamplers scatter (the canvas drops every fraction: 35 to
// 47 dB apart, 0.1 to 0.45 of a level darker in Firefox). A larger window
// is shrunk by the browser: reading a 12-megapixel picture's pixels out
// of the canvas and resampling them take a third more time than the whole
// conversion otherwise takes (1.9 times img2kiv's, against 1.4 to 1.6).
const MODULE_SHRINK_PIXELS = 4000000;
// Whether the browser's createImageBitmap shrinks as libvips' Lanczos-3
// does, rounding: Firefox's high quality comes within 51 dB of img2kiv's
// fitted picture for a 12-megapixel JPEG, 0.1 of a level lighter, where
// its canvas comes 35 dB apart, 0.4 of a level darker. Chromium's resize
// comes no closer than its canvas (43 dB, 0.8 of a level darker).
const BITMAP_SHRINKS_AS_LIBVIPS = typeof navigator !== 'undefined' && /\bFirefox\//.test(navigator.userAgent);

// The fitted picture into the session's buffer: red, green, blue, alpha
// laid on black, 512 pixels a line. A window the fit enlarges on either
// axis is resampled in WebAssembly, and one it shrinks of up to
// MODULE_SHRINK_PIXELS; a larger one by createImageBitmap where that
// shrinks as libvips does, else by the canvas's high-quality smoothing.
async function drawFitted(bridge, session, bitmap, place) {
  const s = place.source, t = place.target, w = place.strip;
  const inModule = place.enlarges || w.width * w.height <= MODULE_SHRINK_PIXELS;
  if (!place.asIs && inModule && resampleInModule(bridge, session, bitmap, place)) return;
  const context = blackCanvas(LINE_PIXELS, place.lines);
  if (place.asIs) {
    context.drawImage(bitmap, 0, 0);
  } else if (BITMAP_SHRINKS_AS_LIBVIPS && !place.enlarges) {
    const shrunk = await createImageBitmap(bitmap, w.x, w.y, w.width, w.height, {
      resizeWidth: t.width, resizeHeight: t.height, resizeQuality: 'high',
    });
    context.drawImage(shrunk, t.x, t.y);
    shrunk.close();
  } else {
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, s.x, s.y, s.width, s.height, t.x, t.y, t.width, t.height);
  }
  const pixels = context.getImageData(0, 0, LINE_PIXELS, place.lines).data;
  const at = bridge._pictureBuffer(session, place.lines);
  heapOf(bridge).set(pixels, at);
}

// Names of the downloads: the picture's last extension replaced, as
// img2kiv names its KIV files ("photo.jpg" -> "photo.KIV").
function baseName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName || 'picture';
}
