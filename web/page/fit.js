// The fitted picture, as img2kiv fits it: where it lands is the one fit in
// WebAssembly (formats/picture_fit, which img2kiv follows too); this file
// does only what the browser must do itself: decode the picture (the
// worker's createImageBitmap) and resample it to the numbers it is given.
// Where the fit shrinks the picture the canvas draws it with its
// high-quality filter; where it enlarges it, the window's own pixels go to
// WebAssembly, which enlarges them as libvips does for img2kiv.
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
// img2kiv's words, or {lines, asIs, enlarges, source, target}, the source
// in the picture's own pixels, the target on the screen. The page's crop,
// its first choice, is img2kiv's default: a picture already 512 wide and at
// most 424 high is taken as it is; pad and stretch are img2kiv's --fit pad
// and --fit stretch, which fit it like any other picture.
function placeOf(bridge, session, width, height, kind, fit, cropAt) {
  const refused = bridge._placePicture(session, width, height, numberOf(bridge, 'pictureKinds', kind),
                                       numberOf(bridge, 'fits', fit), fit !== 'crop' ? 1 : 0,
                                       numberOf(bridge, 'cropPlaces', cropAt));
  if (refused) return { refusal: bridge.UTF8ToString(bridge._fitRefusal(session)) };
  const names = wordsOf(bridge).fitNumbers;
  const numbers = new Float64Array(bridge.HEAPU8.buffer, bridge._fitNumbers(session), names.length);
  const n = Object.fromEntries(names.map((name, i) => [name, numbers[i]]));
  return {
    lines: n.lines,
    asIs: n.asItIs === 1,
    enlarges: n.enlarges === 1,
    source: { x: n.sourceX, y: n.sourceY, width: n.sourceWidth, height: n.sourceHeight },
    target: { x: n.targetX, y: n.targetY, width: n.targetWidth, height: n.targetHeight },
  };
}

// A canvas of width x lines, black (what alpha is laid on).
function blackCanvas(width, lines) {
  const canvas = new OffscreenCanvas(width, lines);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.fillStyle = '#000';
  context.fillRect(0, 0, width, lines);
  return context;
}

// The window enlarged in WebAssembly; false when it is too large for it (a
// stretch of a very wide, low picture), which the canvas then draws.
function enlargeWindow(bridge, session, bitmap, place) {
  const s = place.source, t = place.target;
  // A picture the fit enlarges is decoded whole, so its window is whole
  // pixels.
  const w = Math.round(s.width), h = Math.round(s.height);
  const at = bridge._windowBuffer(session, w, h);
  if (!at) return false;
  const context = blackCanvas(w, h);
  context.imageSmoothingEnabled = false;
  context.drawImage(bitmap, Math.round(s.x), Math.round(s.y), w, h, 0, 0, w, h);
  bridge.HEAPU8.set(context.getImageData(0, 0, w, h).data, at);
  return bridge._resampleWindow(session, place.lines, t.x, t.y, t.width, t.height) !== 0;
}

// The fitted picture into the session's buffer: red, green, blue, alpha
// laid on black, 512 pixels a line. The canvas's high-quality smoothing is
// the browser's best resampler for a shrink (createImageBitmap's resize
// options give a plain bilinear one in Chromium, whatever quality is asked
// for).
function drawFitted(bridge, session, bitmap, place) {
  if (place.enlarges && !place.asIs && enlargeWindow(bridge, session, bitmap, place)) return;
  const s = place.source, t = place.target;
  const context = blackCanvas(LINE_PIXELS, place.lines);
  if (place.asIs) {
    context.drawImage(bitmap, 0, 0);
  } else {
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, s.x, s.y, s.width, s.height, t.x, t.y, t.width, t.height);
  }
  const pixels = context.getImageData(0, 0, LINE_PIXELS, place.lines).data;
  const at = bridge._pictureBuffer(session, place.lines);
  bridge.HEAPU8.set(pixels, at);
}

// Names of the downloads: the picture's last extension replaced, as
// img2kiv names its KIV files ("photo.jpg" -> "photo.KIV").
function baseName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName || 'picture';
}
