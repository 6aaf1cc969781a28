// The page: takes pictures (chooser or drop, one or several, each choice
// added to the list), lists them in the cartridge's order, hands each to
// the worker with the options, draws the screen of the one shown and
// offers every KIV file and the cartridge of them all. An option change
// converts them again. Whatever a picture was refused for, the screen,
// the figures and the download beside it are never another picture's.
//
// One request at a time goes to the worker, in this order: each picture's
// conversion, then its figures (they need the conversion the worker still
// holds); for the last one the cartridge comes before the figures, so the
// screen and the downloads are there first and the figures after.
'use strict';

const $ = (id) => document.getElementById(id);
// Browsers run no worker for a page opened as a file (see the end).
let worker = location.protocol === 'file:' ? null : new Worker('worker.js');

const state = {
  items: [],          // the pictures in the cartridge's order (see newItem)
  shown: null,        // the item on the screen
  held: null,         // the item whose conversion the worker holds
  request: null,      // {id, kind, item}: what the page waits for
  nextId: 0,
  generation: 0,      // counts changes of the list and options
  rom: null,          // {bytes, url} of the cartridge of the converted pictures
  romRefusal: '',
  capacity: 0,        // pictures in one cartridge, as the module says
  megabytes: 0,       // and its largest size
};

const LABELS = {};    // the download links' words when they hold nothing

let keys = 0;
function newItem(file) {
  return {
    file,
    key: ++keys,      // the worker's name for it
    size: undefined,  // {width, height} once read, null if no picture
    kiv: null, screen: null, picture: null, url: null,
    figures: undefined,  // text once measured ('' when there are none)
    refused: '',
  };
}

function setStatus(text, refused = false) {
  $('status').textContent = text;
  $('status').classList.toggle('refused', refused);
}

function setProgress(fraction) {
  $('progress').value = fraction ?? 0;
  $('progress').classList.toggle('idle', fraction === null);
}

function withdraw(id) {
  const a = $(id);
  a.removeAttribute('href');
  a.removeAttribute('download');
  a.setAttribute('aria-disabled', 'true');
  a.textContent = LABELS[id];
}

function offer(a, url, name) {
  a.href = url;
  a.download = name;
  a.setAttribute('aria-disabled', 'false');
  a.textContent = name;
}

function urlOf(bytes) {
  return URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
}

// What a conversion made of an item, forgotten (an option changed, or the
// item left the list).
function forgetResult(item) {
  if (item.url) URL.revokeObjectURL(item.url);
  Object.assign(item, { kiv: null, screen: null, picture: null, url: null, figures: undefined });
  if (item.size) item.refused = '';
}

function forgetRom() {
  if (state.request?.kind === 'slideshow') state.request = null;  // of another list
  if (state.rom) URL.revokeObjectURL(state.rom.url);
  state.rom = null;
  state.romRefusal = '';
  withdraw('download-rom');
}

// ---- what the page shows -------------------------------------------------

// The screen, or one field alone with each of its lines shown twice; or,
// for a comparison, the picture as fitted (the controls applied), which is
// what the converter aimed at.
function drawScreen() {
  const canvas = $('screen');
  const context = canvas.getContext('2d');
  const item = state.shown;
  if (!item || !item.screen) {
    context.clearRect(0, 0, canvas.width, canvas.height);
    return;
  }
  let pixels = item.screen;
  const view = $('view').value;
  if ($('compare').checked) {
    pixels = item.picture;
  } else if (view !== 'frame') {
    const field = Number(view);
    const line = LINE_PIXELS * 4;
    pixels = new Uint8ClampedArray(item.screen.length);
    for (let y = 0; y < SCREEN_LINES; ++y) {
      const from = ((y & ~1) + field) * line;
      pixels.set(item.screen.subarray(from, from + line), y * line);
    }
  }
  context.putImageData(new ImageData(new Uint8ClampedArray(pixels), LINE_PIXELS, SCREEN_LINES), 0, 0);
}

// One plain sentence from the figures: how close the screen comes to the
// photo, each field as a CRT shows it, and how much it flickers. Empty
// when there are no figures.
function verdictOf(figures) {
  const value = (name) => {
    const m = new RegExp(`^${name} (inf|[0-9.]+)`, 'm').exec(figures || '');
    return m ? Number(m[1] === 'inf' ? Infinity : m[1]) : null;
  };
  const fieldPsnr = value('field psnr'), flicker = value('flicker');
  if (fieldPsnr === null || flicker === null) return '';
  const close = fieldPsnr === Infinity ? 'The photo exactly'
    : fieldPsnr >= 32 ? 'Very close to the photo'
      : fieldPsnr >= 29 ? 'Close to the photo'
        : fieldPsnr >= 26 ? 'Like the photo, with some colours and fine detail lost'
          : 'Far from the photo: much of its colour and detail is lost';
  const flickers = flicker < 0.5 ? 'no visible flicker'
    : flicker < 1 ? 'a little flicker where the fields disagree'
      : 'visible flicker (fewer changes between the fields: try less dither)';
  return `${close}; ${flickers}.`;
}

function showItem(item) {
  state.shown = item;
  drawScreen();
  $('figures').textContent = item?.figures || '';
  $('verdict').textContent = verdictOf(item?.figures);
  if (item?.url) {
    offer($('download-kiv'), item.url, item.kiv.name);
  } else {
    withdraw('download-kiv');
  }
  renderList();
}

// The list: each picture with its place, its state and its KIV file, moved
// by its buttons or by dragging; a click on its name shows it. The first
// has no way up and the last none down (move refuses them too).
function renderList() {
  const list = $('pictures');
  list.replaceChildren();
  $('clear').hidden = state.items.length === 0;
  state.items.forEach((item, index) => {
    const li = document.createElement('li');
    li.draggable = true;
    li.dataset.index = String(index);
    li.classList.toggle('shown', item === state.shown);
    const button = (text, label, action, disabled = false) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.title = label;
      b.setAttribute('aria-label', `${label}: ${item.file.name}`);
      b.disabled = disabled;
      b.addEventListener('click', action);
      li.append(b, ' ');
    };
    button('\u2191', 'up', () => move(index, index - 1), index === 0);
    button('\u2193', 'down', () => move(index, index + 1), index === state.items.length - 1);
    button('\u2715', 'remove', () => remove(index));
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = item.file.name;
    name.addEventListener('click', () => showItem(item));
    const itemState = document.createElement('span');
    itemState.className = 'state';
    itemState.classList.toggle('refused', Boolean(item.refused));
    itemState.textContent = item.refused || (item.kiv ? '' : 'waiting');
    li.append(name, itemState);
    if (item.url) {
      const a = document.createElement('a');
      a.className = 'kiv';
      offer(a, item.url, item.kiv.name);
      li.append(a);
    }
    li.addEventListener('dragstart', (event) => {
      event.dataTransfer.setData('text/x-linpal7-place', String(index));
      event.dataTransfer.effectAllowed = 'move';
      li.classList.add('dragged');
    });
    li.addEventListener('dragend', () => li.classList.remove('dragged'));
    li.addEventListener('dragover', (event) => {
      if (event.dataTransfer.types.includes('text/x-linpal7-place')) event.preventDefault();
    });
    li.addEventListener('drop', (event) => {
      const from = event.dataTransfer.getData('text/x-linpal7-place');
      if (from === '') return;
      event.preventDefault();
      event.stopPropagation();
      move(Number(from), index);
    });
    list.append(li);
  });
}

// ---- the list changing -----------------------------------------------------

// The time from a picture given, or an option changed, to `ready`, for the
// page's bench: performance marks linpal7-asked and linpal7-ready.
function asked() {
  performance.clearMarks();
  performance.mark('linpal7-asked');
}

// Pictures chosen or dropped join the list, the first of them shown. The
// ones listed before keep their KIV files; only the cartridge is made
// again. An answer the worker still owes is ignored (changed), so a
// picture whose figures it owed is converted again.
function take(files) {
  asked();
  if (state.held && state.held.figures === undefined) forgetResult(state.held);
  state.held = null;
  const added = files.map(newItem);
  state.items.push(...added);
  state.shown = added[0];
  changed();
  showItem(state.shown);
}

// Every picture out of the list, and with them every download.
function clearList() {
  asked();
  for (const item of state.items) forgetResult(item);
  state.items = [];
  state.shown = null;
  state.held = null;
  changed();
  showItem(null);
}

function move(from, to) {
  if (to < 0 || to >= state.items.length || from === to) return;
  const [item] = state.items.splice(from, 1);
  state.items.splice(to, 0, item);
  // The same KIV files, another cartridge.
  ++state.generation;
  forgetRom();
  renderList();
  pump();
}

function remove(index) {
  const [item] = state.items.splice(index, 1);
  forgetResult(item);
  if (state.held === item) state.held = null;
  if (state.request?.item === item) state.request = null;
  ++state.generation;
  forgetRom();
  showItem(state.shown === item ? state.items[0] || null : state.shown);
  pump();
}

// The options changed: every picture is converted again.
function optionsChanged() {
  asked();
  for (const item of state.items) forgetResult(item);
  state.held = null;
  changed();
  showItem(state.shown);
}

function changed() {
  ++state.generation;
  state.request = null;  // answers to older requests are ignored
  forgetRom();
  setProgress(null);
  pump();
}

// ---- the work, one request at a time ---------------------------------------

// " (2 of 3)" after a picture's name when there are several.
function place(item) {
  const n = state.items.length;
  return n > 1 ? ` (${state.items.indexOf(item) + 1} of ${n})` : '';
}

function send(kind, item, message) {
  const id = ++state.nextId;
  state.request = { id, kind, item };
  worker.postMessage({ id, ...message });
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
const CONVERSION_OPTIONS = ['fit', 'crop-at', 'engine', 'dither', 'dither-strength', ...CONTROLS];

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

// The picture's size from its header, without decoding its pixels: a
// picture too large is refused before it takes the tab's memory. A PNG's
// or a JPEG's is read from its first bytes, at once; any other picture's
// the browser reads as it loads it (some 30 ms for a 12-megapixel one).
async function pictureSize(file) {
  const head = new DataView(await file.slice(0, HEADER_BYTES).arrayBuffer());
  return pngSize(head) || jpegSize(head) || loadedSize(file);
}

const HEADER_BYTES = 262144;  // room for a camera's EXIF and colour profile

// A PNG's size from its first chunk, IHDR.
function pngSize(head) {
  if (head.byteLength < 24 || head.getUint32(0) !== 0x89504e47 || head.getUint32(12) !== 0x49484452) return null;
  return { width: head.getUint32(16), height: head.getUint32(20) };
}

// A JPEG's size from its frame header (SOF0 to SOF15, not DHT, JPG or
// DAC), found by stepping over the segments before it.
function jpegSize(head) {
  if (head.byteLength < 4 || head.getUint16(0) !== 0xffd8) return null;
  for (let at = 2; at + 9 <= head.byteLength;) {
    if (head.getUint8(at) !== 0xff) return null;
    const marker = head.getUint8(at + 1);
    if (marker === 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      const size = { width: head.getUint16(at + 7), height: head.getUint16(at + 5) };
      return size.width > 0 && size.height > 0 ? size : null;
    }
    at += 2 + head.getUint16(at + 2);
  }
  return null;
}

function loadedSize(file) {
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

const READ_REFUSAL = 'not a picture the page reads (JPEG, PNG, WebP, GIF, AVIF or Windows bitmap)';

async function readSize(item) {
  const request = { id: 0, kind: 'read', item };
  state.request = request;
  setStatus(`reading ${item.file.name}\u2026`);
  const size = item.file.size === 0 ? null : await pictureSize(item.file);
  if (state.request === request) state.request = null;
  if (!state.items.includes(item)) {
    pump();
    return;
  }
  item.size = size;
  if (!size) item.refused = item.file.size === 0 ? 'the file is empty' : READ_REFUSAL;
  renderList();
  if (item === state.shown) showItem(item);
  pump();
}

// Starts the next piece of work, or says the page is ready.
function pump() {
  if (!worker || state.request || !state.capacity) return;
  const items = state.items;
  const unread = items.find((item) => item.size === undefined);
  if (unread) {
    readSize(unread);
    return;
  }
  // The shown picture first, then the others in order.
  const waiting = [state.shown, ...items].find((item) => item && items.includes(item) && item.size &&
                                                         !item.kiv && !item.refused);
  const held = state.held;
  const measure = held && held.kiv && held.figures === undefined;
  if (measure && waiting) {
    send('figures', held, { figures: held.conversion });
    return;
  }
  if (waiting) {
    setStatus(`converting ${waiting.file.name}\u2026${place(waiting)}`);
    setProgress(0);
    send('convert', waiting, { convert: { key: waiting.key, file: waiting.file, ...waiting.size, ...options() } });
    return;
  }
  const converted = items.filter((item) => item.kiv);
  if (!state.rom && !state.romRefusal && converted.length > 0) {
    if (converted.length > state.capacity) {
      // kiv2rom's words.
      state.romRefusal = `${converted.length} pictures do not fit in a cartridge: ` +
        `${state.capacity} fit in its ${state.megabytes} MB`;
    } else {
      send('slideshow', null, { slideshow: converted.map((item) => item.kiv.bytes) });
      return;
    }
  }
  settled();
  if (measure) send('figures', held, { figures: held.conversion });
}

// Everything shown and offered (the figures may follow): the status says
// so, or why the shown picture was refused.
function settled() {
  performance.mark('linpal7-ready');
  setProgress(null);
  const shown = state.shown;
  if (!shown) {
    setStatus('choose a picture');
  } else if (shown.refused) {
    setStatus(`${shown.file.name}: ${shown.refused}`, true);
  } else {
    setStatus('ready');
  }
  const capacity = `One cartridge holds up to ${state.capacity} pictures (${state.megabytes} MB), shown in the ` +
    'order listed; a key shows the next.';
  $('capacity').textContent = state.romRefusal ? `${state.romRefusal}. ${capacity}` : capacity;
  $('capacity').classList.toggle('refused', Boolean(state.romRefusal));
}

function answered(event) {
  const m = event.data;
  if (m.threadsMade !== undefined) {
    if (m.threadsMade) clearTimeout(starting);
    else startingThreads();
    return;
  }
  if (m.capacity !== undefined) {
    state.capacity = m.capacity;
    state.megabytes = m.megabytes;
    // The first visit is not yet served by the service worker, whose
    // headers let the converter share memory between threads (sw.js).
    $('threads').textContent = m.threads > 1 ? `It converts on ${m.threads} threads.`
      : m.cores > 1 && 'serviceWorker' in navigator ? 'It converts on one thread; reloaded, on several.'
        : 'It converts on one thread.';
    pump();
    return;
  }
  if (m.failed !== undefined) {
    setStatus('the page could not start its converter: ' + m.failed, true);
    return;
  }
  const request = state.request;
  if (!request || m.id !== request.id) return;  // an answer to an older request
  const item = request.item;
  if (m.progress !== undefined) {
    setProgress(m.progress);
    setStatus(`${item.file.name}: ${m.stage}\u2026${place(item)}`);
    return;
  }
  state.request = null;
  if (m.refused !== undefined) {
    item.refused = m.refused;
  } else if (m.done) {
    const done = m.done;
    item.kiv = { bytes: done.kiv, name: done.name + '.KIV' };
    item.screen = new Uint8ClampedArray(done.screen.buffer);
    item.picture = new Uint8ClampedArray(done.picture.buffer);
    item.url = urlOf(done.kiv);
    item.conversion = m.id;
    state.held = item;
  } else if (m.figures !== undefined) {
    item.figures = m.figures ?? '';
  } else if (m.rom !== undefined) {
    if (m.rom) {
      state.rom = { bytes: m.rom, url: urlOf(m.rom) };
      const first = state.items.find((i) => i.kiv);
      offer($('download-rom'), state.rom.url, first.kiv.name.replace(/\.KIV$/, '.rom'));
    } else {
      state.romRefusal = 'the cartridge could not be made';
    }
  }
  if (item === state.shown || !item) {
    showItem(state.shown);
  } else {
    renderList();
  }
  pump();
}

// A worker that starts its converter on threads makes their workers
// itself, and Firefox, driven by WebDriver BiDi as the page's test drives
// it, now and then never returns from making one (new Worker() inside a
// worker). The worker says when it begins making them and when it has
// made them all (a few milliseconds, 0.1 s on a loaded machine); one that
// has not made them STARTING_MS after it began is ended and started again,
// on threads once more, then on one thread (worker.js?one-thread). No
// request goes to a worker before it has started its converter, so
// nothing is lost.
const STARTING_MS = 3000;
const STARTS_ON_THREADS = 2;
let starts = 1;
let starting = null;

function startingThreads() {
  starting = setTimeout(() => {
    worker.terminate();
    worker = new Worker(++starts > STARTS_ON_THREADS ? 'worker.js?one-thread' : 'worker.js');
    listen();
  }, STARTING_MS);
}

function listen() {
  worker.onmessage = answered;
  worker.onerror = (event) => {
    setProgress(null);
    setStatus('the page could not start its converter: ' + (event.message || 'unknown error'), true);
  };
}

if (worker) listen();

// ---- the controls ------------------------------------------------------------

$('picture').addEventListener('change', () => {
  const files = [...$('picture').files];
  // Emptied, so that choosing the same file again adds it again.
  $('picture').value = '';
  if (files.length) take(files);
});
$('clear').addEventListener('click', clearList);
for (const id of CONVERSION_OPTIONS) {
  $(id).addEventListener('change', optionsChanged);
}
for (const id of ['dither-strength', 'brightness', 'contrast', 'saturation']) {
  $(id).addEventListener('input', () => showValue(id));
}
function showValue(id) {
  $(id + '-value').textContent = $(id).value + ' %';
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
$('compare').addEventListener('change', drawScreen);

// Every conversion option back to img2kiv's default (the page's own
// defaults are img2kiv's); what is shown and how large stays.
$('reset').addEventListener('click', () => {
  for (const id of CONVERSION_OPTIONS) {
    const input = $(id);
    if (input.tagName === 'SELECT') {
      for (const option of input.options) option.selected = option.defaultSelected;
    } else {
      input.value = input.defaultValue;
    }
  }
  for (const id of ['dither-strength', 'brightness', 'contrast', 'saturation']) showValue(id);
  enableDither();
  enableCropAt();
  optionsChanged();
});

// Zoom: the screen 1, 2 or 4 times its size, each pixel kept sharp.
$('zoom').addEventListener('change', () => {
  const zoom = Number($('zoom').value);
  $('screen').style.setProperty('--zoom', String(zoom));
  $('view-box').classList.toggle('zoomed', zoom > 1);
});

// Pictures dropped anywhere on the page (a place in the list dragged to
// another is the list's own).
document.addEventListener('dragover', (event) => {
  if (!event.dataTransfer.types.includes('Files')) return;
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  if (!event.dataTransfer.types.includes('Files')) return;
  event.preventDefault();
  document.body.classList.remove('dragging');
  const files = [...event.dataTransfer.files];
  if (files.length) take(files);
});

for (const id of ['download-kiv', 'download-rom']) LABELS[id] = $(id).textContent;
setProgress(null);
enableDither();
enableCropAt();
// Browsers run no worker and fetch no WebAssembly for a page opened as a
// file: it needs a server, even one on this computer.
if (!worker) {
  setStatus('open the page through a web server: python3 -m http.server in its folder', true);
  $('picture').disabled = true;
} else if ('serviceWorker' in navigator) {
  // The page's own files kept for when the server is gone (sw.js).
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
