// The page's service worker: it keeps the page's own files (the same
// folder, nothing else), so that once visited the page loads and converts
// with its server gone, and it can be installed as an app. Every request
// goes to the server first, so a rebuilt page is seen at once; the copy
// kept answers only when the server cannot. The pictures are never sent
// anywhere: they stay in the page and its worker.
//
// What it serves says the page is cross-origin isolated (it loads nothing
// from elsewhere), so that a visit it serves, every one after the first,
// may share memory between threads and convert on bridge-threads.js
// (worker.js); the first visit converts on one thread.
'use strict';

const CACHE = 'linpal7-page';
const FILES = [
  './', 'index.html', 'style.css', 'page.js', 'worker.js', 'fit.js', 'bridge.js', 'bridge.wasm',
  'bridge-threads.js', 'bridge-threads.wasm', 'bridge-threads.worker.js',
  'manifest.webmanifest', 'icon-192.png', 'icon-512.png',
];

// From the server itself, past the browser's HTTP cache: a static server
// gives its files no more than their times, by which a browser keeps a file
// days old for hours, or, asking again, is told that a rebuilt file whose
// time stayed the same (unpacked from an archive, copied with its times)
// has not changed; the page and its script would then come from two
// builds. 'reload' asks for every file whole, as a forced reload does.
const fromServer = (request) => fetch(request, { cache: 'reload' });

// What the page is given, marked to be asked for again each time: a file
// the browser kept in memory from the last load (Chromium does, by the
// file's age) would else be used again without coming here. Isolated:
// no window of another origin shares its process (COOP), and nothing of
// another origin loads in it unless that origin agrees (COEP).
function unkept(response) {
  const headers = new Headers(response.headers);
  headers.set('Cache-Control', 'no-cache');
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => Promise.all(FILES.map(async (file) => {
      const response = await fromServer(new Request(file));
      if (!response.ok) throw new Error(`${file}: ${response.status}`);
      await cache.put(file, response);
    })))
    .then(() => self.skipWaiting()));
});

// The open page (and its worker) kept from its first visit on.
self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fromServer(request);
      if (response.ok) await cache.put(request, response.clone());
      return unkept(response);
    } catch (e) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return unkept(kept);
      throw e;
    }
  })());
});
