// The page's service worker: it keeps the page's own files (the same
// folder, nothing else), so that once visited the page loads and converts
// with its server gone, and it can be installed as an app. Every request
// goes to the server first, so a rebuilt page is seen at once; the copy
// kept answers only when the server cannot. The pictures are never sent
// anywhere: they stay in the page and its worker.
'use strict';

const CACHE = 'linpal7-page';
const FILES = [
  './', 'index.html', 'style.css', 'page.js', 'worker.js', 'fit.js', 'bridge.js', 'bridge.wasm',
  'manifest.webmanifest', 'icon-192.png', 'icon-512.png',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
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
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (e) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw e;
    }
  })());
});
