// The page: takes a picture (chooser or drop), hands it to the worker with
// the options, draws the screen it answers with, and offers its KIV file
// and cartridge. An option change converts again; a refused picture leaves
// no download behind.
'use strict';

const $ = (id) => document.getElementById(id);
// Browsers run no worker for a page opened as a file (see the end).
const worker = location.protocol === 'file:' ? null : new Worker('worker.js');
const state = {
  file: null,
  size: null,     // {width, height} of the picture, read before decoding
  id: 0,
  screen: null,   // the last screen, red, green, blue, alpha
  urls: [],
};

function setStatus(text, refused = false) {
  $('status').textContent = text;
  $('status').classList.toggle('refused', refused);
}

function setProgress(fraction) {
  $('progress').value = fraction;
  $('progress').classList.toggle('idle', fraction === null);
}

function withdrawDownloads() {
  for (const url of state.urls) URL.revokeObjectURL(url);
  state.urls = [];
  for (const id of ['download-kiv', 'download-rom']) {
    const a = $(id);
    a.removeAttribute('href');
    a.removeAttribute('download');
    a.setAttribute('aria-disabled', 'true');
  }
}

function offer(id, bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  state.urls.push(url);
  const a = $(id);
  a.href = url;
  a.download = name;
  a.setAttribute('aria-disabled', 'false');
  a.textContent = name;
}

// The screen, or one field alone with each of its lines shown twice.
function drawScreen() {
  const canvas = $('screen');
  const context = canvas.getContext('2d');
  if (!state.screen) {
    context.clearRect(0, 0, canvas.width, canvas.height);
    return;
  }
  const view = $('view').value;
  let pixels = state.screen;
  if (view !== 'frame') {
    const field = Number(view);
    const line = LINE_PIXELS * 4;
    pixels = new Uint8ClampedArray(state.screen.length);
    for (let y = 0; y < SCREEN_LINES; ++y) {
      const from = ((y & ~1) + field) * line;
      pixels.set(state.screen.subarray(from, from + line), y * line);
    }
  }
  context.putImageData(new ImageData(new Uint8ClampedArray(pixels), LINE_PIXELS, SCREEN_LINES), 0, 0);
}

// The picture's size from its header, without decoding its pixels: a
// picture too large is refused before it takes the tab's memory.
function pictureSize(file) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve({ width: image.naturalWidth, height: image.naturalHeight });
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      resolve(null);
    };
    image.src = url;
  });
}

// A picture control's value within its range (img2kiv's), or its default
// when the box holds no number.
function control(id) {
  const input = $(id);
  const value = Number(input.value);
  if (input.value.trim() === '' || !Number.isFinite(value)) return Number(input.defaultValue);
  return Math.min(Number(input.max), Math.max(Number(input.min), value));
}

const CONTROLS = ['brightness', 'contrast', 'gamma', 'saturation'];

function options() {
  return {
    fit: $('fit').value,
    cropAt: $('crop-at').value,
    engine: $('engine').value,
    dither: $('dither').value,
    strength: Number($('dither-strength').value),
    ...Object.fromEntries(CONTROLS.map((id) => [id, control(id)])),
  };
}

function convert() {
  if (!state.file) return;
  const id = ++state.id;
  withdrawDownloads();
  setStatus(`converting ${state.file.name}\u2026`);
  setProgress(0);
  worker.postMessage({ id, file: state.file, ...state.size, ...options() });
}

function answered(event) {
  const m = event.data;
  if (m.id !== state.id) return;  // an answer to an older request
  if (m.progress !== undefined) {
    setProgress(m.progress);
    $('figures').textContent = m.stage + '\u2026';
    return;
  }
  setProgress(null);
  if (m.refused) {
    state.screen = null;
    drawScreen();
    $('figures').textContent = '';
    setStatus(`${state.file.name}: ${m.refused}`, true);
    return;
  }
  const done = m.done;
  state.screen = new Uint8ClampedArray(done.screen.buffer);
  drawScreen();
  $('figures').textContent = done.figures;
  offer('download-kiv', done.kiv, done.name + '.KIV');
  offer('download-rom', done.rom, done.name + '.rom');
  setStatus('ready');
}

if (worker) {
  worker.onmessage = answered;
  worker.onerror = (event) => {
    setProgress(null);
    setStatus('the page could not start its converter: ' + (event.message || 'unknown error'), true);
  };
}

async function take(file) {
  state.file = file;
  state.size = null;
  state.screen = null;
  state.id++;
  withdrawDownloads();
  drawScreen();
  if (file.size === 0) {
    setStatus(`${file.name}: the file is empty`, true);
    return;
  }
  setStatus(`reading ${file.name}\u2026`);
  const size = await pictureSize(file);
  if (state.file !== file) return;
  if (!size) {
    setStatus(`${file.name}: not a picture the page reads (JPEG, PNG, WebP, GIF, AVIF or Windows bitmap)`, true);
    return;
  }
  state.size = size;
  convert();
}

$('picture').addEventListener('change', () => {
  const file = $('picture').files[0];
  if (file) take(file);
});
for (const id of ['fit', 'crop-at', 'engine', 'dither', 'dither-strength', ...CONTROLS]) {
  $(id).addEventListener('change', () => {
    if (state.size) convert();
  });
}
for (const id of ['dither-strength', 'brightness', 'contrast', 'saturation']) {
  $(id).addEventListener('input', () => {
    $(id + '-value').textContent = $(id).value + ' %';
  });
}
// A gamma typed out of its range shows the value taken.
$('gamma').addEventListener('change', () => {
  $('gamma').value = String(control('gamma'));
});
// Only a crop has a place to cut at.
function enableCropAt() {
  $('crop-at').disabled = $('fit').value !== 'crop';
}
$('fit').addEventListener('change', enableCropAt);
// The classic engine has no choice of dithering, and no dithering has no
// strength.
function enableDither() {
  const classic = $('engine').value === 'classic';
  $('dither').disabled = classic;
  $('dither-strength').disabled = classic || $('dither').value === 'none';
}
$('engine').addEventListener('change', enableDither);
$('dither').addEventListener('change', enableDither);
$('view').addEventListener('change', drawScreen);

// A picture dropped anywhere on the page.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) take(file);
});
setProgress(null);
enableDither();
enableCropAt();
// Browsers run no worker and fetch no WebAssembly for a page opened as a
// file: it needs a server, even one on this computer.
if (!worker) {
  setStatus('open the page through a web server: python3 -m http.server in its folder', true);
  $('picture').disabled = true;
}
